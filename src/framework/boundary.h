// Where GLib, GTK or WebKit calls into the framework. An exception must not unwind through
// their C frames (the process would end): each callback's body runs inside `at_boundary`, which
// stops any exception there and writes it once to standard error. Internal.
#pragma once

#include <utility>

namespace velq::framework {

// Writes "{where}: {what the exception says}" to standard error. Call only inside a catch.
void report_escaped(const char* where) noexcept;

// Runs a callback's body that answers nothing.
template <class F>
void at_boundary(const char* where, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    report_escaped(where);
  }
}

// Runs a callback's body that answers a value; `fallback` when it threw.
template <class R, class F>
R at_boundary(const char* where, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    report_escaped(where);
    return fallback;
  }
}

}  // namespace velq::framework
