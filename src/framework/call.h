// A page's command call as the framework hands it to the application, and page channels.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace velq::framework {

class App;

// An ordered stream from the back end to one page: JSON records and binary frames arrive in the
// order they were sent. Bound to the page that created it; once that page goes away (reload,
// navigation, window closed) every send is dropped.
// Thread: any. Sends never block and never fail to the caller.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual void send_json(const Json& record) = 0;
  virtual void send_text(std::string json_text) = 0;  // an already serialised JSON record
  virtual void send_bytes(std::string bytes) = 0;     // the page gets an ArrayBuffer
  virtual bool closed() const = 0;
  virtual std::uint64_t id() const = 0;
};

// How one call is answered: exactly once. The first resolve/reject wins, later ones are ignored.
// Thread: any (the answer is delivered on the main thread).
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  // Answers with a value already written as JSON text (one valid JSON value), so a record keeps
  // its own key order.
  virtual void resolve_text(std::string json_text) = 0;
  virtual void reject(std::string error) = 0;
  virtual bool answered() const = 0;
};

// One call of a page. Shared by whoever holds it; when the last holder lets it go unanswered,
// it is answered with the error "Command {name} ended without an answer." so that no page ever
// waits forever.
class Call {
 public:
  // A body of at least this many bytes has its memory handed back once the call lets it go.
  static constexpr std::size_t kLargeBody = std::size_t{8} << 20;

  // `json` is the parsed body (with its duplicate keys) or none for a raw byte body.
  Call(App& app, std::string name, std::optional<JsonDoc> json, std::string bytes,
       std::string window_label, std::string url, std::unique_ptr<Responder> responder,
       std::function<Result<std::shared_ptr<PageChannel>>(std::uint64_t id)> open_channel);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  App& app() const { return app_; }
  const std::string& name() const { return name_; }
  // The body: a JSON value (usually an object of named arguments), or raw bytes.
  bool has_json() const { return json_.has_value(); }
  const Json& json() const;                            // null for a byte body
  const DuplicateKeys* duplicates() const;             // keys repeated in the body's text
  const std::string& bytes() const { return bytes_; }  // empty for a JSON body
  // Who called: the calling window's label and the address of the page as committed.
  const std::string& window_label() const { return window_label_; }
  const std::string& url() const { return url_; }

  // Any thread.
  void resolve(Json value) { responder_->resolve(std::move(value)); }
  void resolve_text(std::string json_text) { responder_->resolve_text(std::move(json_text)); }
  void reject(std::string error) { responder_->reject(std::move(error)); }
  bool answered() const { return responder_->answered(); }

  // The page channel that `text` names ("__CHANNEL__:" and a decimal id), bound to the calling
  // page. Fails with "invalid channel value `{text}`, expected a string in the `__CHANNEL__:ID`
  // format" for any other text.
  Result<std::shared_ptr<PageChannel>> channel(std::string_view text) const;

 private:
  App& app_;
  std::string name_;
  std::optional<JsonDoc> json_;
  std::string bytes_;
  std::string window_label_;
  std::string url_;
  std::unique_ptr<Responder> responder_;
  std::function<Result<std::shared_ptr<PageChannel>>(std::uint64_t)> open_channel_;
};

using CallPtr = std::shared_ptr<Call>;

// The application's one command handler. Main thread. Answer false for a name it does not know
// (the framework then answers "Command {name} not found"); true once it answered the call or
// took it over (kept the CallPtr to answer later, from any thread).
using CommandHandler = std::function<bool(CallPtr call)>;

// The prefix of page channel ids in command arguments.
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The channel id in `text`, or the invalid-channel error.
Result<std::uint64_t> parse_channel_id(std::string_view text);

// How a call's body travels: in its message, or (a large one) as the body of the page's own
// request to the application's scheme once the message has been judged.
enum class BodyUpload { kNone, kJson, kBytes };

// A page's call as its message text carries it: {"cmd": name, "href": the frame's address,
// "args": the body as JSON text} or, for a byte body, "bytes" (base64) in place of "args", or
// "upload": "args" / "bytes" for a body that follows by a request of its own.
// Members it does not name ("id") are ignored.
struct Envelope {
  std::string cmd;
  std::string href;
  std::string page;  // the relay's mark of the document that sent it
  std::optional<JsonDoc> json;  // none for a byte body or one still to come
  std::string bytes;
  BodyUpload upload = BodyUpload::kNone;
};

// Any thread. The envelope in `text`: "invalid bridge message" for anything but an object whose
// "cmd" is a string and whose "href", "args" and "bytes", where present, are strings ("page" is
// taken where it is a string, as the relay's mark of the sending document) (or a
// "bytes" that is not base64, or an "upload" other than "args" or "bytes" or next to either);
// the JSON reader's error for an "args" text that is not one JSON value. An absent "args" reads
// as "{}".
Result<Envelope> read_envelope(std::string_view text);

// Any thread. The body of kind `kind` that followed a call's envelope, as read_envelope would
// have read it inline: the JSON reader's error for JSON text that is not one JSON value.
Result<Envelope> read_uploaded_body(BodyUpload kind, std::string body);

}  // namespace velq::framework
