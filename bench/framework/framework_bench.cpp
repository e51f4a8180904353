// Figures of the web-view framework, on the real desktop:
//  - start-up: process start to the first page loaded (goal under 1 s);
//  - PSS of the whole process tree (this process, its web process and its network process) with
//    the signed-in application's eight windows: the hub hidden, the see-through bar and buddy
//    shown, the other see-through windows made hidden (goal under 230 MiB); beside it the same
//    with every see-through window composited, with hardware acceleration ALWAYS (the
//    framework's VELQ_SEE_THROUGH_COMPOSITED=always). Each comes from a child run of this
//    program (--memory), one after the other, before anything else runs. The file-backed part
//    is shared with every other process that maps the same libraries (other WebKit programs
//    running lower it), so the anonymous part is printed too;
//  - CPU of the process tree while a see-through window the tasks' size shows a spinner and a
//    pulse on glass, beside the same composited (a child run each, --spinner);
//  - bridge round trip of a trivial command (goal under 1 ms);
//  - a channel carrying 50 frames/s of 960 float samples: CPU of this process and of the web
//    process (goal under 5 % of a core).
// Run under a display: velq-framework-bench [seconds of audio, default 10]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/args.h"

using namespace velq;
using namespace velq::framework;
using namespace std::chrono_literals;

namespace {

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When this process started, in wall-clock milliseconds (from /proc, 10 ms ticks).
double process_start_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 22) {
      start = std::stoull(field);
      break;
    }
  }
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  return wall_ms() - (uptime * 1000.0 - start * 1000.0 / sysconf(_SC_CLK_TCK));
}

long field_kb(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

std::vector<int> process_tree(int root) {
  std::vector<int> all = {root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::ifstream kids("/proc/" + std::to_string(all[i]) + "/task/" + std::to_string(all[i]) +
                       "/children");
    int kid;
    while (kids >> kid) all.push_back(kid);
  }
  return all;
}

// CPU ticks (user + system) of one process.
long long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return 0;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
    if (i == 15) break;
  }
  return ticks;
}

std::string name_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class Reports {
 public:
  void add(Json value) {
    std::lock_guard<std::mutex> hold(mutex_);
    last_ = std::move(value);
    ready_ = true;
    changed_.notify_all();
  }
  std::optional<Json> wait(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return ready_; })) return std::nullopt;
    ready_ = false;
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Json last_;
  bool ready_ = false;
};

Reports g_reports;
std::atomic<double> g_first_page_ms{0};
std::atomic<int> g_pages_loaded{0};
int g_audio_seconds = 10;

const char kBenchPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script type="module">
import { invoke, listen, Channel } from '/__velq__/bridge.js';
// The page's clock is coarse (reduced precision), so one call is the mean over many.
const roundTrips = async (n) => {
  const s = performance.now();
  for (let i = 0; i < n; i++) await invoke('noop');
  return { mean: (performance.now() - s) / n };
};
await roundTrips(200);
await invoke('report', { value: await roundTrips(2000) });
let frames = 0, sum = 0;
const channel = new Channel((m) => {
  if (m instanceof ArrayBuffer) { const f = new Float32Array(m); frames++; sum += f[0]; }
});
await listen('audio-done', () => invoke('report', { value: { frames } }));
await invoke('audio', { channel });
</script></body></html>)HTML";

// A pane of glass with a turning ring and a pulsing dot, as the tasks window shows while work
// runs.
const char kSpinnerPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%;background:transparent}
#glass{position:absolute;inset:12px;border-radius:14px;background:rgba(16,20,32,0.78)}
#ring{position:absolute;left:24px;top:24px;width:36px;height:36px;border-radius:50%;
box-sizing:border-box;border:2px solid transparent;border-top-color:#2aa0dc;
animation:spin 1s linear infinite}
#dot{position:absolute;left:80px;top:34px;width:16px;height:16px;border-radius:50%;
background:#2aa0dc;animation:pulse 1.4s ease-in-out infinite}
@keyframes spin{to{transform:rotate(360deg)}}
@keyframes pulse{50%{opacity:0.35}}
</style></head><body><div id="glass"><div id="ring"></div><div id="dot"></div></div>
</body></html>)HTML";

bool handle(CallPtr call) {
  if (call->name() == "noop") {
    call->resolve(nullptr);
  } else if (call->name() == "report") {
    g_reports.add(call->json().value("value", Json()));
    call->resolve(nullptr);
  } else if (call->name() == "audio") {
    auto channel = Args(*call).channel("channel");
    if (!channel) {
      call->reject(channel.error());
      return true;
    }
    g_reports.add(Json{{"audio", "started"}});
    std::thread([&app = call->app(), channel = *channel] {
      std::string frame(960 * sizeof(float), '\0');
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < g_audio_seconds * 50; ++i) {
        float sample = static_cast<float>(i);
        std::memcpy(frame.data(), &sample, sizeof sample);
        channel->send_bytes(frame);
        next += 20ms;
        std::this_thread::sleep_until(next);
      }
      std::this_thread::sleep_for(300ms);
      app.emit_to("bench", "audio-done", nullptr);
    }).detach();
    call->resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

void print(const char* what, double value, const char* unit, const char* goal) {
  std::printf("%-44s %10.2f %-6s (goal %s)\n", what, value, unit, goal);
  std::fflush(stdout);
}

// The signed-in application's eight windows at their sizes: the hub (hidden once signed in),
// and the see-through overlays, of which the bar and the buddy are shown.
Result<void> make_app_windows(App& app, double started) {
  struct Page {
    const char* label;
    const char* page;
    double width, height;
    bool see_through, shown;
  };
  const Page pages[] = {{"hub", "index.html", 1280, 820, false, false},
                        {"bar", "bar.html", 360, 190, true, true},
                        {"buddy", "buddy.html", 340, 132, true, true},
                        {"tasks", "tasks.html", 340, 460, true, false},
                        {"focus", "focus.html", 560, 700, true, false},
                        {"pill", "pill.html", 340, 520, true, false},
                        {"cover", "cover.html", 640, 420, true, false},
                        {"outline", "outline.html", 400, 300, true, false}};
  for (const Page& p : pages) {
    // A see-through window as the application makes its overlays.
    const bool s = p.see_through;
    WindowOptions o{.label = p.label,
                    .page = p.page,
                    .title = p.label,
                    .width = p.width,
                    .height = p.height,
                    .resizable = !s,
                    .decorations = !s,
                    .transparent = s,
                    .always_on_top = s,
                    .skip_taskbar = s,
                    .focusable = !s,
                    .focus_on_show = !s,
                    .visible = p.shown};
    o.on_page_load = [started](PageLoad event, const std::string&) {
      if (event != PageLoad::kFinished) return;
      double expected = 0;
      g_first_page_ms.compare_exchange_strong(expected, wall_ms() - started);
      ++g_pages_loaded;
    };
    auto w = app.create_window(o);
    if (!w) return unexpected(w.error());
  }
  return {};
}

struct MemoryRun {
  long pss_kb = 0;
  long anon_kb = 0;  // the part no other process on the machine shares
  double first_page_ms = 0;
  std::string note = "no figure";
};

// The first line a child run of this program prints, with `env_prefix` (an env(1) command line
// before it) and `mode`; empty when it printed none or failed.
std::string child_line(const std::string& env_prefix, const char* mode) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  std::string command = env_prefix + " '" + self.string() + "' " + mode;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const bool failed = pclose(pipe) != 0;
  return read && !failed ? std::string(line) : std::string();
}

MemoryRun memory_run(const std::string& env_prefix) {
  MemoryRun run;
  const std::string text = child_line(env_prefix, "--memory");
  const char* line = text.c_str();
  if (text.empty()) {
    run.note += "; the run failed";
  } else {
    int pages = 0;
    int used = 0;
    if (std::sscanf(line, "%ld %ld %lf %d %n", &run.pss_kb, &run.anon_kb, &run.first_page_ms,
                    &pages, &used) >= 4) {
      std::string names = line + used;
      while (!names.empty() && (names.back() == '\n' || names.back() == ' ')) names.pop_back();
      run.note = std::to_string(pages) + " pages loaded; processes: " + names;
    }
  }
  return run;
}

// The tree's CPU in % of a core while the spinner page shows, or -1.
double spinner_run(const std::string& env_prefix) {
  const std::string line = child_line(env_prefix, "--spinner");
  return line.empty() ? -1 : std::atof(line.c_str());
}

void remove_home(const char* home) {
  std::error_code error;
  std::filesystem::remove_all(home, error);
  if (error) std::fprintf(stderr, "could not remove %s\n", home);
}

// A child run's work (--memory): the eight windows, then the tree's PSS printed.
Result<void> memory_child_setup(App& app, double started) {
  if (auto made = make_app_windows(app, started); !made) return made;
  std::thread([&app] {
    for (int i = 0; i < 300 && g_pages_loaded < 8; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(3s);
    long pss = 0, anon = 0;
    std::string names;
    for (int pid : process_tree(getpid())) {
      const std::string rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
      pss += field_kb(rollup, "Pss:");
      anon += field_kb(rollup, "Pss_Anon:");
      names += name_of(pid) + " ";
    }
    std::printf("%ld %ld %.2f %d %s\n", pss, anon, g_first_page_ms.load(), g_pages_loaded.load(),
                names.c_str());
    std::fflush(stdout);
    app.exit(0);
  }).detach();
  return {};
}

// A child run's work (--spinner): the spinner page, then the tree's CPU printed.
Result<void> spinner_child_setup(App& app) {
  WindowOptions o{.label = "spinner",
                  .page = "/b/spinner.html",
                  .title = "spinner",
                  .width = 340,
                  .height = 460,
                  .resizable = false,
                  .decorations = false,
                  .transparent = true,
                  .always_on_top = true,
                  .skip_taskbar = true,
                  .focusable = false,
                  .focus_on_show = false};
  o.on_page_load = [](PageLoad event, const std::string&) {
    if (event == PageLoad::kFinished) ++g_pages_loaded;
  };
  if (auto w = app.create_window(o); !w) return unexpected(w.error());
  std::thread([&app] {
    for (int i = 0; i < 300 && g_pages_loaded < 1; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    const auto tree = process_tree(getpid());
    long long before = 0, after = 0;
    for (int pid : tree) before += cpu_ticks(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    for (int pid : tree) after += cpu_ticks(pid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.2f\n", 100.0 * static_cast<double>(after - before) /
                              static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds);
    std::fflush(stdout);
    app.exit(0);
  }).detach();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const double started = process_start_ms();
  const bool memory_child = argc > 1 && std::string_view(argv[1]) == "--memory";
  const bool spinner_child = argc > 1 && std::string_view(argv[1]) == "--spinner";
  if (argc > 1 && !memory_child && !spinner_child)
    g_audio_seconds = std::max(1, std::atoi(argv[1]));

  Assets assets{embedded_pages()};
  assets.add("/b/bench.html", kBenchPage);
  assets.add("/b/spinner.html", kSpinnerPage);
  std::vector<std::string> commands = framework_page_commands();
  commands.insert(commands.end(), {"noop", "report", "audio"});
  Grants grants;
  grants.add(Grant{"bench", {"bench"}, true, {}, commands});

  AppBuilder builder;
  builder.info(AppInfo{"Velquor Ziduviz", "0", "com.velquor.framework-bench"})
      .assets(std::move(assets))
      .grants(std::move(grants))
      .command_handler(handle);
  char home[] = "/tmp/velq-fw-bench-XXXXXX";
  if (mkdtemp(home)) builder.web_data_dir(std::string(home) + "/webview");

  if (memory_child || spinner_child) {
    builder.setup([started, memory_child](App& app) {
      return memory_child ? memory_child_setup(app, started) : spinner_child_setup(app);
    });
    int status = builder.run(1, argv);
    remove_home(home);
    return status;
  }

  const MemoryRun chosen = memory_run("env -u VELQ_SEE_THROUGH_COMPOSITED");
  const MemoryRun always = memory_run("env VELQ_SEE_THROUGH_COMPOSITED=always");
  print("start-up to the first page loaded", chosen.first_page_ms, "ms", "< 1000 ms");
  print("PSS of the signed-in app, eight windows", chosen.pss_kb / 1024.0, "MiB", "< 230 MiB");
  print("  the same, see-through always composited", always.pss_kb / 1024.0, "MiB", "-");
  print("  of which anonymous", chosen.anon_kb / 1024.0, "MiB", "-");
  print("  of which anonymous, always composited", always.anon_kb / 1024.0, "MiB", "-");
  std::printf("  (%s)\n  (always composited: %s)\n", chosen.note.c_str(), always.note.c_str());
  std::fflush(stdout);
  print("CPU, a see-through spinner on glass", spinner_run("env -u VELQ_SEE_THROUGH_COMPOSITED"),
        "%", "-");
  print("  the same, always composited", spinner_run("env VELQ_SEE_THROUGH_COMPOSITED=always"), "%",
        "-");

  builder.setup([started](App& app) -> Result<void> {
    if (auto made = make_app_windows(app, started); !made) return made;
    std::thread([&app] {
      for (int i = 0; i < 300 && g_pages_loaded < 8; ++i) std::this_thread::sleep_for(100ms);
      std::this_thread::sleep_for(3s);

      // What the process tree spends with the eight pages idle, over as long as the audio runs.
      auto idle_tree = process_tree(getpid());
      std::vector<long long> idle_before;
      for (int pid : idle_tree) idle_before.push_back(cpu_ticks(pid));
      std::this_thread::sleep_for(std::chrono::seconds(g_audio_seconds));
      std::map<int, double> idle_share;
      for (std::size_t i = 0; i < idle_tree.size(); ++i) {
        idle_share[idle_tree[i]] = 100.0 * (cpu_ticks(idle_tree[i]) - idle_before[i]) /
                                   static_cast<double>(sysconf(_SC_CLK_TCK)) / g_audio_seconds;
      }

      WindowOptions o;
      o.label = "bench";
      o.page = "/b/bench.html";
      o.title = "bench";
      o.width = 300;
      o.height = 200;
      if (!app.create_window(o)) return app.exit(1);
      auto trips = g_reports.wait(60s);
      if (trips)
        print("bridge round trip of a trivial command (mean)", trips->value("mean", 0.0), "ms",
              "< 1 ms");
      if (!g_reports.wait(20s)) return app.exit(1);  // the audio stream started
      auto tree = process_tree(getpid());
      std::vector<long long> before;
      for (int pid : tree) before.push_back(cpu_ticks(pid));
      auto t0 = std::chrono::steady_clock::now();
      auto done = g_reports.wait(std::chrono::seconds(g_audio_seconds + 20));
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
      for (std::size_t i = 0; i < tree.size(); ++i) {
        double share = 100.0 * (cpu_ticks(tree[i]) - before[i]) / hz / seconds;
        std::string who = i == 0 ? std::string("this process") : name_of(tree[i]);
        print(("audio channel CPU, " + who).c_str(), share, "%", "< 5 % of a core");
        print(("  of which the idle pages, " + who).c_str(), idle_share[tree[i]], "%", "-");
      }
      if (done)
        std::printf("  (%d of %d frames arrived)\n", done->value("frames", 0),
                    g_audio_seconds * 50);
      app.exit(0);
    }).detach();
    return {};
  });
  int status = builder.run(argc, argv);
  remove_home(home);
  return status;
}
