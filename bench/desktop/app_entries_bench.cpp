// The menu search of a launch: walking 2,000 application entries in 20 folders and both name
// passes, for a name that no entry matches (the longest search).
//   app_entries_bench    prints the median and slowest of 20 searches and the goal
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "desktop/app_entries.h"
#include "fakes/temp_dir.h"

using namespace velq;

int main() {
  fakes::TempDir dir;
  for (int folder = 0; folder < 20; ++folder) {
    for (int i = 0; i < 100; ++i) {
      const std::string id = std::to_string(folder) + "/app" + std::to_string(i) + ".desktop";
      dir.write("applications/" + id,
                "[Desktop Entry]\nType=Application\nName=Application " + id +
                    "\nName[de]=Anwendung\nComment=Does things\nExec=true %U\n"
                    "Categories=Utility;\nIcon=app\n");
    }
  }
  std::vector<double> ms;
  std::size_t listed = 0;
  for (int round = 0; round < 20; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto entries = desktop::app_entries({dir / "applications"});
    const auto* found = desktop::find_app_entry(entries, "no such program");
    const auto took = std::chrono::steady_clock::now() - start;
    if (found) return 1;
    listed = entries.size();
    ms.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("menu search over %zu entries: median %.1f ms, slowest %.1f ms (goal: under 100 ms)\n",
              listed, ms[ms.size() / 2], ms.back());
  return 0;
}
