#pragma once

// Fatal internal errors ("panics"): a failure that escaped a task or a thread. Each is logged once
// at ERROR as "panic" with its description and a backtrace of the failing thread.

#include <string>
#include <string_view>

#include "kit/log/log.hpp"

namespace quorvane::log {

// The target of "panic" events.
inline constexpr std::string_view panic_target = "desktop_lib::logging";

// A backtrace of the calling thread, one frame a line (raw symbols, no source lookup).
[[nodiscard]] std::string capture_backtrace();

// Logs ERROR `panic_target` "panic" with the fields `panic` (the description) and `backtrace`
// (captured here, unconditionally). Never throws.
void report_panic(std::string_view description);

// The same with extra fields after `panic` and `backtrace` (for example the task's name).
void report_panic(std::string_view description, std::initializer_list<Field> extra_fields);

}  // namespace quorvane::log

namespace quorvane::log {

// Installs the process-wide fatal-error hook (std::set_terminate, which covers every thread): an
// exception escaping a plain thread, or any other call of std::terminate, is logged as "panic"
// with the failure's description and a backtrace, the sinks are flushed, and the process aborts.
// The previous handler is not kept.
void install_panic_hook();

// "uncaught exception of type std::runtime_error: boom" for the exception in flight, or a text
// saying that terminate was called without one.
[[nodiscard]] std::string describe_terminate_cause();

}  // namespace quorvane::log
