// The application's configuration values and the command grants of its pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/grants.h"

namespace velq::shell {

// The 28 commands of the pages, in the order of the command table (commands.cpp), which
// lists each name once.
const std::vector<std::string>& app_commands();
// The commands that pages of the cloud web application in the hub may call besides the
// framework's own.
const std::vector<std::string>& cloud_page_commands();

// The grant sets: `local-pages` (the seven windows' own pages: the framework's commands and all
// 28) and `cloud-pages` (remote pages in the hub from `cloud_origin` + "/*" or the cloud web
// application's development server: the framework's commands and eight of the 28). The
// `outline` window is named by none.
framework::Grants app_grants(std::string_view cloud_origin);

// Name, version and identifier.
framework::AppInfo app_info();

}  // namespace velq::shell
