#include "framework/desktop_open.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "base/own_env.h"

namespace velq::framework {
namespace {

// The handler is started as our own child (not handed over by a double fork, whose grandchild
// would end up ours as the subreaper, in our own process group, where nothing reaps it); a
// thread of its own waits for it to end.
void reap_when_ended(GDesktopAppInfo*, GPid pid, gpointer) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread: the ended handler stays a zombie until we exit.
  }
}

}  // namespace

Result<void> open_with_desktop(const std::string& uri) {
  char* scheme = g_uri_parse_scheme(uri.c_str());
  GAppInfo* handler = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  if (!handler) return unexpected(std::string("No program opens this address."));

  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : own_env_names()) {
    g_app_launch_context_unsetenv(context, name.c_str());
  }
  GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
  GError* error = nullptr;
  gboolean opened = FALSE;
  if (G_IS_DESKTOP_APP_INFO(handler)) {
    opened = g_desktop_app_info_launch_uris_as_manager(
        G_DESKTOP_APP_INFO(handler), uris, context,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
        reap_when_ended, nullptr, &error);
  } else {
    opened = g_app_info_launch_uris(handler, uris, context, &error);
  }
  g_list_free(uris);
  g_object_unref(context);
  g_object_unref(handler);
  if (opened) return {};
  std::string text = error ? error->message : "No program opens this address.";
  if (error) g_error_free(error);
  return unexpected(std::move(text));
}

}  // namespace velq::framework
