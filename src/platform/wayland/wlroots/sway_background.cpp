#include "platform/wayland/wlroots/sway_background.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/wayland/wlroots/sway_ipc.h"

namespace velq::platform {
namespace {

// Splits a config line into words; a quoted word keeps its spaces.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == '\\' && quoted && i + 1 < line.size()) {
      word += line[++i];
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

std::optional<std::uint32_t> parse_color(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  unsigned rgb = 0;
  if (std::sscanf(text.c_str() + 1, "%6x", &rgb) != 1) return std::nullopt;
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

std::string color_text(std::uint32_t colorref) {
  char out[8];
  std::snprintf(out, sizeof out, "#%02x%02x%02x", colorref & 0xFF, (colorref >> 8) & 0xFF,
                (colorref >> 16) & 0xFF);
  return out;
}

class SwayBackground final : public Background {
 public:
  explicit SwayBackground(std::unique_ptr<Background> x11) : x11_(std::move(x11)) {}

  IconView icons() override { return x11_->icons(); }
  void hide_icons() override { x11_->hide_icons(); }
  void show_icons() override { x11_->show_icons(); }

  std::optional<std::string> current_wallpaper() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return shown().image;
  }

  bool shows_wallpaper() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return !shown().image.empty();
  }

  bool shows_own(const std::string& path) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return set_ && !path.empty() && set_->image == path;
  }

  bool set_wallpaper(const std::string& path) override {
    std::lock_guard<std::mutex> hold(mutex_);
    SwayBg next{path, shown().color};
    if (!apply(next)) return false;
    set_ = next;
    return true;
  }

  std::uint32_t color() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return shown().color;
  }

  void set_color(std::uint32_t colorref) override {
    std::lock_guard<std::mutex> hold(mutex_);
    SwayBg next = shown();
    next.color = colorref;
    if (next.image.empty() && !apply(next)) return;
    set_ = next;
  }

 private:
  // What the outputs show: what was set here, else what the loaded config sets.
  SwayBg shown() {
    if (set_) return *set_;
    auto config = ipc_.request(SwayMessage::kConfig);
    if (config && config->is_object() && config->contains("config") &&
        (*config)["config"].is_string()) {
      if (auto bg = parse_sway_config_bg((*config)["config"].get<std::string>())) return *bg;
    }
    return {};
  }

  bool apply(const SwayBg& bg) {
    std::string command;
    if (bg.image.empty()) {
      command = "output * bg " + color_text(bg.color) + " solid_color";
    } else {
      auto quoted = sway_quote(bg.image);
      if (!quoted || !std::filesystem::is_regular_file(bg.image)) return false;
      command = "output * bg " + *quoted + " fill";
    }
    return ipc_.command(command).has_value();
  }

  std::unique_ptr<Background> x11_;
  std::mutex mutex_;
  SwayIpc ipc_;
  std::optional<SwayBg> set_;  // what this process put up last
};

}  // namespace

std::optional<SwayBg> parse_sway_config_bg(std::string_view config) {
  std::optional<SwayBg> found;
  std::istringstream lines{std::string(config)};
  std::string line;
  while (std::getline(lines, line)) {
    const auto w = words_of(line);
    // output NAME bg|background FILE|COLOUR MODE [COLOUR]
    if (w.size() < 5 || w[0] != "output" || (w[2] != "bg" && w[2] != "background")) continue;
    if (w[4] == "solid_color") {
      if (auto c = parse_color(w[3])) found = SwayBg{"", *c};
    } else {
      found = SwayBg{w[3], w.size() > 5 ? parse_color(w[5]).value_or(0) : 0};
    }
  }
  return found;
}

std::unique_ptr<Background> make_sway_background(std::unique_ptr<Background> x11) {
  return std::make_unique<SwayBackground>(std::move(x11));
}

}  // namespace velq::platform
