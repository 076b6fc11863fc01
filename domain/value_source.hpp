#pragma once

// Value-source resolvers and the registry that finds one by the source's group. The registry is
// filled once while the services are built and only read afterwards (no lock).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/variable.hpp"

namespace quorvane::domain {

struct SourceRef;

// Produces the current value of a family of value sources. Resolving never fails: every problem
// is an absent value.
class ValueSourceResolver {
public:
    // Called exactly once with the answer, on any thread, possibly before resolve returns.
    using Completion = std::function<void(std::optional<VariableValue>)>;

    virtual ~ValueSourceResolver() = default;

    // The group under which the resolver is registered; stable for its lifetime.
    [[nodiscard]] virtual std::string name() const = 0;
    // Resolves the source for the run's item (absent in an item-less run). The source must stay
    // valid until the completion has been called.
    virtual void resolve(std::optional<std::int32_t> item_id, const SourceRef& source,
                         Completion completion) = 0;
};

class ValueSourceResolverRegistry {
public:
    ValueSourceResolverRegistry() = default;

    // Stores the resolver under the name it reports; a resolver of the same name is replaced.
    void register_resolver(std::shared_ptr<ValueSourceResolver> resolver);
    // Installs or replaces the fallback for every group without a registered resolver.
    void set_fallback(std::shared_ptr<ValueSourceResolver> resolver);
    // The resolver registered under exactly this group, else the fallback, else nullptr.
    [[nodiscard]] std::shared_ptr<ValueSourceResolver> resolve(std::string_view group) const;

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::unordered_map<std::string, std::shared_ptr<ValueSourceResolver>, TextHash, std::equal_to<>>
        resolvers_;
    std::shared_ptr<ValueSourceResolver> fallback_;
};

}  // namespace quorvane::domain
