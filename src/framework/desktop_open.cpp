#include "framework/desktop_open.h"

#include <gio/gio.h>

#include "base/own_env.h"

namespace velq::framework {

Result<void> open_with_desktop(const std::string& uri) {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const std::string& name : own_env_names()) {
    g_app_launch_context_unsetenv(context, name.c_str());
  }
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (opened) return {};
  std::string text = error ? error->message : "No program opens this address.";
  if (error) g_error_free(error);
  return unexpected(std::move(text));
}

}  // namespace velq::framework
