/*
 * Checks how two stores and a resolver registry treat their keys and what they hand back.
 * VariableStore finds a value by scope and name, RunStore by three texts, and in both a lookup of
 * an absent key yields nullopt. The registry picks a resolver by its name and, once a fallback is
 * set, uses that for groups no name matches. NamedResolver gives the registry tests distinct
 * objects to compare by pointer.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "domain/run_store.hpp"
#include "domain/value_source.hpp"
#include "domain/variable_store.hpp"
#include "kit/json/value.hpp"

namespace quorvane::domain {
namespace {

TEST(VariableStore, SetReplacesAndGetCopies) {
    auto store = VariableStore::create();
    EXPECT_EQ(store->get("plugin.a", "x"), std::nullopt);
    store->set("plugin.a", "x", json::Value(1));
    store->set("plugin.a", "x", json::Value("second"));
    EXPECT_EQ(store->get("plugin.a", "x"), json::Value("second"));

    json::Array list{json::Value(true), json::Value(nullptr)};
    store->set("plugin.a", "list", json::Value(list));
    auto copy = store->get("plugin.a", "list");
    ASSERT_TRUE(copy);
    // The copy grows to three elements while the store must still answer with two, so a caller
    // cannot change stored data through what get returned.
    copy->if_array()->push_back(json::Value(3));
    EXPECT_EQ(store->get("plugin.a", "list"), json::Value(list));
}

TEST(VariableStore, KeysCompareExactly) {
    VariableStore store;
    store.set("A", "x", json::Value(1));
    store.set("a", "x", json::Value(2));
    store.set("A", "X", json::Value(3));
    // The pair is the key: ("Ax", "") must not meet ("A", "x").
    store.set("Ax", "", json::Value(4));
    EXPECT_EQ(store.get("A", "x"), json::Value(1));
    EXPECT_EQ(store.get("a", "x"), json::Value(2));
    EXPECT_EQ(store.get("A", "X"), json::Value(3));
    EXPECT_EQ(store.get("Ax", ""), json::Value(4));
    EXPECT_EQ(store.get("", "Ax"), std::nullopt);
}

TEST(VariableStore, ClearScopeRemovesOnlyThatScope) {
    VariableStore store;
    store.set("A", "x", json::Value(1));
    store.set("A", "y", json::Value(2));
    store.set("B", "x", json::Value(3));
    // AA starts with A, so a clear that matched by prefix would delete this value too.
    store.set("AA", "x", json::Value(4));
    store.clear_scope("A");
    EXPECT_EQ(store.get("A", "x"), std::nullopt);
    EXPECT_EQ(store.get("A", "y"), std::nullopt);
    EXPECT_EQ(store.get("B", "x"), json::Value(3));
    EXPECT_EQ(store.get("AA", "x"), json::Value(4));
    store.clear_scope("A");
    store.clear_scope("nobody");
    EXPECT_EQ(store.get("B", "x"), json::Value(3));
}

TEST(VariableStore, ConcurrentWritersAndReadersKeepEveryValue) {
    auto store = VariableStore::create();
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 4; ++writer) {
        // The handle and the writer number are captured by value: the loop variable changes and
        // goes out of scope while threads still run.
        threads.emplace_back([store, writer] {
            for (int index = 0; index < 500; ++index) {
                store->set("scope" + std::to_string(writer), std::to_string(index), json::Value(index));
                (void)store->get("scope0", std::to_string(index));
            }
        });
    }
    // No thread sets anything in this scope, so the clears compete with the writers without
    // deleting a value that is checked below.
    threads.emplace_back([store] {
        for (int index = 0; index < 100; ++index) store->clear_scope("other");
    });
    // Joining first means the checks see finished writes; destroying a thread that is still
    // joinable would call std::terminate.
    for (auto& thread : threads) thread.join();
    for (int writer = 0; writer < 4; ++writer) {
        EXPECT_EQ(store->get("scope" + std::to_string(writer), "499"), json::Value(499));
    }
}

TEST(RunStore, ThreePartKeysCompareExactly) {
    auto store = RunStore::create();
    store->set("com.p", "", "k", VariableValue("empty middle"));
    store->set("com.p", "pressed", "k", VariableValue(2.0));
    store->set("com.p", "pressed", "k", VariableValue(3.0));
    // Joined without a separator, this key and the one above both read com.ppressedk, so a store
    // that glued the parts together would return true for the 3.0 lookup.
    store->set("com.p", "pressedk", "", VariableValue(true));
    EXPECT_EQ(store->get("com.p", "", "k"), VariableValue("empty middle"));
    EXPECT_EQ(store->get("com.p", "pressed", "k"), VariableValue(3.0));
    EXPECT_EQ(store->get("com.p", "pressedk", ""), VariableValue(true));
    EXPECT_EQ(store->get("com.p", "Pressed", "k"), std::nullopt);
    EXPECT_EQ(store->get("com.p", "pressed", ""), std::nullopt);
}

class NamedResolver : public ValueSourceResolver {
public:
    explicit NamedResolver(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    // Calls the completion before returning, with the resolver's own name as the value; the
    // request arguments are ignored.
    void resolve(std::optional<std::int32_t>, const SourceRef&, Completion completion) override {
        completion(VariableValue(name_));
    }

private:
    std::string name_;
};

TEST(ValueSourceResolverRegistry, NamedResolversThenFallback) {
    ValueSourceResolverRegistry registry;
    EXPECT_EQ(registry.resolve("item"), nullptr);

    auto item = std::make_shared<NamedResolver>("item");
    auto system = std::make_shared<NamedResolver>("system");
    auto variables = std::make_shared<NamedResolver>("variables");
    registry.register_resolver(item);
    registry.register_resolver(system);
    registry.register_resolver(variables);
    EXPECT_EQ(registry.resolve("unknown"), nullptr);

    auto plugin = std::make_shared<NamedResolver>("plugin");
    registry.set_fallback(plugin);
    EXPECT_EQ(registry.resolve("item"), item);
    EXPECT_EQ(registry.resolve("system"), system);
    EXPECT_EQ(registry.resolve("variables"), variables);
    // Item differs from item only in case and still goes to the fallback, so group names match
    // exactly.
    for (std::string_view group : {"plugin", "Item", "", "com.example.plugin"}) {
        EXPECT_EQ(registry.resolve(group), plugin) << group;
    }
}

TEST(ValueSourceResolverRegistry, ReplacingReleasesTheEarlierResolver) {
    ValueSourceResolverRegistry registry;
    auto first = std::make_shared<NamedResolver>("item");
    auto second = std::make_shared<NamedResolver>("item");
    registry.register_resolver(first);
    registry.register_resolver(second);
    EXPECT_EQ(registry.resolve("item"), second);
    // A count of 1 means that only the local variable still owns the resolver, so the registry
    // dropped its reference when the same name was registered again.
    EXPECT_EQ(first.use_count(), 1);

    auto old_fallback = std::make_shared<NamedResolver>("plugin");
    auto new_fallback = std::make_shared<NamedResolver>("plugin");
    registry.set_fallback(old_fallback);
    registry.set_fallback(new_fallback);
    EXPECT_EQ(registry.resolve("x"), new_fallback);
    EXPECT_EQ(old_fallback.use_count(), 1);
}

}  // namespace
}  // namespace quorvane::domain
