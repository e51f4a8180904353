// The clipboard on X11. X keeps no copy of a selection: the text set here lives only while this
// process serves it, so one owner thread with a connection and an unmapped window of its own
// holds CLIPBOARD and answers every request for it. Reads go through a second connection. At
// the quit a clipboard manager (the owner of CLIPBOARD_MANAGER) is asked to take a copy: a
// SAVE_TARGETS conversion, during which it reads the text from us, takes CLIPBOARD and answers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "platform/x11/x11_desktop.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_properties.h"

namespace velq::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadLimit{1000};      // an owner that does not answer in time has no text
constexpr milliseconds kIncrReadLimit{5000};  // a whole incremental transfer
constexpr milliseconds kIncrServeIdle{5000};  // a requestor that stops taking chunks is dropped
constexpr milliseconds kCommandLimit{2000};
constexpr std::size_t kIncrAbove = 256 * 1024;  // larger answers go in chunks (INCR)
constexpr std::size_t kIncrChunk = 64 * 1024;
constexpr std::size_t kTextLimit = 64 * 1024 * 1024;
constexpr std::size_t kImageLimit = 64 * 1024 * 1024;
constexpr std::size_t kContentsLimit = 64 * 1024 * 1024;  // all the formats of a saved clipboard
// Formats asked for after this long of reading a clipboard's contents are left out: an owner
// that leaves requests unanswered would hold up the paste a second per format.
constexpr milliseconds kContentsTime{3000};
// Pairs of one MULTIPLE request that are served; later ones are refused. Each pair served holds
// a copy of a format here or in the server.
constexpr std::size_t kMultiplePairs = 64;

// Targets that ask the owner something rather than name a format of its content.
constexpr const char* kNotFormats[] = {"TARGETS",         "MULTIPLE",        "TIMESTAMP",
                                       "SAVE_TARGETS",    "DELETE",          "INSERT_SELECTION",
                                       "INSERT_PROPERTY", "CLIPBOARD_MANAGER", "INCR"};
// Clipboard managers keep a content out of their history when it offers this as "secret".
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";

Display* open_display(const std::string& name) {
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (d) watch_errors(d);
  return d;
}

void close_display(Display* d) {
  if (!d) return;
  unwatch_errors(d);
  XCloseDisplay(d);
}

// Waits on the connection until `found` takes an event or the deadline passes.
template <class Found>
bool wait_event(Display* d, Clock::time_point deadline, Found found) {
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (found(e)) return true;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  std::string clean = utf8_lossy(text);
  for (std::size_t i = 0; i < clean.size();) {
    unsigned char c = static_cast<unsigned char>(clean[i]);
    char32_t cp = c;
    std::size_t n = 1;
    if (c >= 0xF0) {
      n = 4;
      cp = 0x10000;
    } else if (c >= 0xE0) {
      n = 3;
      cp = 0x800;
    } else if (c >= 0xC0) {
      n = 2;
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(clean[i + 1]) & 0x3Fu);
    }
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    i += n;
  }
  return out;
}

bool image_decodes(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  ok = ok && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  g_object_unref(loader);
  return ok;
}

// An atom's name; empty when it has none.
std::string atom_name(Display* d, Atom atom) {
  char* name = XGetAtomName(d, atom);
  had_error(d);
  if (!name) return {};
  std::string out(name);
  XFree(name);
  return out;
}

// A text as the formats we serve it in, marked as a secret for clipboard managers.
ClipboardContents text_formats(const std::string& text) {
  const std::string latin1 = utf8_to_latin1(text);
  const std::string clean = utf8_lossy(text);
  return {{{"UTF8_STRING", clean, "", 8},
           {"text/plain;charset=utf-8", clean, "", 8},
           {"STRING", latin1, "", 8},
           {"TEXT", clean, "UTF8_STRING", 8},
           {"text/plain", latin1, "", 8},
           {kSecretHint, "secret", "", 8}}};
}

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(std::string display_name) : display_name_(std::move(display_name)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    owner_ = open_display(display_name_);
    if (!owner_ || wake_[0] < 0) return;
    window_ = XCreateSimpleWindow(owner_, DefaultRootWindow(owner_), 0, 0, 1, 1, 0, 0, 0);
    atoms_ = Atoms(owner_);
    XFlush(owner_);
    thread_ = std::thread([this] { run(); });
  }

  ~X11Clipboard() override {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> hold(commands_mutex_);
        stopping_ = true;
      }
      wake();
      thread_.join();
    }
    close_display(owner_);
    close_display(reader_);
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  std::optional<std::string> text() override {
    std::lock_guard<std::mutex> hold(reader_mutex_);
    const Window owner = clipboard_owner();
    if (owner == None) return std::nullopt;
    if (owner == window_) return from_served([](const ClipboardContents& c) { return c.text(); });
    // Some owners answer every target with their one content: ask only for offered text.
    std::optional<std::vector<Atom>> offered = targets();
    auto offers = [&](Atom a) {
      return !offered || std::find(offered->begin(), offered->end(), a) != offered->end();
    };
    std::string bytes;
    if (offers(ratoms_.utf8) && convert(ratoms_.utf8, 8, kTextLimit, &bytes)) {
      return utf8_lossy(bytes);
    }
    if (offers(XA_STRING) && convert(XA_STRING, 8, kTextLimit, &bytes)) {
      return latin1_to_utf8(bytes);
    }
    return std::nullopt;
  }

  std::optional<ClipboardContents> contents() override {
    std::lock_guard<std::mutex> hold(reader_mutex_);
    const Window owner = clipboard_owner();
    if (owner == None) return std::nullopt;
    if (owner == window_) {
      return from_served([](const ClipboardContents& c) { return std::optional(c); });
    }
    std::optional<std::vector<Atom>> offered = targets();
    ClipboardContents out;
    if (!offered) {
      // An owner that does not list its targets: its text, as it answers it.
      std::string bytes;
      if (!convert(ratoms_.utf8, 8, kTextLimit, &bytes)) return std::nullopt;
      out.formats.push_back({"UTF8_STRING", std::move(bytes), "", 8});
      return out;
    }
    std::size_t total = 0;
    std::set<Atom> seen;
    const auto deadline = Clock::now() + kContentsTime;
    for (Atom target : *offered) {
      if (Clock::now() >= deadline) break;
      if (target == None || !seen.insert(target).second) continue;
      const std::string name = atom_name(reader_, target);
      if (name.empty() || std::find_if(std::begin(kNotFormats), std::end(kNotFormats),
                                       [&](const char* n) { return name == n; }) !=
                              std::end(kNotFormats)) {
        continue;
      }
      std::string bytes;
      Atom type = 0;
      int bits = 0;
      if (!convert(target, 0, kContentsLimit - total, &bytes, &type, &bits)) continue;
      total += bytes.size();
      std::string type_name = type == target ? std::string() : atom_name(reader_, type);
      out.formats.push_back({name, std::move(bytes), std::move(type_name), bits});
    }
    if (out.formats.empty()) return std::nullopt;
    return out;
  }

  bool has_readable_image() override {
    std::lock_guard<std::mutex> hold(reader_mutex_);
    const Window owner = clipboard_owner();
    if (owner == None || owner == window_) return false;
    std::optional<std::vector<Atom>> offered = targets();
    if (!offered) return false;
    for (Atom wanted : {ratoms_.png, ratoms_.bmp}) {
      if (std::find(offered->begin(), offered->end(), wanted) == offered->end()) continue;
      std::string bytes;
      return convert(wanted, 8, kImageLimit, &bytes) && image_decodes(bytes);
    }
    return false;
  }

  bool set_text(std::string text) override { return command(Ask::kSet, text_formats(text)); }
  bool set_contents(ClipboardContents contents) override {
    if (contents.formats.empty()) return false;
    return command(Ask::kSet, std::move(contents));
  }
  std::optional<bool> text_taken_by(std::uint64_t window) override {
    if (window == 0) return std::nullopt;
    std::uint32_t pid = 0;
    {
      std::lock_guard<std::mutex> hold(reader_mutex_);
      if (!connect_reader()) return std::nullopt;
      pid = x11_client_pid(reader_, window);
      had_error(reader_);
    }
    if (pid == 0) return std::nullopt;
    std::lock_guard<std::mutex> state(state_mutex_);
    // Another owner has taken the clipboard over: the program may have pasted from it.
    if (!served_) return std::nullopt;
    return taken_by_.count(pid) > 0;
  }
  bool clear() override { return command(Ask::kClear); }
  void hand_to_manager(milliseconds limit) override {
    command(Ask::kHandOver, std::nullopt, limit);
  }

 private:
  struct Atoms {
    Atoms() = default;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          incr(XInternAtom(d, "INCR", False)),
          text(XInternAtom(d, "TEXT", False)),
          plain_utf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
          plain(XInternAtom(d, "text/plain", False)),
          png(XInternAtom(d, "image/png", False)),
          bmp(XInternAtom(d, "image/bmp", False)),
          multiple(XInternAtom(d, "MULTIPLE", False)),
          atom_pair(XInternAtom(d, "ATOM_PAIR", False)),
          manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)),
          save_targets(XInternAtom(d, "SAVE_TARGETS", False)),
          property(XInternAtom(d, "VELQ_CLIPBOARD", False)),
          secret(XInternAtom(d, kSecretHint, False)) {}
    Atom clipboard = 0, utf8 = 0, targets = 0, incr = 0, text = 0, plain_utf8 = 0, plain = 0,
         png = 0, bmp = 0, multiple = 0, atom_pair = 0, manager = 0, save_targets = 0,
         property = 0, secret = 0;
  };

  // What the owner thread serves: the contents, each format's target and type atoms.
  struct Served {
    ClipboardContents contents;
    std::vector<Atom> targets;
    std::vector<Atom> types;
  };

  // A request to the owner thread: take the clipboard with contents, leave it empty, or hand it
  // to the clipboard manager within `limit`.
  enum class Ask { kSet, kClear, kHandOver };
  struct Command {
    Ask ask;
    std::optional<ClipboardContents> contents;
    milliseconds limit{};
    std::promise<bool> done;
  };

  // A hand-over waiting for the manager's answer.
  struct HandOver {
    Clock::time_point deadline;
    std::promise<bool> done;
  };

  // An answer sent in chunks: the next goes out when the requestor deletes the property.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    std::size_t sent = 0;
    Clock::time_point last;
  };

  bool command(Ask ask, std::optional<ClipboardContents> contents = std::nullopt,
               milliseconds limit = milliseconds{0}) {
    if (!thread_.joinable()) return false;
    Command c{ask, std::move(contents), limit, {}};
    std::future<bool> done = c.done.get_future();
    {
      std::lock_guard<std::mutex> hold(commands_mutex_);
      commands_.push_back(std::move(c));
    }
    wake();
    if (done.wait_for(kCommandLimit + limit) != std::future_status::ready) return false;
    return done.get();
  }

  void wake() {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
  }

  // The owner thread.
  void run() {
    try {
      for (;;) {
        {
          std::lock_guard<std::mutex> hold(commands_mutex_);
          if (stopping_) return;
        }
        run_commands();
        while (XPending(owner_)) {
          XEvent e;
          XNextEvent(owner_, &e);
          handle(e);
        }
        drop_stale_transfers();
        int wait_ms = transfers_.empty() ? -1 : 500;
        if (hand_over_) {
          const auto left = std::chrono::ceil<milliseconds>(hand_over_->deadline - Clock::now());
          if (left.count() <= 0) {
            end_hand_over(false);
          } else if (wait_ms < 0 || left.count() < wait_ms) {
            wait_ms = static_cast<int>(left.count());
          }
        }
        pollfd p[2] = {{ConnectionNumber(owner_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        poll(p, 2, wait_ms);
        if (p[1].revents & POLLIN) {
          char buffer[64];
          while (read(wake_[0], buffer, sizeof buffer) > 0) {
          }
        }
      }
    } catch (const std::exception&) {
      // The clipboard stops serving; later requests answer false.
    }
  }

  void run_commands() {
    std::deque<Command> todo;
    {
      std::lock_guard<std::mutex> hold(commands_mutex_);
      todo.swap(commands_);
    }
    for (auto& c : todo) {
      if (c.ask == Ask::kHandOver) {
        start_hand_over(std::move(c));
        continue;
      }
      bool ok;
      if (c.contents) {
        Served served;
        for (const auto& f : c.contents->formats) {
          served.targets.push_back(XInternAtom(owner_, f.target.c_str(), False));
          served.types.push_back(
              f.type.empty() ? served.targets.back() : XInternAtom(owner_, f.type.c_str(), False));
        }
        served.contents = std::move(*c.contents);
        {
          std::lock_guard<std::mutex> state(state_mutex_);
          served_ = std::move(served);
          taken_by_.clear();
        }
        XSetSelectionOwner(owner_, atoms_.clipboard, window_, CurrentTime);
        ok = XGetSelectionOwner(owner_, atoms_.clipboard) == window_;
      } else {
        // Any client may set the owner to none; the owner before is told to let go.
        XSetSelectionOwner(owner_, atoms_.clipboard, None, CurrentTime);
        ok = XGetSelectionOwner(owner_, atoms_.clipboard) == None;
      }
      if (!ok || !c.contents) {
        std::lock_guard<std::mutex> state(state_mutex_);
        served_.reset();
      }
      c.done.set_value(ok);
    }
  }

  // Asks the manager for a copy when there is one and we serve the clipboard; the answer (or
  // the deadline) ends the hand-over, while the loop goes on serving the manager's requests.
  void start_hand_over(Command c) {
    std::vector<Atom> saved;
    {
      std::lock_guard<std::mutex> state(state_mutex_);
      if (served_) saved = served_->targets;
    }
    if (hand_over_ || saved.empty() || XGetSelectionOwner(owner_, atoms_.clipboard) != window_ ||
        XGetSelectionOwner(owner_, atoms_.manager) == None) {
      c.done.set_value(false);
      return;
    }
    XChangeProperty(owner_, window_, atoms_.save_targets, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(saved.data()), static_cast<int>(saved.size()));
    XConvertSelection(owner_, atoms_.manager, atoms_.save_targets, atoms_.save_targets, window_,
                      CurrentTime);
    XFlush(owner_);
    hand_over_ = HandOver{Clock::now() + c.limit, std::move(c.done)};
  }

  void end_hand_over(bool taken) {
    hand_over_->done.set_value(taken);
    hand_over_.reset();
  }

  void handle(const XEvent& e) {
    if (e.type == SelectionClear && e.xselectionclear.selection == atoms_.clipboard) {
      // A late notice of an ownership given up before this process took it again.
      if (XGetSelectionOwner(owner_, atoms_.clipboard) == window_) return;
      std::lock_guard<std::mutex> state(state_mutex_);
      served_.reset();
    } else if (e.type == SelectionRequest) {
      answer(e.xselectionrequest);
    } else if (e.type == SelectionNotify && e.xselection.selection == atoms_.manager &&
               e.xselection.requestor == window_ && hand_over_) {
      end_hand_over(e.xselection.property != None);
    } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
      next_chunk(e.xproperty.window, e.xproperty.atom);
    }
  }

  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.property = r.property == None ? r.target : r.property;  // obsolete clients
    reply.time = r.time;
    std::optional<Served> served;
    {
      std::lock_guard<std::mutex> state(state_mutex_);
      served = served_;
    }
    if (r.selection != atoms_.clipboard || !served) {
      reply.property = None;
    } else if (r.target == atoms_.multiple) {
      if (r.property == None || !answer_each(r.requestor, r.property, *served)) {
        reply.property = None;
      }
    } else if (!serve(r.requestor, r.target, reply.property, *served)) {
      reply.property = None;
    }
    XSendEvent(owner_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    had_error(owner_);  // a requestor that vanished meanwhile
  }

  // Puts the format `target` into the requestor's property; false for a target not offered.
  // A request for a format of the content counts its client as one that took the text.
  bool serve(Window requestor, Atom target, Atom property, const Served& served) {
    if (target == atoms_.targets) {
      std::vector<Atom> list = {atoms_.targets, atoms_.multiple};
      for (Atom t : served.targets) {
        if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
      }
      XChangeProperty(owner_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    auto at = std::find(served.targets.begin(), served.targets.end(), target);
    if (at == served.targets.end()) return false;
    const auto i = static_cast<std::size_t>(at - served.targets.begin());
    const ClipboardFormat& format = served.contents.formats[i];
    put(requestor, property, served.types[i], format.bits, format.bytes);
    if (target != atoms_.secret) {
      const std::uint32_t pid = x11_client_pid(owner_, requestor);
      had_error(owner_);
      if (pid != 0) {
        std::lock_guard<std::mutex> state(state_mutex_);
        taken_by_.insert(pid);
      }
    }
    return true;
  }

  // MULTIPLE: the property holds (target, property) pairs; each is served in turn and a pair
  // that cannot be (or lies beyond the first kMultiplePairs) has its property set to None. False
  // when the pairs cannot be read.
  bool answer_each(Window requestor, Atom property, const Served& served) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(owner_, requestor, property, 0, 1 << 16, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
      return false;
    }
    std::vector<Atom> pairs;
    if (data) {
      // Format-32 items arrive as longs, whatever their width on the wire.
      if (format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        pairs.assign(items, items + count - count % 2);
      }
      XFree(data);
    }
    if (format != 32 || pairs.empty()) return false;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i + 1] == None || i / 2 >= kMultiplePairs ||
          !serve(requestor, pairs[i], pairs[i + 1], served)) {
        pairs[i + 1] = None;
      }
    }
    XChangeProperty(owner_, requestor, property, type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    return true;
  }

  // 16- and 32-bit items go whole (as shorts and longs, the way Xlib reads and writes them).
  void put(Window requestor, Atom property, Atom type, int bits, std::string data) {
    if (bits == 16 || bits == 32) {
      const std::size_t unit = bits == 32 ? sizeof(long) : sizeof(short);
      XChangeProperty(owner_, requestor, property, type, bits, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size() / unit));
      return;
    }
    if (data.size() <= kIncrAbove) {
      XChangeProperty(owner_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
      return;
    }
    XSelectInput(owner_, requestor, PropertyChangeMask);
    long size = static_cast<long>(data.size());
    XChangeProperty(owner_, requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    std::erase_if(transfers_, [&](const Transfer& x) {
      return x.requestor == requestor && x.property == property;
    });
    transfers_.push_back({requestor, property, type, std::move(data), 0, Clock::now()});
  }

  void next_chunk(Window requestor, Atom property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& x) {
      return x.requestor == requestor && x.property == property;
    });
    if (it == transfers_.end()) return;
    std::size_t n = std::min(kIncrChunk, it->data.size() - it->sent);
    XChangeProperty(owner_, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data.data() + it->sent),
                    static_cast<int>(n));
    it->sent += n;
    it->last = Clock::now();
    if (n == 0) {  // the empty chunk that ends the transfer has gone out
      XSelectInput(owner_, requestor, NoEventMask);
      transfers_.erase(it);
    }
    had_error(owner_);
  }

  void drop_stale_transfers() {
    const auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& x) {
      if (now - x.last < kIncrServeIdle) return false;
      XSelectInput(owner_, x.requestor, NoEventMask);
      had_error(owner_);
      return true;
    });
  }

  // Reader side, under reader_mutex_.
  bool connect_reader() {
    if (reader_) return true;
    reader_ = open_display(display_name_);
    if (!reader_) return false;
    reader_window_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(reader_, reader_window_, PropertyChangeMask);
    ratoms_ = Atoms(reader_);
    return true;
  }

  // With `reader_mutex_` held: the clipboard's owner; None when it has none or the reader
  // cannot connect.
  Window clipboard_owner() {
    return connect_reader() ? XGetSelectionOwner(reader_, ratoms_.clipboard) : None;
  }

  // What `read` makes of the contents this process serves; none while it serves nothing.
  template <typename Read>
  auto from_served(Read read) -> decltype(read(std::declval<const ClipboardContents&>())) {
    std::lock_guard<std::mutex> state(state_mutex_);
    if (!served_) return std::nullopt;
    return read(served_->contents);
  }

  // The targets the clipboard's owner offers; none when it does not say.
  std::optional<std::vector<Atom>> targets() {
    std::string list;
    if (!convert(ratoms_.targets, 32, 1 << 16, &list)) return std::nullopt;
    std::vector<Atom> out(list.size() / sizeof(Atom));
    std::copy_n(list.data(), out.size() * sizeof(Atom), reinterpret_cast<char*>(out.data()));
    return out;
  }

  // Asks the clipboard's owner for `target`; false when it refuses, does not answer in time,
  // answers in another format than `format` (8, 16 or 32 bits; 0 takes any) or sends more than
  // `limit` bytes. The answer's type and format go to `type_out` and `format_out` when given.
  bool convert(Atom target, int format, std::size_t limit, std::string* out,
               Atom* type_out = nullptr, int* format_out = nullptr) {
    out->clear();
    Display* d = reader_;
    XDeleteProperty(d, reader_window_, ratoms_.property);
    XConvertSelection(d, ratoms_.clipboard, target, ratoms_.property, reader_window_, CurrentTime);
    XFlush(d);
    const auto start = Clock::now();
    bool refused = true;
    bool answered = wait_event(d, start + kReadLimit, [&](const XEvent& e) {
      // A late answer to an earlier request that timed out is not this one's.
      if (e.type != SelectionNotify || e.xselection.requestor != reader_window_ ||
          e.xselection.selection != ratoms_.clipboard || e.xselection.target != target) {
        return false;
      }
      refused = e.xselection.property == None;
      return true;
    });
    if (!answered || refused) return false;
    Atom type = 0;
    int got_format = 0;
    if (!take_property(&type, &got_format, limit, out)) return false;
    if (type_out) *type_out = type;
    if (format_out) *format_out = got_format;
    if (type != ratoms_.incr) return got_format == format || (format == 0 && got_format != 0);
    out->clear();
    bool ended = false, failed = false;
    wait_event(d, start + kIncrReadLimit, [&](const XEvent& e) {
      if (e.type != PropertyNotify || e.xproperty.window != reader_window_ ||
          e.xproperty.atom != ratoms_.property || e.xproperty.state != PropertyNewValue) {
        return false;
      }
      std::string chunk;
      Atom chunk_type = 0;
      int chunk_format = 0;
      if (!take_property(&chunk_type, &chunk_format, limit - std::min(limit, out->size()),
                         &chunk)) {
        failed = true;
        return true;
      }
      if (chunk.empty()) {
        // A transfer without data: its type, if any, comes with its end, never INCR's.
        if (out->empty() && type_out) *type_out = chunk_type != None ? chunk_type : target;
        if (out->empty() && format_out) *format_out = chunk_format != 0 ? chunk_format : 8;
        ended = true;
        return true;
      }
      if (format == 0) format = chunk_format;
      if (chunk_format != format) {
        failed = true;
        return true;
      }
      if (type_out) *type_out = chunk_type;
      if (format_out) *format_out = chunk_format;
      out->append(chunk);
      return false;
    });
    if (!ended || failed) {
      XDeleteProperty(d, reader_window_, ratoms_.property);
      had_error(d);
      return false;
    }
    return true;
  }

  // Reads and deletes the answer property (deleting it asks an incremental owner for more).
  bool take_property(Atom* type, int* format_out, std::size_t limit, std::string* out) {
    int& format = *format_out;
    format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const long longs = static_cast<long>(std::min<std::size_t>(limit, 1u << 30) / 4 + 1);
    if (XGetWindowProperty(reader_, reader_window_, ratoms_.property, 0, longs, True,
                           AnyPropertyType, type, &format, &count, &after, &data) != Success) {
      had_error(reader_);
      return false;
    }
    bool ok = after == 0;
    if (data) {
      std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      out->assign(reinterpret_cast<char*>(data), count * unit);
      XFree(data);
    }
    ok = ok && out->size() <= limit;
    if (!ok) XDeleteProperty(reader_, reader_window_, ratoms_.property);
    had_error(reader_);
    return ok;
  }

  std::string display_name_;
  int wake_[2] = {-1, -1};

  // The owner thread's connection and window; atoms_ and transfers_ belong to that thread.
  Display* owner_ = nullptr;
  Window window_ = 0;
  Atoms atoms_;
  std::vector<Transfer> transfers_;
  std::optional<HandOver> hand_over_;
  std::thread thread_;

  std::mutex commands_mutex_;
  std::deque<Command> commands_;
  bool stopping_ = false;

  std::mutex state_mutex_;
  std::optional<Served> served_;  // what this process serves, while it owns CLIPBOARD
  std::set<std::uint32_t> taken_by_;  // the processes that asked for it since it was set

  std::mutex reader_mutex_;
  Display* reader_ = nullptr;
  Window reader_window_ = 0;
  Atoms ratoms_;
};

}  // namespace

std::unique_ptr<Clipboard> make_x11_clipboard(std::string display_name) {
  return std::make_unique<X11Clipboard>(std::move(display_name));
}

}  // namespace velq::platform
