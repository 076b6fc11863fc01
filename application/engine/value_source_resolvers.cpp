/*
 * Answers value sources from the database, the process query, the variable service and plugins.
 * CoroutineResolver::resolve starts the lookup of the concrete resolver as a separate task and
 * passes its result to the completion. Whatever goes wrong on the way ends as an absent value, so
 * a caller cannot tell a failure from a value that does not exist; some failures are also logged.
 * build_resolver_registry joins the four resolvers into one registry.
 */
#include "application/engine/value_source_resolvers.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "application/ports/plugin_catalog_port.hpp"
#include "application/ports/plugin_query_port.hpp"
#include "application/ports/system_query.hpp"
#include "application/services/app_variable_lookup.hpp"
#include "application/services/variable_service.hpp"
#include "domain/variable_store.hpp"
#include "kit/async/task_pool.hpp"
#include "kit/debug_text.hpp"
#include "kit/log/log.hpp"
#include "state/repositories/item_repository.hpp"

namespace quorvane::application {

void CoroutineResolver::resolve(std::optional<std::int32_t> item_id, const domain::SourceRef& source,
                                Completion completion) {
    // lookup takes the source by value, so the task owns its copy and the caller's reference may
    // end once resolve returns. The task still uses the resolver's own members, so the resolver
    // must outlive it.
    auto task = lookup(item_id, source);
    boost::asio::co_spawn(async::task_executor(executor_), std::move(task),
                          [completion = std::move(completion)](std::exception_ptr failure,
                                                               std::optional<ScalarValue> value) {
                              // An exception from the lookup arrives here as a pointer and becomes
                              // an absent value; the completion is called on either path, so the
                              // caller is not left waiting.
                              if (failure) {
                                  completion(std::nullopt);
                              } else {
                                  completion(std::move(value));
                              }
                          });
}

ItemStateResolver::ItemStateResolver(state::Database database, std::shared_ptr<const state::ItemRepository> items,
                                     std::shared_ptr<async::BlockingPool> blocking, async::Executor executor)
    : CoroutineResolver(std::move(executor)),
      database_(std::move(database)),
      items_(std::move(items)),
      blocking_(std::move(blocking)) {}

boost::asio::awaitable<std::optional<ScalarValue>> ItemStateResolver::lookup(std::optional<std::int32_t> item_id,
                                                                            domain::SourceRef source) {
    if (!item_id) co_return std::nullopt;
    // The read is handed to the blocking pool instead of running in the coroutine. It captures
    // copies, including the shared pointer, so it does not depend on this resolver's members while
    // it runs.
    auto read = [database = database_, items = items_, key = source.key, item = *item_id]() -> std::optional<ScalarValue> {
        auto connection = state::get_connection(database);
        if (!connection) return std::nullopt;
        auto found = items->find_by_id(connection->connection(), item);
        // Three different cases end alike: the read failed, the item does not exist, or it has no
        // current state.
        if (!found || !*found || !(*found)->state) return std::nullopt;
        const auto& snapshot = *(*found)->state;
        if (key == "state") {
            if (!snapshot.uuid) return std::nullopt;
            return ScalarValue(*snapshot.uuid);
        }
        if (key == "title") {
            // The title and the text inside it are both optional, and each must be present before
            // it is read.
            if (!snapshot.title || !snapshot.title->value) return std::nullopt;
            return ScalarValue(*snapshot.title->value);
        }
        return std::nullopt;
    };
    // There are two layers here: the outer result tells whether the job completed, the inner
    // optional whether it found a value.
    auto answer = co_await blocking_->run_catching(std::move(read));
    if (!answer) co_return std::nullopt;
    co_return std::move(*answer);
}

SystemResolver::SystemResolver(std::shared_ptr<SystemQuery> system, async::Executor executor)
    : CoroutineResolver(std::move(executor)), system_(std::move(system)) {}

boost::asio::awaitable<std::optional<ScalarValue>> SystemResolver::lookup(std::optional<std::int32_t>,
                                                                         domain::SourceRef source) {
    if (source.key != "appRunning") co_return std::nullopt;
    // Arguments that are not an object, lack "app" or hold something other than a string there all
    // resolve to absent, without asking the system.
    const auto* args = source.args.if_object();
    const auto* app = args ? args->find("app") : nullptr;
    if (!app || !app->if_string()) co_return std::nullopt;
    const std::string name = *app->if_string();
    auto running = co_await system_->is_process_running(name);
    if (!running) {
        log::warn("application::services::system_resolver", "system.appRunning query failed, resolving to None (falls to else)",
                  {{"app", name}, {"error", running.error().text()}});
        co_return std::nullopt;
    }
    // A program that is not running gives the boolean false, which is a real value; absent is kept
    // for questions that could not be answered.
    co_return ScalarValue(*running);
}

VariableResolver::VariableResolver(std::shared_ptr<LockedVariableService> variables, async::Executor executor)
    : CoroutineResolver(std::move(executor)), variables_(std::move(variables)) {}

boost::asio::awaitable<std::optional<ScalarValue>> VariableResolver::lookup(std::optional<std::int32_t>,
                                                                           domain::SourceRef source) {
    // The lock covers only the lookup and is released before any logging. set_variable takes the
    // variable service's lock in the same way around its write.
    auto guard = co_await variables_->lock.lock();
    auto value = lookup_app_variable(variables_->service, source.key);
    guard.unlock();
    if (!value) {
        log::warn("application::services::variable_resolver", "Failed to resolve app-global Variable, resolving to None",
                  {{"uuid", source.key}, {"error", value.error().text()}});
        co_return std::nullopt;
    }
    co_return std::move(*value);
}

PluginSourceResolver::PluginSourceResolver(std::shared_ptr<const domain::VariableStore> store,
                                           std::shared_ptr<PluginQueryPort> query,
                                           std::shared_ptr<const PluginCatalogPort> catalog, async::Executor executor)
    : CoroutineResolver(std::move(executor)),
      store_(std::move(store)),
      query_(std::move(query)),
      catalog_(std::move(catalog)) {}

// The source kind decides the path: Variable reads the store directly, Query goes on below the
// switch to ask the plugin, and Run is not answered here.
boost::asio::awaitable<std::optional<ScalarValue>> PluginSourceResolver::lookup(std::optional<std::int32_t> item_id,
                                                                               domain::SourceRef source) {
    constexpr std::string_view target = "application::services::plugin_source_resolver";
    switch (source.kind) {
        case domain::SourceKind::Run:
            log::warn(target, "Run source reached the plugin resolver (should have been short-circuited)",
                      {{"group", debug_quoted(source.group)}, {"key", debug_quoted(source.key)}});
            co_return std::nullopt;
        case domain::SourceKind::Variable: {
            const auto pushed = store_->get(source.group, source.key);
            // Nothing pushed yet is an ordinary case and is not logged. A pushed array, object or
            // null also ends as absent, through scalar_from_json.
            if (!pushed) co_return std::nullopt;
            co_return scalar_from_json(*pushed);
        }
        case domain::SourceKind::Query: break;
    }
    // The catalog is asked first, so that a query needing an item is turned away in an item-less
    // run before the plugin is contacted.
    const bool needs_item = catalog_->source_requires_item(source.group, source.key);
    if (needs_item && !item_id) {
        log::info(target, "Query source requires an item_id but none was provided (item-less run); resolving absent",
                  {{"group", debug_quoted(source.group)}, {"key", debug_quoted(source.key)}});
        co_return std::nullopt;
    }
    // Zero fills the parameter when the source needs no item, even if the run has one: with item 7
    // and needs_item false, the plugin query receives 0.
    const std::int32_t item = needs_item ? *item_id : 0;
    auto answer = co_await query_->resolve_source(source.group, source.key, item, source.args);
    // A failed query returns here without a log line; the warning below is only for an answer that
    // arrived but is not a string, number or boolean.
    if (!answer) co_return std::nullopt;
    auto scalar = scalar_from_json(*answer);
    if (!scalar) {
        log::warn(target, "Plugin query returned a null/non-scalar value, resolving to None (falls to else)",
                  {{"group", debug_quoted(source.group)}, {"key", debug_quoted(source.key)}});
    }
    co_return scalar;
}

std::shared_ptr<domain::ValueSourceResolverRegistry> build_resolver_registry(
    std::shared_ptr<ItemStateResolver> item, std::shared_ptr<SystemResolver> system,
    std::shared_ptr<VariableResolver> variables, std::shared_ptr<PluginSourceResolver> plugin) {
    auto registry = std::make_shared<domain::ValueSourceResolverRegistry>();
    registry->register_resolver(std::move(item));
    registry->register_resolver(std::move(system));
    registry->register_resolver(std::move(variables));
    // The plugin resolver goes in as the fallback and not under its own name, because its groups
    // are plugin ids that are not known when the registry is built.
    registry->set_fallback(std::move(plugin));
    return registry;
}

}  // namespace quorvane::application
