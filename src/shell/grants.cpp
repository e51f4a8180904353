#include "shell/grants.h"

#include "base/paths.h"
#include "build_settings.h"

namespace velq::shell {

const std::vector<std::string>& cloud_page_commands() {
  static const std::vector<std::string> kNames = {"ziduviz",         "focus",         "microphones",
                                                  "pick_folder",     "record_shortcut",
                                                  "save_settings",   "settings",      "sign_out"};
  return kNames;
}

framework::Grants app_grants(std::string_view cloud_origin) {
  framework::Grants grants;
  const auto& framework_commands = framework::framework_page_commands();

  framework::Grant local;
  local.name = "local-pages";
  local.windows = {"bar", "buddy", "cover", "focus", "hub", "pill", "tasks"};
  local.local = true;
  local.commands = framework_commands;
  local.commands.insert(local.commands.end(), app_commands().begin(), app_commands().end());
  grants.add(std::move(local));

  framework::Grant cloud;
  cloud.name = "cloud-pages";
  cloud.windows = {"hub"};
  cloud.local = true;
  cloud.remote_urls = {std::string(cloud_origin) + "/*", "http://localhost:5310/*"};
  cloud.commands = framework_commands;
  cloud.commands.insert(cloud.commands.end(), cloud_page_commands().begin(),
                        cloud_page_commands().end());
  grants.add(std::move(cloud));
  return grants;
}

framework::AppInfo app_info() {
  return framework::AppInfo{build::kProductName, build::kVersion, std::string(kAppIdentifier),
                            build::kPackageName, build::kWindowClass};
}

}  // namespace velq::shell
