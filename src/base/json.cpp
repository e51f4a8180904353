#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "base/hex.h"
#include "base/number_text.h"
#include "base/utf8.h"

namespace velq {
namespace {

// A string value decoded out of a text before its parse; the text holds "" in its place.
struct TakenString {
  std::size_t value;    // its number among the text's string values
  std::size_t at;       // where its "" stands in the shortened text
  std::size_t removed;  // bytes of the literal left out there
  std::string text;
};

// Builds the value itself so that a key met twice in one object can be noted; the later value
// wins, as nlohmann's own parser does.
class DocBuilder : public nlohmann::json_sax<Json> {
 public:
  // `taken`: string values decoded out of `text` beforehand.
  DocBuilder(JsonDoc& doc, std::string_view text, std::vector<TakenString>* taken)
      : doc_(doc), text_(text), taken_(taken) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override {
    if (taken_ && next_taken_ < taken_->size() && (*taken_)[next_taken_].value == strings_) {
      v = std::move((*taken_)[next_taken_++].text);
    }
    ++strings_;
    return put(Json(std::move(v)));
  }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    Json* node = place(Json::object());
    stack_.push_back({node, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.seen.insert(k).second) {
      (*doc_.duplicates)[f.node->get_ptr<const Json::object_t*>()].insert(k);
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() override { stack_.pop_back(); return true; }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    Json* node = place(Json::array());
    stack_.push_back({node, {}, {}});
    return true;
  }
  bool end_array() override { stack_.pop_back(); return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    error_ = e.what();
    if (taken_) restore_column(position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* node;
    std::set<std::string> seen;
    std::string key;
  };

  // The error's column counted in the whole text: the literals taken out before it on its line
  // (none holds a line break) are counted back in.
  void restore_column(std::size_t position) {
    position = std::min(position, text_.size());
    const std::size_t newline = position == 0 ? std::string_view::npos : text_.rfind('\n', position - 1);
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    std::size_t removed = 0;
    for (const TakenString& t : *taken_) {
      if (t.at >= line_start && t.at < position) removed += t.removed;
    }
    static constexpr std::string_view kMark = ", column ";
    const std::size_t at = error_.find(kMark);
    if (removed == 0 || at == std::string::npos) return;
    const char* digits = error_.data() + at + kMark.size();
    std::size_t column = 0;
    const auto [end, fault] = std::from_chars(digits, error_.data() + error_.size(), column);
    if (fault != std::errc()) return;
    error_.replace(at + kMark.size(), static_cast<std::size_t>(end - digits),
                   std::to_string(column + removed));
  }

  // Copying and writing a value recurse once per level: a deeper text is refused here, so no
  // later copy can run out of stack.
  bool too_deep() {
    if (stack_.size() < kMaxJsonDepth) return false;
    error_ = "recursion limit exceeded";
    return true;
  }

  Json* place(Json value) {
    if (stack_.empty()) {
      doc_.value = std::move(value);
      return &doc_.value;
    }
    Frame& f = stack_.back();
    if (f.node->is_array()) {
      f.node->push_back(std::move(value));
      return &f.node->back();
    }
    Json& slot = (*f.node)[f.key];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  JsonDoc& doc_;
  std::string_view text_;
  std::vector<TakenString>* taken_;
  std::size_t next_taken_ = 0;
  std::size_t strings_ = 0;
  std::vector<Frame> stack_;
  std::string error_;
};

// String values at least this long are decoded out of a text before it is parsed.
constexpr std::size_t kTakenOutLength = std::size_t{1} << 20;

// The four hex digits at text[at..at+4) as a number, or -1.
long hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The string literal text[open..close] (both quotes) decoded as the parser decodes it; none
// where the parser would refuse it (a control character, a bad escape or lone surrogate,
// invalid UTF-8).
std::optional<std::string> decode_literal(std::string_view text, std::size_t open, std::size_t close) {
  std::string out;
  out.reserve(close - open - 1);
  std::size_t i = open + 1;
  while (i < close) {
    std::size_t run = i;
    while (run < close && text[run] != '\\') {
      if (static_cast<unsigned char>(text[run]) < 0x20) return std::nullopt;
      ++run;
    }
    const std::string_view plain = text.substr(i, run - i);
    if (!is_valid_utf8(plain)) return std::nullopt;
    out.append(plain);
    i = run;
    if (i >= close) break;
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        long cp = hex4(text, i);
        if (cp < 0 || i + 4 > close) return std::nullopt;
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 6 > close || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
          const long low = hex4(text, i + 2);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes the long string values out of `text` (a "" stays in each one's place) and hands
// them back by their number among the text's string values. Stops at the first literal that
// does not close or that the parser would refuse: the parse reports it.
std::vector<TakenString> take_out_long_strings(std::string& text) {
  std::vector<TakenString> taken;
  std::size_t values = 0;
  std::size_t read = 0;
  std::size_t write = 0;
  auto keep = [&](std::size_t until) {
    if (write != read) std::memmove(text.data() + write, text.data() + read, until - read);
    write += until - read;
    read = until;
  };
  for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at)) {
    std::size_t close = at + 1;
    for (;;) {
      close = text.find_first_of("\"\\", close);
      if (close == std::string::npos || text[close] == '"') break;
      close += 2;
    }
    if (close == std::string::npos || close > text.size()) break;
    std::size_t next = close + 1;
    while (next < text.size() && json_space(text[next])) ++next;
    const bool is_key = next < text.size() && text[next] == ':';
    if (!is_key && close - at - 1 >= kTakenOutLength) {
      auto decoded = decode_literal(text, at, close);
      if (!decoded) break;
      keep(at + 1);
      read = close;  // the closing quote is kept next to the opening one
      taken.push_back({values, write - 1, close - at - 1, std::move(*decoded)});
    }
    if (!is_key) ++values;
    at = close + 1;
  }
  keep(text.size());
  text.resize(write);
  return taken;
}

Result<JsonDoc> parse_with(std::string_view text, std::vector<TakenString>* taken) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    return unexpected("expected value at line 1 column 1");
  }
  JsonDoc doc;
  doc.text_size = text.size();
  DocBuilder builder(doc, text, taken);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!ok) return unexpected(builder.error().empty() ? "invalid JSON" : builder.error());
  return doc;
}

// Rust's Debug form of a string, as serde quotes it in type errors.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string float_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) {
    return fixed_decimal_text(v, 1);
  }
  return Json(v).dump();
}

}  // namespace

Result<JsonDoc> parse_json(std::string_view text) { return parse_with(text, nullptr); }

Result<JsonDoc> parse_json_taking(std::string text) {
  std::string held = std::move(text);
  const std::size_t size = held.size();
  auto taken = take_out_long_strings(held);
  auto doc = parse_with(held, taken.empty() ? nullptr : &taken);
  held = std::string();
  if (doc) doc->text_size = size;
  return doc;
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string to_pretty_json_text(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  // The writer's own replacement of invalid UTF-8 is kept exactly by letting it write such text.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !is_valid_utf8(text)) {
    out += to_json_text(Json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "unknown";
  }
  return "unknown";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

Result<RecordReader> RecordReader::open(const Json& value, std::string_view expected,
                                        std::span<const std::string_view> fields,
                                        const DuplicateKeys* duplicates, bool allow_array) {
  RecordReader r;
  r.fields_ = fields;
  r.duplicates_ = duplicates;
  r.members_.assign(fields.size(), nullptr);
  if (value.is_object()) {
    const std::set<std::string>* dups = nullptr;
    if (duplicates) {
      auto it = duplicates->find(value.get_ptr<const Json::object_t*>());
      if (it != duplicates->end()) dups = &it->second;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string key(fields[i]);
      if (dups && dups->count(key)) return unexpected(duplicate_field(key));
      auto it = value.find(key);
      if (it != value.end()) r.members_[i] = &*it;
    }
    return r;
  }
  if (allow_array && value.is_array()) {
    if (value.size() > fields.size()) {
      return unexpected(invalid_length(value.size(), "fewer elements in array"));
    }
    for (std::size_t i = 0; i < value.size(); ++i) r.members_[i] = &value[i];
    return r;
  }
  return unexpected(invalid_type(value, expected));
}

const Json* RecordReader::get(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == key) return members_[i];
  }
  return nullptr;
}

Result<const Json*> RecordReader::require(std::string_view key) const {
  const Json* v = get(key);
  if (!v) return unexpected(missing_field(key));
  return v;
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) {
      return unexpected("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return unexpected(invalid_type(v, "i64"));
}

Result<std::uint64_t> read_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return unexpected("invalid value: integer `" + std::to_string(i) + "`, expected u64");
    return static_cast<std::uint64_t>(i);
  }
  return unexpected(invalid_type(v, "u64"));
}

Result<double> read_f64(const Json& v) {
  if (!v.is_number()) return unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::vector<std::string>> read_string_list(const Json& v) {
  if (!v.is_array()) return unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto s = read_string(item);
    if (!s) return unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::optional<std::string>> read_optional_string(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = read_string(*v);
  if (!s) return unexpected(s.error());
  return std::optional<std::string>(std::move(*s));
}

}  // namespace velq
