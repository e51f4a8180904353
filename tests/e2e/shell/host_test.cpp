// Our windows by label on the real framework and desktop: a window destroyed from outside is
// none, and the next request makes it anew; a window made from a worker is built, with its X
// window, by the time create returns. Under the shipped grants the outline window's page
// is refused every command. Ends with status 0 when every check held.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "e2e/refused_page.h"
#include "framework/app.h"
#include "framework/app_windows.h"
#include "framework/grants.h"
#include "shell/grants.h"

using namespace velq;

namespace {

int g_failures = 0;

void expect(bool ok, const char* what) {
  if (ok) return;
  ++g_failures;
  std::cout << "FAIL " << what << std::endl;
}

framework::WindowSpec focus_spec() {
  framework::WindowSpec spec;
  spec.label = "focus";
  spec.page = "/index.html";
  spec.title = "host test focus";
  spec.width = 300;
  spec.height = 200;
  return spec;
}

std::vector<std::string> every_page_command() {
  std::vector<std::string> names = framework::framework_page_commands();
  names.insert(names.end(), shell::app_commands().begin(), shell::app_commands().end());
  return names;
}

void checks(framework::App& app) {
  framework::AppWindows& host = app.windows();
  expect(!app.is_main_thread(), "checks run on a worker");
  expect(host.create(focus_spec()).has_value(), "created from a worker");
  expect(host.native_window("focus").has_value(), "built when create returns");

  // Gone as the window manager would end it: no longer there, and made anew on request.
  if (auto w = app.window("focus")) w->destroy();
  app.run_on_main([] {});
  expect(!host.exists("focus"), "a destroyed window is none");
  expect(host.create(focus_spec()).has_value(), "created again");
  expect(host.native_window("focus").has_value(), "the new window has an X window");
  host.show("focus");
  app.run_on_main([] {});
  expect(host.is_visible("focus").value_or(false), "the new window takes requests");

  // The outline window's page: every framework command and every command of the pages refused.
  framework::WindowSpec outline = focus_spec();
  outline.label = "outline";
  outline.page = "/t/refused.html";
  expect(host.create(outline).has_value(), "outline window made");
  std::string url;
  for (int i = 0; i < 200 && url.find("#done-") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    url = host.url("outline").value_or("");
  }
  const std::string want = e2e::refused_fragment(every_page_command().size());
  if (url.find(want) == std::string::npos) std::cout << "outline page: " << url << std::endl;
  expect(url.ends_with(want), "the outline page is refused every command");
}

}  // namespace

int main(int argc, char** argv) {
  std::cout.setf(std::ios::unitbuf);
  framework::AppBuilder builder;
  builder.info(framework::AppInfo{"Velquor Ziduviz", "1.0.0", "com.velquor.host-test"})
      .assets([] {
        framework::Assets assets{framework::embedded_pages()};
        assets.add("/t/refused.html", e2e::refused_page(every_page_command()));
        return assets;
      }())
      .grants(shell::app_grants("http://127.0.0.1:9"))
      .setup([](framework::App& app) -> Result<void> {
        std::thread([&app] {
          checks(app);
          std::cout << (g_failures ? "FAILED" : "PASSED") << std::endl;
          app.exit(g_failures ? 1 : 0);
        }).detach();
        return {};
      });
  return builder.run(argc, argv, nullptr);
}
