#include "platform/x11/x11_window_facts.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "platform/window_frames.h"
#include "platform/work_area.h"

namespace velq::platform {
namespace {

// Properties are read up to this many 32-bit units (256 KiB) and cut there, so a window that
// sets a huge title or list costs no more than that.
constexpr std::uint32_t kPropertyUnits = 1u << 16;

// A snapshot reads each title up to this many units (4 KiB, more than any listing shows), and
// sends the requests of this many windows at a time: what it holds and what waits in the
// connection's queue stay bounded, however many windows the client list names.
constexpr std::uint32_t kSnapshotTitleUnits = 1u << 10;
constexpr std::size_t kSnapshotBatch = 64;

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;
using PropertyReply = Reply<xcb_get_property_reply_t>;

enum AtomIndex {
  kClientListStacking,
  kClientList,
  kCurrentDesktop,
  kActiveWindow,
  kWindowType,
  kTypeNormal,
  kWmState,
  kStateSkipTaskbar,
  kStateHidden,
  kStateMaximizedVert,
  kStateMaximizedHorz,
  kStateFullscreen,
  kWmDesktop,
  kFrameExtents,
  kWmProtocols,
  kDeleteWindow,
  kWmPid,
  kNetWmName,
  kUtf8String,
  kSupportingWmCheck,
  kSupported,
  kGtkFrameExtents,
  kStrutPartial,
  kStrut,
  kAtomCount,
};

constexpr const char* kAtomNames[kAtomCount] = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_CURRENT_DESKTOP",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_DESKTOP",
    "_NET_FRAME_EXTENTS",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_SUPPORTED",
    "_GTK_FRAME_EXTENTS",
    "_NET_WM_STRUT_PARTIAL",
    "_NET_WM_STRUT",
};

// Levels of windows between a client and the root that a reparenting manager puts in.
constexpr int kMaxFrameDepth = 4;

// The reply to a request sent earlier; none when the server answered with an error (a window
// that is gone), which is dropped here rather than reaching the Xlib error handler.
template <typename T, typename Cookie, typename Take>
Reply<T> take(xcb_connection_t* c, Cookie cookie, Take take_reply) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(take_reply(c, cookie, &error));
  std::free(error);
  return reply;
}

PropertyReply take_property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  return take<xcb_get_property_reply_t>(c, cookie, xcb_get_property_reply);
}

std::vector<std::uint32_t> values32(const PropertyReply& r) {
  if (!r || r->format != 32) return {};
  const auto* p = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
  return std::vector<std::uint32_t>(p, p + r->value_len);
}

bool holds(const std::vector<std::uint32_t>& values, std::uint32_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

struct RootCookies {
  xcb_get_property_cookie_t stacking{}, clients{}, current{}, active{}, check{}, supported{};
  std::optional<xcb_randr_get_monitors_cookie_t> monitors;
};

struct RootFacts {
  std::vector<std::uint32_t> stacking;  // bottom first, as the property lists it
  bool stacking_published = false;      // the manager keeps the stacking list
  std::vector<std::uint32_t> clients;
  std::optional<std::uint32_t> current_desktop;
  WindowId active = 0;
  bool ewmh = false;  // a live EWMH manager that keeps the full-screen state
  std::vector<Rect> monitors;  // the whole screen when RandR lists none
  // The manager's check window naming itself, asked and not yet read (see finish_root).
  std::optional<xcb_get_property_cookie_t> self_check;
  std::uint32_t check = 0;
  bool full_screen_supported = false;
};

struct WindowCookies {
  WindowId id = 0;
  unsigned parts = 0;
  xcb_get_property_cookie_t transient{}, type{}, state{}, desktop{}, extents{}, protocols{};
  xcb_get_property_cookie_t pid{}, machine{}, net_name{}, gtk_extents{};
  xcb_get_window_attributes_cookie_t attributes{};
  // The client's pid from X-Resource, asked with the rest.
  std::optional<xcb_res_query_client_ids_cookie_t> client;
  // The fallback WM_NAME: asked with the rest, or only for the windows whose _NET_WM_NAME turns
  // out missing (see send_fallbacks).
  std::optional<xcb_get_property_cookie_t> name;
  bool fallbacks_sent = false;
  xcb_get_geometry_cookie_t geometry{};
  xcb_translate_coordinates_cookie_t origin{};
  xcb_query_tree_cookie_t tree{};
};

// The window a manager without frame extents holds a client in, asked after the client's facts.
struct HolderCookies {
  std::size_t index = 0;  // of the facts it completes
  xcb_get_geometry_cookie_t geometry{};
  xcb_query_tree_cookie_t tree{};
};

// A window's rectangle with its X border of `width` around it; `inner`: the rectangle's corner
// is the inside one (as translated coordinates give it), else the border's own (as the geometry).
Rect with_border(const Rect& r, int width, bool inner = true) {
  if (width <= 0) return r;
  const int shift = inner ? width : 0;
  return {r.x - shift, r.y - shift, r.width + 2 * width, r.height + 2 * width};
}

}  // namespace

struct X11WindowFacts::Impl {
  Display* display;
  xcb_connection_t* c;
  xcb_window_t root;
  bool randr_monitors;
  bool res = false;
  xcb_atom_t atoms[kAtomCount] = {};
  std::map<std::uint32_t, xcb_atom_t> workareas_atoms;
  std::string host;  // this machine's name, for WM_CLIENT_MACHINE

  Impl(Display* d, bool randr)
      : display(d),
        c(XGetXCBConnection(d)),
        root(static_cast<xcb_window_t>(DefaultRootWindow(d))),
        randr_monitors(randr) {
    xcb_prefetch_extension_data(c, &xcb_res_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_intern_atom_cookie_t cookies[kAtomCount];
    for (int i = 0; i < kAtomCount; ++i) {
      cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                                   kAtomNames[i]);
    }
    for (int i = 0; i < kAtomCount; ++i) {
      if (auto r = take<xcb_intern_atom_reply_t>(c, cookies[i], xcb_intern_atom_reply)) {
        atoms[i] = r->atom;
      }
    }
    const xcb_query_extension_reply_t* res_ext = xcb_get_extension_data(c, &xcb_res_id);
    res = res_ext && res_ext->present;
    const xcb_query_extension_reply_t* randr_ext = xcb_get_extension_data(c, &xcb_randr_id);
    randr_monitors = randr_monitors && randr_ext && randr_ext->present;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) host = name;
  }

  xcb_get_property_cookie_t property(WindowId window, AtomIndex name, xcb_atom_t type,
                                     std::uint32_t units = kPropertyUnits) {
    return xcb_get_property(c, 0, static_cast<xcb_window_t>(window), atoms[name], type, 0, units);
  }

  // `state`: the client list and current desktop; `monitors`: the RandR monitors.
  RootCookies send_root(bool stacking, bool state, bool monitors) {
    RootCookies k;
    if (stacking) {
      k.stacking = property(root, kClientListStacking, XCB_ATOM_WINDOW);
      k.active = property(root, kActiveWindow, XCB_ATOM_WINDOW);
    }
    if (stacking || state) {
      k.clients = property(root, kClientList, XCB_ATOM_WINDOW);
      k.current = property(root, kCurrentDesktop, XCB_ATOM_CARDINAL);
      k.check = property(root, kSupportingWmCheck, XCB_ATOM_WINDOW);
      k.supported = property(root, kSupported, XCB_ATOM_ATOM);
    }
    if (monitors && randr_monitors) k.monitors = xcb_randr_get_monitors(c, root, 1);
    return k;
  }

  // The check window the root names names itself while its manager runs: the question goes
  // out here, its answer is read by finish_root, so other requests can travel with it.
  void ask_live_manager(RootFacts& f, const std::vector<std::uint32_t>& check) {
    if (check.empty() || check[0] == 0) return;
    f.check = check[0];
    f.self_check = property(check[0], kSupportingWmCheck, XCB_ATOM_WINDOW, 1);
  }

  void finish_root(RootFacts& f) {
    if (!f.self_check) return;
    const auto self = values32(take_property(c, *f.self_check));
    f.self_check.reset();
    f.ewmh = f.full_screen_supported && !self.empty() && self[0] == f.check;
  }

  RootFacts take_root(const RootCookies& k, bool stacking, bool state, bool monitors) {
    RootFacts f;
    if (stacking) {
      const auto stacking = take_property(c, k.stacking);
      f.stacking_published = stacking && stacking->type != XCB_NONE;
      f.stacking = values32(stacking);
      const auto active = values32(take_property(c, k.active));
      f.active = active.empty() ? 0 : active[0];
    }
    if (stacking || state) {
      f.clients = values32(take_property(c, k.clients));
      const auto current = values32(take_property(c, k.current));
      if (!current.empty()) f.current_desktop = current[0];
      ask_live_manager(f, values32(take_property(c, k.check)));
      f.full_screen_supported = holds(values32(take_property(c, k.supported)), atoms[kStateFullscreen]);
    }
    if (k.monitors) {
      if (auto r = take<xcb_randr_get_monitors_reply_t>(c, *k.monitors,
                                                         xcb_randr_get_monitors_reply)) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
          f.monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
        }
      }
    }
    if (monitors && f.monitors.empty()) {
      const int screen = DefaultScreen(display);
      f.monitors.push_back({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
    }
    return f;
  }

  // `fallbacks`: ask WM_NAME now too (else send_fallbacks asks it for the windows that need it).
  WindowCookies send_window(WindowId id, unsigned parts, bool fallbacks = true,
                            std::uint32_t title_units = kPropertyUnits) {
    WindowCookies k;
    k.id = id;
    k.parts = parts;
    if (parts & kX11State) {
      k.transient = xcb_get_property(c, 0, static_cast<xcb_window_t>(id),
                                     XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
      k.type = property(id, kWindowType, XCB_ATOM_ATOM);
      k.state = property(id, kWmState, XCB_ATOM_ATOM);
      k.desktop = property(id, kWmDesktop, XCB_ATOM_CARDINAL);
      k.protocols = property(id, kWmProtocols, XCB_ATOM_ATOM);
      k.attributes = xcb_get_window_attributes(c, static_cast<xcb_window_t>(id));
    }
    if (parts & (kX11State | kX11Geometry)) {
      k.extents = property(id, kFrameExtents, XCB_ATOM_CARDINAL);
      k.gtk_extents = property(id, kGtkFrameExtents, XCB_ATOM_CARDINAL);
    }
    if (parts & kX11Pid) {
      k.pid = property(id, kWmPid, XCB_ATOM_CARDINAL, 1);
      k.machine = xcb_get_property(c, 0, static_cast<xcb_window_t>(id), XCB_ATOM_WM_CLIENT_MACHINE,
                                   XCB_ATOM_STRING, 0, 64);
      if (res) {
        const xcb_res_client_id_spec_t spec{static_cast<std::uint32_t>(id),
                                            XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        k.client = xcb_res_query_client_ids(c, 1, &spec);
      }
    }
    if (parts & kX11Title) k.net_name = property(id, kNetWmName, atoms[kUtf8String], title_units);
    if (parts & kX11Geometry) {
      k.geometry = xcb_get_geometry(c, static_cast<xcb_drawable_t>(id));
      k.origin = xcb_translate_coordinates(c, static_cast<xcb_window_t>(id), root, 0, 0);
      k.tree = xcb_query_tree(c, static_cast<xcb_window_t>(id));
    }
    if (fallbacks) send_fallbacks(k, parts & kX11Title, title_units);
    return k;
  }

  // WM_NAME for kX11Title.
  void send_fallbacks(WindowCookies& k, unsigned parts, std::uint32_t title_units) {
    k.fallbacks_sent = true;
    if (parts & kX11Title) {
      k.name = xcb_get_property(c, 0, static_cast<xcb_window_t>(k.id), XCB_ATOM_WM_NAME,
                                XCB_GET_PROPERTY_TYPE_ANY, 0, title_units);
    }
  }

  // With the fallbacks not sent, `missing` gets the parts whose EWMH property was not there
  // (their fields stay empty until take_fallbacks). `holder` gets the window whose rectangle is
  // the frame when the manager tells no frame extents and holds the client in a window of its
  // own (see send_holder); 0 when the frame is known.
  WindowFacts take_window(const WindowCookies& k, const RootFacts& root_facts,
                          unsigned* missing = nullptr, xcb_window_t* holder = nullptr) {
    WindowFacts f;
    f.id = k.id;
    if (holder) *holder = 0;
    std::vector<std::uint32_t> extents, gtk_extents;
    if (k.parts & (kX11State | kX11Geometry)) {
      extents = values32(take_property(c, k.extents));
      gtk_extents = values32(take_property(c, k.gtk_extents));
    }
    if (k.parts & kX11State) {
      auto transient = take_property(c, k.transient);
      const auto types = values32(take_property(c, k.type));
      const auto states = values32(take_property(c, k.state));
      const auto desktop = values32(take_property(c, k.desktop));
      const auto protocols = values32(take_property(c, k.protocols));
      const auto attributes = take<xcb_get_window_attributes_reply_t>(
          c, k.attributes, xcb_get_window_attributes_reply);
      WindowState& s = f.state;
      if (k.id != 0 && holds(root_facts.clients, static_cast<std::uint32_t>(k.id))) {
        s.exists = true;
        const auto owner = values32(transient);
        s.owned = transient && transient->type == XCB_ATOM_WINDOW && !owner.empty() &&
                  owner[0] != 0;
        const bool normal = types.empty() || types[0] == atoms[kTypeNormal];
        s.tool = !normal || holds(states, atoms[kStateSkipTaskbar]);
        s.minimized = holds(states, atoms[kStateHidden]);
        s.maximized =
            holds(states, atoms[kStateMaximizedVert]) && holds(states, atoms[kStateMaximizedHorz]);
        s.full_screen = holds(states, atoms[kStateFullscreen]);
        s.ewmh = root_facts.ewmh;
        // A manager with a desktop per monitor shows windows of other desktops: those count as
        // elsewhere only when they are not shown.
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (!desktop.empty() && root_facts.current_desktop && !shown) {
          s.other_desktop = desktop[0] != 0xFFFFFFFFu && desktop[0] != *root_facts.current_desktop;
        }
        s.decorated = extents.size() == 4 && extents[2] > extents[3];
        s.closable = holds(protocols, atoms[kDeleteWindow]);
      }
    }
    unsigned unread = 0;
    if (k.parts & kX11Pid) f.pid = take_pid(k);
    if (k.parts & kX11Title) {
      if (auto title = take_title(k)) {
        f.title = std::move(*title);
      } else {
        unread |= kX11Title;
      }
    }
    if (missing) *missing = unread;
    if (k.parts & kX11Geometry) {
      auto geometry = take<xcb_get_geometry_reply_t>(c, k.geometry, xcb_get_geometry_reply);
      auto origin =
          take<xcb_translate_coordinates_reply_t>(c, k.origin, xcb_translate_coordinates_reply);
      auto tree = take<xcb_query_tree_reply_t>(c, k.tree, xcb_query_tree_reply);
      if (geometry && origin && origin->same_screen) {
        f.client = {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
      }
      if (f.client != Rect{}) {
        // A window that draws its own frame puts its shadow inside the X window and names its
        // widths: what shows is the window less them.
        const auto frame = edge_widths(extents);
        const VisibleGeometry shown = visible_geometry(f.client, edge_widths(gtk_extents), frame);
        f.client = shown.client;
        f.frame = shown.frame;
        // A manager that draws no frame of its own may give the client an X border (dwm's),
        // which shows around it.
        if (!frame) f.frame = with_border(f.frame, geometry->border_width);
        if (!frame && holder && tree && tree->parent != root && tree->parent != XCB_NONE) {
          *holder = tree->parent;
        }
      }
      std::vector<Monitor> areas;
      for (const Rect& m : root_facts.monitors) areas.push_back({m, m});
      const long cx = (static_cast<long>(f.client.x) + f.client.right()) / 2;
      const long cy = (static_cast<long>(f.client.y) + f.client.bottom()) / 2;
      if (!areas.empty()) f.monitor = areas[nearest_monitor_index(areas, cx, cy)].area;
    }
    return f;
  }

  HolderCookies send_holder(std::size_t index, xcb_window_t holder) {
    return {index, xcb_get_geometry(c, holder), xcb_query_tree(c, holder)};
  }

  // The frame is the holder's rectangle when the holder is a top-level window around the
  // client; else it stays the client's.
  void take_holder(const HolderCookies& k, WindowFacts& f) {
    auto geometry = take<xcb_get_geometry_reply_t>(c, k.geometry, xcb_get_geometry_reply);
    auto tree = take<xcb_query_tree_reply_t>(c, k.tree, xcb_query_tree_reply);
    if (!geometry || !tree || tree->parent != root) return;
    const Rect frame = with_border({geometry->x, geometry->y, geometry->width, geometry->height},
                                   geometry->border_width, false);
    if (inside(f.client, frame)) f.frame = frame;
  }

  // The clients, bottom first, in the server's stacking order of the top-level windows that
  // hold them: one round trip for each level of windows between a client and the root.
  std::vector<std::uint32_t> stacked_by_tree(const std::vector<std::uint32_t>& clients) {
    const xcb_query_tree_cookie_t root_tree = xcb_query_tree(c, root);
    std::vector<xcb_window_t> top(clients.begin(), clients.end());
    std::vector<std::size_t> open(clients.size());
    for (std::size_t i = 0; i < open.size(); ++i) open[i] = i;
    for (int level = 0; level < kMaxFrameDepth && !open.empty(); ++level) {
      std::vector<xcb_query_tree_cookie_t> asked;
      for (std::size_t i : open) asked.push_back(xcb_query_tree(c, top[i]));
      std::vector<std::size_t> next;
      for (std::size_t n = 0; n < open.size(); ++n) {
        auto reply = take<xcb_query_tree_reply_t>(c, asked[n], xcb_query_tree_reply);
        if (!reply) {
          top[open[n]] = XCB_NONE;  // gone: listed at the bottom
        } else if (reply->parent != root) {
          top[open[n]] = reply->parent;
          next.push_back(open[n]);
        }
      }
      open = std::move(next);
    }
    std::vector<xcb_window_t> order;
    if (auto reply = take<xcb_query_tree_reply_t>(c, root_tree, xcb_query_tree_reply)) {
      const xcb_window_t* children = xcb_query_tree_children(reply.get());
      order.assign(children, children + xcb_query_tree_children_length(reply.get()));
    }
    const auto position = [&](xcb_window_t w) -> long {
      const auto it = std::find(order.begin(), order.end(), w);
      return it == order.end() ? -1 : static_cast<long>(it - order.begin());
    };
    std::vector<std::pair<long, std::uint32_t>> ranked;
    for (std::size_t i = 0; i < clients.size(); ++i) ranked.emplace_back(position(top[i]), clients[i]);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> out;
    for (const auto& [rank, id] : ranked) out.push_back(id);
    return out;
  }

  // The atom of the work areas a manager publishes per monitor for desktop `desktop`; none
  // while no client has named it (what is none now is asked again next time).
  xcb_atom_t workareas_atom(std::uint32_t desktop) {
    if (const auto it = workareas_atoms.find(desktop); it != workareas_atoms.end()) {
      return it->second;
    }
    const std::string name = "_GTK_WORKAREAS_D" + std::to_string(desktop);
    auto r = take<xcb_intern_atom_reply_t>(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
        xcb_intern_atom_reply);
    if (!r || r->atom == XCB_NONE) return XCB_NONE;
    workareas_atoms[desktop] = r->atom;
    return r->atom;
  }

  // Each monitor's work area from the manager's own list for the current desktop; false when
  // it publishes none that fits (see published_work_areas).
  bool published_work_areas(const RootFacts& f, std::vector<Monitor>& monitors) {
    if (!f.current_desktop) return false;
    const xcb_atom_t name = workareas_atom(*f.current_desktop);
    if (name == XCB_NONE) return false;
    const auto values = values32(
        take_property(c, xcb_get_property(c, 0, root, name, XCB_ATOM_CARDINAL, 0, kPropertyUnits)));
    std::vector<Rect> areas;
    for (const Monitor& m : monitors) areas.push_back(m.area);
    const auto works = platform::published_work_areas(areas, values);
    if (!works) return false;
    for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].work = (*works)[i];
    return true;
  }

  // The reserved edges of every dock: the managed windows that set them, and every shown
  // top-level window, or shown window inside one, that does (a manager may keep its own bar out
  // of its client list). Three round trips and one per dock.
  std::vector<Strut> struts(const RootFacts& f) {
    std::vector<xcb_window_t> docks(f.clients.begin(), f.clients.end());
    std::vector<xcb_window_t> level;
    if (auto r = take<xcb_query_tree_reply_t>(c, xcb_query_tree(c, root), xcb_query_tree_reply)) {
      const xcb_window_t* children = xcb_query_tree_children(r.get());
      level.assign(children, children + xcb_query_tree_children_length(r.get()));
    }
    for (int depth = 0; depth < 2 && !level.empty(); ++depth) {
      std::vector<xcb_get_window_attributes_cookie_t> asked;
      std::vector<xcb_query_tree_cookie_t> trees;
      for (xcb_window_t w : level) {
        asked.push_back(xcb_get_window_attributes(c, w));
        if (depth == 0) trees.push_back(xcb_query_tree(c, w));
      }
      std::vector<xcb_window_t> next;
      for (std::size_t i = 0; i < level.size(); ++i) {
        auto a = take<xcb_get_window_attributes_reply_t>(c, asked[i],
                                                         xcb_get_window_attributes_reply);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        if (shown) docks.push_back(level[i]);
        if (depth != 0) continue;
        auto t = take<xcb_query_tree_reply_t>(c, trees[i], xcb_query_tree_reply);
        if (shown && t) {
          const xcb_window_t* children = xcb_query_tree_children(t.get());
          next.insert(next.end(), children, children + xcb_query_tree_children_length(t.get()));
        }
      }
      level = std::move(next);
    }
    std::sort(docks.begin(), docks.end());
    docks.erase(std::unique(docks.begin(), docks.end()), docks.end());
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
    for (xcb_window_t w : docks) {
      asked.emplace_back(property(w, kStrutPartial, XCB_ATOM_CARDINAL, 12),
                         property(w, kStrut, XCB_ATOM_CARDINAL, 4));
    }
    const int screen = DefaultScreen(display);
    std::vector<Strut> out;
    for (const auto& [partial, whole] : asked) {
      auto values = values32(take_property(c, partial));
      const auto whole_values = values32(take_property(c, whole));
      if (values.empty()) values = whole_values;
      const std::vector<unsigned long> items(values.begin(), values.end());
      if (auto strut = strut_from_values(items, DisplayWidth(display, screen),
                                         DisplayHeight(display, screen))) {
        out.push_back(*strut);
      }
    }
    return out;
  }

  std::vector<Monitor> work_areas(const RootFacts& f) {
    std::vector<Monitor> out;
    for (const Rect& m : f.monitors) out.push_back({m, m});
    if (out.empty() || published_work_areas(f, out)) return out;
    const std::vector<Strut> docks = struts(f);
    const int screen = DefaultScreen(display);
    for (Monitor& m : out) {
      m.work = work_area_of(m.area, docks, DisplayWidth(display, screen),
                            DisplayHeight(display, screen));
    }
    return out;
  }

  // The fallbacks' answers for the `parts` send_fallbacks asked.
  void take_fallbacks(const WindowCookies& k, unsigned parts, WindowFacts& f) {
    if (parts & kX11Title) f.title = wm_name(k);
  }

  // The server's own word first: the client's pid from the X-Resource extension. A window
  // writes _NET_WM_PID itself (a sandbox's pid, a remote one, any number), so it counts only
  // where the server knows no pid and WM_CLIENT_MACHINE names this machine.
  std::uint32_t take_pid(const WindowCookies& k) {
    const auto values = values32(take_property(c, k.pid));
    const auto machine = take_property(c, k.machine);
    if (const std::uint32_t pid = client_pid(k)) return pid;
    if (values.size() != 1 || !machine || machine->format != 8) return 0;
    const std::string_view name(static_cast<const char*>(xcb_get_property_value(machine.get())),
                                machine->value_len);
    return is_this_machine(name) ? values[0] : 0;
  }

  // The name as gethostname gives it, or either of the two in its short form (before a dot).
  bool is_this_machine(std::string_view name) const {
    if (name.empty() || host.empty()) return false;
    const std::string_view own = host;
    return name == own || name.substr(0, name.find('.')) == own.substr(0, own.find('.'));
  }

  std::uint32_t client_pid(const WindowCookies& k) {
    std::uint32_t pid = 0;
    if (k.client) {
      if (auto r = take<xcb_res_query_client_ids_reply_t>(c, *k.client,
                                                           xcb_res_query_client_ids_reply)) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
             xcb_res_client_id_value_next(&it)) {
          if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
              xcb_res_client_id_value_value_length(it.data) >= 1) {
            const auto value = static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data));
            if (value > 0) pid = static_cast<std::uint32_t>(value);
          }
        }
      }
    }
    return pid;
  }

  // _NET_WM_NAME when set and not empty, else WM_NAME in its own encoding; as UTF-8 with invalid
  // bytes replaced. None when WM_NAME is needed and was not asked.
  std::optional<std::string> take_title(const WindowCookies& k) {
    const auto net = take_property(c, k.net_name);
    if (net && net->format == 8 && net->value_len > 0) {
      if (k.name) (void)take_property(c, *k.name);
      return utf8_lossy(std::string_view(static_cast<const char*>(xcb_get_property_value(net.get())),
                                         net->value_len));
    }
    if (!k.fallbacks_sent) return std::nullopt;
    return wm_name(k);
  }

  std::string wm_name(const WindowCookies& k) {
    if (!k.name) return {};
    const auto name = take_property(c, *k.name);
    std::string text;
    if (name && name->type != XCB_NONE && name->format == 8) {
      std::string bytes(static_cast<const char*>(xcb_get_property_value(name.get())),
                        name->value_len);
      XTextProperty tp{};
      tp.value = reinterpret_cast<unsigned char*>(bytes.data());
      tp.encoding = name->type;
      tp.format = 8;
      tp.nitems = name->value_len;
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(display, &tp, &list, &count) >= Success && count > 0 &&
          list) {
        text = list[0];
      }
      if (list) XFreeStringList(list);
    }
    return utf8_lossy(text);
  }
};

X11WindowFacts::X11WindowFacts(Display* display, bool randr_monitors)
    : impl_(std::make_unique<Impl>(display, randr_monitors)) {}

X11WindowFacts::~X11WindowFacts() = default;

// Each batch asks the EWMH properties and the X-Resource pid first and the fallback WM_NAME
// after, only for the windows that lack _NET_WM_NAME: most set it, and every reply the server
// writes costs it a system call or two.
WindowSnapshot X11WindowFacts::snapshot() {
  Impl& m = *impl_;
  RootFacts root = m.take_root(m.send_root(true, true, true), true, true, true);
  if (!root.stacking_published) root.stacking = m.stacked_by_tree(root.clients);
  WindowSnapshot out;
  out.foreground = root.active;
  out.windows.reserve(root.stacking.size());
  std::vector<WindowCookies> sent;
  std::vector<std::pair<std::size_t, unsigned>> lacking;  // index in out.windows, parts
  std::vector<HolderCookies> holders;
  for (std::size_t done = 0; done < root.stacking.size(); done += sent.size()) {
    const std::size_t batch = std::min(kSnapshotBatch, root.stacking.size() - done);
    sent.clear();
    lacking.clear();
    holders.clear();
    for (std::size_t i = 0; i < batch; ++i) {
      const std::uint32_t id = root.stacking[root.stacking.size() - 1 - done - i];
      sent.push_back(m.send_window(id, kX11AllFacts, false, kSnapshotTitleUnits));
    }
    m.finish_root(root);
    for (const WindowCookies& k : sent) {
      unsigned missing = 0;
      xcb_window_t holder = 0;
      out.windows.push_back(m.take_window(k, root, &missing, &holder));
      if (missing) lacking.emplace_back(out.windows.size() - 1, missing);
      if (holder) holders.push_back(m.send_holder(out.windows.size() - 1, holder));
    }
    for (const auto& [index, parts] : lacking) {
      m.send_fallbacks(sent[index - done], parts, kSnapshotTitleUnits);
    }
    for (const HolderCookies& k : holders) m.take_holder(k, out.windows[k.index]);
    for (const auto& [index, parts] : lacking) {
      m.take_fallbacks(sent[index - done], parts, out.windows[index]);
    }
  }
  m.finish_root(root);
  return out;
}

WindowFacts X11WindowFacts::window(WindowId window, unsigned parts) {
  Impl& m = *impl_;
  const bool state = parts & kX11State, monitors = parts & kX11Geometry;
  const RootCookies root_sent = m.send_root(false, state, monitors);
  const WindowCookies sent = m.send_window(window, parts);
  RootFacts root = m.take_root(root_sent, false, state, monitors);
  m.finish_root(root);
  xcb_window_t holder = 0;
  WindowFacts facts = m.take_window(sent, root, nullptr, &holder);
  if (holder) m.take_holder(m.send_holder(0, holder), facts);
  return facts;
}

std::vector<WindowId> X11WindowFacts::stacking() {
  Impl& m = *impl_;
  RootFacts root = m.take_root(m.send_root(true, false, false), true, false, false);
  m.finish_root(root);
  if (!root.stacking_published) root.stacking = m.stacked_by_tree(root.clients);
  return std::vector<WindowId>(root.stacking.rbegin(), root.stacking.rend());
}

std::vector<Monitor> X11WindowFacts::work_areas() {
  Impl& m = *impl_;
  RootFacts root = m.take_root(m.send_root(false, true, true), false, true, true);
  m.finish_root(root);
  return m.work_areas(root);
}

}  // namespace velq::platform
