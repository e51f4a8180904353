// HTTP GET for the back end's own downloads (the update manifest and packages). No OS headers here.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace velq::platform {

struct HttpRequest {
  std::string url;                                           // http or https only
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::size_t max_bytes = 1 << 20;                           // a longer body fails the request
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds timeout{120};  // the whole transfer
  long max_redirects = 5;
};

struct HttpResponse {
  long status = 0;  // of the last response after redirects
  std::string body;
};

// Thread: any; one request per call, calls may overlap.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks until the whole body has arrived. Any status is a response; the error is a transport
  // failure (no connection, TLS, time-out, size limit, another scheme) as one line of text.
  virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

// The Linux client: libcurl with the system's certificate store, proxies from the environment
// (http_proxy, https_proxy, no_proxy), at most `max_redirects` redirects (http and https only).
std::shared_ptr<HttpClient> make_http_client();

}  // namespace velq::platform
