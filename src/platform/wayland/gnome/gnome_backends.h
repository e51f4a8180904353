// The back ends of a GNOME Wayland session, each over its X11 one (XWayland's windows) and our
// Shell extension's service (the native windows). Used inside this folder and by its tests.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/input.h"
#include "platform/keyboard_hook.h"
#include "platform/screen_capture.h"
#include "platform/virtual_desktops.h"
#include "platform/wayland/gnome/gnome_shell.h"
#include "platform/window_hiding.h"
#include "platform/window_list.h"

namespace velq::platform::gnome {

WindowState state_of(const ShellWindow& window);

std::unique_ptr<WindowList> make_gnome_window_list(std::unique_ptr<WindowList> x11,
                                                   std::shared_ptr<ShellService> shell);
// Types into a native window through the extension's virtual keyboard: characters as keyvals,
// keys (and so the paste chord) by evdev keycode; moves the pointer, presses its buttons and
// turns its wheel through the extension's virtual pointer (every window, native or XWayland's).
std::unique_ptr<Input> make_gnome_input(std::unique_ptr<Input> x11,
                                        std::shared_ptr<ShellService> shell);
// The evdev keycode of a Windows virtual-key code on a US layout; 0 when none.
std::uint32_t virtual_key_evdev(std::uint32_t code);
std::unique_ptr<ScreenCapture> make_gnome_screen_capture(std::unique_ptr<ScreenCapture> x11,
                                                         std::shared_ptr<ShellService> shell);
// The shortcuts' chords as the shell's accelerators while the extension is loaded when opened;
// else `x11` (XWayland's windows alone).
std::unique_ptr<KeyboardSource> make_gnome_keyboard_source(std::unique_ptr<KeyboardSource> x11);
std::unique_ptr<VirtualDesktops> make_gnome_virtual_desktops(
    std::unique_ptr<VirtualDesktops> x11, std::shared_ptr<ShellService> shell);
// Native windows minimised through the extension and named in the file `record`, so a later run
// shows them again; XWayland's through `x11`.
std::unique_ptr<WindowHiding> make_gnome_window_hiding(std::unique_ptr<WindowHiding> x11,
                                                       std::shared_ptr<ShellService> shell,
                                                       std::filesystem::path record);

}  // namespace velq::platform::gnome
