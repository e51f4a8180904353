// The clipboard through zwlr_data_control_manager_v1. As on X11 the compositor keeps no copy: a
// content set here lives while this process's source serves it, so one owner thread with a
// connection of its own holds the source and writes each format asked for into the pipe a reader
// hands it. The same thread follows the selection's offers; a read asks it to open a pipe to the
// current offer and then reads the pipe on the caller's thread, so a read of our own text never
// waits on the thread that serves it. The protocol has no clipboard-manager handshake: managers
// of these sessions copy each selection as it is set, so there is nothing to hand over at the
// quit.
#include "platform/wayland/data_control/data_control_clipboard.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace velq::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadIdle{1000};    // an owner that sends nothing for this long has no text
constexpr milliseconds kReadWhole{5000};   // a whole transfer
constexpr milliseconds kServeIdle{5000};   // a reader that stops taking the text is dropped
constexpr milliseconds kCommandLimit{2000};
constexpr std::size_t kTextLimit = 64 * 1024 * 1024;
constexpr std::size_t kImageLimit = 64 * 1024 * 1024;
constexpr std::size_t kContentsLimit = 64 * 1024 * 1024;  // all the formats of a saved clipboard
constexpr milliseconds kContentsTime{3000};  // a format not asked for by then is left out

// What the source offers, all as UTF-8; reads take the first of these the owner offers, then
// STRING as Latin-1.
constexpr const char* kUtf8Types[] = {"text/plain;charset=utf-8", "UTF8_STRING", "TEXT",
                                      "text/plain"};
constexpr const char* kLatin1Type = "STRING";
constexpr const char* kImageTypes[] = {"image/png", "image/bmp"};

bool image_decodes(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  ok = ok && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  g_object_unref(loader);
  return ok;
}

// Reads the pipe to its end; none when the owner stalls, the whole transfer takes too long or
// sends more than `limit` bytes. Closes `fd`.
std::optional<std::string> read_pipe(int fd, std::size_t limit) {
  std::string out;
  const auto whole = Clock::now() + kReadWhole;
  auto idle = Clock::now() + kReadIdle;
  bool ended = false;
  for (;;) {
    const auto deadline = std::min(whole, idle);
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buffer[64 * 1024];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    if (out.size() + static_cast<std::size_t>(n) > limit) break;
    out.append(buffer, static_cast<std::size_t>(n));
    idle = Clock::now() + kReadIdle;
  }
  close(fd);
  if (!ended) return std::nullopt;
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

// What this process serves: every format under its type.
using Served = std::shared_ptr<const ClipboardContents>;

const ClipboardFormat* served_format(const ClipboardContents& contents, std::string_view type) {
  for (const auto& f : contents.formats) {
    if (f.target == type) return &f;
  }
  return nullptr;
}

// The text of what we serve, read as another client would read it.
std::optional<std::string> served_text(const ClipboardContents& contents) {
  for (const char* t : kUtf8Types) {
    if (const auto* f = served_format(contents, t)) return utf8_lossy(f->bytes);
  }
  if (const auto* f = served_format(contents, kLatin1Type)) return latin1_to_utf8(f->bytes);
  return std::nullopt;
}

// One offer of the selection: the types its owner announced.
struct Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::vector<std::string> types;

  bool offers(std::string_view type) const {
    return std::find(types.begin(), types.end(), type) != types.end();
  }
};

class DataControlClipboard final : public Clipboard {
 public:
  explicit DataControlClipboard(const std::string& display_name) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    display_ = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
    if (!display_ || wake_[0] < 0) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    wl_display_roundtrip(display_);
    if (!manager_ || !seat_) return;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    // The compositor names the current selection at once.
    if (wl_display_roundtrip(display_) < 0) return;
    thread_ = std::thread([this] { run(); });
  }

  ~DataControlClipboard() override {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> hold(commands_mutex_);
        stopping_ = true;
      }
      wake();
      thread_.join();
      close_late(true);
    }
    for (Write& w : writes_) close(w.fd);
    for (Offer* o : offers_) {
      zwlr_data_control_offer_v1_destroy(o->proxy);
      delete o;
    }
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  bool ready() const { return thread_.joinable(); }

  std::optional<std::string> text() override {
    if (const Served ours = served()) return served_text(*ours);
    Opened pipe = open_selection(Want::kText);
    if (pipe.fd < 0) return std::nullopt;
    std::optional<std::string> bytes = read_pipe(pipe.fd, kTextLimit);
    if (!bytes) return std::nullopt;
    return pipe.type == kLatin1Type ? latin1_to_utf8(*bytes) : utf8_lossy(*bytes);
  }

  bool has_readable_image() override {
    if (const Served ours = served()) {
      for (const char* t : kImageTypes) {
        if (const auto* f = served_format(*ours, t); f && image_decodes(f->bytes)) return true;
      }
      return false;
    }
    Opened pipe = open_selection(Want::kImage);
    if (pipe.fd < 0) return false;
    std::optional<std::string> bytes = read_pipe(pipe.fd, kImageLimit);
    return bytes && image_decodes(*bytes);
  }

  // Each type the owner offers, read in turn through a pipe of its own. A selection that changes
  // meanwhile is read again from its start, so the formats saved are all one owner's.
  std::optional<ClipboardContents> contents() override {
    const auto deadline = Clock::now() + kContentsTime;
    for (;;) {
      if (const Served ours = served()) return *ours;
      bool changed = false;
      ClipboardContents out = read_formats(deadline, changed);
      if (changed && Clock::now() < deadline) continue;
      if (out.formats.empty()) return std::nullopt;
      return out;
    }
  }

  bool set_contents(ClipboardContents contents) override {
    std::erase_if(contents.formats, [](const ClipboardFormat& f) { return f.target.empty(); });
    if (contents.formats.empty()) return false;
    return serve_contents(std::move(contents));
  }

  // Readers of a data-control selection are not told apart.
  std::optional<bool> text_taken_by(std::uint64_t) override { return std::nullopt; }

  bool set_text(std::string text) override {
    ClipboardContents contents;
    for (const char* type : kUtf8Types) contents.formats.push_back({type, text, "", 8});
    return serve_contents(std::move(contents));
  }

  bool clear() override {
    Command c;
    c.ask = Ask::kClear;
    return command(std::move(c)).fd == 0;
  }

  void hand_to_manager(milliseconds) override {}

 private:
  enum class Ask { kSet, kClear, kOpen, kTypes };
  enum class Want { kText, kImage };

  // A pipe to the selection's owner and the type asked for; fd -1 when nothing was asked. Set
  // and clear answer fd 0 for done; kTypes answers the types the selection offers. `selection`
  // counts the selections seen, naming the one the answer is about.
  struct Opened {
    int fd = -1;
    std::string type;
    std::vector<std::string> types;
    std::uint64_t selection = 0;
  };

  struct Command {
    Ask ask = Ask::kClear;
    Served contents;  // for kSet
    Want want = Want::kText;
    std::string type;  // for kOpen: this type, when the selection offers it
    std::uint64_t selection = 0;  // and that selection is still the one numbered so
    std::promise<Opened> done;
  };

  // A format being written into a reader's pipe; `data` lives in `held`.
  struct Write {
    int fd;
    Served held;
    std::string_view data;
    std::size_t sent = 0;
    Clock::time_point last;
  };

  Served served() {
    std::lock_guard<std::mutex> state(state_mutex_);
    return served_;
  }

  bool serve_contents(ClipboardContents contents) {
    Command c;
    c.ask = Ask::kSet;
    c.contents = std::make_shared<const ClipboardContents>(std::move(contents));
    return command(std::move(c)).fd == 0;
  }

  // The formats of the selection as listed now; `changed` when another selection took its
  // place before all were read (a replaced owner's pipe may end at once, empty).
  ClipboardContents read_formats(Clock::time_point deadline, bool& changed) {
    Command listing;
    listing.ask = Ask::kTypes;
    const Opened listed = command(std::move(listing));
    ClipboardContents out;
    std::size_t total = 0;
    std::set<std::string_view> seen;
    for (const std::string& type : listed.types) {
      if (Clock::now() >= deadline) break;
      if (!seen.insert(type).second) continue;
      Command c;
      c.ask = Ask::kOpen;
      c.type = type;
      c.selection = listed.selection;
      Opened pipe = command(std::move(c));
      if (pipe.selection != listed.selection) {
        changed = true;
        break;
      }
      if (pipe.fd < 0) continue;
      std::optional<std::string> bytes = read_pipe(pipe.fd, kContentsLimit - total);
      if (!bytes) continue;
      total += bytes->size();
      out.formats.push_back({type, std::move(*bytes), "", 8});
    }
    // A listing given up on (selection 0) is not asked for again: the deadline has no room.
    if (!changed && listed.selection != 0) {
      Command after;
      after.ask = Ask::kTypes;
      changed = command(std::move(after)).selection != listed.selection;
    }
    return out;
  }

  Opened open_selection(Want want) {
    Command c;
    c.ask = Ask::kOpen;
    c.want = want;
    return command(std::move(c));
  }

  Opened command(Command c) {
    std::future<Opened> done = c.done.get_future();
    {
      std::lock_guard<std::mutex> hold(commands_mutex_);
      if (!thread_.joinable() || ended_) return {};
      commands_.push_back(std::move(c));
    }
    wake();
    if (done.wait_for(kCommandLimit) != std::future_status::ready) {
      std::lock_guard<std::mutex> hold(commands_mutex_);
      late_.push_back(std::move(done));
      return {};
    }
    close_late(false);
    return done.get();
  }

  // Closes the pipes that answers given up on brought after all (`all`: waits for each, once
  // the owner thread has stopped).
  void close_late(bool all) {
    std::lock_guard<std::mutex> hold(commands_mutex_);
    std::erase_if(late_, [&](std::future<Opened>& answer) {
      if (!all && answer.wait_for(milliseconds(0)) != std::future_status::ready) return false;
      try {
        const Opened opened = answer.get();
        if (opened.fd > 0) close(opened.fd);
      } catch (const std::future_error&) {
        // The owner thread stopped on an error before it answered: no pipe.
      }
      return true;
    });
  }

  void wake() {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
  }

  // The owner thread.
  void run() {
    // A reader that closes its pipe early must not end the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    try {
      loop();
    } catch (const std::exception&) {
      // The clipboard stops serving; later requests answer false.
    }
    std::deque<Command> left;
    {
      std::lock_guard<std::mutex> hold(commands_mutex_);
      ended_ = true;
      left.swap(commands_);
    }
    for (Command& c : left) c.done.set_value({});
    std::lock_guard<std::mutex> state(state_mutex_);
    served_.reset();
  }

  void loop() {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(commands_mutex_);
        if (stopping_) return;
      }
      run_commands();
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      std::vector<pollfd> p = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const Write& w : writes_) p.push_back({w.fd, POLLOUT, 0});
      int r = poll(p.data(), p.size(), writes_.empty() ? -1 : 500);
      if (r > 0 && (p[0].revents & POLLIN)) {
        wl_display_read_events(display_);
      } else {
        wl_display_cancel_read(display_);
      }
      if (wl_display_dispatch_pending(display_) < 0) return;  // the compositor is gone
      if (p[0].revents & (POLLERR | POLLHUP)) return;
      if (p[1].revents & POLLIN) {
        char buffer[64];
        while (read(wake_[0], buffer, sizeof buffer) > 0) {
        }
      }
      write_some();
    }
  }

  void run_commands() {
    std::deque<Command> todo;
    {
      std::lock_guard<std::mutex> hold(commands_mutex_);
      todo.swap(commands_);
    }
    for (Command& c : todo) {
      if (c.ask == Ask::kOpen && c.type.empty()) {
        c.done.set_value(open(c.want));
        continue;
      }
      if (c.ask == Ask::kOpen || c.ask == Ask::kTypes) {
        // A listing names the selection as of now: a selection the compositor has already
        // replaced is told of first.
        if (c.ask == Ask::kTypes) (void)wl_display_roundtrip(display_);
        Opened answer;
        if (c.ask == Ask::kTypes && selection_) answer.types = selection_->types;
        if (c.ask == Ask::kOpen && c.selection == selections_) answer = open_type(c.type);
        answer.selection = selections_;
        c.done.set_value(std::move(answer));
        continue;
      }
      drop_source();
      if (c.ask == Ask::kSet) {
        source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
        zwlr_data_control_source_v1_add_listener(source_, &kSourceListener, this);
        std::set<std::string_view> offered;
        for (const auto& f : c.contents->formats) {
          if (offered.insert(f.target).second) {
            zwlr_data_control_source_v1_offer(source_, f.target.c_str());
          }
        }
        std::lock_guard<std::mutex> state(state_mutex_);
        served_ = std::move(c.contents);
      }
      zwlr_data_control_device_v1_set_selection(device_, source_);
      // The round trip also brings the selection event that names what was just set.
      bool ok = wl_display_roundtrip(display_) >= 0;
      if (!ok) {
        std::lock_guard<std::mutex> state(state_mutex_);
        served_.reset();
      }
      c.done.set_value(ok ? Opened{0, {}} : Opened{});
    }
  }

  void drop_source() {
    if (!source_) return;
    zwlr_data_control_source_v1_destroy(source_);
    source_ = nullptr;
    std::lock_guard<std::mutex> state(state_mutex_);
    served_.reset();
  }

  Opened open(Want want) {
    if (!selection_) return {};
    std::string type;
    if (want == Want::kText) {
      for (const char* t : kUtf8Types) {
        if (selection_->offers(t)) {
          type = t;
          break;
        }
      }
      if (type.empty() && selection_->offers(kLatin1Type)) type = kLatin1Type;
    } else {
      for (const char* t : kImageTypes) {
        if (selection_->offers(t)) {
          type = t;
          break;
        }
      }
    }
    return type.empty() ? Opened{} : open_type(type);
  }

  Opened open_type(const std::string& type) {
    if (!selection_ || !selection_->offers(type)) return {};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    zwlr_data_control_offer_v1_receive(selection_->proxy, type.c_str(), fds[1]);
    wl_display_flush(display_);
    close(fds[1]);
    return {fds[0], type};
  }

  void serve(const char* type, int fd) {
    Served held = served();
    const ClipboardFormat* format = held ? served_format(*held, type) : nullptr;
    if (!format) {
      close(fd);
      return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string_view data = format->bytes;
    writes_.push_back({fd, std::move(held), data, 0, Clock::now()});
  }

  // Writes what each reader's pipe takes now; a finished, broken or stalled pipe is closed,
  // which ends the reader's transfer.
  void write_some() {
    const auto now = Clock::now();
    std::erase_if(writes_, [&](Write& w) {
      bool done = false;
      while (w.sent < w.data.size()) {
        ssize_t n = write(w.fd, w.data.data() + w.sent, w.data.size() - w.sent);
        if (n > 0) {
          w.sent += static_cast<std::size_t>(n);
          w.last = now;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        done = true;  // the reader went away
        if (n < 0 && errno == EPIPE) take_pipe_signal();
        break;
      }
      done = done || w.sent == w.data.size() || now - w.last > kServeIdle;
      if (done) close(w.fd);
      return done;
    });
  }

  // Takes the SIGPIPE a broken pipe left pending on this thread (none when it is ignored).
  static void take_pipe_signal() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    timespec zero{};
    while (sigtimedwait(&pipe_signal, nullptr, &zero) == SIGPIPE) {
    }
  }

  // Protocol events, on the owner thread (and in the constructor before it starts).
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t) {
    auto* self = static_cast<DataControlClipboard*>(data);
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
        !self->manager_) {
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}

  static void on_data_offer(void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* proxy) {
    auto* self = static_cast<DataControlClipboard*>(data);
    auto* offer = new Offer{proxy, {}};
    self->offers_.push_back(offer);
    zwlr_data_control_offer_v1_add_listener(proxy, &kOfferListener, offer);
  }

  static void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* type) {
    auto* offer = static_cast<Offer*>(data);
    if (offer->types.size() < 256) offer->types.emplace_back(type);
  }

  // The offer named here is the selection now; every other offer is done with.
  static void on_selection(void* data, zwlr_data_control_device_v1*,
                           zwlr_data_control_offer_v1* proxy) {
    auto* self = static_cast<DataControlClipboard*>(data);
    self->selection_ = nullptr;
    ++self->selections_;
    std::erase_if(self->offers_, [&](Offer* o) {
      if (o->proxy == proxy) {
        self->selection_ = o;
        return false;
      }
      zwlr_data_control_offer_v1_destroy(o->proxy);
      delete o;
      return true;
    });
  }

  // The compositor took the device away (its seat went); reads find no selection from now on.
  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    on_selection(data, nullptr, nullptr);
  }

  static void on_send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
    static_cast<DataControlClipboard*>(data)->serve(type, fd);
  }

  // Another client took the selection.
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<DataControlClipboard*>(data);
    if (source == self->source_) {
      self->drop_source();
    } else {
      zwlr_data_control_source_v1_destroy(source);
    }
  }

  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener = {
      on_data_offer, on_selection, on_finished};
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener = {on_offer_type};
  static constexpr zwlr_data_control_source_v1_listener kSourceListener = {on_send,
                                                                            on_cancelled};

  int wake_[2] = {-1, -1};

  // The owner thread's connection and objects (the constructor's before the thread starts).
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;  // ours, while it holds the selection
  std::vector<Offer*> offers_;
  Offer* selection_ = nullptr;  // one of offers_; none when the clipboard is empty
  std::uint64_t selections_ = 0;  // selection events seen
  std::vector<Write> writes_;
  std::thread thread_;

  std::mutex commands_mutex_;
  std::deque<Command> commands_;
  std::vector<std::future<Opened>> late_;  // answers given up on: a pipe in one is closed
  bool stopping_ = false;
  bool ended_ = false;  // the thread has stopped: commands are refused

  std::mutex state_mutex_;
  Served served_;  // what this process serves, while its source lives
};

}  // namespace

std::unique_ptr<Clipboard> make_data_control_clipboard(std::string display_name) {
  auto clipboard = std::make_unique<DataControlClipboard>(display_name);
  if (!clipboard->ready()) return nullptr;
  return clipboard;
}

}  // namespace velq::platform
