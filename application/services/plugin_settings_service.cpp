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

// Depth is bounded by max_depth before this runs, so the recursion is too.
json::Value sorted(const json::Value& value) {
    if (const auto* array = value.if_array()) {
        json::Array copy;
        copy.reserve(array->size());
        for (const auto& element : *array) copy.push_back(sorted(element));
        return copy;
    }
    if (const auto* object = value.if_object()) {
        // Later members win over earlier ones of the same key, as most readers treat them.
        std::vector<const json::Member*> members;
        members.reserve(object->members.size());
        for (const auto& member : object->members) members.push_back(&member);
        std::stable_sort(members.begin(), members.end(),
                         [](const json::Member* left, const json::Member* right) { return left->key < right->key; });
        json::Object copy;
        for (std::size_t index = 0; index < members.size(); ++index) {
            if (index + 1 < members.size() && members[index + 1]->key == members[index]->key) continue;
            copy.add(members[index]->key, sorted(members[index]->value));
        }
        return copy;
    }
    return value;
}

}  // namespace

Result<std::string, DomainError> canonical_settings_text(const json::Value& document) {
    if (json::nesting_depth(document, max_depth + 1) > max_depth) {
        return fail(DomainError::infrastructure("recursion limit exceeded"));
    }
    return json::write(sorted(document));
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

    const std::string text = (*row && (*row)->settings) ? *(*row)->settings : std::string("{}");
    auto parsed = json::parse(text);
    if (!parsed) co_return fail(DomainError::infrastructure(parsed.error().text()));
    co_return std::move(*parsed);
}

PluginSettingsService::Outcome<void> PluginSettingsService::set_settings(std::string plugin_name,
                                                                         json::Value document) {
    auto guard = co_await lock_.lock();
    auto text = canonical_settings_text(document);
    if (!text) co_return fail(std::move(text.error()));
    co_return state::with_writer_transaction(database_, [&](state::Connection& connection) {
        return repository_->upsert(connection, plugin_name, *text);
    });
}

}  // namespace quorvane::application
