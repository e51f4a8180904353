// The menu module of the framework's page commands, over GtkMenu and GtkMenuBar.
#include "framework/page_menu.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "framework/grants.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

std::string_view MenuNode::kind() const {
  switch (kind_) {
    case Kind::kMenu:
      return "a menu";
    case Kind::kSubmenu:
      return "a submenu";
    case Kind::kSeparator:
      return "a separator";
    default:
      return "a menu item";
  }
}

namespace {

// Calls `visit` on every node below `root` once, in document order and without recursion, until
// it answers true.
template <class Visit>
bool any_below(const MenuNode& root, Visit visit) {
  std::unordered_set<const MenuNode*> seen;
  std::vector<std::shared_ptr<MenuNode>> open(root.items.rbegin(), root.items.rend());
  while (!open.empty()) {
    auto node = std::move(open.back());
    open.pop_back();
    if (!seen.insert(node.get()).second) continue;
    if (visit(node)) return true;
    open.insert(open.end(), node->items.rbegin(), node->items.rend());
  }
  return false;
}

}  // namespace

MenuNode::~MenuNode() {
  std::vector<std::shared_ptr<MenuNode>> last = std::move(items);
  while (!last.empty()) {
    auto node = std::move(last.back());
    last.pop_back();
    if (node.use_count() == 1) {
      last.insert(last.end(), std::make_move_iterator(node->items.begin()),
                  std::make_move_iterator(node->items.end()));
      node->items.clear();
    }
  }
}

bool MenuNode::reaches(const MenuNode& target) const {
  return this == &target || any_below(*this, [&](const std::shared_ptr<MenuNode>& node) {
           return node.get() == &target;
         });
}

std::shared_ptr<MenuNode> MenuNode::find(std::string_view wanted) const {
  std::shared_ptr<MenuNode> found;
  any_below(*this, [&](const std::shared_ptr<MenuNode>& node) {
    if (node->id == wanted) found = node;
    return found != nullptr;
  });
  return found;
}

namespace {

constexpr std::string_view kNodeKind = "a menu or menu item";

// What a built widget reports when chosen.
struct Activation {
  GtkApp* app;
  std::weak_ptr<MenuNode> node;
};

void on_activate(GtkMenuItem* widget, gpointer data) {
  try {
    auto* activation = static_cast<Activation*>(data);
    auto node = activation->node.lock();
    if (!node) return;
    if (node->node_kind() == MenuNode::Kind::kCheck)
      node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    activation->app->emit_to(node->owner, std::string(kMenuEvent), Json(node->id));
  } catch (...) {
    // A failed report must not leave the GTK callback.
  }
}

// What one build may still make: levels of submenus and widgets.
struct Budget {
  int depth = kMaxMenuDepth;
  int widgets = kMaxMenuWidgets;
};

void fill(GtkApp& app, GtkMenuShell* shell, const MenuNode& menu, Budget& budget);

GtkWidget* build_item(GtkApp& app, const std::shared_ptr<MenuNode>& node, Budget& budget) {
  using Kind = MenuNode::Kind;
  GtkWidget* item = nullptr;
  switch (node->node_kind()) {
    case Kind::kSeparator:
      return gtk_separator_menu_item_new();
    case Kind::kCheck:
      item = gtk_check_menu_item_new_with_label(node->text.c_str());
      // Before the signal is connected: setting the state activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
      break;
    case Kind::kIcon:
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      item = gtk_image_menu_item_new_with_label(node->text.c_str());
      if (node->icon) {
        GdkPixbuf* small =
            gdk_pixbuf_scale_simple(node->icon->pixbuf(), 16, 16, GDK_INTERP_BILINEAR);
        gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(small));
        gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
        g_object_unref(small);
      }
      G_GNUC_END_IGNORE_DEPRECATIONS
      break;
    default:
      item = gtk_menu_item_new_with_label(node->text.c_str());
      break;
  }
  gtk_widget_set_sensitive(item, node->enabled);
  if (!node->accelerator.empty()) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(node->accelerator.c_str(), &key, &mods);
    if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))))
      gtk_accel_label_set_accel(label, key, mods);
  }
  if (node->node_kind() == Kind::kSubmenu) {
    if (budget.depth > 0) {
      GtkWidget* submenu = gtk_menu_new();
      --budget.depth;
      fill(app, GTK_MENU_SHELL(submenu), *node, budget);
      ++budget.depth;
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    }
  } else {
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                          new Activation{&app, node},
                          [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                          GConnectFlags(0));
  }
  return item;
}

void fill(GtkApp& app, GtkMenuShell* shell, const MenuNode& menu, Budget& budget) {
  for (const auto& node : menu.items) {
    if (budget.widgets <= 0) return;
    --budget.widgets;
    gtk_menu_shell_append(shell, build_item(app, node, budget));
  }
}

void fill(GtkApp& app, GtkMenuShell* shell, const MenuNode& menu) {
  Budget budget;
  fill(app, shell, menu, budget);
}

// --- menu bars above pages ------------------------------------------------------------------

struct Bar {
  std::weak_ptr<GtkWindowImpl> window;
  std::shared_ptr<MenuNode> menu;
  GtkWidget* widget;  // owned by the window's box
};

// Main thread. The menu bars shown, rebuilt whenever a menu changes.
std::vector<Bar>& bars() {
  static std::vector<Bar> all;
  return all;
}

void rebuild_bars(GtkApp& app) {
  auto& all = bars();
  std::erase_if(all, [](const Bar& bar) { return bar.window.expired(); });
  for (auto& bar : all) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar.widget));
    for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    fill(app, GTK_MENU_SHELL(bar.widget), *bar.menu);
    gtk_widget_show_all(bar.widget);
  }
}

void remove_bar(GtkWindowImpl& window) {
  std::erase_if(bars(), [&](const Bar& bar) {
    auto w = bar.window.lock();
    if (w.get() != &window) return !w;
    gtk_widget_destroy(bar.widget);
    return true;
  });
}

Result<void> set_bar(GtkApp& app, GtkWindowImpl& window, std::shared_ptr<MenuNode> menu) {
  GtkWidget* win = window.widget();
  GtkWidget* view = window.view() ? GTK_WIDGET(window.view()) : nullptr;
  if (!win || !view) return unexpected("the window `" + window.label() + "` is not open");
  remove_bar(window);
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(win));
  if (box == view) {
    // The page moves into a box, below the bar.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(win), view);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(win), box);
    gtk_widget_show(box);
  }
  GtkWidget* bar = gtk_menu_bar_new();
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  fill(app, GTK_MENU_SHELL(bar), *menu);
  gtk_widget_show_all(bar);
  bars().push_back(Bar{window.weak_from_this(), std::move(menu), bar});
  return {};
}

// --- reading the calls --------------------------------------------------------------------

std::string new_item_id() {
  static std::atomic<std::uint64_t> next{0};
  return "velq-menu-" + std::to_string(++next);
}

Result<MenuNode::Kind> kind_of(const std::string& text) {
  using Kind = MenuNode::Kind;
  if (text == "menu") return Kind::kMenu;
  if (text == "submenu") return Kind::kSubmenu;
  if (text == "item") return Kind::kItem;
  if (text == "check") return Kind::kCheck;
  if (text == "separator") return Kind::kSeparator;
  if (text == "icon") return Kind::kIcon;
  return unexpected("unknown menu kind `" + text +
                    "`, expected menu, submenu, item, check, separator or icon");
}

Result<void> check_accelerator(const std::string& accelerator) {
  if (accelerator.empty()) return {};
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) return unexpected("invalid accelerator `" + accelerator + "`");
  return {};
}

Result<std::shared_ptr<MenuNode>> node_arg(PageCall& call, std::string_view key = "rid") {
  return call.resource<MenuNode>(kNodeKind, key);
}

Result<std::shared_ptr<MenuNode>> container_arg(PageCall& call) {
  auto node = node_arg(call);
  if (!node) return node;
  if (!(*node)->holds_items())
    return unexpected("resource id " + to_json_text(call.body["rid"]) + " is not a menu or submenu");
  return node;
}

// The item handles of the member `items`; a menu cannot hold itself or one of its holders.
Result<std::vector<std::shared_ptr<MenuNode>>> items_arg(PageCall& call, const MenuNode& into) {
  VELQ_ASSIGN_OR_RETURN(auto list, call.args.value("items"));
  if (!list.is_array()) return unexpected(call.invalid("items", invalid_type(list, "a sequence")));
  std::vector<std::shared_ptr<MenuNode>> items;
  for (const auto& rid : list) {
    VELQ_ASSIGN_OR_RETURN(auto item, call.resources.get<MenuNode>(call.owner(), rid, kNodeKind));
    if (item->node_kind() == MenuNode::Kind::kMenu)
      return unexpected("a menu goes into another menu as a submenu");
    if (item->reaches(into)) return unexpected("a menu cannot hold itself");
    items.push_back(std::move(item));
  }
  return items;
}

Json describe(PageCall& call, const std::shared_ptr<MenuNode>& node) {
  auto rid = call.resources.rid_of(call.owner(), node.get());
  if (!rid) rid = call.resources.add(call.owner(), node);
  return Json{{"rid", *rid}, {"id", node->id}, {"kind", std::string(node->kind())},
              {"text", node->text}};
}

// A changed menu shows at once where it is on screen.
Result<Json> changed(PageCall& call) {
  rebuild_bars(call.app);
  return Json();
}

// Which window a call means: `window` (a label) or the caller's.
Result<std::shared_ptr<GtkWindowImpl>> window_arg(PageCall& call) {
  VELQ_ASSIGN_OR_RETURN(auto label, call.optional_string("window"));
  if (!label) return call.window.shared_from_this();
  auto found = call.app.window_impl(*label);
  if (!found) return unexpected("window not found: `" + *label + "`");
  return found;
}

// Main thread. The menus set as the application's and the help menu: X11 desktops have no
// menu of their own for either, so they are only kept.
std::shared_ptr<MenuNode>& app_menu() {
  static std::shared_ptr<MenuNode> menu;
  return menu;
}
std::shared_ptr<MenuNode>& help_menu() {
  static std::shared_ptr<MenuNode> menu;
  return menu;
}

Result<Json> set_kept(PageCall& call, std::shared_ptr<MenuNode>& slot, bool submenu) {
  VELQ_ASSIGN_OR_RETURN(auto node, node_arg(call));
  auto want = submenu ? MenuNode::Kind::kSubmenu : MenuNode::Kind::kMenu;
  if (node->node_kind() != want)
    return unexpected("resource id " + to_json_text(call.body["rid"]) + " is not " +
                      (submenu ? "a submenu" : "a menu"));
  auto previous = std::move(slot);
  slot = std::move(node);
  if (!previous) return Json();
  auto rid = call.resources.rid_of(call.owner(), previous.get());
  return rid ? Json(*rid) : Json();
}

}  // namespace

GtkWidget* build_gtk_menu(GtkApp& app, const MenuNode& menu) {
  GtkWidget* widget = gtk_menu_new();
  fill(app, GTK_MENU_SHELL(widget), menu);
  gtk_widget_show_all(widget);
  return widget;
}

void add_menu_commands(PageCommandTable& table) {
  auto menu = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("menu", op)] = std::move(command);
  };
  menu("new", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto kind_text, call.args.string("kind"));
    VELQ_ASSIGN_OR_RETURN(auto kind, kind_of(kind_text));
    VELQ_ASSIGN_OR_RETURN(auto id, call.optional_string("id"));
    VELQ_ASSIGN_OR_RETURN(auto text, call.optional_string("text"));
    VELQ_ASSIGN_OR_RETURN(auto enabled, call.optional_bool("enabled"));
    VELQ_ASSIGN_OR_RETURN(auto checked, call.optional_bool("checked"));
    VELQ_ASSIGN_OR_RETURN(auto accelerator, call.optional_string("accelerator"));
    auto node = std::make_shared<MenuNode>(kind, id.value_or(new_item_id()), call.window.label());
    node->text = text.value_or("");
    node->enabled = enabled.value_or(true);
    node->checked = checked.value_or(false);
    node->accelerator = accelerator.value_or("");
    VELQ_RETURN_IF_ERROR(check_accelerator(node->accelerator));
    if (call.member("icon")) {
      VELQ_ASSIGN_OR_RETURN(node->icon, call.resource<PageImage>(kImageKind, "icon"));
    }
    if (node->holds_items() && call.member("items")) {
      VELQ_ASSIGN_OR_RETURN(node->items, items_arg(call, *node));
    }
    std::uint32_t rid = call.resources.add(call.owner(), node);
    return Json{{"rid", rid}, {"id", node->id}};
  });
  auto put = [](PageCall& call, std::optional<std::size_t> at_end_or) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto into, container_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto items, items_arg(call, *into));
    auto& list = into->items;
    std::size_t at = at_end_or.value_or(list.size());
    if (auto position = call.member("position")) {
      auto index = read_u64(*position);
      if (!index) return unexpected(call.invalid("position", index.error()));
      if (*index > list.size())
        return unexpected("position " + std::to_string(*index) + " is past the menu's " +
                          std::to_string(list.size()) + " items");
      at = *index;
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
    return changed(call);
  };
  menu("append", [put](PageCall& call) { return put(call, std::nullopt); });
  menu("prepend", [put](PageCall& call) { return put(call, 0); });
  menu("insert", [put](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto position, call.args.value("position"));
    if (position.is_null())
      return unexpected(call.invalid("position", invalid_type(position, "u64")));
    return put(call, std::nullopt);
  });
  menu("remove", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto from, container_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto item, node_arg(call, "item"));
    auto& list = from->items;
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return unexpected(std::string("the item is not in this menu"));
    list.erase(it);
    return changed(call);
  });
  menu("remove_at", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto from, container_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto position, call.args.value("position"));
    auto index = read_u64(position);
    if (!index) return unexpected(call.invalid("position", index.error()));
    auto& list = from->items;
    if (*index >= list.size()) return Json();
    auto removed = list[*index];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index));
    Json answer = describe(call, removed);
    rebuild_bars(call.app);
    return answer;
  });
  menu("items", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto from, container_arg(call));
    Json all = Json::array();
    for (const auto& item : from->items) all.push_back(describe(call, item));
    return all;
  });
  menu("get", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto from, container_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto id, call.args.string("id"));
    auto found = from->find(id);
    return found ? describe(call, found) : Json();
  });
  menu("popup", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto from, container_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto window, window_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto x, call.optional_number("x"));
    VELQ_ASSIGN_OR_RETURN(auto y, call.optional_number("y"));
    GtkWidget* win = window->widget();
    if (!win || !gtk_widget_get_window(win))
      return unexpected("the window `" + window->label() + "` is not open");
    GtkWidget* popup = build_gtk_menu(call.app, *from);
    gtk_menu_attach_to_widget(GTK_MENU(popup), win, nullptr);
    // Gone once closed; later, so that a chosen item's activation runs first.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                       // Held until then: the window may take its menus down first.
                       g_idle_add(
                           [](gpointer widget) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(widget));
                             g_object_unref(widget);
                             return G_SOURCE_REMOVE;
                           },
                           g_object_ref(shell));
                     }),
                     nullptr);
    if (x && y) {
      // A point of the window's client area, physical pixels.
      int scale = gtk_widget_get_scale_factor(win);
      // Clamped first: a number past int's range has no conversion.
      auto logical = [scale](double v) {
        return static_cast<int>(std::clamp(v / scale, -1e7, 1e7));
      };
      GdkRectangle at{logical(*x), logical(*y), 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(popup), gtk_widget_get_window(win), &at,
                             GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    }
    return Json();
  });
  menu("set_as_app_menu", [](PageCall& call) { return set_kept(call, app_menu(), false); });
  menu("set_as_help_menu", [](PageCall& call) { return set_kept(call, help_menu(), true); });
  menu("set_as_window_menu", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto node, node_arg(call));
    if (node->node_kind() != MenuNode::Kind::kMenu)
      return unexpected("resource id " + to_json_text(call.body["rid"]) + " is not a menu");
    VELQ_ASSIGN_OR_RETURN(auto window, window_arg(call));
    VELQ_RETURN_IF_ERROR(set_bar(call.app, *window, std::move(node)));
    return Json();
  });
  menu("remove_as_window_menu", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto window, window_arg(call));
    remove_bar(*window);
    return Json();
  });

  // Reading and setting an item's fields.
  auto field = [&menu](std::string_view op, bool (*applies)(const MenuNode&),
                       std::function<Result<Json>(PageCall&, MenuNode&)> body) {
    menu(op, [applies, body = std::move(body)](PageCall& call) -> Result<Json> {
      VELQ_ASSIGN_OR_RETURN(auto node, node_arg(call));
      if (!applies(*node))
        return unexpected("resource id " + to_json_text(call.body["rid"]) + " is " +
                          std::string(node->kind()) + ", which has no such field");
      return body(call, *node);
    });
  };
  auto texted = +[](const MenuNode& n) { return n.has_text(); };
  auto checkable = +[](const MenuNode& n) { return n.node_kind() == MenuNode::Kind::kCheck; };
  auto iconic = +[](const MenuNode& n) { return n.node_kind() == MenuNode::Kind::kIcon; };
  field("text", texted, [](PageCall&, MenuNode& n) -> Result<Json> { return Json(n.text); });
  field("set_text", texted, [](PageCall& call, MenuNode& n) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(n.text, call.args.string("text"));
    return changed(call);
  });
  field("is_enabled", texted, [](PageCall&, MenuNode& n) -> Result<Json> { return Json(n.enabled); });
  field("set_enabled", texted, [](PageCall& call, MenuNode& n) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(n.enabled, call.args.boolean("enabled"));
    return changed(call);
  });
  field("accelerator", texted, [](PageCall&, MenuNode& n) -> Result<Json> {
    return n.accelerator.empty() ? Json() : Json(n.accelerator);
  });
  field("set_accelerator", texted, [](PageCall& call, MenuNode& n) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto accelerator, call.optional_string("accelerator"));
    std::string text = accelerator.value_or("");
    VELQ_RETURN_IF_ERROR(check_accelerator(text));
    n.accelerator = text;
    return changed(call);
  });
  field("is_checked", checkable, [](PageCall&, MenuNode& n) -> Result<Json> { return Json(n.checked); });
  field("set_checked", checkable, [](PageCall& call, MenuNode& n) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(n.checked, call.args.boolean("checked"));
    return changed(call);
  });
  field("set_icon", iconic, [](PageCall& call, MenuNode& n) -> Result<Json> {
    if (!call.member("icon")) {
      n.icon.reset();
      return changed(call);
    }
    VELQ_ASSIGN_OR_RETURN(n.icon, call.resource<PageImage>(kImageKind, "icon"));
    return changed(call);
  });
}

}  // namespace velq::framework
