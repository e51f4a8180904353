// Prints the `list` tool's own time for a folder of 200,000 entries, split into the walk (read
// and look at every entry) and the rest (sort and the answer's text), beside a floor: a bare
// readdir + fstatat loop over the same folder. The answer's object tree and its writing are
// timed too, as the form the text replaces.
//   list_bench [entries] [rounds]
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/dispatch.h"
#include "tools/files.h"

namespace {

using velq::Json;

double median_ms(int rounds, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

std::size_t bare_walk(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::size_t seen = 0;
  while (dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (e->d_name[0] != '.' && ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      ++seen;
    }
  }
  ::closedir(dir);
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200'000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::string pattern = (std::filesystem::temp_directory_path() / "velq-list-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  const std::filesystem::path folder = dir / "many";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "entry-%06d.txt", i);
    ::close(::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  velq::tools::ToolContext ctx;
  ctx.settings = [dir] {
    velq::tools::ToolSettings s;
    s.folder = dir.string();
    return s;
  };
  const Json args{{"path", "/workspace/many"}};
  bare_walk(folder);  // the folder's entries in the caches, as for an agent's second look

  std::size_t answer_bytes = 0;
  const double floor = median_ms(rounds, [&] { bare_walk(folder); });
  std::vector<velq::tools::ListEntry> walked;
  const double walk = median_ms(rounds, [&] {
    walked.clear();
    (void)velq::tools::list_dir_entries(folder, "/workspace/many",
                                        [&](velq::tools::ListEntry e) { walked.push_back(std::move(e)); });
  });
  const double whole = median_ms(rounds, [&] {
    answer_bytes = velq::tools::pc_dispatch_text(ctx, "list", args).size();
  });
  const double tree = median_ms(rounds, [&] {
    Json list = Json::array();
    for (const auto& e : walked) {
      list.push_back({{"isDirectory", e.is_directory}, {"modified", e.modified}, {"name", e.name},
                      {"path", e.path}, {"size", e.size}});
    }
    answer_bytes = std::max(answer_bytes, velq::to_json_text(Json{{"entries", list}, {"path", "x"}}).size());
  });

  std::printf("list of %d entries (%.1f MB answer), median of %d rounds:\n", entries,
              static_cast<double>(answer_bytes) / 1e6, rounds);
  std::printf("  floor: bare readdir + fstatat loop      %8.1f ms\n", floor);
  std::printf("  list tool, whole                        %8.1f ms  (%.1fx the floor)\n", whole,
              whole / floor);
  std::printf("    listing: walk and look at entries     %8.1f ms\n", walk);
  std::printf("    sort and answer text (whole - walk)   %8.1f ms\n", whole - walk);
  std::printf("  the object tree and its writing         %8.1f ms  (the form the text replaces)\n",
              tree);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
