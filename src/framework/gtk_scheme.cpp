// The page server: the application's own scheme serves the embedded files and the pages' channels.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include "base/workers.h"
#include "framework/bridge_scripts.h"
#include "framework/gtk_app_impl.h"

namespace velq::framework {

namespace {

constexpr std::string_view kChannelPath = "/__velq__/channel/";

// The value of `key` in a query text (no decoding beyond what tokens need: hex only).
std::string query_value(std::string_view uri, std::string_view key) {
  auto q = uri.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = uri.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key)
      return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

// What a response keeps until WebKit has read it all.
struct HeldBody {
  std::string bytes;
  GtkApp* release = nullptr;  // told once a large body is let go
};

// `allow_origin`: the origin that may read a response of the page's own scheme requests.
void finish_with(WebKitURISchemeRequest* request, std::string body, std::string_view type,
                 int status, std::string_view allow_origin = {}, GtkApp* release = nullptr) {
  auto* held = new HeldBody{std::move(body), release};
  const std::string* bytes = &held->bytes;
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  g_object_set_data_full(G_OBJECT(stream), "velq-bytes", held, [](gpointer p) {
    auto* held = static_cast<HeldBody*>(p);
    GtkApp* release = held->release;
    delete held;
    if (release) release->release_large_memory();
  });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  std::string mime(type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The type also goes into the headers: WebAssembly.instantiateStreaming reads it there.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string header = mime.starts_with("text/") ? mime + "; charset=utf-8" : mime;
  soup_message_headers_append(headers, "Content-Type", header.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(allow_origin).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (status != 200) webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request) {
  finish_with(request, "Not Found", "text/plain", 404);
}

// A Responder over the scheme request that carried a call's body: the answer is the response
// (its text on success, the error text with status 500 otherwise), sent on the main thread.
class SchemeResponder final : public Responder {
 public:
  SchemeResponder(GtkApp& app, WebKitURISchemeRequest* request, std::string origin)
      : app_(app),
        request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), Unref{&app}),
        origin_(std::move(origin)) {}
  ~SchemeResponder() override {
    if (!answered_.exchange(true)) deliver(500, "the call ended without an answer");
  }
  void resolve(Json value) override { resolve_text(to_json_text(value)); }
  void resolve_text(std::string json_text) override {
    if (!answered_.exchange(true)) deliver(200, std::move(json_text));
  }
  void reject(std::string error) override {
    if (!answered_.exchange(true)) deliver(500, std::move(error));
  }
  bool answered() const override { return answered_; }

 private:
  // The request is let go on the main thread (left to the exit once the loop has ended).
  struct Unref {
    GtkApp* app;
    void operator()(WebKitURISchemeRequest* request) const {
      if (app->is_main_thread()) {
        g_object_unref(request);
      } else {
        app->post([request] { g_object_unref(request); });
      }
    }
  };

  void deliver(int status, std::string text) {
    auto send = [this_app = &app_, request = request_, origin = origin_, status,
                 text = std::move(text)]() mutable {
      const bool large = text.size() > kInlineBodyLimit;
      finish_with(request.get(), std::move(text), status == 200 ? "application/json" : "text/plain",
                  status, origin, large ? this_app : nullptr);
    };
    if (app_.is_main_thread()) {
      send();
    } else {
      app_.post(std::move(send));
    }
  }

  GtkApp& app_;
  std::shared_ptr<WebKitURISchemeRequest> request_;
  std::string origin_;
  std::atomic<bool> answered_{false};
};

// Hands one shared responder to a call that takes its responder as its own.
class SharedResponder final : public Responder {
 public:
  explicit SharedResponder(std::shared_ptr<Responder> to) : to_(std::move(to)) {}
  void resolve(Json value) override { to_->resolve(std::move(value)); }
  void resolve_text(std::string json_text) override { to_->resolve_text(std::move(json_text)); }
  void reject(std::string error) override { to_->reject(std::move(error)); }
  bool answered() const override { return to_->answered(); }

 private:
  std::shared_ptr<Responder> to_;
};

// Worker thread. All of `stream`, `expected` bytes reserved when known (with room for the last
// read, which finds the end, so that the body is not moved then).
Result<std::string> read_stream(GInputStream* stream, goffset expected) {
  constexpr std::size_t kChunk = 1u << 20;
  std::string body;
  if (expected > 0) body.reserve(static_cast<std::size_t>(expected) + kChunk);
  for (;;) {
    const std::size_t at = body.size();
    body.resize(at + kChunk);
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, body.data() + at, kChunk, nullptr, &error);
    if (n < 0) {
      std::string text = error ? error->message : "the call's body could not be read";
      g_clear_error(&error);
      return unexpected(std::move(text));
    }
    body.resize(at + static_cast<std::size_t>(n));
    if (n == 0) return body;
  }
}

}  // namespace

void GtkApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || url_origin(uri) != kLocalOrigin) return not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request)
                         ? webkit_uri_scheme_request_get_path(request)
                         : "/";
  if (path.starts_with(kChannelPath)) return serve_channel(request, path);
  if (path.starts_with(kCallPath)) return serve_call(request, path);
  if (path == "/") path = "/index.html";
  auto bytes = config_.assets.get(path);
  if (!bytes) return not_found(request);
  finish_with(request, std::move(*bytes), content_type_for(path), 200);
}

void GtkApp::serve_channel(WebKitURISchemeRequest* request, std::string_view path) {
  // Only the page that opened the channel, in the window that holds it, with its token.
  auto window = window_of_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return not_found(request);
  std::string digits(path.substr(kChannelPath.size()));
  auto id = parse_channel_id(std::string(kChannelPrefix) + digits);
  if (!id) return not_found(request);
  auto stream = window->find_channel(*id);
  std::string token = query_value(webkit_uri_scheme_request_get_uri(request), "token");
  if (!stream || stream->attached() || stream->closed() || token.empty() ||
      token != stream->token()) {
    return not_found(request);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return not_found(request);
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  GInputStream* input = g_unix_input_stream_new(fds[0], TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(input, -1);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(input);
  stream->attach(fds[1]);
}

void GtkApp::serve_call(WebKitURISchemeRequest* request, std::string_view path) {
  // Only the window whose page was given the token: a new document drops the page's tokens, and
  // the page's own changes of address (history.pushState) keep them.
  auto window = window_of_view(webkit_uri_scheme_request_get_web_view(request));
  if (!window) return not_found(request);
  auto upload = window->take_upload(std::string(path.substr(kCallPath.size())));
  if (!upload) return not_found(request);
  auto responder = std::make_unique<SchemeResponder>(*this, request, url_origin(upload->url));
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return responder->reject("the call's body did not arrive");
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const goffset expected = headers ? soup_message_headers_get_content_length(headers) : 0;
  std::uint64_t generation = window->page_generation();
  // Held by the tasks: whichever lets it go last unanswered answers the call.
  std::shared_ptr<Responder> held = std::move(responder);
  auto work = [this, weak = std::weak_ptr<GtkWindowImpl>(window), generation, body, expected,
               upload = std::move(*upload), held] {
    auto read = read_stream(body, expected);
    post([body] { g_object_unref(body); });
    Result<Envelope> envelope =
        read ? read_uploaded_body(upload.kind, std::move(*read)) : unexpected(read.error());
    if (!envelope) return held->reject(envelope.error());
    post([this, weak, generation, upload, held,
          envelope = std::make_shared<Envelope>(std::move(*envelope))] {
      auto window = weak.lock();
      if (!window || window->page_generation() != generation) {
        return held->reject("the page that made the call has gone");
      }
      run_call(*window, upload.cmd, upload.url, std::move(*envelope),
               std::make_unique<SharedResponder>(held));
    });
  };
  try {
    Workers::shared().run(std::move(work));
  } catch (const std::exception&) {
    g_object_unref(body);
    held->reject("the call's body could not be read");
  }
}

}  // namespace velq::framework
