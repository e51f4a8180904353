// HTTP GET for the back end's own downloads (the update manifest and packages) and the site
// lookup's redirect probe. No OS headers here.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velq::platform {

struct HttpRequest {
  std::string url;                                           // http or https only
  // Name, value; a User-Agent here replaces the client's own.
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t max_bytes = 1 << 20;  // a longer body fails the request
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds timeout{120'000};  // the whole transfer
  bool follow_redirects = true;                // at most max_redirects, http and https only
  long max_redirects = 5;
  bool head_only = false;  // ends at the response head: no body byte is read or kept
};

struct HttpResponse {
  long status = 0;  // of the last response after redirects
  std::string body;
  // The first `location` header of that response, surrounding blanks trimmed; none without one.
  std::optional<std::string> location;
};

// Thread: any; one request per call, calls may overlap.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks until the whole body (or with head_only the head) has arrived. Any status is a response; the error is a transport
  // failure (no connection, TLS, time-out, size limit, another scheme) as one line of text.
  virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

// The Linux client: libcurl with the system's certificate store, proxies from the environment
// (http_proxy, https_proxy, no_proxy), at most `max_redirects` redirects (http and https only).
std::shared_ptr<HttpClient> make_http_client();

}  // namespace velq::platform
