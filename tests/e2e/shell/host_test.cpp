// The shell's window host on the real framework and desktop: a window destroyed from outside is
// none, and the next request makes it anew; a window made from a worker is built, with its X
// window, by the time create_window returns. Ends with status 0 when every check held.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "framework/app.h"
#include "shell/framework_host.h"

using namespace velq;

namespace {

int g_failures = 0;

void expect(bool ok, const char* what) {
  if (ok) return;
  ++g_failures;
  std::cout << "FAIL " << what << std::endl;
}

shell::WindowSpec focus_spec() {
  shell::WindowSpec spec;
  spec.label = "focus";
  spec.page = "/index.html";
  spec.title = "host test focus";
  spec.width = 300;
  spec.height = 200;
  return spec;
}

void checks(framework::App& app, shell::FrameworkHost& host) {
  expect(!app.is_main_thread(), "checks run on a worker");
  expect(host.create_window(focus_spec()).has_value(), "created from a worker");
  expect(host.native_window("focus").has_value(), "built when create_window returns");

  // Gone as the window manager would end it: no longer there, and made anew on request.
  if (auto w = app.window("focus")) w->destroy();
  app.run_on_main([] {});
  expect(!host.window_exists("focus"), "a destroyed window is none");
  expect(host.create_window(focus_spec()).has_value(), "created again");
  expect(host.native_window("focus").has_value(), "the new window has an X window");
  host.show("focus");
  app.run_on_main([] {});
  expect(host.is_visible("focus").value_or(false), "the new window takes requests");
}

}  // namespace

int main(int argc, char** argv) {
  std::cout.setf(std::ios::unitbuf);
  shell::FrameworkHost host;
  framework::AppBuilder builder;
  builder.info(framework::AppInfo{"Velquor Ziduviz", "1.0.0", "com.velquor.host-test"})
      .assets(framework::Assets{framework::embedded_pages()})
      .setup([&host](framework::App& app) -> Result<void> {
        host.attach(app);
        std::thread([&app, &host] {
          checks(app, host);
          std::cout << (g_failures ? "FAILED" : "PASSED") << std::endl;
          app.exit(g_failures ? 1 : 0);
        }).detach();
        return {};
      });
  return builder.run(argc, argv, nullptr);
}
