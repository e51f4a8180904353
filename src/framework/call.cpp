#include "framework/call.h"

#include <glib.h>
#include <malloc.h>

#include <charconv>

#include "base/workers.h"

namespace velq::framework {

Call::Call(App& app, std::string name, std::optional<JsonDoc> json, std::string bytes,
           std::string window_label, std::string url, std::unique_ptr<Responder> responder,
           std::function<Result<std::shared_ptr<PageChannel>>(std::uint64_t)> open_channel)
    : app_(app),
      name_(std::move(name)),
      json_(std::move(json)),
      bytes_(std::move(bytes)),
      window_label_(std::move(window_label)),
      url_(std::move(url)),
      responder_(std::move(responder)),
      open_channel_(std::move(open_channel)) {}

Call::~Call() {
  if (!responder_->answered()) responder_->reject("Command " + name_ + " ended without an answer.");
  // A large body's memory goes back to the system once the call is done with it.
  const bool large = (json_ && json_->text_size >= kLargeBody) || bytes_.size() >= kLargeBody;
  json_.reset();
  bytes_ = std::string();
  if (!large) return;
  try {
    Workers::shared().run([] { malloc_trim(0); });
  } catch (...) {
  }
}

const Json& Call::json() const {
  static const Json kNull;
  return json_ ? json_->value : kNull;
}

const DuplicateKeys* Call::duplicates() const { return json_ ? json_->duplicates.get() : nullptr; }

Result<std::shared_ptr<PageChannel>> Call::channel(std::string_view text) const {
  VELQ_ASSIGN_OR_RETURN(auto id, parse_channel_id(text));
  if (!open_channel_) return unexpected("the page channel is not available");
  return open_channel_(id);
}

Result<std::uint64_t> parse_channel_id(std::string_view text) {
  auto invalid = [&] {
    return unexpected("invalid channel value `" + std::string(text) +
                      "`, expected a string in the `" + std::string(kChannelPrefix) + "ID` format");
  };
  if (!text.starts_with(kChannelPrefix)) return invalid();
  std::string_view digits = text.substr(kChannelPrefix.size());
  if (digits.empty()) return invalid();
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return invalid();
  return id;
}

namespace {

// The bytes of base64 `text`; none when it holds anything but the alphabet and final padding.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
    } else if (!symbol || pad) {
      return std::nullopt;
    }
  }
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  gint state = 0;
  guint save = 0;
  gsize size = g_base64_decode_step(text.data(), text.size(),
                                    reinterpret_cast<guchar*>(bytes.data()), &state, &save);
  bytes.resize(size);
  return bytes;
}

}  // namespace

Result<Envelope> read_envelope(std::string_view text) {
  auto invalid = [] { return unexpected(std::string("invalid bridge message")); };
  auto doc = parse_json(text);
  if (!doc || !doc->value.is_object()) return invalid();
  const Json& message = doc->value;
  auto string_member = [&](const char* key) -> const std::string* {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto present = [&](const char* key) { return message.contains(key); };
  const std::string* cmd = string_member("cmd");
  const std::string* href = string_member("href");
  const std::string* args = string_member("args");
  const std::string* bytes = string_member("bytes");
  const std::string* upload = string_member("upload");
  const std::string* page = string_member("page");
  if (!cmd || (present("href") && !href) || (present("args") && !args) ||
      (present("bytes") && !bytes)) {
    return invalid();
  }
  Envelope envelope;
  envelope.cmd = *cmd;
  if (href) envelope.href = *href;
  if (page) envelope.page = *page;
  if (present("upload")) {
    if (!upload || args || bytes || (*upload != "args" && *upload != "bytes")) return invalid();
    envelope.upload = *upload == "args" ? BodyUpload::kJson : BodyUpload::kBytes;
    return envelope;
  }
  if (bytes) {
    auto decoded = decode_base64(*bytes);
    if (!decoded) return invalid();
    envelope.bytes = std::move(*decoded);
    return envelope;
  }
  // The message's own copy of the body text is let go of as it is read.
  std::string body_text = args ? std::move(*doc->value.find("args")->get_ptr<std::string*>()) : "{}";
  VELQ_ASSIGN_OR_RETURN(auto body, parse_json_taking(std::move(body_text)));
  envelope.json = std::move(body);
  return envelope;
}

Result<Envelope> read_uploaded_body(BodyUpload kind, std::string body) {
  Envelope envelope;
  if (kind == BodyUpload::kBytes) {
    envelope.bytes = std::move(body);
    return envelope;
  }
  VELQ_ASSIGN_OR_RETURN(auto doc, parse_json_taking(std::move(body)));
  envelope.json = std::move(doc);
  return envelope;
}

}  // namespace velq::framework
