// The data-control clipboard under headless sway, against wl-clipboard's own clients: what we
// set reaches a native reader exactly, what another client sets reaches us, every format of a
// clipboard is saved and given back under its type, and giving the clipboard up or losing it to
// another owner leaves no stale text behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/desktop/eventually.h"
#include "e2e/wayland/sway/sway_process.h"
#include "platform/wayland/data_control/data_control_clipboard.h"

namespace velq::platform {
namespace {

using testing::Client;
using testing::eventually;

std::optional<std::string> paste() {
  Client p({"wl-paste", "--no-newline"});
  auto done = p.finish();
  if (!done || done->first != 0) return std::nullopt;
  return done->second;
}

std::optional<std::string> paste_type(const std::string& type) {
  Client p({"wl-paste", "--no-newline", "--type", type});
  auto done = p.finish();
  if (!done || done->first != 0) return std::nullopt;
  return done->second;
}

std::vector<std::string> listed_types() {
  Client p({"wl-paste", "--list-types"});
  auto done = p.finish();
  std::vector<std::string> types;
  if (!done || done->first != 0) return types;
  std::istringstream lines(done->second);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) types.push_back(line);
  }
  std::sort(types.begin(), types.end());
  return types;
}

std::string icon_png() {
  Client cat({"cat", VELQ_ICON_PNG});
  auto done = cat.finish();
  return done && done->first == 0 ? done->second : std::string();
}

using Formats = std::map<std::string, std::string>;

Formats formats_of(const ClipboardContents& contents) {
  Formats out;
  for (const auto& f : contents.formats) out[f.target] = f.bytes;
  return out;
}

// A clipboard of HTML with its plain text and an image, set by another client: all of it is
// saved, our text takes the clipboard for a paste, and then every format comes back under its
// type, byte for byte.
TEST(DataControlClipboardTest, EveryFormatIsSavedAndGivenBackUnderItsType) {
  auto clipboard = make_data_control_clipboard();
  auto owner = make_data_control_clipboard();
  ASSERT_TRUE(clipboard && owner);
  const std::string png = icon_png();
  ASSERT_FALSE(png.empty());
  const Formats rich = {{"text/html", "<b>rich</b> &amp; text"},
                        {"text/plain", "rich & text"},
                        {"image/png", png}};
  ClipboardContents set;
  for (const auto& [type, bytes] : rich) set.formats.push_back({type, bytes, "", 8});
  ASSERT_TRUE(owner->set_contents(set));
  std::optional<ClipboardContents> saved;
  ASSERT_TRUE(eventually([&] {
    saved = clipboard->contents();
    return saved && formats_of(*saved) == rich;
  })) << (saved ? saved->formats.size() : 0) << " formats";

  ASSERT_TRUE(clipboard->set_text("the transcript"));
  EXPECT_EQ(paste(), "the transcript");
  ASSERT_TRUE(clipboard->set_contents(*saved));
  EXPECT_EQ(listed_types(), (std::vector<std::string>{"image/png", "text/html", "text/plain"}));
  for (const auto& [type, bytes] : rich) EXPECT_EQ(paste_type(type), bytes) << type;
  EXPECT_EQ(clipboard->text(), "rich & text");
  EXPECT_TRUE(clipboard->has_readable_image());
  EXPECT_EQ(formats_of(*clipboard->contents()), rich);
  ASSERT_TRUE(clipboard->clear());
}

// Formats are saved up to 64 MiB in all: one that would go beyond is left out, the rest kept.
TEST(DataControlClipboardTest, AFormatBeyondTheWholeLimitIsLeftOut) {
  auto clipboard = make_data_control_clipboard();
  auto owner = make_data_control_clipboard();
  ASSERT_TRUE(clipboard && owner);
  const std::string big(33u << 20, 'x');
  ASSERT_TRUE(owner->set_contents(ClipboardContents{{{"application/x-first", big, "", 8},
                                                     {"application/x-second", big, "", 8},
                                                     {"text/plain", "small", "", 8}}}));
  std::optional<ClipboardContents> saved;
  ASSERT_TRUE(eventually([&] {
    saved = clipboard->contents();
    return saved && formats_of(*saved).count("text/plain");
  }));
  const Formats got = formats_of(*saved);
  EXPECT_EQ(got.count("application/x-first") + got.count("application/x-second"), 1u);
  for (const auto& [type, bytes] : got) {
    EXPECT_EQ(bytes, type == "text/plain" ? std::string("small") : big) << type;
  }
}

// An image alone, from wl-copy: saved as the image it is, not dropped for having no text.
TEST(DataControlClipboardTest, AnImageOnlyClipboardIsSaved) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard);
  const std::string png = icon_png();
  Client copy({"wl-copy", "--foreground", "--type", "image/png"});
  copy.input(png);
  std::optional<ClipboardContents> saved;
  ASSERT_TRUE(eventually([&] {
    saved = clipboard->contents();
    return saved && formats_of(*saved).count("image/png");
  }));
  EXPECT_EQ(formats_of(*saved)["image/png"], png);
  EXPECT_FALSE(saved->text());
}

// Two owners take the clipboard in turn while it is saved: what is saved is one owner's
// formats, never the HTML of one with the plain text of the other.
TEST(DataControlClipboardTest, AClipboardThatChangesWhileSavedGivesOneOwnersFormats) {
  auto clipboard = make_data_control_clipboard();
  auto first = make_data_control_clipboard();
  auto second = make_data_control_clipboard();
  ASSERT_TRUE(clipboard && first && second);
  const auto owned = [](char c) {
    return ClipboardContents{{{"text/html", std::string(4u << 20, c), "", 8},
                              {"text/plain", std::string(1, c), "", 8}}};
  };
  const ClipboardContents a = owned('a'), b = owned('b');
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(first->set_contents(a));
    ASSERT_TRUE(eventually([&] { return clipboard->text() == "a"; }));
    std::atomic<bool> saving{true};
    std::optional<ClipboardContents> saved;
    std::thread reader([&] {
      saved = clipboard->contents();
      saving = false;
    });
    // A while only, so that the save then settles on `a`.
    for (int turn = 0; saving && turn < 100; ++turn) {
      second->set_contents(b);
      first->set_contents(a);
    }
    reader.join();
    ASSERT_TRUE(saved);
    Formats got = formats_of(*saved);
    EXPECT_TRUE(got == formats_of(a) || got == formats_of(b))
        << "html of " << got["text/html"].substr(0, 1) << ", text " << got["text/plain"];
  }
}

// Stands between one client and the compositor, passing bytes and descriptors both ways; while
// held, nothing from the compositor reaches the client, as when the compositor stalls.
class StallingProxy {
 public:
  StallingProxy() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const char* display = getenv("WAYLAND_DISPLAY");
    if (!runtime || !display) return;
    upstream_ = std::string(runtime) + "/" + display;
    path_ = std::string(runtime) + "/velq-stalling-proxy-" + std::to_string(getpid());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address(path_);
    unlink(path_.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0)
      return;
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~StallingProxy() {
    if (thread_.joinable()) {
      [[maybe_unused]] ssize_t n = write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void hold(bool held) { held_ = held; }

 private:
  static sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
  }
  // Moves one read's bytes and descriptors from `from` to `to`; false when `from` ended.
  static bool pass(int from, int to) {
    char bytes[64 * 1024];
    alignas(cmsghdr) char control[CMSG_SPACE(28 * sizeof(int))];
    iovec io{bytes, sizeof bytes};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(from, &m, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const auto* data = reinterpret_cast<const int*>(CMSG_DATA(c));
      fds.insert(fds.end(), data, data + (c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    }
    io.iov_len = static_cast<std::size_t>(n);
    m.msg_controllen = 0;
    m.msg_control = nullptr;
    alignas(cmsghdr) char out[CMSG_SPACE(28 * sizeof(int))];
    if (!fds.empty()) {
      m.msg_control = out;
      m.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
      std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    }
    const bool sent = sendmsg(to, &m, MSG_NOSIGNAL) == n;
    for (int fd : fds) close(fd);
    return sent;
  }
  void run() {
    pollfd first[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(first, 2, -1) <= 0 || !(first[0].revents & POLLIN)) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int compositor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address(upstream_);
    if (client >= 0 && compositor >= 0 &&
        connect(compositor, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      for (;;) {
        pollfd p[3] = {{client, POLLIN, 0}, {compositor, held_ ? short(0) : short(POLLIN), 0},
                       {stop_[0], POLLIN, 0}};
        if (poll(p, 3, 50) < 0 || (p[2].revents & POLLIN)) break;
        if ((p[0].revents & (POLLIN | POLLHUP)) && !pass(client, compositor)) break;
        if ((p[1].revents & (POLLIN | POLLHUP)) && !pass(compositor, client)) break;
      }
    }
    if (client >= 0) close(client);
    if (compositor >= 0) close(compositor);
  }

  std::string upstream_, path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<bool> held_{false};
  std::thread thread_;
};

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The compositor stalls while a read waits on the owner thread, so the read gives up; the pipe
// the owner thread opens for it once the compositor answers again is closed, not leaked.
TEST(DataControlClipboardTest, APipeForAReadThatGaveUpIsClosed) {
  StallingProxy proxy;
  ASSERT_FALSE(proxy.path().empty());
  auto clipboard = make_data_control_clipboard(proxy.path());
  auto other = make_data_control_clipboard();
  ASSERT_TRUE(clipboard && other);
  ASSERT_TRUE(other->set_text("theirs"));
  ASSERT_TRUE(eventually([&] { return clipboard->text() == "theirs"; }));
  const std::size_t before = open_descriptors();

  proxy.hold(true);
  clipboard->clear();  // gives up, its round trip still holding the owner thread
  ASSERT_TRUE(other->set_text("newer"));
  EXPECT_EQ(clipboard->text(), std::nullopt);  // gives up too, queued behind it
  proxy.hold(false);
  EXPECT_TRUE(eventually([&] { return clipboard->text() == "newer"; }));
  EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }))
      << open_descriptors() << " descriptors open, " << before << " before";
}

TEST(DataControlClipboardTest, TextGoesBothWaysExactly) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard) << "no data control on " << getenv("WAYLAND_DISPLAY");
  const std::string big(300 * 1024, 'x');
  for (const std::string& text :
       {std::string("plain"), std::string("é мир 😀"), std::string("two\nlines\n"), big}) {
    SCOPED_TRACE(text.substr(0, 20));
    ASSERT_TRUE(clipboard->set_text(text));
    EXPECT_EQ(paste(), text);
    EXPECT_EQ(clipboard->text(), text);  // our own, without a pipe to ourselves

    // Another client's text (served once, so it ends by itself).
    Client copy({"wl-copy", "--foreground", "--paste-once", "them: " + text.substr(0, 100)});
    ASSERT_TRUE(eventually([&] { return clipboard->text() == "them: " + text.substr(0, 100); }));
    EXPECT_TRUE(copy.finish());
  }
}

TEST(DataControlClipboardTest, ClearAndLosingTheClipboardDropOurText) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE(clipboard->set_text("ours"));
  ASSERT_TRUE(clipboard->clear());
  EXPECT_EQ(paste(), std::nullopt);
  EXPECT_EQ(clipboard->text(), std::nullopt);

  ASSERT_TRUE(clipboard->set_text("ours again"));
  Client copy({"wl-copy", "--foreground", "theirs"});
  ASSERT_TRUE(eventually([&] { return clipboard->text() == "theirs"; }));
  EXPECT_FALSE(clipboard->has_readable_image());
  // Their owner goes away: the clipboard is empty, not our old text.
  copy.end();
  EXPECT_TRUE(eventually([&] { return !clipboard->text(); }));
  EXPECT_EQ(paste(), std::nullopt);
}

TEST(DataControlClipboardTest, AnImageIsToldFromBytesThatDoNotDecode) {
  auto clipboard = make_data_control_clipboard();
  ASSERT_TRUE(clipboard);
  const std::string png = icon_png();
  ASSERT_FALSE(png.empty());
  // The image first, its owner kept while the bad bytes take over, so that each answer has to
  // follow the clipboard's change.
  std::vector<std::unique_ptr<Client>> owners;
  for (const auto& [bytes, decodes] :
       {std::pair{png, true}, std::pair{std::string("not a png"), false}}) {
    owners.push_back(std::make_unique<Client>(
        std::vector<std::string>{"wl-copy", "--foreground", "--type", "image/png"}));
    owners.back()->input(bytes);
    EXPECT_TRUE(eventually([&] { return clipboard->has_readable_image() == decodes; }));
    EXPECT_FALSE(clipboard->text());
  }
}

}  // namespace
}  // namespace velq::platform
