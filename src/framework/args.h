// Reading a call's named arguments, with the one error frame every command shares:
//   invalid args `{key}` for command `{command}`: {detail}
// Keys are compared exactly; members that no argument names are ignored.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "framework/call.h"

namespace velq::framework {

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

class Args {
 public:
  // Reads from `call`'s body; the call must outlive the reader.
  explicit Args(const Call& call);
  // A reader over a plain value (tests, and tasks that moved the body out).
  Args(std::string command, const Json* body, const DuplicateKeys* duplicates, bool bytes_body,
       const Call* call = nullptr);

  // A required member of any JSON value (null included).
  Result<Json> value(std::string_view key) const;
  // The same member where it is in the body, without a copy; valid while the body is.
  Result<const Json*> value_in_place(std::string_view key) const { return require(key); }
  Result<std::string> string(std::string_view key) const;  // expected "a string"
  Result<bool> boolean(std::string_view key) const;        // expected "a boolean"
  // Absent or null is none; otherwise a string.
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  // Exactly four numbers (integers accepted): "an array of length 4".
  Result<std::array<double, 4>> four_numbers(std::string_view key) const;
  // A record, read by `read` from the member (with the body's duplicate keys); its error text
  // goes inside the frame.
  template <class T>
  Result<T> record(std::string_view key,
                   const std::function<Result<T>(const Json&, const DuplicateKeys*)>& read) const {
    auto member = require(key);
    if (!member) return unexpected(member.error());
    auto parsed = read(**member, duplicates_);
    if (!parsed) return unexpected(invalid_args(key, command_, parsed.error()));
    return parsed;
  }
  // A page channel named by a text member: the text's own error has no frame (see
  // Call::channel). Needs a reader made from a Call.
  Result<std::shared_ptr<PageChannel>> channel(std::string_view key) const;

 private:
  // The member, or the framed missing-key / bytes-payload error.
  Result<const Json*> require(std::string_view key) const;
  const Json* find(std::string_view key) const;

  std::string command_;
  const Json* body_ = nullptr;
  const DuplicateKeys* duplicates_ = nullptr;
  bool bytes_body_ = false;
  const Call* call_ = nullptr;
};

}  // namespace velq::framework
