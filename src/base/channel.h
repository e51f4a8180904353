// In-process channels between threads of one purpose each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace velq {

// A multi-producer channel, unbounded unless made with a capacity. Senders and the receiver
// share one queue; when every Sender is gone, recv() drains the queue and then answers none.
template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable space;
    std::deque<T> queue;
    std::size_t capacity = 0;  // 0: unbounded
    int senders = 0;
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender& operator=(const Sender& o) {
      if (this != &o) { detach(); state_ = o.state_; attach(); }
      return *this;
    }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) { detach(); state_ = std::move(o.state_); }
      return *this;
    }
    ~Sender() { detach(); }

    // Any thread. False when the receiver is gone (the value is dropped). On a bounded channel
    // it waits while the queue is full.
    bool send(T value) const {
      if (!state_) return false;
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->space.wait(lock, [&] {
        return state_->receiver_gone || state_->capacity == 0 ||
               state_->queue.size() < state_->capacity;
      });
      if (state_->receiver_gone) return false;
      state_->queue.push_back(std::move(value));
      state_->ready.notify_one();
      return true;
    }
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    void attach() {
      if (!state_) return;
      std::lock_guard<std::mutex> hold(state_->mutex);
      ++state_->senders;
    }
    void detach() {
      // Keep the state alive until the lock is released: this may be its last owner.
      std::shared_ptr<State> state = std::move(state_);
      if (!state) return;
      std::lock_guard<std::mutex> hold(state->mutex);
      if (--state->senders == 0) state->ready.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { close(); }

    // Waits for a value; none once every sender is gone and the queue is empty.
    std::optional<T> recv() {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
      return pop(lock);
    }
    // Waits at most `timeout`; none on time-out or when the senders are gone.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->ready.wait_for(lock, timeout,
                             [&] { return !state_->queue.empty() || state_->senders == 0; });
      return pop(lock);
    }
    std::optional<T> try_recv() {
      std::unique_lock<std::mutex> lock(state_->mutex);
      return pop(lock);
    }
    // True once every sender is gone (there may still be queued values).
    bool senders_gone() {
      std::lock_guard<std::mutex> hold(state_->mutex);
      return state_->senders == 0;
    }

   private:
    void close() {
      if (!state_) return;
      std::deque<T> dropped;  // destroyed after the lock is released
      std::lock_guard<std::mutex> hold(state_->mutex);
      state_->receiver_gone = true;
      dropped.swap(state_->queue);
      state_->space.notify_all();
    }
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
      if (state_->queue.empty()) return std::nullopt;
      T v = std::move(state_->queue.front());
      state_->queue.pop_front();
      state_->space.notify_one();
      return v;
    }
    std::shared_ptr<State> state_;
  };

  // A connected pair; with a `capacity`, senders wait while that many values are queued.
  static std::pair<Sender, Receiver> make(std::size_t capacity = 0) {
    auto state = std::make_shared<State>();
    state->capacity = capacity;
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace velq
