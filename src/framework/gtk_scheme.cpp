// The page server: the application's own scheme serves the embedded files and the pages' channels.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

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

void finish_with(WebKitURISchemeRequest* request, std::string body, std::string_view type,
                 int status) {
  auto* bytes = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  g_object_set_data_full(G_OBJECT(stream), "velq-bytes", bytes,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  std::string mime(type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The type also goes into the headers: WebAssembly.instantiateStreaming reads it there.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  std::string header = mime.starts_with("text/") ? mime + "; charset=utf-8" : mime;
  soup_message_headers_append(headers, "Content-Type", header.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  if (status != 200) webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request) {
  finish_with(request, "Not Found", "text/plain", 404);
}

}  // namespace

void GtkApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || url_origin(uri) != kLocalOrigin) return not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request)
                         ? webkit_uri_scheme_request_get_path(request)
                         : "/";
  if (path.starts_with(kChannelPath)) return serve_channel(request, path);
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

}  // namespace velq::framework
