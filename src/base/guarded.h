// A value with the one mutex that guards it: every access holds the lock.
#pragma once

#include <mutex>
#include <utility>

namespace velq {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // A locked view; the lock is held while the view lives.
  class Locked {
   public:
    Locked(std::mutex& m, T& v) : lock_(m), value_(v) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Locked lock() { return Locked(mutex_, value_); }
  T copy() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> hold(mutex_);
    value_ = std::move(value);
  }
  // Takes the value out, leaving a default one (for optional fields: none).
  T take() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace velq
