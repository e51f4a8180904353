#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <string_view>

#include "platform/http_client.h"

namespace velq::platform {
namespace {

constexpr const char* kUserAgent = "velq-ziduviz";

struct Sink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_long = false;
  bool head_only = false;
  bool follow_redirects = false;
  bool head_done = false;
  bool interim = false;  // the response being read is a 1xx one: another head follows
  std::optional<std::string> location;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->head_only) {
    sink->head_done = true;
    return 0;  // the first body byte ends the transfer
  }
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_long = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One header line at a time, the status line of every response (after a redirect too) included.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    sink->location.reset();  // a new response begins
    const auto space = line.find(' ');
    sink->interim = space != std::string_view::npos && line.substr(space + 1).starts_with('1');
    return n;
  }
  if (line.empty()) {
    // The head is complete: end here rather than wait for a body that may never come, unless
    // a redirect is about to be followed.
    const bool redirecting = sink->follow_redirects && sink->location;
    if (sink->head_only && !sink->interim && !redirecting) {
      sink->head_done = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || sink->location) return n;
  if (!ascii_iequals(line.substr(0, colon), "location")) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  sink->location = std::string(value);
  return n;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient() {
    // curl_global_init is not thread-safe in every build; run it once for the process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpResponse> get(const HttpRequest& request) override {
    CURL* curl = curl_easy_init();
    if (!curl) return unexpected("The HTTP client could not be made.");
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    Sink sink;
    sink.max_bytes = request.max_bytes;
    sink.head_only = request.head_only;
  sink.follow_redirects = request.follow_redirects;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM from worker threads
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (!request.head_only) {
      curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(request.max_bytes));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // A proxy's answer to CONNECT is no response head of ours (it would end a head-only request).
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED) {
      return unexpected("The answer is longer than " + std::to_string(request.max_bytes) +
                        " bytes.");
    }
    const bool ended_at_head = sink.head_done && code == CURLE_WRITE_ERROR;
    if (code != CURLE_OK && !ended_at_head) return unexpected(curl_easy_strerror(code));
    return HttpResponse{status, std::move(sink.body), std::move(sink.location)};
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client() { return std::make_shared<CurlHttpClient>(); }

}  // namespace velq::platform
