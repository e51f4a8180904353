// Site names as agents speak them ("my GitHub page", "Hacker News") turned into web addresses:
// the built-in tables, the answers the web gave earlier, a first-result redirect lookup at the
// web-search endpoint, else that endpoint's results page.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/http_client.h"

namespace velq::desktop {

// The site key of a name: lower case, filler words and blanks gone, a few trailing suffixes
// (".com", ".org", ".tv", ".ai", ".so", ".app") removed; possibly empty.
std::string normalize_site_name(std::string_view name);

// One byte of a name in its query form: itself, "+" for a space, else "%XX".
std::string query_escape_byte(unsigned char byte);

// Resolves site names; one per process, its answer cache shared by every caller.
// Thread: any; resolve_site_url blocks while it asks the web-search endpoint.
class SiteResolver {
 public:
  // Builds the HTTP client of one lookup; null when it cannot be built.
  using ClientFactory = std::function<std::shared_ptr<platform::HttpClient>()>;

  // `search_origin`: "https://www.<engine host>"; `cloud_origin`: the built-in cloud origin.
  SiteResolver(ClientFactory make_client, std::string search_origin, std::string cloud_origin);

  // The address to open for the name; never empty, never an error.
  std::string resolve_site_url(std::string_view name);

  // The address of the engine's results page for the name (the answer when all else fails).
  std::string search_results_address(std::string_view name) const;

 private:
  std::optional<std::string> table_address(const std::string& key) const;
  std::optional<std::string> ask_web(std::string_view name) const;

  ClientFactory make_client_;
  std::string search_origin_;
  std::string cloud_origin_;
  std::string rejection_text_;  // the engine's own results page: "<host without www.>/search"
  std::mutex cache_mutex_;
  std::unique_ptr<std::unordered_map<std::string, std::string>> cache_;  // made on first store
};

// The lookup's time limit for the whole request, up to the response head.
inline constexpr std::chrono::milliseconds kSiteLookupLimit{1800};

}  // namespace velq::desktop
