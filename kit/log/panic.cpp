/*
 * Turns a fatal failure into one logged error event with a backtrace. On termination the handler
 * describes the exception in flight, reports it through the ordinary emit path, flushes the sinks
 * and then aborts. Reporting can also be called directly, without ending the process, and swallows
 * its own exceptions.
 */
#include "kit/log/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "kit/log/sink.hpp"

namespace quorvane::log {

std::string capture_backtrace() {
    constexpr int max_frames = 32;
    void* frames[max_frames];
    const int count = ::backtrace(frames, max_frames);
    std::string text;
    char** symbols = ::backtrace_symbols(frames, count);
    // Without symbols the result is empty, and the panic is still logged.
    if (symbols == nullptr) return text;
    // Frame 0 is this function.
    for (int index = 1; index < count; ++index) {
        // Numbering starts at the caller: index 1 prints as "0: ". With 32 frames captured at most
        // 31 lines come out.
        text += std::to_string(index - 1);
        text += ": ";
        text += symbols[index];
        text += '\n';
    }
    // backtrace_symbols allocates one block for the array and its strings, so a single free
    // releases everything.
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

namespace {

std::string demangled(const char* name) {
    int status = 0;
    // __cxa_demangle returns malloc'ed memory, hence std::free as the deleter; if it fails, the
    // raw name is used.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// A second terminate while the first is being logged (the logging itself failed) aborts at once.
std::atomic<bool> terminating{false};

[[noreturn]] void on_terminate() noexcept {
    // exchange returns the earlier value, so only the first call gets in.
    if (!terminating.exchange(true)) {
        report_panic(describe_terminate_cause());
        flush();
    }
    std::abort();
}

}  // namespace

std::string describe_terminate_cause() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "terminate called without an active exception";
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string text = "uncaught exception";
    if (type != nullptr) text += " of type " + demangled(type->name());
    try {
        // An exception_ptr gives no direct access to its object; rethrowing and catching is how
        // what() is reached. Types not derived from std::exception keep just the text built so
        // far.
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        text += ": ";
        text += error.what();
    } catch (...) {
    }
    return text;
}

void install_panic_hook() { std::set_terminate(on_terminate); }

}  // namespace quorvane::log
