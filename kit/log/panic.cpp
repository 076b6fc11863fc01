#include "kit/log/panic.hpp"

#include <execinfo.h>

#include <cstdlib>

namespace quorvane::log {

std::string capture_backtrace() {
    constexpr int max_frames = 32;
    void* frames[max_frames];
    const int count = ::backtrace(frames, max_frames);
    std::string text;
    char** symbols = ::backtrace_symbols(frames, count);
    if (symbols == nullptr) return text;
    // Frame 0 is this function.
    for (int index = 1; index < count; ++index) {
        text += std::to_string(index - 1);
        text += ": ";
        text += symbols[index];
        text += '\n';
    }
    std::free(symbols);
    return text;
}

void report_panic(std::string_view description) {
    report_panic(description, {});
}

void report_panic(std::string_view description, std::initializer_list<Field> extra_fields) {
    try {
        // Captured unconditionally; the event itself still obeys the filter.
        std::vector<Field> fields{Field("panic", description), Field("backtrace", capture_backtrace())};
        fields.insert(fields.end(), extra_fields.begin(), extra_fields.end());
        emit(Level::Error, panic_target, "panic", std::move(fields));
    } catch (...) {
    }
}

}  // namespace quorvane::log
