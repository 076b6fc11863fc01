#pragma once

// The logging facade: structured events with a level, a target naming the module
// ("desktop_lib::startup", "server::socket"), a fixed message and named fields.
// spdlog sits underneath; this header keeps it out of the rest of the tree.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvane::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
    std::string name;
    std::string value;

    Field(std::string_view field_name, std::string_view text) : name(field_name), value(text) {}
    Field(std::string_view field_name, const std::string& text) : name(field_name), value(text) {}
    Field(std::string_view field_name, const char* text) : name(field_name), value(text) {}
    Field(std::string_view field_name, bool flag) : name(field_name), value(flag ? "true" : "false") {}
    template <typename Number>
        requires(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>)
    Field(std::string_view field_name, Number number) : name(field_name), value(std::to_string(number)) {}
};

struct Event {
    Level level;
    std::string target;
    std::string message;
    std::vector<Field> fields;

    // The value of the named field, or nullptr.
    [[nodiscard]] const std::string* field(std::string_view name) const;
};

// True when an event of this level and target passes the filter.
[[nodiscard]] bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields);

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    emit(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    emit(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    emit(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    emit(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    emit(Level::Error, target, message, fields);
}

// Sets the filter from a text in spdlog's SPDLOG_LEVEL syntax ("info", "debug,server::socket=trace",
// "off"). An invalid filter leaves the default "info".
void set_filter(std::string_view filter_text);
// Reads the filter from the SPDLOG_LEVEL environment variable; "info" when unset.
void set_filter_from_environment();

// Records every event emitted while it lives (whatever the filter says), for tests.
class CaptureSink {
public:
    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    [[nodiscard]] std::vector<Event> events() const;
    // True when an event with this level, target and message was logged whose fields include
    // every given name with the given value.
    [[nodiscard]] bool contains(Level level, std::string_view target, std::string_view message,
                                std::initializer_list<Field> fields = {}) const;
    void clear();
    // Stores one event; called by the facade for every event emitted while the sink lives.
    void record(const Event& event);

private:
    struct State;
    State* state_;
};

}  // namespace quorvane::log
