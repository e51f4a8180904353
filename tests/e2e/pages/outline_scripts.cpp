// Prints, one JSON record a line, each test label with the script that hands it to the outline
// page, for the page test to run in the real web view.
#include <cstdio>
#include <string>

#include "base/json.h"
#include "desktop/outline.h"

int main() {
  const std::string labels[] = {
      "Browser Search-Velq",
      "say \"hi\" and 'bye'",
      "back\\slash",
      "two\nlines",
      "line\xE2\x80\xA8separator and paragraph\xE2\x80\xA9separator",
      "</script><script>window.__broken = true</script>",
      "",
  };
  for (const auto& label : labels) {
    std::string line = velq::to_json_text(
        velq::Json{{"label", label}, {"script", velq::desktop::outline_say_script(label)}});
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
