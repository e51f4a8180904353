// The data protection against a real Secret Service: a private session bus (no service
// activation) with, where a case asks, an unlocked gnome-keyring on it. Every store runs in a
// child process of its own, since libsecret keeps one connection per process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "auth_fakes.h"
#include "base/files.h"
#include "platform/posix/posix_secret_store.h"

extern char** environ;

namespace velq::platform {
namespace {

using auth::testing::TempFolder;

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A private session bus and, on request, an unlocked keyring; both ended by their pid.
class Session {
 public:
  explicit Session(const std::filesystem::path& root) : root_(root) {
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
    std::ofstream(root_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
           "<busconfig><type>session</type><listen>unix:path="
        << (root_ / "bus").string()
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    env_ = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "bus").string()},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "home" / "data").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
    bus_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + (root_ / "bus.conf").string()});
  }
  ~Session() {
    end(keyring_);
    end(bus_);
  }

  // Waits until the shell command `check` (run on this session) succeeds; false when it never does.
  bool wait_until(const std::string& check) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      const pid_t asker = spawn({"sh", "-c", check});
      int status = 0;
      ::waitpid(asker, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      ::usleep(50 * 1000);
    }
    return false;
  }

  bool bus_ready() {
    return wait_until(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetId >/dev/null 2>&1");
  }

  bool start_unlocked_keyring() { return start_keyring(true); }

  // The login keyring as after an auto-login that did not unlock it.
  bool start_locked_keyring() { return start_keyring(false); }

  void stop_keyring() { end(keyring_); }

  // Whether the login collection reports itself locked.
  bool login_locked() {
    return wait_until(
        "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
        "/org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get "
        "string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q true");
  }

  // Runs `body` in a child on this session; its exit status (0 when every check held).
  int run(const std::function<int()>& body) { return finish(start(body)); }

  // The same in two steps, so the session can change while the child runs.
  pid_t start(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
      ::unsetenv("DISPLAY");
      ::_exit(body());
    }
    return child;
  }
  static int finish(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  bool start_keyring(bool unlock) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv = {"gnome-keyring-daemon", "--foreground",
                                     "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    keyring_ = spawn(argv, in[0]);
    ::close(in[0]);
    const bool written = !unlock || ::write(in[1], "password", 8) == 8;
    ::close(in[1]);
    // Ready once the default collection (the login keyring) answers.
    return written &&
           wait_until(
               "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
               "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default "
               "2>/dev/null | grep -q 'collection/'");
  }

  static void end(pid_t& pid) {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }

  pid_t spawn(const std::vector<std::string>& argv, int stdin_fd = -1) {
    std::vector<std::string> env;
    for (char** at = environ; *at; ++at) {
      const std::string entry = *at;
      const std::string name = entry.substr(0, entry.find('='));
      if (!env_.count(name) && name != "DISPLAY") env.push_back(entry);
    }
    for (const auto& [name, value] : env_) env.push_back(name + "=" + value);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  std::filesystem::path root_;
  std::map<std::string, std::string> env_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dbus-daemon") || !on_path("dbus-send") || !on_path("gnome-keyring-daemon")) {
      GTEST_SKIP() << "needs dbus-daemon, dbus-send and gnome-keyring-daemon";
    }
    session_ = std::make_unique<Session>(folder_.path() / "session");
    ASSERT_TRUE(session_->bus_ready());
  }
  std::unique_ptr<SecretStore> store(std::chrono::milliseconds retry = std::chrono::milliseconds(0)) {
    return make_posix_secret_store({key_file_, true, retry});
  }

  // In a child: the sealed value that an unlocked keyring's key protected, written to a file.
  void seal_in_keyring() {
    ASSERT_TRUE(session_->start_unlocked_keyring());
    ASSERT_EQ(session_->run([&] {
      auto sealed = store()->protect("token");
      return sealed && !std::filesystem::exists(key_file_) &&
                     write_file_replacing(sealed_file_, *sealed)
                 ? 0
                 : 1;
    }),
              0);
    session_->stop_keyring();
  }

  // Child and test meet at named steps: one side touches the step's file, the other waits for it.
  void reach(const char* step) { std::ofstream(folder_.path() / step) << "x"; }
  bool await(const char* step) {
    for (int i = 0; i < 400; ++i) {
      if (std::filesystem::exists(folder_.path() / step)) return true;
      ::usleep(25 * 1000);
    }
    return false;
  }

  TempFolder folder_;
  std::unique_ptr<Session> session_;
  std::filesystem::path key_file_ = folder_.path() / "local" / "account.key";
  std::filesystem::path sealed_file_ = folder_.path() / "sealed";
};

TEST_F(KeyringTest, UnlockedKeyringKeepsTheKey) {
  ASSERT_TRUE(session_->start_unlocked_keyring());
  EXPECT_EQ(session_->run([&] {
    auto sealed = store()->protect("token");
    if (!sealed) return 1;
    if (std::filesystem::exists(key_file_)) return 2;
    if (store()->unprotect(*sealed).plain != "token") return 3;
    return 0;
  }),
            0);
  // A later process finds the key in the keyring.
  EXPECT_EQ(session_->run([&] {
    auto sealed = store()->protect("again");
    return sealed && store()->unprotect(*sealed).plain == "again" &&
                   !std::filesystem::exists(key_file_)
               ? 0
               : 1;
  }),
            0);
}

TEST_F(KeyringTest, WithoutAKeyringTheKeyFileServesAndStillOpensOnceOneAnswers) {
  EXPECT_EQ(session_->run([&] {
    auto sealed = store()->protect("token");
    if (!sealed) return 1;
    struct stat info {};
    if (::stat(key_file_.c_str(), &info) != 0 || (info.st_mode & 0777) != 0600) return 2;
    return write_file_replacing(sealed_file_, *sealed) ? 0 : 3;
  }),
            0);
  ASSERT_TRUE(session_->start_unlocked_keyring());
  EXPECT_EQ(session_->run([&] {
    auto sealed = read_file(sealed_file_);
    return sealed && store()->unprotect(*sealed).plain == "token" ? 0 : 1;
  }),
            0);
}

// A keyring daemon that starts after us: until it answers, the value is not available (never
// plain); once it runs the key is looked up again, but no sooner than the store's interval.
TEST_F(KeyringTest, DaemonAbsentAtStartThenStarted) {
  seal_in_keyring();
  const pid_t child = session_->start([&] {
    const std::string sealed = read_file(sealed_file_).value_or("");
    auto patient = store();
    auto bounded = store(std::chrono::hours(1));
    if (patient->unprotect(sealed).state != Unprotected::State::kUnavailable) return 1;
    if (bounded->unprotect(sealed).state != Unprotected::State::kUnavailable) return 2;
    reach("absent");
    if (!await("started")) return 3;
    if (patient->unprotect(sealed) != Unprotected{Unprotected::State::kOpened, "token"}) return 4;
    if (bounded->unprotect(sealed).state != Unprotected::State::kUnavailable) return 5;
    return std::filesystem::exists(key_file_) ? 6 : 0;
  });
  EXPECT_TRUE(await("absent"));
  EXPECT_TRUE(session_->start_unlocked_keyring());
  reach("started");
  EXPECT_EQ(Session::finish(child), 0);
}

// A login keyring still locked (an auto-login that did not unlock it): the value waits and says
// the keyring is locked, nothing unlocks the collection, and once it is unlocked the value opens.
TEST_F(KeyringTest, LockedCollectionThenUnlocked) {
  seal_in_keyring();
  ASSERT_TRUE(session_->start_locked_keyring());
  const pid_t child = session_->start([&] {
    const std::string sealed = read_file(sealed_file_).value_or("");
    auto s = store();
    if (s->unprotect(sealed).state != Unprotected::State::kLocked) return 1;
    reach("locked");
    if (!await("unlocked")) return 2;
    return s->unprotect(sealed) == Unprotected{Unprotected::State::kOpened, "token"} ? 0 : 3;
  });
  EXPECT_TRUE(await("locked"));
  EXPECT_TRUE(session_->login_locked());  // our look-up unlocked nothing
  session_->stop_keyring();
  EXPECT_TRUE(session_->start_unlocked_keyring());
  reach("unlocked");
  EXPECT_EQ(Session::finish(child), 0);
}

}  // namespace
}  // namespace velq::platform
