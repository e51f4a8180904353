// Expected failures as values: Result<T> holds a T or the system's own error text.
// Member names follow std::expected so a later move to C++23 is a swap.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace velq {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// Makes the failure side of a Result: `return unexpected("Give x and y.");`
inline Unexpected<std::string> unexpected(std::string error) {
  return Unexpected<std::string>(std::move(error));
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Unexpected<E> failure)  // NOLINT
      : state_(std::in_place_index<1>, std::move(failure).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  const E& error() const& { assert(!has_value()); return std::get<1>(state_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Unexpected<E> failure) : error_(std::move(failure).error()), ok_(false) {}  // NOLINT

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }
  const E& error() const& { assert(!ok_); return error_; }
  E&& error() && { assert(!ok_); return std::move(error_); }

 private:
  E error_;
  bool ok_ = true;
};

}  // namespace velq

// Passing a failure on. In a function that returns a Result:
//   VELQ_ASSIGN_OR_RETURN(auto kind, read_kind(text));  // kind is the value, or the error returns
//   VELQ_RETURN_IF_ERROR(check(name));                   // any Result; its value is dropped
// The error text is passed on as it stands.
#define VELQ_RESULT_CONCAT_INNER(a, b) a##b
#define VELQ_RESULT_CONCAT(a, b) VELQ_RESULT_CONCAT_INNER(a, b)
#define VELQ_ASSIGN_OR_RETURN(lhs, ...) \
  VELQ_ASSIGN_OR_RETURN_IMPL(VELQ_RESULT_CONCAT(velq_result_, __LINE__), lhs, __VA_ARGS__)
#define VELQ_ASSIGN_OR_RETURN_IMPL(held, lhs, ...)               \
  auto held = (__VA_ARGS__);                                     \
  if (!held) return ::velq::unexpected(std::move(held).error()); \
  lhs = std::move(held).value()
#define VELQ_RETURN_IF_ERROR(...)                                  \
  do {                                                             \
    if (auto velq_checked_ = (__VA_ARGS__); !velq_checked_)        \
      return ::velq::unexpected(std::move(velq_checked_).error()); \
  } while (false)
