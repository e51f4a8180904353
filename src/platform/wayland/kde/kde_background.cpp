// The desktop's look under KWin: Plasma's shell paints the wallpaper of a Wayland session, and
// XWayland's root window that the X11 form paints is never seen. The icon views are still looked
// for as on X11. The wallpaper goes through the shell's scripting: every desktop's plugin and its
// Image and Color are recorded in the data folder before the first change, and given back
// exactly once the person's picture (or plain colour) is asked for again, also by a later run
// after a crash. Where the shell does not run that is said once, and no wallpaper is claimed.
#include <cstdio>
#include <mutex>

#include "base/files.h"
#include "base/hex.h"
#include "base/json.h"
#include "platform/wayland/kde/kde_desktops.h"
#include "platform/wayland/kde/kde_plasma.h"

namespace velq::platform {
namespace {

constexpr std::string_view kNoWallpaper =
    "The calm wallpaper is not put up under KDE Plasma on Wayland: Plasma's shell does not "
    "run; the focus session goes on without it.";
constexpr const char* kRecordName = "plasma-wallpaper-before-focus.json";
constexpr std::string_view kFileScheme = "file://";

// The plugin's Image as a path: a file address without its scheme, else as it stands.
std::string image_path(const std::string& image) {
  if (image.starts_with(kFileScheme)) return image.substr(kFileScheme.size());
  return image;
}

// "#rrggbb", "#aarrggbb" or "r,g,b[,a]" as 0x00BBGGRR; black for any other form.
std::uint32_t colorref_of(const std::string& text) {
  if (text.starts_with('#') && (text.size() == 7 || text.size() == 9)) {
    std::uint32_t rgb = 0;
    for (std::size_t i = text.size() - 6; i < text.size(); ++i) {
      const int d = hex_digit(text[i]);
      if (d < 0) return 0;
      rgb = rgb * 16 + static_cast<std::uint32_t>(d);
    }
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  }
  std::uint32_t parts[4] = {};
  std::size_t count = 0, digits = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9' && digits < 3) {
      parts[count] = parts[count] * 10 + static_cast<std::uint32_t>(c - '0');
      ++digits;
    } else if (c == ',' && digits > 0 && count < 3) {
      ++count;
      digits = 0;
    } else if (c != ' ') {
      return 0;
    }
  }
  if (digits == 0 || count < 2 || parts[0] > 255 || parts[1] > 255 || parts[2] > 255) return 0;
  return parts[0] | (parts[1] << 8) | (parts[2] << 16);
}

std::string color_text(std::uint32_t colorref) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colorref & 0xFF, (colorref >> 8) & 0xFF,
                (colorref >> 16) & 0xFF);
  return text;
}

// What a desktop's wallpaper shows as this interface tells it: a picture (the image plugin's
// file, else a text that names the plugin: the shell's default picture, a slideshow, ...), or
// the plain colour (no picture).
struct Shown {
  std::string picture;
  std::uint32_t color = 0;
};

Shown shown_by(const PlasmaWallpaper& w) {
  if (w.plugin == kPlasmaColorPlugin) return {{}, colorref_of(w.color.value_or(""))};
  if (w.plugin == kPlasmaImagePlugin && w.image) return {image_path(*w.image), 0};
  return {"plasma-wallpaper:" + w.plugin, 0};
}

// The same picture, or the same plain colour (the shell may write a value in a form of its own).
bool same_shown(const PlasmaWallpaper& a, const PlasmaWallpaper& b) {
  const Shown x = shown_by(a), y = shown_by(b);
  return x.picture == y.picture && (!x.picture.empty() || x.color == y.color);
}

// The person's wallpapers and the one this program put up last.
struct Record {
  std::vector<PlasmaWallpaper> desktops;
  PlasmaWallpaper put;
};

Json record_json(const Record& record) {
  Json list = Json::array();
  for (const auto& w : record.desktops) list.push_back(plasma_wallpaper_json(w));
  return {{"desktops", std::move(list)}, {"put", plasma_wallpaper_json(record.put)}};
}

class KdeBackground final : public Background {
 public:
  KdeBackground(std::unique_ptr<Background> x11, std::unique_ptr<PlasmaScripting> shell,
                std::filesystem::path data_folder, std::function<void(std::string_view)> say)
      : x11_(std::move(x11)),
        shell_(std::move(shell)),
        record_(data_folder / kRecordName),
        say_(std::move(say)) {}

  IconView icons() override { return x11_->icons(); }
  void hide_icons() override { x11_->hide_icons(); }
  void show_icons() override { x11_->show_icons(); }

  // None where the shell does not run: a session then runs on it and calms nothing.
  std::optional<std::string> current_wallpaper() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const auto desktops = live();
    if (!desktops) return std::nullopt;
    return shown_by(desktops->front()).picture;
  }
  bool shows_wallpaper() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const auto desktops = live();
    return desktops && desktops->front().plugin != kPlasmaColorPlugin;
  }
  bool shows_own(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const auto desktops = live();
    if (!desktops || !read_record()) return false;
    return !path.empty() && shown_by(desktops->front()).picture == path;
  }

  bool set_wallpaper(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const auto desktops = live();
    if (!desktops) return false;
    auto before = read_record();
    // A record whose wallpaper is no longer up is stale: what the person set since is theirs.
    if (before && !same_shown(before->put, desktops->front())) {
      std::error_code error;
      std::filesystem::remove(record_, error);
      before.reset();
    }
    const std::uint32_t color = pending_color_.value_or(shown_color(*desktops));
    pending_color_.reset();
    // The person's own picture or colour: every desktop as it was recorded, and no record.
    if (before) {
      const Shown theirs = shown_by(before->desktops.front());
      if (theirs.picture == path && (!path.empty() || theirs.color == color)) {
        if (!shell_->evaluate(plasma_write_script(before->desktops))) return false;
        std::error_code error;
        std::filesystem::remove(record_, error);
        return true;
      }
    }
    if (!path.empty()) {
      std::error_code error;
      if (!std::filesystem::exists(path, error)) return false;
    }
    const PlasmaWallpaper ours =
        path.empty() ? PlasmaWallpaper{std::string(kPlasmaColorPlugin), {}, color_text(color)}
                     : PlasmaWallpaper{std::string(kPlasmaImagePlugin),
                                       std::string(kFileScheme) + path, {}};
    if (!before && same_shown(ours, desktops->front())) return true;
    // The person's wallpaper is recorded before the first change, and what goes up before each,
    // so that a run killed meanwhile can still give it back.
    const Record record{before ? before->desktops : *desktops, ours};
    if (!write_file_replacing(record_, to_json_text(record_json(record)))) return false;
    return shell_->evaluate(plasma_write_script(
               std::vector<PlasmaWallpaper>(desktops->size(), ours)))
        .has_value();
  }

  std::uint32_t color() override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    if (pending_color_) return *pending_color_;
    const auto desktops = live();
    return desktops ? shown_color(*desktops) : last_color_;
  }

  // Behind a picture the colour waits for the picture to go.
  void set_color(std::uint32_t colorref) override {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    const auto desktops = live();
    if (!desktops) return;
    last_color_ = colorref;
    pending_color_ = colorref;
    if (desktops->front().plugin == kPlasmaColorPlugin) (void)set_wallpaper("");
  }

 private:
  // Every desktop's wallpaper now; none (said once) where the shell does not answer.
  std::optional<std::vector<PlasmaWallpaper>> live() {
    if (shell_) {
      if (auto printed = shell_->evaluate(plasma_read_script())) {
        if (auto desktops = parse_plasma_wallpapers(*printed)) return desktops;
      }
    }
    std::call_once(said_, [this] { say_(kNoWallpaper); });
    return std::nullopt;
  }

  std::uint32_t shown_color(const std::vector<PlasmaWallpaper>& desktops) const {
    const Shown shown = shown_by(desktops.front());
    return shown.picture.empty() ? shown.color : last_color_;
  }

  std::optional<Record> read_record() const {
    auto text = read_regular_file(record_, kRecordFileLimit);
    if (!text) return std::nullopt;
    auto doc = parse_json(*text);
    if (!doc || !doc->value.is_object()) return std::nullopt;
    const auto desktops = doc->value.find("desktops"), put = doc->value.find("put");
    if (desktops == doc->value.end() || put == doc->value.end()) return std::nullopt;
    auto theirs = parse_plasma_wallpapers(to_json_text(*desktops));
    auto ours = parse_plasma_wallpapers(to_json_text(Json::array({*put})));
    if (!theirs || !ours) return std::nullopt;
    return Record{std::move(*theirs), std::move(ours->front())};
  }

  std::unique_ptr<Background> x11_;
  std::unique_ptr<PlasmaScripting> shell_;
  std::filesystem::path record_;
  std::function<void(std::string_view)> say_;
  std::once_flag said_;
  std::recursive_mutex mutex_;  // the interface's calls come from any thread
  std::optional<std::uint32_t> pending_color_;
  std::uint32_t last_color_ = 0;
};

}  // namespace

std::unique_ptr<Background> make_kde_background(std::unique_ptr<Background> x11,
                                                std::unique_ptr<PlasmaScripting> shell,
                                                std::filesystem::path data_folder,
                                                std::function<void(std::string_view)> say) {
  if (!say) {
    say = [](std::string_view line) {
      std::fprintf(stderr, "kwin: %.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
  return std::make_unique<KdeBackground>(std::move(x11), std::move(shell), std::move(data_folder),
                                         std::move(say));
}

}  // namespace velq::platform
