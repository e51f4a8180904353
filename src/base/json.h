// JSON for the whole system: nlohmann::json plus what it lacks.
// - strict parsing of exactly one value with only white space around it, noting duplicate keys;
// - the record reader's error texts ("missing field `x`", "invalid type: integer `5`, expected a
//   string", ...);
// - writers that never throw on invalid UTF-8 (it is replaced by U+FFFD).
// Objects built as `Json` keep their keys in byte order; fixed records use `OrderedJson`.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velq {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Keys that occurred more than once in an object of a parsed text, by the object's storage.
// The storage of a Json object does not move when the Json value itself is moved.
using DuplicateKeys = std::map<const Json::object_t*, std::set<std::string>>;

// A parsed text: the value (later keys win, as for any JSON value) and its duplicate keys.
struct JsonDoc {
  Json value;
  std::shared_ptr<DuplicateKeys> duplicates = std::make_shared<DuplicateKeys>();
  std::size_t text_size = 0;  // bytes of the parsed text
};

// The deepest nesting of arrays and objects that parse_json accepts.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses exactly one JSON value; only space, tab, line feed and carriage return may surround it.
// The error is the parser's description of the fault ("recursion limit exceeded" for a value
// nested deeper than kMaxJsonDepth).
Result<JsonDoc> parse_json(std::string_view text);
// The same for a text that is let go of once read: string values of a megabyte or more are
// decoded out of it first, so that the parse holds no second copy of them, and the text is freed
// before the value is handed back. The value or error is parse_json's.
Result<JsonDoc> parse_json_taking(std::string text);

// Compact text (no white space); invalid UTF-8 in strings is written as U+FFFD.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);
// Pretty text: two spaces per level, no final newline.
std::string to_pretty_json_text(const OrderedJson& value);
// Appends `text` as a JSON string (quotes included), byte for byte as to_json_text writes it.
void append_json_string(std::string& out, std::string_view text);

// How the record reader names a value that has the wrong type: "integer `5`", "floating point
// `1.5`", "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string describe_json(const Json& value);

// Error texts of the record reader.
std::string invalid_type(const Json& value, std::string_view expected);  // invalid type: {}, expected {}
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// Reads fixed records. A record is an object whose known keys are compared exactly (others are
// skipped) or, where allowed, an array of the members' values in field order.
//
//   static constexpr std::string_view kFields[] = {"shortcut", "edge"};
//   auto record = RecordReader::open(value, "struct Settings", kFields, dups, /*allow_array=*/true);
//   if (!record) return unexpected(record.error());
//   auto edge = record->optional_string("edge");
class RecordReader {
 public:
  // Fails with invalid_type(value, expected) for a value of another kind, duplicate_field for a
  // known key that occurs twice in the parsed text (when `duplicates` is given), and
  // "invalid length N, expected fewer elements in array" for an array longer than the fields.
  static Result<RecordReader> open(const Json& value, std::string_view expected,
                                   std::span<const std::string_view> fields,
                                   const DuplicateKeys* duplicates, bool allow_array);

  // The member's value, or nullptr when absent (also when the array form ends before it).
  const Json* get(std::string_view key) const;
  // Like get, but absent is missing_field(key).
  Result<const Json*> require(std::string_view key) const;
  const DuplicateKeys* duplicates() const { return duplicates_; }

 private:
  std::vector<const Json*> members_;
  std::span<const std::string_view> fields_;
  const DuplicateKeys* duplicates_ = nullptr;
};

// Typed readers of single values; errors are invalid_type with serde's expected texts.
Result<std::string> read_string(const Json& value);               // "a string"
Result<bool> read_bool(const Json& value);                        // "a boolean"
Result<std::int64_t> read_i64(const Json& value);                 // "i64"
Result<std::uint64_t> read_u64(const Json& value);                // "u64"
Result<double> read_f64(const Json& value);                       // "f64" (integers accepted)
Result<std::vector<std::string>> read_string_list(const Json& value);  // "a sequence"
// Absent or null is none; otherwise a string.
Result<std::optional<std::string>> read_optional_string(const Json* value);

}  // namespace velq
