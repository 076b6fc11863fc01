/*
 * Keeps values under a three-part text key in a hash map behind a shared lock: set takes it for
 * writing, get for reading, and both throw if the lock cannot be had.
 */
#include "domain/run_store.hpp"

#include <functional>
#include <stdexcept>

namespace quorvane::domain {
namespace {

// A broken lock is a bug, not bad input: fail loudly; the task boundary reports it as a panic.
[[noreturn]] void fail_poisoned() {
    throw std::logic_error("run store lock poisoned");
}

// Mixes in shifted bits of the seed so that the order of the parts counts.
std::size_t combine(std::size_t seed, const std::string& text) {
    const std::size_t hash = std::hash<std::string>{}(text);
    return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

std::size_t RunStore::KeyHash::operator()(const Key& key) const {
    return combine(combine(combine(0, std::get<0>(key)), std::get<1>(key)), std::get<2>(key));
}

std::shared_ptr<RunStore> RunStore::create() {
    return std::make_shared<RunStore>();
}

void RunStore::set(std::string_view group, std::string_view name, std::string_view key, VariableValue value) {
    // Built before locking, so the key's strings are not copied under the lock.
    Key entry(group, name, key);
    auto values = values_.write();
    if (!values) fail_poisoned();
    (*values)->insert_or_assign(std::move(entry), std::move(value));
}

std::optional<VariableValue> RunStore::get(std::string_view group, std::string_view name,
                                           std::string_view key) const {
    const Key entry(group, name, key);
    auto values = values_.read();
    if (!values) fail_poisoned();
    const auto found = (*values)->find(entry);
    if (found == (*values)->end()) return std::nullopt;
    // Copied while the lock is still held, as a later set may replace the element.
    return found->second;
}

}  // namespace quorvane::domain
