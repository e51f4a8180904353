// The main loop: tasks posted from any thread, start-up's setup step, the run and the exit.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "framework/boundary.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

void GtkApp::post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(post_mutex_);
  if (stopped_) return;
  posted_.push_back(std::move(task));
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  schedule_drain();
}

void GtkApp::schedule_drain() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->drain_posted();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkApp::drain_posted() {
  // A slice at a time, so that input and drawing get their turn between many answers.
  constexpr auto kSlice = std::chrono::milliseconds(4);
  const auto end = std::chrono::steady_clock::now() + kSlice;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> hold(post_mutex_);
      if (posted_.empty()) {
        drain_scheduled_ = false;
        return;
      }
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    // A posted task's failure is its own; the loop goes on.
    at_boundary("posted task", task);
    if (std::chrono::steady_clock::now() >= end) break;
  }
  std::lock_guard<std::mutex> hold(post_mutex_);
  if (posted_.empty()) {
    drain_scheduled_ = false;
    return;
  }
  schedule_drain();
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
  remove_tray();
  quit_ = true;
  gtk_main_quit();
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
  // Blocks of a large call's size (bodies, answers) are mapped and given back when freed, not
  // kept in a heap that grows to the largest call seen.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (const char* name = gdk_display_get_name(gdk_display_get_default())) display_name_ = name;
  (void)autostart_.follow_program();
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

}  // namespace velq::framework
