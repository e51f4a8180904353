// The tray module of the framework's page commands: tray icons of pages over GtkStatusIcon, as
// the application's own tray. Clicks come back to the page as events.
#include "framework/grants.h"
#include "framework/gtk_app_impl.h"
#include "framework/page_menu.h"

namespace velq::framework {

namespace {

constexpr std::string_view kTrayKind = "a tray icon";
constexpr std::string_view kTrayEvent = "velq://tray-event";

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class TrayIcon final : public Resource {
 public:
  TrayIcon(GtkApp& app, std::string id, std::string owner)
      : app_(app), id_(std::move(id)), owner_(std::move(owner)), icon_(gtk_status_icon_new()) {
    name_status_icon(icon_, id_);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
  }
  ~TrayIcon() override {
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    if (shown_menu_) gtk_widget_destroy(shown_menu_);
  }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  std::string_view kind() const override { return kTrayKind; }

  const std::string& id() const { return id_; }
  const std::string& owner() const { return owner_; }
  GtkStatusIcon* icon() const { return icon_; }

  // The picture: the page's image (or the application's icon), as a template image in the
  // panel's text colour.
  void set_image(std::shared_ptr<PageImage> image) {
    image_ = std::move(image);
    show_image();
  }
  void set_template(bool on) {
    as_template_ = on;
    show_image();
  }
  void set_menu(std::shared_ptr<MenuNode> menu) { menu_ = std::move(menu); }
  void set_menu_on_left_click(bool on) { menu_on_left_ = on; }
  void set_temp_dir(std::string dir) { temp_dir_ = std::move(dir); }

 private:
  void show_image() {
    GdkPixbuf* source = image_ ? image_->pixbuf() : app_.default_icon();
    if (!source) return;
    if (!as_template_) {
      gtk_status_icon_set_from_pixbuf(icon_, source);
      return;
    }
    GdkPixbuf* tinted = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
    GtkWidget* probe = gtk_label_new("");
    g_object_ref_sink(probe);
    GdkRGBA colour{};
    gtk_style_context_get_color(gtk_widget_get_style_context(probe), GTK_STATE_FLAG_NORMAL,
                                &colour);
    g_object_unref(probe);
    int w = gdk_pixbuf_get_width(tinted), h = gdk_pixbuf_get_height(tinted);
    int stride = gdk_pixbuf_get_rowstride(tinted);
    guchar* pixels = gdk_pixbuf_get_pixels(tinted);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        guchar* p = pixels + static_cast<std::size_t>(y) * stride + x * 4;
        p[0] = static_cast<guchar>(colour.red * 255);
        p[1] = static_cast<guchar>(colour.green * 255);
        p[2] = static_cast<guchar>(colour.blue * 255);
      }
    }
    gtk_status_icon_set_from_pixbuf(icon_, tinted);
    g_object_unref(tinted);
  }

  void popup() {
    if (!menu_) return;
    if (shown_menu_) gtk_widget_destroy(shown_menu_);
    shown_menu_ = build_gtk_menu(app_, *menu_);
    gtk_menu_popup_at_pointer(GTK_MENU(shown_menu_), nullptr);
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    try {
      auto* tray = static_cast<TrayIcon*>(self);
      const char* button = event->button == 1 ? "left" : event->button == 3 ? "right" : "middle";
      const char* kind = event->type == GDK_2BUTTON_PRESS ? "double-click" : "click";
      Json payload = {{"id", tray->id_},
                      {"kind", kind},
                      {"button", button},
                      {"state", event->type == GDK_BUTTON_RELEASE ? "up" : "down"},
                      {"position", {{"x", event->x_root}, {"y", event->y_root}}}};
      tray->app_.emit_to(tray->owner_, std::string(kTrayEvent), std::move(payload));
      if (event->button == 1 && event->type == GDK_BUTTON_RELEASE && tray->menu_on_left_)
        tray->popup();
    } catch (...) {
      // Nothing may leave the GTK callback.
    }
    return FALSE;
  }
  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer self) {
    try {
      static_cast<TrayIcon*>(self)->popup();
    } catch (...) {
    }
  }

  GtkApp& app_;
  std::string id_;
  std::string owner_;
  GtkStatusIcon* icon_;
  std::shared_ptr<PageImage> image_;
  bool as_template_ = false;
  std::shared_ptr<MenuNode> menu_;
  bool menu_on_left_ = true;
  std::string temp_dir_;
  GtkWidget* shown_menu_ = nullptr;
};

// The page's tray icon with this id, and its rid.
std::optional<std::pair<std::uint32_t, std::shared_ptr<TrayIcon>>> find_tray(PageCall& call,
                                                                            const std::string& id) {
  for (auto& [rid, resource] : call.resources.of(call.owner())) {
    if (auto tray = std::dynamic_pointer_cast<TrayIcon>(resource); tray && tray->id() == id)
      return std::make_pair(rid, tray);
  }
  return std::nullopt;
}

Result<std::shared_ptr<PageImage>> image_arg(PageCall& call) {
  if (!call.member("icon")) return std::shared_ptr<PageImage>();
  return call.resource<PageImage>(kImageKind, "icon");
}

Result<std::shared_ptr<MenuNode>> menu_arg(PageCall& call) {
  if (!call.member("menu")) return std::shared_ptr<MenuNode>();
  auto menu = call.resource<MenuNode>("a menu", "menu");
  if (!menu) return menu;
  if ((*menu)->node_kind() != MenuNode::Kind::kMenu)
    return unexpected("resource id " + to_json_text(call.body["menu"]) + " is not a menu");
  return menu;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

void add_tray_commands(PageCommandTable& table) {
  auto tray = [&table](std::string_view op, PageCommand command) {
    table[page_command_name("tray", op)] = std::move(command);
  };
  tray("new", [](PageCall& call) -> Result<Json> {
    static std::uint64_t next = 0;
    VELQ_ASSIGN_OR_RETURN(auto id, call.optional_string("id"));
    std::string name = id.value_or("velq-tray-" + std::to_string(++next));
    if (find_tray(call, name)) return unexpected("a tray icon with the id `" + name + "` exists");
    VELQ_ASSIGN_OR_RETURN(auto image, image_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto menu, menu_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto tooltip, call.optional_string("tooltip"));
    VELQ_ASSIGN_OR_RETURN(auto title, call.optional_string("title"));
    VELQ_ASSIGN_OR_RETURN(auto as_template, call.optional_bool("iconAsTemplate"));
    VELQ_ASSIGN_OR_RETURN(auto on_left, call.optional_bool("menuOnLeftClick"));
    if (!image && !call.app.default_icon())
      return unexpected(std::string("the tray icon needs an image: the application has no icon"));
    auto icon = std::make_shared<TrayIcon>(call.app, name, call.window.label());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (tooltip) gtk_status_icon_set_tooltip_text(icon->icon(), tooltip->c_str());
    if (title) gtk_status_icon_set_title(icon->icon(), title->c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    icon->set_menu(menu);
    icon->set_menu_on_left_click(on_left.value_or(true));
    icon->set_template(as_template.value_or(false));
    icon->set_image(image);
    return Json{{"rid", call.resources.add(call.owner(), icon)}, {"id", name}};
  });
  tray("get_by_id", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto id, call.args.string("id"));
    auto found = find_tray(call, id);
    return found ? Json(found->first) : Json();
  });
  tray("remove_by_id", [](PageCall& call) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto id, call.args.string("id"));
    auto found = find_tray(call, id);
    if (!found) return Json(false);
    VELQ_RETURN_IF_ERROR(call.resources.close(call.owner(), Json(found->first)));
    return Json(true);
  });
  auto with = [&tray](std::string_view op, std::function<Result<Json>(PageCall&, TrayIcon&)> body) {
    tray(op, [body = std::move(body)](PageCall& call) -> Result<Json> {
      VELQ_ASSIGN_OR_RETURN(auto icon, call.resource<TrayIcon>(kTrayKind));
      return body(call, *icon);
    });
  };
  with("set_icon", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto image, image_arg(call));
    icon.set_image(image);
    return Json();
  });
  with("set_icon_as_template", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto on, call.args.boolean("asTemplate"));
    icon.set_template(on);
    return Json();
  });
  with("set_icon_with_as_template", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto image, image_arg(call));
    VELQ_ASSIGN_OR_RETURN(auto on, call.args.boolean("asTemplate"));
    icon.set_template(on);
    icon.set_image(image);
    return Json();
  });
  with("set_menu", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto menu, menu_arg(call));
    icon.set_menu(menu);
    return Json();
  });
  with("set_show_menu_on_left_click", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto on, call.args.boolean("onLeft"));
    icon.set_menu_on_left_click(on);
    return Json();
  });
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  with("set_title", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto title, call.optional_string("title"));
    gtk_status_icon_set_title(icon.icon(), title.value_or("").c_str());
    return Json();
  });
  with("set_tooltip", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto tooltip, call.optional_string("tooltip"));
    gtk_status_icon_set_tooltip_text(icon.icon(), tooltip.value_or("").c_str());
    return Json();
  });
  with("set_visible", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto on, call.args.boolean("visible"));
    gtk_status_icon_set_visible(icon.icon(), on);
    return Json();
  });
  G_GNUC_END_IGNORE_DEPRECATIONS
  // GtkStatusIcon hands pixels to the panel itself: no icon files are written, the folder is kept.
  with("set_temp_dir_path", [](PageCall& call, TrayIcon& icon) -> Result<Json> {
    VELQ_ASSIGN_OR_RETURN(auto path, call.optional_string("path"));
    icon.set_temp_dir(path.value_or(""));
    return Json();
  });
}

}  // namespace velq::framework
