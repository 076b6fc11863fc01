/*
 * Holds JSON values in one hash map behind a shared lock, keyed by scope and name together. Reads
 * take the lock shared and changes take it exclusively, and each operation throws if the lock is
 * poisoned.
 */
#include "domain/variable_store.hpp"

#include <functional>
#include <stdexcept>

namespace quorvane::domain {
namespace {

// A broken lock is a bug, not bad input: fail loudly; the task boundary reports it as a panic.
[[noreturn]] void fail_poisoned() {
    throw std::logic_error("variable store lock poisoned");
}

}  // namespace

std::size_t VariableStore::KeyHash::operator()(const std::pair<std::string, std::string>& key) const {
    // The first hash is shifted and mixed into the second, so swapping scope and name normally
    // gives a different result, which a plain XOR would not.
    const std::size_t first = std::hash<std::string>{}(key.first);
    const std::size_t second = std::hash<std::string>{}(key.second);
    return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

std::shared_ptr<VariableStore> VariableStore::create() {
    return std::make_shared<VariableStore>();
}

void VariableStore::set(std::string_view scope, std::string_view name, json::Value value) {
    // Built before locking, so the two texts are copied without holding up other threads.
    std::pair<std::string, std::string> key(scope, name);
    auto values = values_.write();
    if (!values) fail_poisoned();
    (*values)->insert_or_assign(std::move(key), std::move(value));
}

std::optional<json::Value> VariableStore::get(std::string_view scope, std::string_view name) const {
    const std::pair<std::string, std::string> key(scope, name);
    auto values = values_.read();
    if (!values) fail_poisoned();
    const auto found = (*values)->find(key);
    if (found == (*values)->end()) return std::nullopt;
    // Copied while the read lock is still held, so a later set or clear_scope cannot affect the
    // caller's value.
    return found->second;
}

void VariableStore::clear_scope(std::string_view scope) {
    auto values = values_.write();
    if (!values) fail_poisoned();
    // The map has no index by scope, so this visits every entry under the write lock.
    std::erase_if(**values, [&](const auto& entry) { return entry.first.first == scope; });
}

}  // namespace quorvane::domain
