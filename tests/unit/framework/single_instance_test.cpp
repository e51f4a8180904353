// Single instance without a display: the second acquire of a socket hands its launch to the first.
#include "framework/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "fakes/temp_dir.h"

namespace velq::framework {
namespace {

using fakes::TempDir;

// Sets an environment variable for one scope (none: unset).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A socket bound and listening at `path` (closed by the caller).
int listen_at(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0) {
    return -1;
  }
  return fd;
}

// A first instance that listens, with what it heard.
struct Listening {
  TempDir dir;
  std::filesystem::path name = dir / "app.sock";
  SingleInstance first;
  std::optional<SecondLaunch> heard;
  bool start() {
    if (!first.acquire(name, {})) return false;
    first.listen([this](SecondLaunch launch) { heard = std::move(launch); });
    return true;
  }
};

TEST(SingleInstanceTest, ASecondLaunchIsHandedToTheFirst) {
  Listening listening;
  ASSERT_TRUE(listening.start());
  const auto& name = listening.name;
  auto& heard = listening.heard;

  std::atomic<bool> second_is_first{true};
  std::thread second([&] {
    SingleInstance other;
    second_is_first = other.acquire(name, {{"--x", "ü y"}, "/some dir"});
  });
  for (int spins = 0; spins < 5000 && !heard; ++spins) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  second.join();
  EXPECT_FALSE(second_is_first);
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(heard->args, (std::vector<std::string>{"--x", "ü y"}));
  EXPECT_EQ(heard->cwd, "/some dir");
}

TEST(SingleInstanceTest, SocketsAreFreedWithTheirOwner) {
  TempDir dir;
  auto name = dir / "app.sock";
  {
    SingleInstance first;
    ASSERT_TRUE(first.acquire(name, {}));
  }
  EXPECT_FALSE(std::filesystem::exists(name));
  SingleInstance again;
  EXPECT_TRUE(again.acquire(name, {}));
}

TEST(SingleInstanceTest, ASocketLeftByAnEndedInstanceIsTakenOver) {
  TempDir dir;
  auto name = dir / "app.sock";
  int stale = listen_at(name);
  ASSERT_GE(stale, 0);
  close(stale);  // the file stays, nobody listens
  SingleInstance first;
  ASSERT_TRUE(first.acquire(name, {}));
  // It really listens now: a further launch is handed to it.
  std::atomic<bool> second_is_first{true};
  std::thread second([&] {
    SingleInstance other;
    second_is_first = other.acquire(name, {});
  });
  bool heard = false;
  first.listen([&](SecondLaunch) { heard = true; });
  for (int spins = 0; spins < 5000 && !heard; ++spins) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  second.join();
  EXPECT_FALSE(second_is_first);
  EXPECT_TRUE(heard);
}

TEST(SingleInstanceTest, ASocketHeldByAnotherUserNeverEndsTheLaunch) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  auto name = dir / "app.sock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    int fd = listen_at(name);
    if (fd < 0) _exit(1);
    [[maybe_unused]] ssize_t n = write(ready[1], "x", 1);
    for (;;) {
      int client = accept(fd, nullptr, nullptr);
      if (client >= 0) close(client);
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  SingleInstance me;
  EXPECT_TRUE(me.acquire(name, {}));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(SingleInstanceTest, TheSocketLivesInAFolderOnlyThisUserEnters) {
  TempDir dir;
  auto runtime = dir / "runtime";
  auto open_folder = dir / "open";
  auto tmp = dir / "tmp";
  for (const auto& folder : {runtime, open_folder, tmp}) std::filesystem::create_directory(folder);
  chmod(runtime.c_str(), 0700);
  chmod(open_folder.c_str(), 0755);
  chmod(tmp.c_str(), 01777);
  ScopedEnv display("DISPLAY", ":7");
  ScopedEnv tmpdir("TMPDIR", tmp.string());
  auto fallback = tmp / ("com.velquor.unit-" + std::to_string(getuid()));
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    auto path = SingleInstance::socket_path("com.velquor.unit");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, runtime / "com.velquor.unit.:7");
  }
  // A runtime folder others may enter, or none: a private folder of our own in TMPDIR.
  for (std::optional<std::string> value : {std::optional<std::string>(open_folder.string()),
                                            std::optional<std::string>("relative"),
                                            std::optional<std::string>()}) {
    ScopedEnv env("XDG_RUNTIME_DIR", value);
    auto path = SingleInstance::socket_path("com.velquor.unit");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, fallback / "com.velquor.unit.:7");
    struct stat info;
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  // A private runtime folder too deep for a socket's address: the fallback folder.
  {
    auto deep = runtime;
    for (int i = 0; i < 3; ++i) deep /= std::string(40, 'd' + i);
    std::filesystem::create_directories(deep);
    chmod(deep.c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", deep.string());
    auto path = SingleInstance::socket_path("com.velquor.unit");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, fallback / "com.velquor.unit.:7");
  }
  // Someone made the fallback folder first (open to others, or a link): no socket at all.
  ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  chmod(fallback.c_str(), 0755);
  EXPECT_FALSE(SingleInstance::socket_path("com.velquor.unit"));
  std::filesystem::remove(fallback);
  std::filesystem::create_directory_symlink(runtime, fallback);
  EXPECT_FALSE(SingleInstance::socket_path("com.velquor.unit"));
}

TEST(SingleInstanceTest, OneDisplayHasOneName) {
  TempDir dir;
  auto runtime = dir / "runtime";
  std::filesystem::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
  struct Case {
    const char* display;
    const char* name;
  };
  const Case kCases[] = {
      {":7", "u.:7"},           {":7.0", "u.:7"},         {":7.1", "u.:7"},
      {"unix:7.0", "u.:7"},     {"host:7.0", "u.host:7"}, {"10.0.0.2:12.3", "u.10.0.0.2:12"},
      {":70", "u.:70"},         {"", "u."},               {"odd", "u.odd"},
      {":x.0", "u.:x.0"},
  };
  for (const auto& c : kCases) {
    ScopedEnv display("DISPLAY", std::string(c.display));
    auto path = SingleInstance::socket_path("u");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, runtime / c.name) << c.display;
  }
}

TEST(SingleInstanceTest, RunningOutOfDescriptorsPausesTheWatchInsteadOfSpinning) {
  Listening listening;
  ASSERT_TRUE(listening.start());
  const auto& name = listening.name;
  auto& heard = listening.heard;

  // A further launch waits in the backlog with its whole message.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
  int client = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string message = encode_launch({{"late"}, "/"});
  ASSERT_EQ(send(client, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = dup(client)) >= 0;) held.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  // A ticker bounds each blocking turn of the loop; a socket that reads as ready again at once
  // would turn it thousands of times.
  guint ticker = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  int turns = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
       std::chrono::steady_clock::now() < until;) {
    g_main_context_iteration(nullptr, TRUE);
    ++turns;
  }
  EXPECT_LT(turns, 200);
  EXPECT_FALSE(heard.has_value());

  for (int fd : held) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !heard && std::chrono::steady_clock::now() < until;) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(ticker);
  close(client);
  ASSERT_TRUE(heard.has_value()) << "the launch is heard once descriptors are free";
  EXPECT_EQ(heard->args, std::vector<std::string>{"late"});
}

TEST(SingleInstanceTest, LaunchMessages) {
  SecondLaunch launch{{"a", "\n"}, "/w"};
  auto text = encode_launch(launch);
  ASSERT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line, whatever the arguments hold
  auto back = decode_launch(text.substr(0, text.size() - 1));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->args, launch.args);
  EXPECT_EQ(back->cwd, "/w");
  for (const char* bad : {"", "[]", R"({"args":[1]})", "{"}) {
    EXPECT_FALSE(decode_launch(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velq::framework
