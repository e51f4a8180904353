// Finding the person's own binding in sway's config that a run-time binding of the same chord
// replaces, so that it can be given back when ours is removed.
#include <gtest/gtest.h>

#include "platform/wayland/wlroots/sway_keyboard_source.h"

namespace velq::platform {
namespace {

constexpr const char* kConfig = R"(# a person's config
set $mod Mod4
set $modshift $mod+Shift
set $term foot
bindsym $mod+Return exec $term
bindsym --no-repeat $modshift+F11 exec notify
bindsym Ctrl+Mod4+space nop first
    bindsym   mod4+control+Space   nop second
bindsym --release Escape exec on-release
bindsym --locked XF86AudioMute exec mute
bindsym --to-code Mod1+q kill
bindsym --input-device=1:1:kbd Mod1+w kill
#bindsym Mod1+e exec commented
mode "resize" {
    bindsym Escape mode "default"
    bindsym Mod1+r nop in-mode
}
bindsym Mod1+Shift+plus nop plus
bindsym Mod1+x
bindsym Mod1+z exec notify-send "two  spaces"   
bindsym Mod1+c exec one; exec two
bindsym Mod1+v [app_id="a"] focus, move left
bindsym Mod1+b nop kept
bindsym Mod1+b exec replaced; exec later
)";

TEST(SwayConfigBindingTest, FindsTheBindingARunTimeOneReplaces) {
  struct Case {
    const char* chord;
    bool release;
    std::optional<std::string> theirs;
  };
  const Case kCases[] = {
      {"Mod4+Return", false, "Mod4+Return exec foot"},  // variables expanded
      {"Mod4+Return", true, std::nullopt},              // a release binding is another one
      {"Shift+Mod4+F11", false, "--no-repeat Mod4+Shift+F11 exec notify"},  // any order
      {"Ctrl+Mod4+space", false, "mod4+control+Space   nop second"},        // the last one counts
      {"Escape", true, "--release Escape exec on-release"},
      {"Escape", false, std::nullopt},  // only in another mode
      {"Mod1+r", false, std::nullopt},
      {"XF86AudioMute", false, std::nullopt},  // locked: another kind of binding
      {"Mod1+q", false, std::nullopt},
      {"Mod1+w", false, std::nullopt},
      {"Mod1+e", false, std::nullopt},  // commented out
      {"Mod1+Shift+plus", false, "Mod1+Shift+plus nop plus"},
      {"Mod1+x", false, std::nullopt},                               // no command
      {"Mod1+z", false, "Mod1+z exec notify-send \"two  spaces\""},  // as written
      {"Mod1+c", false, std::nullopt},  // ';' and ',' would split it into commands run now
      {"Mod1+v", false, std::nullopt},
      {"Mod1+b", false, std::nullopt},  // the binding in force cannot be given back
      {"Mod1+F1", false, std::nullopt},
      {"Mod1+NoSuchKey", false, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.chord) + (c.release ? " released" : ""));
    EXPECT_EQ(sway_config_binding(kConfig, c.chord, c.release), c.theirs);
  }
  EXPECT_EQ(sway_config_binding("", "Escape", false), std::nullopt);
}

}  // namespace
}  // namespace velq::platform
