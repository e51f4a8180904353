#include "framework/page_stream.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>

#include "framework/boundary.h"

namespace velq::framework {

std::string encode_frame(std::uint8_t kind, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 5);
  auto length = static_cast<std::uint32_t>(payload.size());
  frame += static_cast<char>(kind);
  for (int shift = 0; shift < 32; shift += 8) frame += static_cast<char>((length >> shift) & 0xff);
  frame.append(payload);
  return frame;
}

PageStream::~PageStream() {
  std::lock_guard<std::mutex> hold(mutex_);
  close_locked();
}

void PageStream::send_json(const Json& record) { send_frame(kFrameJson, to_json_text(record)); }
void PageStream::send_text(std::string json_text) { send_frame(kFrameJson, json_text); }
void PageStream::send_bytes(std::string bytes) { send_frame(kFrameBytes, bytes); }

bool PageStream::closed() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return closed_;
}

bool PageStream::attached() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return fd_ >= 0;
}

std::size_t PageStream::pending_bytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return queue_.size() - queue_head_;
}

void PageStream::send_frame(std::uint8_t kind, std::string_view payload) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) return;
  if (queue_.size() - queue_head_ + payload.size() > kMaxPending) {
    close_locked();
    return;
  }
  queue_ += encode_frame(kind, payload);
  flush_locked();
}

bool PageStream::attach(int write_fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_ || fd_ >= 0) {
    ::close(write_fd);
    return false;
  }
  fd_ = write_fd;
  flush_locked();
  return true;
}

void PageStream::close() {
  std::lock_guard<std::mutex> hold(mutex_);
  close_locked();
}

void PageStream::close_locked() {
  if (watch_) {
    g_source_remove(watch_);
    watch_ = 0;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  closed_ = true;
  queue_.clear();
  queue_head_ = 0;
}

void PageStream::flush_locked() {
  if (fd_ < 0 || watch_) return;  // not attached yet, or already waiting for room
  while (queue_head_ < queue_.size()) {
    ssize_t n = ::write(fd_, queue_.data() + queue_head_, queue_.size() - queue_head_);
    if (n > 0) {
      queue_head_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A reader that never quite catches up: drop the written front now and then, so the
      // queue holds only what waits.
      if (queue_head_ > (1u << 20) && queue_head_ > queue_.size() / 2) {
        queue_.erase(0, queue_head_);
        queue_head_ = 0;
      }
      // The page reads slower than we write: go on when the pipe has room again.
      // The source holds the stream weakly, so a stream released meanwhile is simply skipped.
      watch_ = g_unix_fd_add_full(
          G_PRIORITY_DEFAULT, fd_, G_IO_OUT,
          [](int, GIOCondition, gpointer data) -> gboolean {
            at_boundary("page channel", [&] {
              if (auto stream = static_cast<std::weak_ptr<PageStream>*>(data)->lock()) {
                std::lock_guard<std::mutex> hold(stream->mutex_);
                stream->watch_ = 0;
                stream->flush_locked();
              }
            });
            return G_SOURCE_REMOVE;
          },
          new std::weak_ptr<PageStream>(weak_from_this()),
          [](gpointer data) { delete static_cast<std::weak_ptr<PageStream>*>(data); });
      return;
    }
    close_locked();  // EPIPE: the page went away
    return;
  }
  queue_.clear();
  queue_head_ = 0;
}

}  // namespace velq::framework
