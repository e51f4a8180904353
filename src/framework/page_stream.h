// The back-end side of a page channel: frames written to a pipe whose read end the page reads as
// a streaming response (kind byte, 32-bit little-endian length, payload). Internal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/call.h"

namespace velq::framework {

// Frame kinds on the stream.
inline constexpr std::uint8_t kFrameJson = 0;
inline constexpr std::uint8_t kFrameBytes = 1;

// A frame: kind, length, payload.
std::string encode_frame(std::uint8_t kind, std::string_view payload);

// Thread: any. Frames sent before the page attaches wait in memory (up to kMaxPending bytes;
// beyond that the channel closes rather than grow without bound).
class PageStream final : public PageChannel, public std::enable_shared_from_this<PageStream> {
 public:
  static constexpr std::size_t kMaxPending = 64u << 20;

  PageStream(std::uint64_t id, std::string token) : id_(id), token_(std::move(token)) {}
  ~PageStream() override;

  void send_json(const Json& record) override;
  void send_text(std::string json_text) override;
  void send_bytes(std::string bytes) override;
  bool closed() const override;
  std::uint64_t id() const override { return id_; }

  const std::string& token() const { return token_; }
  // Main thread. Takes the write end of the page's pipe (non-blocking) and flushes what waits.
  // False when the channel is already attached or closed (the fd is then closed).
  bool attach(int write_fd);
  bool attached() const;
  // Bytes sent but not yet taken by the page's pipe.
  std::size_t pending_bytes() const;
  // Any thread. Ends the stream; later sends are dropped.
  void close();

 private:
  void send_frame(std::uint8_t kind, std::string_view payload);
  // Writes what the queue holds; with the lock held.
  void flush_locked();
  void close_locked();

  const std::uint64_t id_;
  const std::string token_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  bool closed_ = false;
  std::string queue_;           // bytes not yet written, in order
  std::size_t queue_head_ = 0;  // written part of queue_
  unsigned watch_ = 0;          // GLib source waiting for the pipe to take more
};

}  // namespace velq::framework
