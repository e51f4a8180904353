// Prints how long the tool runner takes for its common calls.
//   tools_bench [rounds]
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/dispatch.h"

extern char** environ;

namespace {

using velq::Json;

// Median and best of `rounds` runs of `body`, in milliseconds.
void measure(const char* what, int rounds, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s median %8.2f ms   best %8.2f ms   (%d rounds)\n", what, ms[ms.size() / 2],
              ms.front(), rounds);
}

void spawn_bash_directly() {
  const char* argv[] = {"/bin/bash", "-lc", "true", nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/bash", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return;
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velq-tools-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());

  velq::tools::ToolContext ctx;
  ctx.settings = [dir] {
    velq::tools::ToolSettings s;
    s.folder = dir.string();
    return s;
  };

  measure("bash -lc true, spawned directly", rounds, spawn_bash_directly);
  measure("run `true` through pc_dispatch", rounds,
          [&] { velq::tools::pc_dispatch(ctx, "run", Json{{"command", "true"}}); });

  std::ofstream(dir / "one-mb.txt") << std::string(1'000'000, 'a');
  measure("read of a 1,000,000-byte file", rounds * 5,
          [&] { velq::tools::pc_dispatch(ctx, "read", Json{{"path", "/workspace/one-mb.txt"}}); });

  std::filesystem::create_directories(dir / "many");
  for (int i = 0; i < 10'000; ++i) {
    std::ofstream(dir / "many" / ("File-" + std::to_string(i * 7919 % 10'000) + ".txt")) << i;
  }
  measure("list of a folder of 10,000 entries", rounds,
          [&] { velq::tools::pc_dispatch(ctx, "list", Json{{"path", "/workspace/many"}}); });

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
