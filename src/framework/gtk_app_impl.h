// The GTK3 + WebKitGTK back end of App and Window. Internal: only framework sources include it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/autostart.h"
#include "framework/crash_reloads.h"
#include "framework/page_commands.h"
#include "framework/page_stream.h"
#include "framework/resources.h"

struct _XDisplay;

namespace velq::framework {

class GtkApp;
class StatusNotifier;

// What the main thread last saw of a window, for queries from other threads.
struct WindowSnapshot {
  std::optional<Point> outer_position, inner_position;
  std::optional<PhysicalSize> outer_size, inner_size;
  std::optional<bool> visible, minimized;
  double scale = 1.0;
  std::optional<std::string> url;
  std::optional<std::uint64_t> xid;
};

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkApp& app, WindowOptions options);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return options_.label; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void set_focus() override;
  void set_size(PhysicalSize inner) override;
  void set_position(Point outer) override;
  void set_click_through(bool on) override;
  void set_always_on_top(bool on) override;
  void set_decorated(bool on) override;
  void set_visible_on_all_desktops(bool on) override;
  void eval(std::string script) override;
  void navigate(std::string url) override;
  void close() override;
  void destroy() override;
  std::optional<Point> outer_position() const override;
  std::optional<Point> inner_position() const override;
  std::optional<PhysicalSize> outer_size() const override;
  std::optional<PhysicalSize> inner_size() const override;
  std::optional<bool> is_visible() const override;
  std::optional<bool> is_minimized() const override;
  double scale_factor() const override;
  std::optional<std::string> url() const override;
  std::optional<std::uint64_t> native_id() const override;
  void on_close_requested(std::function<bool()> hook) override;

  // Main thread.
  void build(WebKitWebView* related);
  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  const WindowOptions& options() const { return options_; }
  bool built() const { return built_; }
  bool gone() const { return gone_; }
  const std::string& committed_url() const { return committed_; }
  std::uint64_t page_generation() const { return generation_; }
  void minimize();
  void toggle_maximize();
  void start_dragging();
  // Main thread: runs the close hook; true when the window may close.
  bool close_allowed();

  // Any thread. The channel `id` of the page of generation `generation`; a closed channel when
  // that page has gone.
  std::shared_ptr<PageStream> channel(std::uint64_t id, std::uint64_t generation);
  // Main thread. The channel the page opened, for its stream request.
  std::shared_ptr<PageStream> find_channel(std::uint64_t id);

  // A judged call whose body follows by the page's own request.
  struct PendingUpload {
    std::string cmd;
    std::string url;  // the committed address the call was judged by
    BodyUpload kind = BodyUpload::kJson;
  };
  // Any thread. Keeps a pending upload for the page of generation `generation` under a fresh
  // token, which it answers; empty when that page has gone (nothing is kept then). It goes when
  // the page goes.
  std::string expect_upload(std::uint64_t generation, PendingUpload upload);
  // Main thread. What `token` names, taken once.
  std::optional<PendingUpload> take_upload(const std::string& token);

 private:
  // Acts at once on the main thread once built; otherwise posts, keeping the order.
  void request(std::function<void(GtkWindowImpl&)> action);
  void refresh_snapshot() const;
  WindowSnapshot snapshot() const;
  void apply_click_through();
  void close_channels();
  void on_load_changed(WebKitLoadEvent event);
  void on_uri_changed();
  // Takes `uri` as the committed page's address when it is of that page's origin.
  void follow_address(const char* uri);
  bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_destroyed();
  // The page's web process crashed or was ended: reload it later, or leave it (CrashReloads).
  void on_web_process_ended();

  GtkApp& app_;
  const WindowOptions options_;
  // Main thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool built_ = false;
  bool click_through_ = false;
  bool loading_ = false;
  bool load_committed_ = false;  // the running (or last) load has committed
  std::string committed_;
  std::function<bool()> close_hook_;
  CrashReloads crash_reloads_;
  bool crash_note_written_ = false;
  std::atomic<bool> gone_{false};
  std::atomic<std::uint64_t> generation_{0};

  mutable std::mutex snapshot_mutex_;
  mutable WindowSnapshot snapshot_;
  std::mutex channels_mutex_;
  std::map<std::uint64_t, std::shared_ptr<PageStream>> channels_;
  std::map<std::string, PendingUpload> uploads_;
};

class GtkApp final : public App {
 public:
  struct Config {
    AppInfo info;
    std::function<Result<void>(App&)> setup;
    CommandHandler handler;
    Grants grants;
    Assets assets;
    std::vector<std::string> icon_pngs;
    std::filesystem::path web_data_dir;
    std::filesystem::path autostart_program;
    std::function<void(App&, RunEvent)> on_event;
  };

  explicit GtkApp(Config config);
  ~GtkApp() override;

  // Main thread, after gtk_init: the web context, the icon, the monitors, then the loop's ready
  // step (setup) is queued. Answers the exit status once the loop has ended.
  int run();

  const AppInfo& info() const override { return config_.info; }
  void post(std::function<void()> task) override;
  bool run_on_main(std::function<void()> task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  AppWindows& windows() override { return *by_label_; }
  std::vector<NamedMonitor> monitors() const override;
  std::optional<NamedMonitor> primary_monitor() const override;
  std::optional<NamedMonitor> monitor_from_point(double x, double y) const override;
  void follow_monitors(std::function<std::vector<Monitor>()> work_areas,
                       std::function<void()> changed) override;
  std::optional<Point> cursor_position() const override;
  void follow_pointer(std::function<std::optional<Point>()> position) override;
  void emit(std::string event, Json payload) override;
  void emit_to(std::string label, std::string event, Json payload) override;
  void emit_text(std::string event, std::string payload_json) override;
  void emit_to_text(std::string label, std::string event, std::string payload_json) override;
  Result<void> create_tray(TrayOptions options) override;
  void remove_tray() override;
  Result<void> autostart_enable() override { return autostart_.enable(); }
  Result<void> autostart_disable() override { return autostart_.disable(); }
  Result<bool> autostart_is_enabled() override { return autostart_.is_enabled(); }
  void pick_folder(std::string title, std::optional<std::filesystem::path> start,
                   std::function<void(std::optional<std::filesystem::path>)> done) override;
  bool has_default_icon() const override { return icon_ != nullptr; }
  GdkPixbuf* default_icon() const { return icon_; }
  void exit(int status) override;

  // Main thread, from the windows.
  WebKitWebContext* context() const { return context_; }
  // Every view of one kind shares its settings, made before the first view: composited (only
  // with see_through_always_composited()) or not.
  WebKitSettings* settings(bool composited) const {
    return composited ? see_through_settings_ : settings_;
  }
  // For comparison (VELQ_SEE_THROUGH_COMPOSITED=always): see-through views are composited, with
  // GL buffers of their own, instead of kept clean by SeeThroughRefresh.
  bool see_through_always_composited() const { return see_through_always_composited_; }
  bool automation() const { return automation_; }
  void forget_window(const std::string& label, const GtkWindowImpl* impl);
  // A page of `window` went away: its resource handles close (those of page `keep` stay).
  void release_page(const GtkWindowImpl* window, std::optional<std::uint64_t> keep) {
    resources_.release(window, keep);
  }
  std::vector<std::shared_ptr<GtkWindowImpl>> all_windows() const;
  std::shared_ptr<GtkWindowImpl> window_impl(std::string_view label) const;
  void on_script_message(GtkWindowImpl& window, JSCValue* value, WebKitScriptMessageReply* reply);
  // Any thread. After a large body or answer has been let go: the freed heap goes back to the
  // system.
  void release_large_memory();
  // Main thread. Runs `start` (a large answer's hand-over to a page) at once or, while another
  // is under way, once that has ended (carry_ended): the queue to the web process is first in,
  // first out, and a small answer must not wait behind many large ones.
  void admit_carry(std::function<void()> start);
  void carry_ended();

 private:
  void start_carries();
  void make_context();
  static WebKitSettings* make_settings(WebKitHardwareAccelerationPolicy policy);
  void load_icon();
  void show_status_icon();
  void hide_status_icon();
  void popup_tray_menu();
  // Tells tray_options_.on_shown whether the item or the status icon is shown, when that changed.
  void tell_tray_shown();
  void refresh_monitors();
  void run_setup();
  void serve(WebKitURISchemeRequest* request);
  void serve_channel(WebKitURISchemeRequest* request, std::string_view path);
  // A large call's body (read and decoded on a worker), by token.
  void serve_call(WebKitURISchemeRequest* request, std::string_view path);
  // Main thread. Hands a judged call to the framework's or the application's handler.
  void run_call(GtkWindowImpl& window, const std::string& name, const std::string& url,
                Envelope body, std::unique_ptr<Responder> responder);
  void fire(RunEvent event);
  void do_exit(int status);
  void drain_posted();
  void schedule_drain();  // drain_posted at the main loop's next idle turn
  void framework_command(GtkWindowImpl& window, const std::string& name, const Json& args,
                         Responder& responder);
  std::shared_ptr<GtkWindowImpl> window_of_view(WebKitWebView* view) const;

  Config config_;
  Autostart autostart_;
  std::thread::id main_thread_;
  bool automation_ = false;
  int status_ = 0;
  bool exiting_ = false;
  bool quit_ = false;

  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  bool drain_scheduled_ = false;
  bool stopped_ = false;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;

  mutable std::mutex monitors_mutex_;
  std::vector<NamedMonitor> monitors_;
  // Main thread: the work-area rule and the change callback of follow_monitors.
  std::function<std::vector<Monitor>()> work_areas_;
  std::function<void()> monitors_changed_;
  guint monitor_timer_ = 0;
  // Main thread: hand-overs of large answers under way, and those waiting their turn.
  int carrying_ = 0;
  std::deque<std::function<void()>> carries_waiting_;
  bool starting_carries_ = false;

  mutable std::mutex pointer_mutex_;
  mutable _XDisplay* pointer_display_ = nullptr;
  std::function<std::optional<Point>()> pointer_source_;  // guarded by pointer_mutex_
  std::string display_name_;

  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitSettings* see_through_settings_ = nullptr;
  bool see_through_always_composited_ = false;
  GdkPixbuf* icon_ = nullptr;
  GObject* tray_ = nullptr;  // GtkStatusIcon, while no watcher has the item
  std::unique_ptr<StatusNotifier> notifier_;
  GtkWidget* tray_menu_ = nullptr;
  TrayOptions tray_options_;
  bool notifier_shown_ = false;      // a panel shows the StatusNotifierItem
  std::optional<bool> told_shown_;  // what on_shown was last told
  Resources resources_;
  PageCommandTable page_commands_ = make_page_commands();
  std::unique_ptr<AppWindows> by_label_ = windows_by_label(*this);
};

// Gives a tray icon its WM_CLASS (`name` for both parts) on X11.
void name_status_icon(GtkStatusIcon* icon, const std::string& name);

// The one sentence on standard error when no X11 display opens; `display` is $DISPLAY.
std::string display_failure_text(std::string_view name, const char* display);

}  // namespace velq::framework
