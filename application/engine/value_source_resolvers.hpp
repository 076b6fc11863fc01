#pragma once

// The resolvers of value sources: the pressed item's state and title, whether a program runs,
// app-global variables, and plugin values (pushed or asked for). A resolver never fails: every
// problem is an absent value. Each runs its lookup as a task of its own on the executor it is
// given (the runs' executor, the LAN server's loop).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "application/engine/run_values.hpp"
#include "domain/condition.hpp"
#include "domain/value_source.hpp"
#include "kit/async/task_executor.hpp"
#include "state/db/database.hpp"

namespace quorvane::async {
class BlockingPool;
}

namespace quorvane::domain {
class VariableStore;
}

namespace quorvane::state {
class ItemRepository;
}

namespace quorvane::application {

class PluginCatalogPort;
class PluginQueryPort;
class SystemQuery;
struct LockedVariableService;

// A resolver whose lookup is a coroutine; `resolve` spawns it with a copy of the source and
// answers absent should the lookup throw.
class CoroutineResolver : public domain::ValueSourceResolver {
public:
    explicit CoroutineResolver(async::Executor executor) : executor_(std::move(executor)) {}
    void resolve(std::optional<std::int32_t> item_id, const domain::SourceRef& source, Completion completion) final;
    [[nodiscard]] virtual boost::asio::awaitable<std::optional<ScalarValue>> lookup(std::optional<std::int32_t> item_id,
                                                                                   domain::SourceRef source) = 0;

private:
    async::Executor executor_;
};

// "item": keys "state" (the current state's uuid) and "title" (its title text).
class ItemStateResolver final : public CoroutineResolver {
public:
    ItemStateResolver(state::Database database, std::shared_ptr<const state::ItemRepository> items,
                      std::shared_ptr<async::BlockingPool> blocking, async::Executor executor);
    [[nodiscard]] std::string name() const override { return "item"; }
    [[nodiscard]] boost::asio::awaitable<std::optional<ScalarValue>> lookup(std::optional<std::int32_t> item_id,
                                                                           domain::SourceRef source) override;

private:
    state::Database database_;
    std::shared_ptr<const state::ItemRepository> items_;
    std::shared_ptr<async::BlockingPool> blocking_;
};

// "system": key "appRunning" with args {"app": name}.
class SystemResolver final : public CoroutineResolver {
public:
    SystemResolver(std::shared_ptr<SystemQuery> system, async::Executor executor);
    [[nodiscard]] std::string name() const override { return "system"; }
    [[nodiscard]] boost::asio::awaitable<std::optional<ScalarValue>> lookup(std::optional<std::int32_t> item_id,
                                                                           domain::SourceRef source) override;

private:
    std::shared_ptr<SystemQuery> system_;
};

// "variables": the key is a variable's uuid; the in-memory value wins over the stored one.
class VariableResolver final : public CoroutineResolver {
public:
    VariableResolver(std::shared_ptr<LockedVariableService> variables, async::Executor executor);
    [[nodiscard]] std::string name() const override { return "variables"; }
    [[nodiscard]] boost::asio::awaitable<std::optional<ScalarValue>> lookup(std::optional<std::int32_t> item_id,
                                                                           domain::SourceRef source) override;

private:
    std::shared_ptr<LockedVariableService> variables_;
};

// Every other group: a plugin id. Variable kind reads what the plugin last pushed; Query kind
// asks the plugin.
class PluginSourceResolver final : public CoroutineResolver {
public:
    PluginSourceResolver(std::shared_ptr<const domain::VariableStore> store, std::shared_ptr<PluginQueryPort> query,
                         std::shared_ptr<const PluginCatalogPort> catalog, async::Executor executor);
    [[nodiscard]] std::string name() const override { return "plugin"; }
    [[nodiscard]] boost::asio::awaitable<std::optional<ScalarValue>> lookup(std::optional<std::int32_t> item_id,
                                                                           domain::SourceRef source) override;

private:
    std::shared_ptr<const domain::VariableStore> store_;
    std::shared_ptr<PluginQueryPort> query_;
    std::shared_ptr<const PluginCatalogPort> catalog_;
};

// The registry as the services use it: item, system and variables by name, the plugin resolver
// as the fallback for every other group.
[[nodiscard]] std::shared_ptr<domain::ValueSourceResolverRegistry> build_resolver_registry(
    std::shared_ptr<ItemStateResolver> item, std::shared_ptr<SystemResolver> system,
    std::shared_ptr<VariableResolver> variables, std::shared_ptr<PluginSourceResolver> plugin);

}  // namespace quorvane::application
