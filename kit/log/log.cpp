/*
 * Turns each emitted event into a level check, a list of fields and calls to the installed sinks,
 * all around one process-wide state object. A filter text is parsed into a global level plus
 * per-target directives, and an event is tested against these before its fields are built. Live
 * capture objects receive events even when the filter rejects them; sinks get only those that
 * pass. Filter, sink list and capture list each have their own mutex, and two atomics let unwanted
 * events leave without locking. Exceptions raised while building or delivering an event end here
 * and never reach the code that logs.
 */
#include "kit/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "kit/log/field_text.hpp"
#include "kit/log/sink.hpp"

namespace quorvane::log {
namespace {

// Levels as numbers so "off" fits above the most severe one.
constexpr int level_off = static_cast<int>(Level::Error) + 1;
constexpr int level_info = static_cast<int>(Level::Info);

struct Directive {
    std::string target;
    // The least severe level admitted, as a number; level_off is above every event's level, so
    // "server=off" silences that target.
    int level;
};

// A default-constructed filter admits Info and above with no directives, which is also what
// set_filter falls back to.
struct Filter {
    int global_level = level_info;
    // Longest target first, so the first match is the most specific one.
    std::vector<Directive> directives;
};

struct Registry {
    std::shared_mutex filter_mutex;
    Filter filter;
    // The most verbose level any part of the filter admits: anything below is rejected with one
    // atomic load, before the filter lock or any allocation.
    std::atomic<int> most_verbose{level_info};

    std::mutex sinks_mutex;
    // Copied on change, so emitting threads never hold the lock while a sink writes.
    std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks;

    std::mutex captures_mutex;
    std::vector<CaptureSink*> captures;
    // Mirrors the size of `captures`, changed only under captures_mutex, so emitting threads can
    // skip that lock while nothing is capturing.
    std::atomic<int> capture_count{0};
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Registry& registry() {
    static Registry* instance = [] {
        auto* created = new Registry();
        // The sink list is never null from here on, so readers dereference it without a check.
        created->sinks = std::make_shared<const std::vector<std::shared_ptr<Sink>>>(
            std::vector<std::shared_ptr<Sink>>{make_console_sink(Stream::StandardError)});
        return created;
    }();
    return *instance;
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& character : result) {
        // The cast matters: std::tolower is undefined for negative values other than EOF, which a
        // plain char can hold.
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return result;
}

// Any whitespace, not only HTTP's blanks (kit/request_path.hpp): the filter comes from an
// environment variable, where a newline or a form feed can stand too.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Case and surrounding blanks are ignored, so " WARN " gives 3. An unknown or empty word gives
// nullopt, which makes parse_filter reject the whole text.
std::optional<int> parse_level(std::string_view text) {
    const std::string name = lower(trim(text));
    if (name == "trace") return static_cast<int>(Level::Trace);
    if (name == "debug") return static_cast<int>(Level::Debug);
    if (name == "info") return static_cast<int>(Level::Info);
    if (name == "warn" || name == "warning") return static_cast<int>(Level::Warn);
    if (name == "error" || name == "err") return static_cast<int>(Level::Error);
    if (name == "off") return level_off;
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::none_of(target.begin(), target.end(), [](char character) {
        return std::isspace(static_cast<unsigned char>(character)) || character == '=' || character == ',';
    });
}

// Splits at commas; a piece without '=' sets the global level, the others set a target's level.
// "debug,server::socket=trace" gives global level 1 and one directive at 0. One bad piece discards
// the entire text rather than just itself, while an empty piece, as in "info,,", is skipped.
std::optional<Filter> parse_filter(std::string_view filter_text) {
    Filter filter;
    std::size_t start = 0;
    // With `<=` an empty text still makes one pass, whose empty piece is skipped. After the last
    // piece, start becomes size + 1 and the loop ends.
    while (start <= filter_text.size()) {
        std::size_t end = filter_text.find(',', start);
        if (end == std::string_view::npos) end = filter_text.size();
        const std::string_view piece = trim(filter_text.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            const auto level = parse_level(piece);
            if (!level) return std::nullopt;
            filter.global_level = *level;
            continue;
        }
        const std::string_view target = trim(piece.substr(0, equals));
        const auto level = parse_level(piece.substr(equals + 1));
        if (!valid_target(target) || !level) return std::nullopt;
        // A repeated target overwrites its earlier level, so the last one wins: "a=info,a=debug"
        // leaves one directive at Debug.
        auto same = std::find_if(filter.directives.begin(), filter.directives.end(),
                                 [&](const Directive& directive) { return directive.target == target; });
        if (same != filter.directives.end()) {
            same->level = *level;
        } else {
            filter.directives.push_back(Directive{std::string(target), *level});
        }
    }
    // enabled() stops at the first directive that covers the target, so "server::socket" has to
    // come before "server". Two different targets of equal length can't both cover the same event,
    // so their relative order has no effect.
    std::stable_sort(filter.directives.begin(), filter.directives.end(),
                     [](const Directive& left, const Directive& right) {
                         return left.target.size() > right.target.size();
                     });
    return filter;
}

// "server" covers "server" and "server::socket", not "serverless".
bool covers(std::string_view directive_target, std::string_view target) {
    if (target.size() < directive_target.size() ||
        target.substr(0, directive_target.size()) != directive_target) {
        return false;
    }
    // For "serverless" the rest is "less", which doesn't start with "::", so "server" does not
    // cover it.
    const std::string_view rest = target.substr(directive_target.size());
    return rest.empty() || rest.substr(0, 2) == "::";
}

void install_filter(Filter filter) {
    Registry& state = registry();
    // The minimum over the global level and all directives: an event below it fails whichever rule
    // would apply. For "warn,server=debug" it is 1, so Trace events are turned away without the
    // lock.
    int most_verbose = filter.global_level;
    for (const Directive& directive : filter.directives)
        most_verbose = std::min(most_verbose, directive.level);
    std::unique_lock lock(state.filter_mutex);
    state.filter = std::move(filter);
    state.most_verbose.store(most_verbose, std::memory_order_relaxed);
}

std::uint64_t thread_number() {
    static std::atomic<std::uint64_t> next{1};
    // Drawn once per thread, on its first event that passes the filter; an event that only reaches
    // captures takes no number.
    thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

// The installed sinks, taken under the lock so that writing happens without it.
std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> current_sinks() {
    Registry& state = registry();
    std::lock_guard lock(state.sinks_mutex);
    return state.sinks;
}

// Captures come first and ignore `passes`; the sinks follow only when it is true.
void deliver(const Event& event, bool passes) {
    Registry& state = registry();
    if (state.capture_count.load(std::memory_order_acquire) > 0) {
        // Held across the whole loop, so a CaptureSink being destroyed waits in its destructor
        // until no thread is still recording into it.
        std::lock_guard lock(state.captures_mutex);
        for (CaptureSink* capture : state.captures) capture->record(event);
    }
    if (!passes) return;
    const auto sinks = current_sinks();
    // Built once, so every sink sees the same time and thread number for this event.
    const Record record{event, std::chrono::system_clock::now(), thread_number()};
    for (const auto& sink : *sinks) {
        try {
            sink->write(record);
        } catch (...) {
            // A sink that fails loses its line; logging never fails the caller.
        }
    }
}

// The fields are built only once the event is known to be wanted, so a filtered-out event costs
// no allocation.
template <typename MakeFields>
void emit_event(Level level, std::string_view target, std::string_view message, MakeFields&& make_fields) {
    const bool passes = enabled(level, target);
    // A rejected event goes on only if something is capturing.
    if (!passes && registry().capture_count.load(std::memory_order_acquire) == 0) return;
    try {
        std::vector<Field> fields = make_fields();
        for (Field& field : fields) {
            // Long values are cut before delivery, so captures and sinks see the same text.
            if (field.value.size() > field_text_limit) field.value = capped_field_text(field.value);
        }
        deliver(Event{level, std::string(target), std::string(message), std::move(fields)}, passes);
    } catch (...) {
        // Out of memory while logging: the event is lost, the caller goes on.
    }
}

}  // namespace

// With duplicate names the first field wins. The pointer refers into this event and is valid only
// while its fields are unchanged.
const std::string* Event::field(std::string_view name) const {
    for (const Field& candidate : fields) {
        if (candidate.name == name) return &candidate.value;
    }
    return nullptr;
}

bool enabled(Level level, std::string_view target) {
    Registry& state = registry();
    const int value = static_cast<int>(level);
    if (value < state.most_verbose.load(std::memory_order_relaxed)) return false;
    std::shared_lock lock(state.filter_mutex);
    for (const Directive& directive : state.filter.directives) {
        // The first covering directive decides alone, even when it is stricter than the global
        // level: under "debug,server=error" an Info event for "server::socket" is rejected.
        if (covers(directive.target, target)) return value >= directive.level;
    }
    return value >= state.filter.global_level;
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
    emit_event(level, target, message, [&] { return std::vector<Field>(fields); });
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
    // Moving out of the parameter is fine because emit_event calls make_fields at most once.
    emit_event(level, target, message, [&] { return std::move(fields); });
}

void set_filter(std::string_view filter_text) {
    auto filter = parse_filter(filter_text);
    install_filter(filter ? std::move(*filter) : Filter{});
}

void set_filter_from_environment() {
    const char* filter_text = std::getenv("SPDLOG_LEVEL");
    set_filter(filter_text != nullptr ? std::string_view(filter_text) : std::string_view("info"));
}

void add_sink(std::shared_ptr<Sink> sink) {
    if (!sink) return;
    Registry& state = registry();
    std::lock_guard lock(state.sinks_mutex);
    // Builds a new list and swaps the pointer; a thread already delivering keeps its old list, and
    // the sinks in it, alive until it finishes.
    auto sinks = *state.sinks;
    sinks.push_back(std::move(sink));
    state.sinks = std::make_shared<const std::vector<std::shared_ptr<Sink>>>(std::move(sinks));
}

bool remove_sink(const std::shared_ptr<Sink>& sink) {
    Registry& state = registry();
    std::lock_guard lock(state.sinks_mutex);
    auto sinks = *state.sinks;
    auto found = std::find(sinks.begin(), sinks.end(), sink);
    if (found == sinks.end()) return false;
    // Takes out one entry only, so a sink added twice needs two removals. A write already under
    // way on an older list may still finish after this returns.
    sinks.erase(found);
    state.sinks = std::make_shared<const std::vector<std::shared_ptr<Sink>>>(std::move(sinks));
    return true;
}

void set_sinks(std::vector<std::shared_ptr<Sink>> sinks) {
    // deliver() and flush() call through every pointer unchecked, so nulls must not get into the
    // list.
    std::erase(sinks, nullptr);
    Registry& state = registry();
    std::lock_guard lock(state.sinks_mutex);
    state.sinks = std::make_shared<const std::vector<std::shared_ptr<Sink>>>(std::move(sinks));
}

void flush() {
    const auto sinks = current_sinks();
    for (const auto& sink : *sinks) {
        try {
            sink->flush();
        } catch (...) {
        }
    }
}

// CaptureSink ------------------------------------------------------------------------------------

struct CaptureSink::State {
    mutable std::mutex mutex;
    std::vector<Event> events;
};

// state_ is ready before the object is registered, because another thread may call record() as
// soon as the lock is released.
CaptureSink::CaptureSink() : state_(new State()) {
    Registry& state = registry();
    std::lock_guard lock(state.captures_mutex);
    state.captures.push_back(this);
    state.capture_count.fetch_add(1, std::memory_order_release);
}

CaptureSink::~CaptureSink() {
    {
        Registry& state = registry();
        std::lock_guard lock(state.captures_mutex);
        std::erase(state.captures, this);
        state.capture_count.fetch_sub(1, std::memory_order_release);
    }
    // Freed only after unregistering, when deliver() can no longer reach this object.
    delete state_;
}

void CaptureSink::record(const Event& event) {
    std::lock_guard lock(state_->mutex);
    state_->events.push_back(event);
}

std::vector<Event> CaptureSink::events() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller can read it while other threads go on recording.
    return state_->events;
}

// Extra fields on the event are ignored, and with no wanted fields only level, target and message
// count. Values are compared with what was recorded, after any shortening in emit_event.
bool CaptureSink::contains(Level level, std::string_view target, std::string_view message,
                           std::initializer_list<Field> fields) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->events.begin(), state_->events.end(), [&](const Event& event) {
        if (event.level != level || event.target != target || event.message != message) return false;
        return std::all_of(fields.begin(), fields.end(), [&](const Field& wanted) {
            const std::string* value = event.field(wanted.name);
            return value != nullptr && *value == wanted.value;
        });
    });
}

void CaptureSink::clear() {
    std::lock_guard lock(state_->mutex);
    state_->events.clear();
}

}  // namespace quorvane::log
