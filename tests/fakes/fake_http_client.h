// An HTTP client that records its requests and answers a set response or error; a download can
// be held until the test lets it go.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"

namespace velq::fakes {

class FakeHttpClient final : public platform::HttpClient {
 public:
  Result<platform::HttpResponse> get(const platform::HttpRequest& request) override {
    while (held.load()) std::this_thread::yield();
    std::lock_guard<std::mutex> hold(mutex);
    requests.push_back(request);
    if (!error.empty()) return unexpected(error);
    return response;
  }
  std::mutex mutex;
  std::vector<platform::HttpRequest> requests;
  platform::HttpResponse response{200, ""};
  std::string error = "no network";  // empty: answer `response`
  std::atomic<bool> held{false};     // requests wait while set
};

}  // namespace velq::fakes
