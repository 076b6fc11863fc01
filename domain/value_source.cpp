/*
 * Keeps resolvers by the name they report and hands out shared handles, using the fallback when a
 * group has no entry.
 */
#include "domain/value_source.hpp"

namespace quorvane::domain {

void ValueSourceResolverRegistry::register_resolver(std::shared_ptr<ValueSourceResolver> resolver) {
    // A null resolver is ignored, as its name could not be asked.
    if (!resolver) return;
    std::string name = resolver->name();
    resolvers_.insert_or_assign(std::move(name), std::move(resolver));
}

void ValueSourceResolverRegistry::set_fallback(std::shared_ptr<ValueSourceResolver> resolver) {
    fallback_ = std::move(resolver);
}

std::shared_ptr<ValueSourceResolver> ValueSourceResolverRegistry::resolve(std::string_view group) const {
    if (const auto found = resolvers_.find(group); found != resolvers_.end()) return found->second;
    return fallback_;
}

}  // namespace quorvane::domain
