#include "framework/args.h"

namespace velq::framework {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

Args::Args(const Call& call)
    : command_(call.name()),
      body_(call.has_json() ? &call.json() : nullptr),
      duplicates_(call.duplicates()),
      bytes_body_(!call.has_json()),
      call_(&call) {}

Args::Args(std::string command, const Json* body, const DuplicateKeys* duplicates, bool bytes_body,
           const Call* call)
    : command_(std::move(command)),
      body_(body),
      duplicates_(duplicates),
      bytes_body_(bytes_body),
      call_(call) {}

const Json* Args::find(std::string_view key) const {
  if (!body_ || !body_->is_object()) return nullptr;
  auto it = body_->find(key);
  return it == body_->end() ? nullptr : &*it;
}

Result<const Json*> Args::require(std::string_view key) const {
  if (bytes_body_) {
    return unexpected(invalid_args(key, command_,
                                   "command " + command_ + " expected a value for key " +
                                       std::string(key) +
                                       " but the IPC call used a bytes payload"));
  }
  const Json* member = find(key);
  if (!member) {
    return unexpected(invalid_args(
        key, command_, "command " + command_ + " missing required key " + std::string(key)));
  }
  return member;
}

Result<Json> Args::value(std::string_view key) const {
  VELQ_ASSIGN_OR_RETURN(auto member, require(key));
  return *member;
}

Result<std::string> Args::string(std::string_view key) const {
  VELQ_ASSIGN_OR_RETURN(auto member, require(key));
  auto text = read_string(*member);
  if (!text) return unexpected(invalid_args(key, command_, text.error()));
  return text;
}

Result<bool> Args::boolean(std::string_view key) const {
  VELQ_ASSIGN_OR_RETURN(auto member, require(key));
  auto flag = read_bool(*member);
  if (!flag) return unexpected(invalid_args(key, command_, flag.error()));
  return flag;
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  if (bytes_body_) {
    auto member = require(key);
    return unexpected(member.error());
  }
  auto text = read_optional_string(find(key));
  if (!text) return unexpected(invalid_args(key, command_, text.error()));
  return text;
}

Result<std::array<double, 4>> Args::four_numbers(std::string_view key) const {
  static constexpr std::string_view kExpected = "an array of length 4";
  VELQ_ASSIGN_OR_RETURN(auto member, require(key));
  const Json& value = *member;
  if (!value.is_array())
    return unexpected(invalid_args(key, command_, invalid_type(value, kExpected)));
  if (value.size() != 4) {
    return unexpected(invalid_args(key, command_, invalid_length(value.size(), kExpected)));
  }
  std::array<double, 4> numbers{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto number = read_f64(value[i]);
    if (!number) return unexpected(invalid_args(key, command_, number.error()));
    numbers[i] = *number;
  }
  return numbers;
}

Result<std::shared_ptr<PageChannel>> Args::channel(std::string_view key) const {
  VELQ_ASSIGN_OR_RETURN(auto text, string(key));
  if (!call_) return unexpected("the page channel is not available");
  return call_->channel(text);
}

}  // namespace velq::framework
