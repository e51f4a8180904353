// KWin's windows as the KDE back ends name them: an XWayland window by its X11 id (so the X11
// back ends still serve it), a native one by an id of ours above every X11 id, kept for the
// process's life. No GLib headers here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "base/json.h"
#include "platform/input.h"
#include "platform/wayland/kde/kde_kwin.h"
#include "platform/window_hiding.h"
#include "platform/window_list.h"

namespace velq::platform {

// Every X11 window id is below this.
inline constexpr WindowId kFirstNativeWindow = WindowId{1} << 32;

// Thread: any. The id of KWin's window `uuid` (its internalId), or its X11 id `x11` when not 0.
WindowId kwin_window_id(const std::string& uuid, std::uint64_t x11);
// The internalId of a native window's id; none for an X11 id or one never given.
std::optional<std::string> kwin_window_uuid(WindowId window);

// A JSON integer of 0 or more as an unsigned; none for any other value.
std::optional<std::uint64_t> kwin_unsigned(const Json& value);

// The window id of a {u: internalId, x: X11 id} record; 0 when it is not one.
WindowId kwin_record_window(const Json& record);

// The JavaScript that defines velqFind(uuid) (the window or null), velqFacts(window) (an object
// of its facts) and velqListed(window) (whether a listing shows it), put before a body.
std::string kwin_window_script(std::string_view body);

// JavaScript that sets `c` to the window (a native one by its internalId, an XWayland one by its
// X11 id), or to null; for a body of kwin_window_script.
std::string kwin_find_window(WindowId window);

// The facts of one window as velqFacts gives them; none for a record that is not one.
std::optional<WindowFacts> kwin_window_facts(const Json& record);

// The window list: native windows through KWin's scripts, XWayland's through `x11`.
std::unique_ptr<WindowList> make_kde_window_list(std::shared_ptr<KwinBus> bus,
                                                 std::unique_ptr<WindowList> x11);

// Hiding: native windows minimised and kept out of the taskbar through KWin and named in the
// file `record`, so a later run shows them again; XWayland's through `x11`.
std::unique_ptr<WindowHiding> make_kde_window_hiding(std::shared_ptr<KwinBus> bus,
                                                     std::unique_ptr<WindowHiding> x11,
                                                     std::filesystem::path record);

// Input: keys and pointer through KWin's fake input; the pointer's position and the focus from
// `windows` (the KDE window list).
std::unique_ptr<Input> make_kde_input(std::shared_ptr<KwinBus> bus);

}  // namespace velq::platform
