#include <algorithm>
#include <array>

#include "base/json.h"
#include "platform/wayland/gnome/gnome_shell.h"

namespace velq::platform::gnome {
namespace {

struct KeyName {
  std::uint32_t code;    // Windows virtual-key code
  std::uint32_t keyval;  // the shell's keyval
  const char* name;      // in an accelerator; a modifier's is its <Mask>
};

constexpr std::array<KeyName, 30> kKeys{{
    {16, 0xffe1, "<Shift>"},    {160, 0xffe1, "<Shift>"},   {161, 0xffe2, "<Shift>"},
    {17, 0xffe3, "<Control>"},  {162, 0xffe3, "<Control>"}, {163, 0xffe4, "<Control>"},
    {18, 0xffe9, "<Alt>"},      {164, 0xffe9, "<Alt>"},     {165, 0xffea, "<Alt>"},
    {91, 0xffeb, "<Super>"},    {92, 0xffec, "<Super>"},    {32, 0x20, "space"},
    {27, 0xff1b, "Escape"},     {13, 0xff0d, "Return"},     {9, 0xff09, "Tab"},
    {8, 0xff08, "BackSpace"},   {19, 0xff13, "Pause"},      {45, 0xff63, "Insert"},
    {46, 0xffff, "Delete"},     {36, 0xff50, "Home"},       {35, 0xff57, "End"},
    {33, 0xff55, "Page_Up"},    {34, 0xff56, "Page_Down"},  {37, 0xff51, "Left"},
    {38, 0xff52, "Up"},         {39, 0xff53, "Right"},      {40, 0xff54, "Down"},
    {145, 0xff14, "Scroll_Lock"}, {44, 0xff61, "Print"},    {93, 0xff67, "Menu"},
}};

const KeyName* by_code(std::uint32_t code) {
  const auto it = std::find_if(kKeys.begin(), kKeys.end(),
                               [&](const KeyName& k) { return k.code == code; });
  return it == kKeys.end() ? nullptr : &*it;
}

bool is_modifier(std::uint32_t code) { return by_code(code) && by_code(code)->name[0] == '<'; }

// A rectangle as the extension sends it: x, y, width, height.
Rect rect(const Json& v) {
  if (!v.is_array() || v.size() != 4) throw Json::type_error::create(302, "a rectangle", &v);
  return {v[0].get<std::int32_t>(), v[1].get<std::int32_t>(), v[2].get<std::int32_t>(),
          v[3].get<std::int32_t>()};
}

ShellWindow window(const Json& w) {
  ShellWindow s;
  s.id = std::stoull(w.at("id").get<std::string>());
  s.title = w.at("title").get<std::string>();
  s.wm_class = w.at("wm_class").get<std::string>();
  s.wm_class_instance = w.value("wm_class_instance", std::string());
  s.pid = w.at("pid").get<std::int64_t>() > 0 ? w.at("pid").get<std::uint32_t>() : 0;
  s.frame = {w.at("x").get<std::int32_t>(), w.at("y").get<std::int32_t>(),
             w.at("width").get<std::int32_t>(), w.at("height").get<std::int32_t>()};
  s.buffer = w.contains("buffer") ? rect(w["buffer"]) : s.frame;
  s.workspace = w.at("workspace").get<int>();
  s.other_workspace = w.value("other_workspace", false);
  s.focus = w.at("focus").get<bool>();
  s.maximized = w.at("maximized").get<bool>();
  s.minimized = w.at("minimized").get<bool>();
  s.fullscreen = w.value("fullscreen", false);
  s.normal = w.at("normal").get<bool>();
  s.skip_taskbar = w.value("skip_taskbar", false);
  s.transient = w.value("transient", false);
  s.decorated = w.value("decorated", false);
  s.closable = w.value("closable", false);
  s.wayland = w.at("wayland").get<bool>();
  s.xid = w.value("xid", std::uint64_t{0});
  return s;
}

template <class T, class Read>
Result<T> parse(std::string_view json, Read read) {
  auto doc = parse_json(json);
  if (!doc) return unexpected("The shell's reply is not JSON: " + doc.error());
  try {
    return read(doc->value);
  } catch (const std::exception& e) {
    return unexpected(std::string("The shell's reply has another shape: ") + e.what());
  }
}

}  // namespace

Result<std::vector<ShellWindow>> parse_windows(std::string_view json) {
  return parse<std::vector<ShellWindow>>(json, [](const Json& v) {
    std::vector<ShellWindow> out;
    for (const auto& w : v.get_ref<const Json::array_t&>()) out.push_back(window(w));
    return out;
  });
}

Result<ShellPointer> parse_pointer(std::string_view json) {
  return parse<ShellPointer>(json, [](const Json& v) {
    ShellPointer p;
    p.x = v.at("x").get<int>();
    p.y = v.at("y").get<int>();
    p.modifiers = v.at("mods").get<std::uint32_t>();
    if (const auto& w = v.at("window"); !w.is_null()) p.window = window(w);
    return p;
  });
}

Result<ShellWorkspaces> parse_workspaces(std::string_view json) {
  return parse<ShellWorkspaces>(json, [](const Json& v) {
    ShellWorkspaces w{v.at("count").get<int>(), v.at("current").get<int>(),
                      v.at("dynamic").get<bool>()};
    if (w.count < 1 || w.current < 0 || w.current >= w.count) {
      throw Json::other_error::create(501, "a current workspace outside the count", &v);
    }
    return w;
  });
}

std::optional<std::string> chord_accelerator(const std::vector<std::uint32_t>& chord) {
  std::string mods, key;
  for (const auto code : chord) {
    std::string name;
    if (const auto* k = by_code(code)) {
      name = k->name;
    } else if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) {
      name = std::string(1, static_cast<char>(code >= 'A' ? code - 'A' + 'a' : code));
    } else if (code >= 112 && code <= 135) {
      name = "F" + std::to_string(code - 111);
    } else {
      return std::nullopt;
    }
    if (is_modifier(code)) {
      if (mods.find(name) == std::string::npos) mods += name;
    } else {
      if (!key.empty()) return std::nullopt;
      key = name;
    }
  }
  if (key.empty()) return std::nullopt;
  return mods + key;
}

std::optional<std::uint32_t> keyval_virtual_key(std::uint32_t keyval) {
  if (keyval >= 'a' && keyval <= 'z') return keyval - 'a' + 'A';
  if ((keyval >= 'A' && keyval <= 'Z') || (keyval >= '0' && keyval <= '9')) return keyval;
  if (keyval >= 0xffbe && keyval <= 0xffd5) return keyval - 0xffbe + 112;  // F1..F24
  // The left and right modifiers apart, as the hook's codes keep them.
  static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 8> kSided{{
      {0xffe1, 160}, {0xffe2, 161}, {0xffe3, 162}, {0xffe4, 163},
      {0xffe9, 164}, {0xffea, 165}, {0xffeb, 91}, {0xffec, 92},
  }};
  for (const auto& [kv, code] : kSided) {
    if (kv == keyval) return code;
  }
  for (const auto& k : kKeys) {
    if (k.keyval == keyval) return k.code;
  }
  return std::nullopt;
}

std::uint32_t virtual_key_keyval(std::uint32_t code) {
  if (const auto* k = by_code(code)) return k->keyval;
  if ((code >= 'A' && code <= 'Z')) return code - 'A' + 'a';
  if (code >= '0' && code <= '9') return code;
  if (code >= 112 && code <= 135) return 0xffbe + (code - 112);
  return 0;
}

std::optional<std::vector<ShellWindow>> shell_windows(ShellService& shell) {
  auto text = shell.text("Windows");
  if (!text) return std::nullopt;
  auto windows = parse_windows(*text);
  if (!windows) return std::nullopt;
  return std::move(*windows);
}

}  // namespace velq::platform::gnome
