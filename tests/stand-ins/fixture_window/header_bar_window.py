"""A GTK 3 window that draws its own title bar (a header bar), as GNOME programs do: under a
compositor it also draws its shadow inside the X window and names the shadow's widths in
_GTK_FRAME_EXTENTS. Prints "window 0x<id>" once mapped, then runs until killed.

    /usr/bin/python3 header_bar_window.py [TITLE]
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402,F401  (GdkX11 gives the windows their XIDs)

title = sys.argv[1] if len(sys.argv) > 1 else "Header bar fixture"
window = Gtk.Window(title=title)
bar = Gtk.HeaderBar()
bar.set_show_close_button(True)
bar.set_title(title)
window.set_titlebar(bar)
window.set_default_size(480, 320)
window.connect("destroy", Gtk.main_quit)


def mapped(widget, _event):
    print("window 0x%x" % widget.get_window().get_xid(), flush=True)
    return False


window.connect("map-event", mapped)
window.show_all()
Gtk.main()
