/*
 * Turns actions, compiled steps and durations into log text, and derives 64-bit marks from uuid
 * text. The debug overloads call one another: a step list renders its steps in order, and a step
 * picks the text of its variant alternative, which may in turn render an action, a duration, a
 * condition or two more step lists. The recursion therefore goes as deep as the data is nested. No
 * state is kept between calls; each rendering builds and returns its own string.
 */
#include "domain/action.hpp"

#include <limits>
#include <string>

#include "kit/debug_text.hpp"

namespace quorvane::domain {

std::string_view variant_name(PluginActionContext context) {
    return context == PluginActionContext::Item ? "Item" : "Standalone";
}

std::uint64_t uuid_mark(std::string_view uuid) {
    // FNV-1a: the uuids are random, so a plain spread of their bytes is enough.
    std::uint64_t mark = 14695981039346656037ULL;
    // Going through unsigned char matters where char is signed: a byte above 127 would otherwise
    // be sign-extended and flip the upper 56 bits too. The multiplication wraps modulo 2^64, which
    // is well defined for unsigned types.
    for (const char byte : uuid) {
        mark ^= static_cast<unsigned char>(byte);
        mark *= 1099511628211ULL;
    }
    // Zero is reserved, so a text that hashes to 0 takes the mark 1 instead.
    return mark == 0 ? 1 : mark;
}

// Hashes the profile id and the uuid as one text, such as "7/abc" for profile 7. The slash keeps
// the parts apart: without it, profile 1 with "2x" and profile 12 with "x" would give the same
// input.
std::uint64_t board_mark(std::string_view uuid, std::int32_t profile_id) {
    return uuid_mark(std::to_string(profile_id) + "/" + std::string(uuid));
}

std::string debug(const Action& action) {
    // The settings may hold a plugin's secrets: only whether there are any is shown.
    std::string out = "Action { id: " + std::to_string(action.id) + ", uuid: " + debug_quoted(action.uuid) +
                      ", action_list_id: " + std::to_string(action.action_list_id) +
                      ", kind: " + debug_quoted(action.kind) + ", group: " + debug_quoted(action.group) +
                      ", position: " + std::to_string(action.position) +
                      ", settings: " + (action.settings ? "Some(<hidden>)" : "None") +
                      ", enabled: " + (action.enabled ? "true" : "false") + ", children: {";
    bool first_role = true;
    // The map iterates in key order, so "else" comes before "then". Nested actions pass through
    // this same function, which hides their settings as well.
    for (const auto& [role, list] : action.children) {
        if (!first_role) out += ", ";
        first_role = false;
        out += debug_quoted(role) + ": [";
        for (std::size_t index = 0; index < list.size(); ++index) {
            if (index > 0) out += ", ";
            out += debug(list[index]);
        }
        out += "]";
    }
    out += "} }";
    return out;
}

std::string debug(std::chrono::nanoseconds duration) {
    const std::int64_t count = duration.count();
    if (count < 0) {
        // The smallest 64-bit value has no positive counterpart and negating it would overflow, so
        // the largest value stands in, one nanosecond short.
        const std::int64_t magnitude = count == std::numeric_limits<std::int64_t>::min()
                                           ? std::numeric_limits<std::int64_t>::max()
                                           : -count;
        return "-" + debug(std::chrono::nanoseconds(magnitude));
    }
    struct Unit {
        std::int64_t nanoseconds;
        const char* name;
    };
    // Must stay in descending order, because the first unit that fits wins: 250'000'000 is below
    // one second but not below one millisecond, so it becomes "250ms".
    static constexpr Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
    for (const Unit& unit : units) {
        // The last unit accepts whatever is left, which is how zero becomes "0ns".
        if (count >= unit.nanoseconds || unit.nanoseconds == 1) {
            std::string text = std::to_string(count / unit.nanoseconds);
            std::int64_t rest = count % unit.nanoseconds;
            if (rest != 0) {
                // Exact decimal digits of the remainder, trailing zeros dropped.
                std::string digits;
                // Starting at a tenth of the unit keeps leading zeros: 1'050'000 leaves 50'000 of
                // a millisecond, giving the digits 050000 and finally "1.05ms".
                for (std::int64_t scale = unit.nanoseconds / 10; scale > 0; scale /= 10) {
                    digits.push_back(static_cast<char>('0' + rest / scale));
                    rest %= scale;
                }
                // The remainder is not zero here, so at least one digit survives and the point is
                // never left bare.
                while (!digits.empty() && digits.back() == '0') {
                    digits.pop_back();
                }
                text += "." + digits;
            }
            return text + unit.name;
        }
    }
    return "0ns";
}

std::string debug(const std::vector<ActionKind>& steps) {
    std::string out = "[";
    for (std::size_t index = 0; index < steps.size(); ++index) {
        if (index > 0) {
            out += ", ";
        }
        out += debug(steps[index]);
    }
    out += "]";
    return out;
}

// The visitor has no catch-all, so a new alternative in the step variant fails to compile until it
// gets a rendering here. Marks are left out of the text: two steps that differ only in their marks
// look the same in the log.
std::string debug(const ActionKind& step) {
    struct Visitor {
        std::string operator()(const ActionKind::AdvanceState&) const { return "AdvanceState"; }
        std::string operator()(const ActionKind::RandomState&) const { return "RandomState"; }
        std::string operator()(const ActionKind::SetState& set) const {
            return "SetState(" + std::to_string(set.state_id) + ")";
        }
        std::string operator()(const ActionKind::OpenBoard& open) const {
            return "OpenBoard(" + std::to_string(open.board_id) + ")";
        }
        std::string operator()(const ActionKind::SwitchProfile& to) const {
            return "SwitchProfile { profile_id: " + std::to_string(to.profile_id) +
                   ", board_id: " + std::to_string(to.board_id) + " }";
        }
        std::string operator()(const ActionKind::Delay& delay) const {
            return "Delay(" + debug(delay.duration) + ")";
        }
        std::string operator()(const ActionKind::PlaySound& sound) const {
            return "PlaySound { path: " + debug_quoted(sound.path) + " }";
        }
        std::string operator()(const ActionKind::SetVariable& set) const {
            return "SetVariable { uuid: " + debug_quoted(set.uuid) + ", value: " + set.value.debug() + " }";
        }
        std::string operator()(const ActionKind::PluginAction& plugin) const {
            return "PluginAction { action: " + debug(plugin.action) +
                   ", trigger_type: " + std::string(variant_name(plugin.trigger_type)) +
                   ", context: " + std::string(variant_name(plugin.context)) + " }";
        }
        // Both branches go through the list overload, which comes back here for each inner step;
        // an empty branch shows as [].
        std::string operator()(const ActionKind::IfElse& branch) const {
            return "IfElse { condition: " + debug(branch.condition) +
                   ", then_branch: " + debug(branch.then_branch) +
                   ", else_branch: " + debug(branch.else_branch) + " }";
        }
    };
    return std::visit(Visitor{}, step.step);
}

}  // namespace quorvane::domain
