#include "framework/call.h"

#include <charconv>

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
}

const Json& Call::json() const {
  static const Json kNull;
  return json_ ? json_->value : kNull;
}

const DuplicateKeys* Call::duplicates() const { return json_ ? json_->duplicates.get() : nullptr; }

Result<std::shared_ptr<PageChannel>> Call::channel(std::string_view text) const {
  auto id = parse_channel_id(text);
  if (!id) return unexpected(id.error());
  if (!open_channel_) return unexpected("the page channel is not available");
  return open_channel_(*id);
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

}  // namespace velq::framework
