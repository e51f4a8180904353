// A page for windows whose grants refuse it: it calls each name and puts in its address's
// fragment how many it called and those not answered "Command {} not allowed by ACL" (such a
// page can report no other way). The fragment once all were refused: refused_fragment(count).
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace velq::e2e {

inline std::string refused_page(const std::vector<std::string>& names) {
  return R"(<!doctype html><html><body><script>
const names = )" + to_json_text(Json(names)) + R"(;
(async () => {
  const bad = [];
  for (const n of names) {
    try {
      await window.__VELQ__.invoke(n, {});
      bad.push(n + ' ran');
    } catch (e) {
      if (e !== 'Command ' + n + ' not allowed by ACL') bad.push(n + ': ' + e);
    }
  }
  location.hash = 'done-' + names.length + '-' + bad.length + '-' + encodeURIComponent(bad.join('; '));
})();
</script></body></html>)";
}

inline std::string refused_fragment(std::size_t count) {
  return "#done-" + std::to_string(count) + "-0-";
}

}  // namespace velq::e2e
