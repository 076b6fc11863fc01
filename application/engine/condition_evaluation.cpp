/*
 * Decides whether a compiled condition holds for one run. check_condition opens a value cache and
 * evaluate_condition walks the tree with it, fetching sources through resolve_condition_source,
 * which asks the run store or a registered resolver. The values found then go to
 * compare_value_sources, which reads a text as a number or boolean when the other side is one. A
 * value that is absent, unreadable or of an unlike type makes its predicate false under whatever
 * operator, NotEq included.
 */
#include "application/engine/condition_evaluation.hpp"
#include "kit/utf8.hpp"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

#include "domain/run_store.hpp"
#include "domain/value_source.hpp"
#include "kit/debug_text.hpp"
#include "kit/json/writer.hpp"
#include "kit/log/log.hpp"

namespace quorvane::application {
namespace {

constexpr std::string_view target = "application::services::action_service";

// Keeps an absent action apart from an empty one in the log, although the run store lookup treats
// the two alike.
std::string debug_action(const std::optional<std::string>& action) {
    return action ? "Some(" + debug_quoted(*action) + ")" : "None";
}

// Compares exactly, with no tolerance, so a computed 0.1 + 0.2 is not Eq to 0.3. A NaN on either
// side would satisfy NotEq alone.
bool compare_numbers(double left, domain::ConditionOp op, double right) {
    switch (op) {
        case domain::ConditionOp::Eq:
            return left == right;
        case domain::ConditionOp::NotEq:
            return left != right;
        case domain::ConditionOp::Gt:
            return left > right;
        case domain::ConditionOp::Gte:
            return left >= right;
        case domain::ConditionOp::Lt:
            return left < right;
        case domain::ConditionOp::Lte:
            return left <= right;
    }
    return false;
}

// Booleans and texts compare only for (in)equality.
template <typename T>
bool compare_equality(const T& left, domain::ConditionOp op, const T& right) {
    if (op == domain::ConditionOp::Eq) return left == right;
    if (op == domain::ConditionOp::NotEq) return left != right;
    // Ordering operators end here: "b" Gt "a" is false, and so is "a" Gte "a".
    return false;
}

// Reached for a number against a boolean, in either order. It returns the result itself so that
// callers can log and answer in one statement.
bool mismatch(const ScalarValue& left, const ScalarValue& right) {
    log::warn(target, "Type mismatch between Value Sources, condition is false",
              {{"left", scalar_debug(left)}, {"right", scalar_debug(right)}});
    return false;
}

}  // namespace

SourceValueCache::Key SourceValueCache::key_of(const domain::SourceRef& source) {
    // The args take part as their JSON text, which can be both hashed and compared; two sources
    // share an entry only when those texts are identical.
    return Key{source.group, source.key, json::write(source.args), source.action};
}

std::size_t SourceValueCache::KeyHash::operator()(const Key& key) const {
    std::size_t seed = std::hash<std::string>{}(std::get<0>(key));
    const auto mix = [&seed](std::size_t value) {
        // Shifting the running seed into each step makes the order of the parts count, so swapping
        // group and key normally gives another hash.
        seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<std::string>{}(std::get<1>(key)));
    mix(std::hash<std::string>{}(std::get<2>(key)));
    mix(std::get<3>(key) ? std::hash<std::string>{}(*std::get<3>(key)) : 0x51u);
    return seed;
}

// Null means the source has not been asked yet; a pointer to an empty optional means it was asked
// and had no value. Callers must keep the two apart, or absent values would be resolved again.
const std::optional<ScalarValue>* SourceValueCache::find(const Key& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : &found->second;
}

void SourceValueCache::store(Key key, std::optional<ScalarValue> value) {
    values_.insert_or_assign(std::move(key), std::move(value));
}

std::string debug_item_id(std::optional<std::int32_t> item_id) {
    return item_id ? "Some(" + std::to_string(*item_id) + ")" : "None";
}

namespace {

// A decimal text that from_chars reports out of range: one too small for a double reads as the
// nearest double (a subnormal or zero, with its sign); one too large is no number.
std::optional<double> out_of_range_number(std::string_view text) {
    // Where long double is wider than double, this second reading settles most cases: 1e-400
    // narrows to zero, while 1e400 narrows to infinity and is refused. Where both types are alike
    // it fails again and the digits below decide.
    long double wide = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (error == std::errc() && stop == text.data() + text.size()) {
        const double narrowed = static_cast<double>(wide);
        if (std::isfinite(narrowed)) return narrowed;
        return std::nullopt;
    }
    // Beyond even the wide range: the decimal order of the first significant digit decides.
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    // Ends up such that the digits read as 0.d... times ten to `order`, the first d not being
    // zero: "123.4" gives 3 and "0.001" gives -2. The walk checks no syntax, since read_number
    // passes on only text that from_chars consumed whole.
    std::int64_t order = 0;
    bool seen_point = false;
    bool significant = false;
    std::size_t index = 0;
    for (; index < text.size() && text[index] != 'e' && text[index] != 'E'; ++index) {
        const char c = text[index];
        if (c == '.') {
            seen_point = true;
        } else if (!significant) {
            if (c != '0') {
                significant = true;
                if (!seen_point) order = 1;
            } else if (seen_point) {
                --order;
            }
        } else if (!seen_point) {
            ++order;
        }
    }
    // Without a nonzero digit the value is zero whatever the exponent says.
    if (!significant) return negative ? -0.0 : 0.0;
    std::int64_t exponent = 0;
    bool exponent_negative = false;
    if (index < text.size()) {
        ++index;
        if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
            exponent_negative = text[index] == '-';
            ++index;
        }
        // Capping after each digit keeps the next multiplication by ten far inside 64 bits,
        // however many exponent digits the text has.
        constexpr std::int64_t cap = std::int64_t{1} << 40;
        for (; index < text.size(); ++index) exponent = std::min(cap, exponent * 10 + (text[index] - '0'));
    }
    order += exponent_negative ? -exponent : exponent;
    // The text is already known to be out of range, so the side of 1 it lies on is enough.
    // "1e-5000" has order 1 - 5000 = -4999 and reads as zero; "0.001e5000" has -2 + 5000 = 4998
    // and is no number.
    if (order <= 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
}

}  // namespace

std::optional<double> read_number(std::string_view text) {
    const auto trimmed = utf8::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    // from_chars takes no leading plus.
    if (*begin == '+') {
        ++begin;
        // A plus must be followed by an unsigned number. Without this check "+-5" would be read as
        // -5, because the plus is already skipped.
        if (begin == end || *begin == '-') return std::nullopt;
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole text has to be a number, so "12px" is refused. This comes before the range check
    // because out_of_range_number relies on fully consumed text.
    if (stop != end) return std::nullopt;
    if (error == std::errc::result_out_of_range) return out_of_range_number(std::string_view(begin, end));
    // from_chars also accepts "inf" and "nan"; neither counts as a number here.
    if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Accepts the words true and false in any ASCII letter case; "1" or "yes" gives nothing.
std::optional<bool> read_bool(std::string_view text) {
    const auto trimmed = utf8::trim_white_space(text);
    std::string lowered(trimmed);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lowered == "true") return true;
    if (lowered == "false") return false;
    return std::nullopt;
}

// Two texts are compared as they stand, so "1" and "1.0" are not Eq and "10" Gt "9" is false.
// Against the number 9 the text "10" is read as 10, and Gt holds.
bool compare_value_sources(const ScalarValue& left, domain::ConditionOp op, const ScalarValue& right) {
    if (const auto* left_text = left.if_string()) {
        if (const auto* right_text = right.if_string()) return compare_equality(*left_text, op, *right_text);
        if (const auto* right_number = right.if_number()) {
            const auto number = read_number(*left_text);
            return number && compare_numbers(*number, op, *right_number);
        }
        const auto flag = read_bool(*left_text);
        // The right side is neither text nor number at this point, so it must hold a boolean and
        // the pointer is not null.
        return flag && compare_equality(*flag, op, *right.if_boolean());
    }
    if (const auto* left_number = left.if_number()) {
        if (const auto* right_text = right.if_string()) {
            const auto number = read_number(*right_text);
            // The sides keep their places when the text is the right one, since Gt and Lt depend
            // on the order.
            return number && compare_numbers(*left_number, op, *number);
        }
        if (const auto* right_number = right.if_number())
            return compare_numbers(*left_number, op, *right_number);
        return mismatch(left, right);
    }
    const bool left_flag = *left.if_boolean();
    if (const auto* right_text = right.if_string()) {
        const auto flag = read_bool(*right_text);
        return flag && compare_equality(left_flag, op, *flag);
    }
    if (right.if_number()) return mismatch(left, right);
    return compare_equality(left_flag, op, *right.if_boolean());
}

boost::asio::awaitable<std::optional<ScalarValue>> await_resolver(domain::ValueSourceResolver& resolver,
                                                                  std::optional<std::int32_t> item_id,
                                                                  const domain::SourceRef& source) {
    using Signature = void(std::optional<ScalarValue>);
    // Captures the resolver and the source by reference; both must outlive the wait, which they do
    // while the caller's coroutine stays suspended on this one.
    auto initiation = [&resolver, item_id, &source](auto handler) {
        using Handler = decltype(handler);
        // The completion may come on any thread, even before resolve returns: the answer is
        // posted back to the waiting coroutine's executor.
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto executor = boost::asio::get_associated_executor(*shared);
        // The callback must be called exactly once: the first call moves the handler out, and
        // until it comes the condition stays suspended. Sharing the handler keeps the callback
        // copyable although the handler itself can only be moved.
        resolver.resolve(item_id, source, [shared, executor](std::optional<ScalarValue> value) mutable {
            boost::asio::post(executor, [shared, value = std::move(value)]() mutable {
                std::move (*shared)(std::move(value));
            });
        });
    };
    auto answer = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
        std::move(initiation), boost::asio::use_awaitable);
    co_return answer;
}

boost::asio::awaitable<std::optional<ScalarValue>> resolve_condition_source(
    const domain::SourceRef& source, std::optional<std::int32_t> item_id, SourceValueCache& cache,
    const domain::ValueSourceResolverRegistry& registry, const domain::RunStore& run_store) {
    auto key = SourceValueCache::key_of(source);
    // An empty cached answer is returned as well, so a source without a value is asked and logged
    // once per check, however often the condition names it.
    if (const auto* cached = cache.find(key)) co_return *cached;
    std::optional<ScalarValue> result;
    if (source.kind == domain::SourceKind::Run) {
        const std::string empty;
        // Run values come straight from this run's store, without a resolver or a wait. The
        // source's args play no part in this lookup.
        result = run_store.get(source.group, source.action ? *source.action : empty, source.key);
        if (!result) {
            log::info(target, "Run variable absent from Run Store, condition is false",
                      {{"item_id", debug_item_id(item_id)},
                       {"group", debug_quoted(source.group)},
                       {"key", debug_quoted(source.key)},
                       {"action", debug_action(source.action)}});
        }
    } else if (auto resolver = registry.resolve(source.group); !resolver) {
        log::warn(target, "No resolver registered for value source group",
                  {{"group", debug_quoted(source.group)}, {"key", debug_quoted(source.key)}});
    } else {
        result = co_await await_resolver(*resolver, item_id, source);
        if (!result) {
            log::info(target, "Value source resolved to None, condition is false",
                      {{"item_id", debug_item_id(item_id)},
                       {"group", debug_quoted(source.group)},
                       {"key", debug_quoted(source.key)}});
        }
    }
    // Stored whichever branch ran, including the empty result left by a missing resolver.
    cache.store(std::move(key), result);
    co_return result;
}

boost::asio::awaitable<bool> evaluate_condition(const domain::Condition& condition,
                                                std::optional<std::int32_t> item_id, SourceValueCache& cache,
                                                const domain::ValueSourceResolverRegistry& registry,
                                                const domain::RunStore& run_store) {
    // Children are evaluated one after another and the first false one ends the walk, so the
    // sources of later children are not resolved. An empty list holds.
    if (const auto* all = condition.if_and()) {
        for (const auto& child : all->conditions) {
            const bool holds = co_await evaluate_condition(child, item_id, cache, registry, run_store);
            if (!holds) co_return false;
        }
        co_return true;
    }
    // A condition that is not an And is taken to be a predicate, without a check.
    const auto& predicate = *condition.if_predicate();
    const auto left =
        co_await resolve_condition_source(predicate.source, item_id, cache, registry, run_store);
    // Returning here spares the right side's source a lookup that could no longer change the
    // answer.
    if (!left) co_return false;
    std::optional<ScalarValue> right;
    if (const auto* text = predicate.operand.if_string()) {
        // Literal operands become scalars so that they follow the same conversion rules as a
        // resolved source.
        right = ScalarValue(*text);
    } else if (const auto* number = predicate.operand.if_number()) {
        right = ScalarValue(*number);
    } else if (const auto* flag = predicate.operand.if_bool()) {
        right = ScalarValue(*flag);
    } else {
        // An operand that is none of the literals is a source. If it equals the left one, the
        // cache answers and both sides see the same value.
        right = co_await resolve_condition_source(*predicate.operand.if_source(), item_id, cache, registry,
                                                  run_store);
    }
    if (!right) co_return false;
    co_return compare_value_sources(*left, predicate.op, *right);
}

boost::asio::awaitable<bool> check_condition(const domain::Condition& condition,
                                             std::optional<std::int32_t> item_id,
                                             const domain::ValueSourceResolverRegistry& registry,
                                             const domain::RunStore& run_store) {
    // The cache lives for one check: repeated sources agree within it, and the next check reads
    // fresh values.
    SourceValueCache cache;
    const bool holds = co_await evaluate_condition(condition, item_id, cache, registry, run_store);
    co_return holds;
}

}  // namespace quorvane::application
