// The application object: construction, its windows, the folder picker, the web context and
// the icon, and the builder that starts it all.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/own_env.h"
#include "base/paths.h"
#include "framework/boundary.h"
#include "framework/gtk_app_impl.h"
#include "framework/gtk_status_notifier.h"
#include "framework/single_instance.h"

// Xlib last: its macros must not reach the headers above.
#include <gdk/gdkx.h>

namespace velq::framework {

namespace {

std::filesystem::path self_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace

std::string display_failure_text(std::string_view name, const char* display) {
  std::string text(name);
  if (!display || !*display) {
    return text +
           " could not start: it needs an X11 display and DISPLAY is not set (in a Wayland "
           "session it runs under XWayland).";
  }
  return text + " could not start: the X11 display " + display + " cannot be opened.";
}

GtkApp::GtkApp(Config config)
    : config_(std::move(config)),
      autostart_(Autostart::default_folder(), config_.info.identifier,
                 config_.autostart_program.empty() ? self_executable() : config_.autostart_program,
                 config_.info.name),
      main_thread_(std::this_thread::get_id()) {
  const char* automation = std::getenv(kAutomationEnv);
  automation_ = automation && std::string_view(automation) == "1";
}

GtkApp::~GtkApp() {
  if (pointer_display_) XCloseDisplay(pointer_display_);
  if (icon_) g_object_unref(icon_);
}

// --- windows -------------------------------------------------------------------------------

Result<std::shared_ptr<Window>> GtkApp::create_window(WindowOptions options) {
  std::string label = options.label;
  auto impl = std::make_shared<GtkWindowImpl>(*this, std::move(options));
  {
    std::lock_guard<std::mutex> hold(windows_mutex_);
    if (windows_.contains(label)) {
      return unexpected("a window with the label `" + label + "` already exists");
    }
    windows_.emplace(label, impl);
  }
  auto build = [this, weak = std::weak_ptr<GtkWindowImpl>(impl)] {
    auto self = weak.lock();
    if (!self || exiting_) return;
    WebKitWebView* related = nullptr;
    {
      std::lock_guard<std::mutex> hold(windows_mutex_);
      for (const auto& [name, other] : windows_) {
        if (other != self && other->built() && other->view()) {
          related = other->view();
          break;
        }
      }
    }
    self->build(related);
  };
  if (is_main_thread()) {
    build();
  } else {
    post(build);
  }
  return std::shared_ptr<Window>(impl);
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) const {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> GtkApp::window_labels() const {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, impl] : windows_) labels.push_back(label);
  return labels;
}

void GtkApp::forget_window(const std::string& label, const GtkWindowImpl* impl) {
  std::shared_ptr<GtkWindowImpl> keep;
  {
    std::lock_guard<std::mutex> hold(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second.get() != impl) return;
    keep = it->second;
    windows_.erase(it);
  }
  // Let the window object outlive the signal emission that got here.
  post([keep] {});
}

std::vector<std::shared_ptr<GtkWindowImpl>> GtkApp::all_windows() const {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  for (const auto& [label, impl] : windows_) all.push_back(impl);
  return all;
}

std::shared_ptr<GtkWindowImpl> GtkApp::window_impl(std::string_view label) const {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<GtkWindowImpl> GtkApp::window_of_view(WebKitWebView* view) const {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  for (const auto& [label, impl] : windows_) {
    if (impl->view() == view) return impl;
  }
  return nullptr;
}

// --- services ------------------------------------------------------------------------------

void GtkApp::pick_folder(std::string title, std::optional<std::filesystem::path> start,
                         std::function<void(std::optional<std::filesystem::path>)> done) {
  using Done = std::function<void(std::optional<std::filesystem::path>)>;
  // Answers "none" if the picker never opens (the loop ended first), so no caller waits forever.
  struct Once {
    Done done;
    ~Once() {
      if (done) done(std::nullopt);
    }
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  post([title = std::move(title), start = std::move(start), once]() mutable {
    Done done = std::move(once->done);
    once->done = nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
          auto* done = static_cast<Done*>(data);
          std::optional<std::filesystem::path> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            // Nothing selected: Select takes the folder being shown.
            char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (!name) name = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
            if (name) {
              chosen = std::filesystem::path(name);
              g_free(name);
            }
          }
          Done callback = std::move(*done);
          *done = nullptr;
          gtk_widget_destroy(GTK_WIDGET(dialog));
          if (callback) at_boundary("folder picker", [&] { callback(std::move(chosen)); });
        }),
        new Done(std::move(done)),
        [](gpointer data, GClosure*) {
          auto* done = static_cast<Done*>(data);
          // Destroyed without an answer: as cancelled.
          if (*done) at_boundary("folder picker", [&] { (*done)(std::nullopt); });
          delete done;
        },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

// --- start-up ------------------------------------------------------------------------------

WebKitSettings* GtkApp::make_settings(WebKitHardwareAccelerationPolicy policy) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, policy);
  if (std::getenv("VELQ_WEB_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Hidden windows' timers would drop to about one a second.
    if (std::string_view(webkit_feature_get_identifier(feature)) ==
        "HiddenPageDOMTimerThrottling") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
  return settings;
}

void GtkApp::make_context() {
  std::filesystem::path data = config_.web_data_dir;
  if (data.empty()) {
    if (auto local = local_data_dir()) data = *local / "webview";
  }
  WebKitWebsiteDataManager* manager = nullptr;
  if (data.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    manager =
        webkit_website_data_manager_new("base-data-directory", (data / "data").c_str(),
                                        "base-cache-directory", (data / "cache").c_str(), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      context_, std::string(kLocalScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        auto* app = static_cast<GtkApp*>(self);
        at_boundary("page request", [&] { app->serve(request); });
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(kLocalScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kLocalScheme).c_str());

  // Without a GPU: no GL contexts, which saves about 47 MB a web process. Pages drawn that way
  // reach the window as update rectangles laid over the picture before; see-through views show
  // snapshots instead (SeeThroughRefresh, GtkWindowImpl). Composited instead (the comparison switch
  // VELQ_SEE_THROUGH_COMPOSITED=always), the first such view costs about 30 MiB, and the
  // compositor renders on the CPU (set before the web process starts; a value already in the
  // environment stands; programs we start do not inherit it).
  const char* composited = std::getenv("VELQ_SEE_THROUGH_COMPOSITED");
  see_through_always_composited_ = composited && std::string_view(composited) == "always";
  if (see_through_always_composited_) set_own_env("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  settings_ = make_settings(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (see_through_always_composited_)
    see_through_settings_ = make_settings(WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* app = static_cast<GtkApp*>(self);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, app->config_.info.name.c_str());
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                auto* app = static_cast<GtkApp*>(self);
                return at_boundary("automation", static_cast<WebKitWebView*>(nullptr), [&] {
                  const char* label = std::getenv(kAutomationWindowEnv);
                  std::shared_ptr<Window> w;
                  if (label) w = app->window(label);
                  if (!w) {
                    auto labels = app->window_labels();
                    if (!labels.empty()) w = app->window(labels.front());
                  }
                  auto* impl = static_cast<GtkWindowImpl*>(w.get());
                  return impl ? impl->view() : nullptr;
                });
              }),
              app);
        }),
        this);
  }
}

void GtkApp::load_icon() {
  for (const auto& png : config_.icon_pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) icon_ = GDK_PIXBUF(g_object_ref(pixbuf));
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (icon_) break;
  }
  if (icon_) gtk_window_set_default_icon(icon_);
}

// --- builder -------------------------------------------------------------------------------

struct AppBuilder::Parts {
  GtkApp::Config config;
  std::function<void(App&, std::vector<std::string>, std::string)> on_second;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::info(AppInfo info) {
  parts_->config.info = std::move(info);
  return *this;
}
AppBuilder& AppBuilder::single_instance(
    std::function<void(App&, std::vector<std::string>, std::string)> on_second) {
  parts_->on_second = std::move(on_second);
  return *this;
}
AppBuilder& AppBuilder::setup(std::function<Result<void>(App&)> setup) {
  parts_->config.setup = std::move(setup);
  return *this;
}
AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  parts_->config.handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::grants(Grants grants) {
  parts_->config.grants = std::move(grants);
  return *this;
}
AppBuilder& AppBuilder::assets(Assets assets) {
  parts_->config.assets = std::move(assets);
  return *this;
}
AppBuilder& AppBuilder::icon_png(std::string png) {
  parts_->config.icon_pngs.push_back(std::move(png));
  return *this;
}
AppBuilder& AppBuilder::web_data_dir(std::filesystem::path dir) {
  parts_->config.web_data_dir = std::move(dir);
  return *this;
}
AppBuilder& AppBuilder::autostart_program(std::filesystem::path program) {
  parts_->config.autostart_program = std::move(program);
  return *this;
}

int AppBuilder::run(int argc, char** argv, std::function<void(App&, RunEvent)> on_event) {
  // A page that goes away closes its channel's pipe: that is EPIPE, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string& name = parts_->config.info.name;
  SingleInstance instance;
  if (parts_->on_second) {
    SecondLaunch me;
    for (int i = 1; i < argc; ++i) me.args.emplace_back(argv[i]);
    std::error_code error;
    me.cwd = std::filesystem::current_path(error).string();
    auto path = SingleInstance::socket_path(parts_->config.info.identifier);
    if (path && !instance.acquire(*path, me)) return 0;
  }
  // No argument of a launch means anything, to GTK neither (--gtk-module= would load code).
  char program[] = "velq";
  char* gtk_args[] = {argc > 0 && argv[0] ? argv[0] : program, nullptr};
  int gtk_argc = 1;
  char** gtk_argv = gtk_args;
  // X11 only, also in a Wayland session (through XWayland): the windows' X ids, shapes and the
  // desktop control all speak X11.
  gdk_set_allowed_backends("x11");
  g_set_prgname(parts_->config.info.program.c_str());
  gdk_set_program_class(parts_->config.info.window_class.c_str());
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fprintf(stderr, "%s\n", display_failure_text(name, std::getenv("DISPLAY")).c_str());
    return 101;
  }
  parts_->config.on_event = std::move(on_event);
  // The application lives until the process ends: threads that outlive the loop may still call
  // it, and their requests are then dropped.
  static GtkApp* the_app = nullptr;
  if (the_app) {
    std::fprintf(stderr, "%s could not start: the application runs already\n", name.c_str());
    return 101;
  }
  the_app = new GtkApp(std::move(parts_->config));
  GtkApp& app = *the_app;
  if (parts_->on_second) {
    auto on_second = parts_->on_second;
    // Through the post queue: a launch heard before setup has run waits for it.
    instance.listen([&app, on_second](SecondLaunch launch) {
      app.post([&app, on_second, launch = std::move(launch)]() mutable {
        on_second(app, std::move(launch.args), std::move(launch.cwd));
      });
    });
  }
  return app.run();
}

}  // namespace velq::framework
