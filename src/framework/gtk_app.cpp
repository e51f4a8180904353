#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>

#include "base/paths.h"
#include "framework/args.h"
#include "framework/boundary.h"
#include "framework/gtk_app_impl.h"
#include "framework/single_instance.h"

// Xlib last: its macros must not reach the headers above.
#include <gdk/gdkx.h>

namespace velq::framework {

namespace {

constexpr std::string_view kChannelPath = "/__velq__/channel/";

std::filesystem::path self_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

// The value of `key` in a query text (no decoding beyond what tokens need: hex only).
std::string query_value(std::string_view uri, std::string_view key) {
  auto q = uri.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = uri.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key)
      return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

void finish_with(WebKitURISchemeRequest* request, std::string body, std::string_view type,
                 int status) {
  auto* bytes = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  g_object_set_data_full(G_OBJECT(stream), "velq-bytes", bytes,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  std::string mime(type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The type also goes into the headers: WebAssembly.instantiateStreaming reads it there.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string header = mime.starts_with("text/") ? mime + "; charset=utf-8" : mime;
  soup_message_headers_append(headers, "Content-Type", header.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (status != 200) webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request) {
  finish_with(request, "Not Found", "text/plain", 404);
}

// A Responder over a WebKit script message reply; answers go out on the main thread.
class ScriptResponder final : public Responder {
 public:
  ScriptResponder(GtkApp& app, WebKitScriptMessageReply* reply, JSCContext* context)
      : app_(app), refs_(std::make_shared<Refs>(app, reply, context)) {}
  ~ScriptResponder() override {
    if (!answered_.exchange(true)) deliver(false, "the call ended without an answer");
    // The last reference goes on the main thread, after any send still queued there.
    if (!app_.is_main_thread()) app_.post([refs = std::move(refs_)] {});
  }
  void resolve(Json value) override { resolve_text(to_json_text(value)); }
  void resolve_text(std::string json_text) override {
    if (answered_.exchange(true)) return;
    deliver(true, std::move(json_text));
  }
  void reject(std::string error) override {
    if (answered_.exchange(true)) return;
    deliver(false, std::move(error));
  }
  bool answered() const override { return answered_; }

 private:
  // The reply and its JS context, held until the last holder (a queued send, or the responder)
  // lets go on the main thread. Let go elsewhere (the loop has ended) they are left to the exit.
  struct Refs {
    Refs(GtkApp& app, WebKitScriptMessageReply* reply, JSCContext* context)
        : app(app),
          reply(webkit_script_message_reply_ref(reply)),
          context(JSC_CONTEXT(g_object_ref(context))) {}
    ~Refs() {
      if (!app.is_main_thread()) return;
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
    GtkApp& app;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  // The send holds the reply and context until it has run.
  void deliver(bool ok, std::string text) {
    auto send = [ok, text = std::move(text), refs = refs_] {
      if (ok) {
        JSCValue* value = jsc_value_new_string(refs->context, text.c_str());
        webkit_script_message_reply_return_value(refs->reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(refs->reply, text.c_str());
      }
    };
    if (app_.is_main_thread()) {
      send();
    } else {
      app_.post(std::move(send));
    }
  }

  GtkApp& app_;
  std::shared_ptr<Refs> refs_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int nibble = 0; nibble < 8; ++nibble) token += kHex[(word >> (nibble * 4)) & 0xf];
  }
  return token;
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

// --- main thread ---------------------------------------------------------------------------

void GtkApp::post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(post_mutex_);
  if (stopped_) return;
  posted_.push_back(std::move(task));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->drain_posted();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkApp::drain_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> hold(post_mutex_);
    batch.swap(posted_);
    drain_scheduled_ = false;
  }
  // A posted task's failure is its own; the loop goes on.
  for (auto& task : batch) at_boundary("posted task", task);
}

bool GtkApp::run_on_main(std::function<void()> task) {
  if (is_main_thread()) {
    task();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([task = std::move(task), done]() mutable {
    task();
    done->set_value();
  });
  try {
    finished.get();
    return true;
  } catch (...) {
    return false;  // dropped after exit (broken promise)
  }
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

// --- screen --------------------------------------------------------------------------------

void GtkApp::refresh_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  std::vector<Monitor> found;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    auto rect = [scale](const GdkRectangle& r) {
      return PhysicalRect{{r.x * scale, r.y * scale},
                          {static_cast<std::uint32_t>(std::max(0, r.width * scale)),
                           static_cast<std::uint32_t>(std::max(0, r.height * scale))}};
    };
    const char* model = gdk_monitor_get_model(monitor);
    found.push_back(Monitor{model ? model : "monitor " + std::to_string(i), rect(area), rect(work),
                            static_cast<double>(scale), monitor == primary});
  }
  // No output marked primary: the first monitor is the primary one, as X itself treats it.
  bool any_primary = false;
  for (const auto& m : found) any_primary = any_primary || m.primary;
  if (!any_primary && !found.empty()) found.front().primary = true;
  std::lock_guard<std::mutex> hold(monitors_mutex_);
  monitors_ = std::move(found);
}

std::vector<Monitor> GtkApp::monitors() const {
  std::lock_guard<std::mutex> hold(monitors_mutex_);
  return monitors_;
}

std::optional<Monitor> GtkApp::primary_monitor() const {
  std::lock_guard<std::mutex> hold(monitors_mutex_);
  for (const auto& m : monitors_) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

std::optional<Monitor> GtkApp::monitor_from_point(double x, double y) const {
  std::lock_guard<std::mutex> hold(monitors_mutex_);
  for (const auto& m : monitors_) {
    if (m.area.contains(x, y)) return m;
  }
  return std::nullopt;
}

std::optional<PhysicalPosition> GtkApp::cursor_position() const {
  // A connection of our own, so any thread can ask without the main loop.
  std::lock_guard<std::mutex> hold(pointer_mutex_);
  if (!pointer_display_) {
    pointer_display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!pointer_display_) return std::nullopt;
  }
  ::Window root = DefaultRootWindow(pointer_display_), root_back = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(pointer_display_, root, &root_back, &child, &root_x, &root_y, &x, &y, &mask)) {
    return std::nullopt;
  }
  return PhysicalPosition{root_x, root_y};
}

// --- pages ---------------------------------------------------------------------------------

namespace {
std::string event_script(const std::string& event, const std::string& payload_json) {
  return "window.__VELQ__&&window.__VELQ__.event(" + to_json_text(Json(event)) + "," +
         payload_json + ")";
}
}  // namespace

void GtkApp::emit(std::string event, Json payload) {
  emit_text(std::move(event), to_json_text(payload));
}

void GtkApp::emit_text(std::string event, std::string payload_json) {
  std::string script = event_script(event, payload_json);
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  {
    std::lock_guard<std::mutex> hold(windows_mutex_);
    for (const auto& [label, impl] : windows_) all.push_back(impl);
  }
  for (auto& w : all) w->eval(script);
}

void GtkApp::emit_to(std::string label, std::string event, Json payload) {
  emit_to_text(std::move(label), std::move(event), to_json_text(payload));
}

void GtkApp::emit_to_text(std::string label, std::string event, std::string payload_json) {
  if (auto w = window(label)) w->eval(event_script(event, payload_json));
}

void GtkApp::on_script_message(GtkWindowImpl& window, JSCValue* value,
                               WebKitScriptMessageReply* reply) {
  auto responder = std::make_unique<ScriptResponder>(*this, reply, jsc_value_get_context(value));
  char* raw = jsc_value_to_string(value);
  auto envelope = read_envelope(raw ? raw : "");
  g_free(raw);
  if (!envelope) {
    responder->reject(envelope.error());
    return;
  }
  const std::string& name = envelope->cmd;
  const std::string& href = envelope->href;
  // The page that made the call is the committed one. An address of another origin means the
  // call raced a navigation: refuse it rather than judge it by the wrong page.
  const std::string& url = window.committed_url();
  if (url.empty() || (href != url && url_origin(href) != url_origin(url)) ||
      !config_.grants.knows(name)) {
    responder->reject(config_.grants.knows(name) ? not_allowed_error(name) : not_found_error(name));
    return;
  }
  if (auto refusal = config_.grants.check(name, window.label(), url)) {
    responder->reject(*refusal);
    return;
  }

  std::optional<JsonDoc> body = std::move(envelope->json);
  std::string bytes = std::move(envelope->bytes);

  if (name.starts_with("velq:")) {
    framework_command(window, name, body ? body->value : Json(), *responder);
    return;
  }
  auto weak = window.weak_from_this();
  std::uint64_t generation = window.page_generation();
  auto call = std::make_shared<Call>(
      *this, name, std::move(body), std::move(bytes), window.label(), url, std::move(responder),
      [weak, generation](std::uint64_t id) -> Result<std::shared_ptr<PageChannel>> {
        auto w = weak.lock();
        if (!w) {
          auto closed = std::make_shared<PageStream>(id, std::string());
          closed->close();
          return std::shared_ptr<PageChannel>(closed);
        }
        return std::shared_ptr<PageChannel>(w->channel(id, generation));
      });
  bool handled = false;
  try {
    handled = config_.handler && config_.handler(call);
  } catch (const std::exception& error) {
    call->reject(error.what());
    return;
  } catch (...) {
    call->reject("Command " + name + " failed.");
    return;
  }
  if (!handled) call->reject(not_found_error(name));
}

void GtkApp::framework_command(GtkWindowImpl& window, const std::string& name, const Json& body,
                               Responder& responder) {
  if (name == page_commands::kChannelOpen) {
    Args args(name, &body, nullptr, false);
    auto id = args.value("id");
    if (!id) return responder.reject(id.error());
    auto number = read_u64(*id);
    if (!number) return responder.reject(invalid_args("id", name, number.error()));
    return responder.resolve(window.channel(*number, window.page_generation())->token());
  }
  auto it = page_commands_.find(name);
  if (it == page_commands_.end()) return responder.reject(not_found_error(name));
  PageCall call{*this, window, name, body, Args(name, &body, nullptr, false), resources_};
  try {
    auto answer = it->second(call);
    answer ? responder.resolve(std::move(*answer)) : responder.reject(answer.error());
  } catch (const std::exception& error) {
    responder.reject(error.what());
  } catch (...) {
    responder.reject("Command " + name + " failed.");
  }
}

// --- page server ---------------------------------------------------------------------------

void GtkApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || url_origin(uri) != kLocalOrigin) return not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request)
                         ? webkit_uri_scheme_request_get_path(request)
                         : "/";
  if (path.starts_with(kChannelPath)) return serve_channel(request, path);
  if (path == "/") path = "/index.html";
  auto bytes = config_.assets.get(path);
  if (!bytes) return not_found(request);
  finish_with(request, std::move(*bytes), content_type_for(path), 200);
}

void GtkApp::serve_channel(WebKitURISchemeRequest* request, std::string_view path) {
  // Only the page that opened the channel, in the window that holds it, with its token.
  auto window = window_of_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return not_found(request);
  std::string digits(path.substr(kChannelPath.size()));
  auto id = parse_channel_id(std::string(kChannelPrefix) + digits);
  if (!id) return not_found(request);
  auto stream = window->find_channel(*id);
  std::string token = query_value(webkit_uri_scheme_request_get_uri(request), "token");
  if (!stream || stream->attached() || stream->closed() || token.empty() ||
      token != stream->token()) {
    return not_found(request);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return not_found(request);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  GInputStream* input = g_unix_input_stream_new(fds[0], TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(input, -1);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(input);
  stream->attach(fds[1]);
}

// --- services ------------------------------------------------------------------------------

void GtkApp::remove_tray() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (tray_) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(tray_), FALSE);
    g_object_unref(tray_);
    tray_ = nullptr;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (tray_menu_) {
    gtk_widget_destroy(tray_menu_);
    tray_menu_ = nullptr;
  }
}

Result<void> GtkApp::create_tray(TrayOptions options) {
  if (!icon_) return unexpected(std::string(kNoIconError));
  remove_tray();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  tray_options_ = std::move(options);
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(icon_);
  tray_ = G_OBJECT(icon);
  gtk_status_icon_set_name(icon, tray_options_.id.c_str());
  gtk_status_icon_set_title(icon, tray_options_.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon, tray_options_.tooltip.c_str());
  tray_menu_ = gtk_menu_new();
  for (const auto& item : tray_options_.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), "velq-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                       at_boundary("tray menu", [&] {
                         auto* app = static_cast<GtkApp*>(self);
                         std::string id = static_cast<const char*>(
                             g_object_get_data(G_OBJECT(entry), "velq-id"));
                         if (app->tray_options_.on_menu) app->tray_options_.on_menu(id);
                       });
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), entry);
  }
  gtk_widget_show_all(tray_menu_);
  // The menu opens on a right click only; a left click reports its release.
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     gtk_menu_popup_at_pointer(GTK_MENU(static_cast<GtkApp*>(self)->tray_menu_),
                                               nullptr);
                   }),
                   this);
  g_signal_connect(
      icon, "button-release-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        auto* app = static_cast<GtkApp*>(self);
        if (event->button == 1 && event->type == GDK_BUTTON_RELEASE &&
            app->tray_options_.on_left_release) {
          at_boundary("tray click", app->tray_options_.on_left_release);
        }
        return TRUE;
      }),
      this);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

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

void GtkApp::exit(int status) {
  post([this, status] { do_exit(status); });
}

void GtkApp::fire(RunEvent event) {
  if (!config_.on_event) return;
  try {
    config_.on_event(*this, event);
  } catch (...) {
  }
}

void GtkApp::do_exit(int status) {
  if (exiting_) return;
  exiting_ = true;
  status_ = status;
  fire(RunEvent::kExitRequested);
  fire(RunEvent::kExit);
  std::vector<std::shared_ptr<GtkWindowImpl>> all;
  {
    std::lock_guard<std::mutex> hold(windows_mutex_);
    for (const auto& [label, impl] : windows_) all.push_back(impl);
  }
  for (auto& w : all) w->destroy();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (tray_) gtk_status_icon_set_visible(GTK_STATUS_ICON(tray_), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  quit_ = true;
  gtk_main_quit();
}

// --- start-up ------------------------------------------------------------------------------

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

  settings_ = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings_,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (std::getenv("VELQ_WEB_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings_, TRUE);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    // Hidden windows' timers would drop to about one a second.
    if (std::string_view(webkit_feature_get_identifier(feature)) ==
        "HiddenPageDOMTimerThrottling") {
      webkit_settings_set_feature_enabled(settings_, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);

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

void GtkApp::run_setup() {
  if (config_.setup) {
    Result<void> result;
    try {
      result = config_.setup(*this);
    } catch (const std::exception& error) {
      result = unexpected(error.what());
    }
    if (!result) {
      // Start-up is abandoned: what setup made ends with the loop.
      std::fprintf(stderr, "%s\n", result.error().c_str());
      std::fflush(stderr);
      exiting_ = true;
      status_ = 101;
      quit_ = true;
      gtk_main_quit();
      return;
    }
  }
  fire(RunEvent::kReady);
}

int GtkApp::run() {
  main_thread_ = std::this_thread::get_id();
  if (const char* name = gdk_display_get_name(gdk_display_get_default())) display_name_ = name;
  make_context();
  load_icon();
  refresh_monitors();
  GdkScreen* screen = gdk_screen_get_default();
  auto on_change = +[](GdkScreen*, gpointer self) {
    at_boundary("monitors", [&] { static_cast<GtkApp*>(self)->refresh_monitors(); });
  };
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_change), this);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_change), this);
  // Work areas change without a signal (a panel appears): look again every second.
  monitor_timer_ = g_timeout_add_seconds(
      1,
      [](gpointer self) -> gboolean {
        at_boundary("monitors", [&] { static_cast<GtkApp*>(self)->refresh_monitors(); });
        return G_SOURCE_CONTINUE;
      },
      this);
  post([this] { run_setup(); });
  if (!quit_) gtk_main();
  g_source_remove(monitor_timer_);
  {
    std::lock_guard<std::mutex> hold(post_mutex_);
    stopped_ = true;
  }
  // Tasks still queued are dropped; waiting callers of run_on_main are released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(post_mutex_);
    dropped.swap(posted_);
  }
  dropped.clear();
  return status_;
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
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fprintf(stderr, "%s could not start: cannot open the display\n", name.c_str());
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
