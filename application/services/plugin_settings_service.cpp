/*
 * Stores and reads one JSON document per plugin as text. A write first turns the document into its
 * canonical text and then upserts that in a writer transaction; a read fetches the text and parses
 * it again. Both hold the same async lock from start to end. The depth check on writing uses the
 * reader's own budget, so nesting alone cannot make a stored text unreadable.
 */
#include "application/services/plugin_settings_service.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "kit/json/reader.hpp"
#include "kit/json/writer.hpp"
#include "state/repositories/client_repository.hpp"

namespace quorvane::application {

using domain::DomainError;

namespace {

// The reader's own limit: a stored document must read back.
constexpr std::size_t max_depth = json::ReadOptions{}.depth_budget - 1;

}  // namespace

Result<std::string, DomainError> canonical_settings_text(const json::Value& document) {
    // With a budget of 10, max_depth is 9: a document 9 levels deep passes and one of 10 is
    // refused.
    if (json::nesting_depth(document, max_depth + 1) > max_depth) {
        return fail(DomainError::infrastructure("recursion limit exceeded"));
    }
    return json::write(json::with_sorted_keys(document));
}

PluginSettingsService::PluginSettingsService(std::shared_ptr<const state::PluginSettingsRepository> repository,
                                             state::Database database)
    : repository_(std::move(repository)), database_(std::move(database)) {}

PluginSettingsService::Outcome<json::Value> PluginSettingsService::get_settings(std::string plugin_name) {
    auto guard = co_await lock_.lock();
    auto connection = state::get_connection(database_);
    if (!connection) co_return fail(std::move(connection.error()));
    auto row = repository_->find_by_name(connection->connection(), plugin_name);
    if (!row) co_return fail(std::move(row.error()));

    // No row and a row with null settings take the same path through the parser as stored text.
    const std::string text = (*row && (*row)->settings) ? *(*row)->settings : std::string("{}");
    auto parsed = json::parse(text);
    if (!parsed) co_return fail(DomainError::infrastructure(parsed.error().text()));
    co_return std::move(*parsed);
}

PluginSettingsService::Outcome<void> PluginSettingsService::set_settings(std::string plugin_name,
                                                                         json::Value document) {
    auto guard = co_await lock_.lock();
    // Built before the transaction opens, so a refused document never takes the writer lock.
    auto text = canonical_settings_text(document);
    if (!text) co_return fail(std::move(text.error()));
    co_return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        return repository_->upsert(connection, plugin_name, *text);
    });
}

}  // namespace quorvane::application
