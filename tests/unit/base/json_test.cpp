#include "base/json.h"

#include <gtest/gtest.h>

#include "fakes/comma_locale.h"

namespace velq {
namespace {

TEST(ParseJson, AcceptsOnlyWhiteSpaceAroundOneValue) {
  struct Case { std::string_view text; bool ok; };
  const Case kCases[] = {
      {" \t\r\n{\"a\":1} \n", true}, {"[1,2]", true}, {"null", true},
      {"{} x", false}, {"{}{}", false}, {"\xEF\xBB\xBF{}", false}, {"", false},
      {"{\"a\":\"\xFF\"}", false},  // not UTF-8
      {"\f{}", false},              // form feed is not JSON white space
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.text;
}

TEST(ParseJson, NotesDuplicateKeysPerObjectAndKeepsTheLastValue) {
  auto doc = parse_json(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->value["a"], 3);
  EXPECT_EQ(doc->value["b"]["c"], 2);
  const auto& dups = *doc->duplicates;
  EXPECT_EQ(dups.at(doc->value.get_ptr<const Json::object_t*>()), std::set<std::string>{"a"});
  EXPECT_EQ(dups.at(doc->value["b"].get_ptr<const Json::object_t*>()), std::set<std::string>{"c"});
  // The note follows the object's storage when the document is moved.
  JsonDoc moved = std::move(*doc);
  EXPECT_TRUE(moved.duplicates->count(moved.value.get_ptr<const Json::object_t*>()));
}

// A text handed over whole has its long strings decoded out before the parse: the value, its
// duplicate keys and the refusals are those of the ordinary parse.
TEST(ParseJsonTaking, LongStringsReadAsTheOrdinaryParseReadsThem) {
  const std::string mb(1 << 20, 'm');
  const std::string escapes = mb + R"( \" \\ \/ \b\f\n\r\t \u00e9 \u2603 \ud834\udd1e \u0000 end)";
  const std::vector<std::string> read_alike = {
      "{\"content\":\"" + escapes + "\",\"path\":\"x\"}",
      // keys are left in the text, also long ones; strings between long ones keep their places
      "{\"" + mb + "\":\"" + mb + "\", \"a\" : [\"short\", \"" + mb + "b\", 1, \"" + mb +
          "c\", {\"k\":\"" + mb + "d\"}]}",
      "\"" + mb + "\xC3\xA9\"",
      "{\"a\":\"" + mb + "\",\"a\":\"" + mb + "x\"}",  // a duplicate key still noted
  };
  for (const std::string& text : read_alike) {
    auto ordinary = parse_json(text);
    auto taking = parse_json_taking(text);
    ASSERT_TRUE(ordinary && taking) << text.substr(0, 40);
    EXPECT_EQ(taking->value, ordinary->value) << text.substr(0, 40);
    EXPECT_EQ(taking->text_size, text.size());
    ASSERT_EQ(taking->duplicates->size(), ordinary->duplicates->size());
    if (!taking->duplicates->empty()) {
      EXPECT_EQ(taking->duplicates->begin()->second, ordinary->duplicates->begin()->second);
    }
  }
  const std::vector<std::string> refused = {
      "[\"" + mb + "\\x\"]",              // an escape JSON has not
      "[\"" + mb + "\\ud834 alone\"]",    // a lone surrogate
      "[\"" + mb + "\\udd1e\"]",
      "[\"" + mb + "\\u12\"]",
      "[\"" + mb + "\ttab\"]",           // a raw control character
      "[\"" + mb + "\xFF\"]",             // invalid UTF-8
      "[\"" + mb,                         // never closed
  };
  for (const std::string& text : refused) {
    auto ordinary = parse_json(text);
    auto taking = parse_json_taking(text);
    ASSERT_FALSE(ordinary);
    ASSERT_FALSE(taking) << text.substr(text.size() - 12);
    EXPECT_EQ(taking.error(), ordinary.error());
  }
}

// Hostile texts around the long-string threshold: each one reads as the ordinary parse reads it,
// to the same value or the same error.
TEST(ParseJsonTaking, HostileTextsReadAsTheOrdinaryParse) {
  const std::size_t kLong = std::size_t{1} << 20;
  const std::string mb(kLong, 'm');
  const std::string below(kLong - 1, 'm');
  std::vector<std::pair<std::string, std::string>> cases = {
      {"exactly at the threshold", "[\"" + mb + "\"]"},
      {"one byte below it", "[\"" + below + "\"]"},
      {"below it by its escapes' text", "[\"" + below.substr(2) + "\\n\"]"},
      {"escaped backslash at the end", "[\"" + mb + "\\\\\"]"},
      {"escaped backslash then quote", "[\"" + mb + "\\\\\\\"\"]"},
      {"backslash before the closing quote", "[\"" + mb + "\\\"]"},
      {"backslash as the last byte", "[\"" + mb + "\\"},
      {"cut inside an escape", "[\"" + mb + "\\u00"},
      {"u escape running into the quote", "[\"" + mb + "\\u00\"]"},
      {"u escape with a non-hex digit", "[\"" + mb + "\\u00g0\"]"},
      {"upper-case hex", "[\"" + mb + "\\u00E9\\uD834\\uDD1E\"]"},
      {"NUL escape", "[\"\\u0000" + mb + "\\u0000\"]"},
      {"lone high surrogate at the end", "[\"" + mb + "\\ud800\"]"},
      {"high surrogate then a non-surrogate", "[\"" + mb + "\\ud800\\u0041\"]"},
      {"high surrogate then a high one", "[\"" + mb + "\\ud800\\ud800\"]"},
      {"high surrogate then a plain character", "[\"" + mb + "\\ud83dx\\ude00\"]"},
      {"lone low surrogate", "[\"" + mb + "\\udc00\"]"},
      {"paired surrogates", "[\"" + mb + "\\ud83d\\ude00\"]"},
      {"overlong UTF-8", "[\"" + mb + "\xC0\x80\"]"},
      {"overlong three-byte", "[\"" + mb + "\xE0\x80\xAF\"]"},
      {"UTF-8 surrogate", "[\"" + mb + "\xED\xA0\x80\"]"},
      {"past U+10FFFF", "[\"" + mb + "\xF4\x90\x80\x80\"]"},
      {"lead byte before an escape", "[\"" + mb + "\xC3\\n\"]"},
      {"lead byte before the quote", "[\"" + mb + "\xC3\"]"},
      {"DEL is plain text", "[\"" + mb + "\x7F\"]"},
      {"a long key only", "{\"" + mb + "\" \t\r\n: 1}"},
      {"a long key without its colon", "{\"" + mb + "\", 1}"},
      {"a long value where a key belongs", "{\"a\":1,\"" + mb + "\"}"},
      {"a long value followed by a colon", "[\"" + mb + "\":1]"},
      {"nested arrays", "[[[\"" + mb + "\"],[\"" + mb + "x\", \"y\"]],\"" + mb + "z\"]"},
      {"too deep after a long string", "[\"" + mb + "\"," + std::string(200, '[') + std::string(200, ']') + "]"},
      {"a long string at the top", " \"" + mb + "\" "},
      {"a byte order mark first", "\xEF\xBB\xBF[\"" + mb + "\"]"},
      {"unterminated after a short string", "[\"a\", \"" + mb},
      {"a fault past a long string", "[\"" + mb + "\" 1]"},
      {"a fault past two on one line", "[\"" + mb + "\",\"" + mb + "\",\"" + mb + "\" 1]"},
      {"a fault on a later line", "[\"" + mb + "\",\n\"" + mb + "\",\n 1 2]"},
      {"a fault at a line break", "[\"" + mb + "\"\n\n"},
      {"escapes all through", "[\"" + std::string(2 * kLong, '\\') + "\"]"},
  };
  for (int c = 0; c < 0x20; ++c) {
    cases.push_back({"raw control " + std::to_string(c), "[\"" + mb + std::string(1, char(c)) + "\"]"});
  }
  for (const auto& [what, text] : cases) {
    auto ordinary = parse_json(text);
    auto taking = parse_json_taking(text);
    ASSERT_EQ(bool(taking), bool(ordinary)) << what;
    if (ordinary) {
      EXPECT_EQ(taking->value, ordinary->value) << what;
    } else {
      EXPECT_EQ(taking.error().substr(0, 200), ordinary.error().substr(0, 200)) << what;
    }
  }
}

TEST(RecordErrors, DescribeValuesAsTheReaderDoes) {
  struct Case { std::string_view json; std::string_view text; };
  const Case kCases[] = {
      {"5", "invalid type: integer `5`, expected a string"},
      {"-5", "invalid type: integer `-5`, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected a string"},
      {"2.0", "invalid type: floating point `2.0`, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"[1]", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected a string"},
      {R"("a\"b\n")", R"(invalid type: string "a\"b\n", expected a boolean)"},
  };
  for (const auto& c : kCases) {
    const Json v = Json::parse(c.json);
    const std::string got = v.is_string() ? read_bool(v).error() : read_string(v).error();
    EXPECT_EQ(got, c.text) << c.json;
  }
  EXPECT_EQ(invalid_length(3, "an array of length 4"), "invalid length 3, expected an array of length 4");
  EXPECT_EQ(missing_field("origin"), "missing field `origin`");
  EXPECT_EQ(duplicate_field("origin"), "duplicate field `origin`");
}

TEST(RecordReader, ObjectArrayAndErrors) {
  static constexpr std::string_view kFields[] = {"a", "b"};
  auto doc = parse_json(R"({"b":"x","zz":1})");
  auto r = RecordReader::open(doc->value, "struct T", kFields, doc->duplicates.get(), true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get("a"), nullptr);
  EXPECT_EQ(*r->get("b"), "x");
  EXPECT_EQ(r->require("a").error(), "missing field `a`");

  auto arr = parse_json(R"(["p"])");
  auto ra = RecordReader::open(arr->value, "struct T", kFields, nullptr, true);
  ASSERT_TRUE(ra);
  EXPECT_EQ(*ra->get("a"), "p");
  EXPECT_EQ(ra->get("b"), nullptr);

  struct Case { std::string_view text; bool allow_array; std::string_view error; };
  const Case kCases[] = {
      {R"({"a":1,"a":2})", true, "duplicate field `a`"},
      {R"(["p","q","r"])", true, "invalid length 3, expected fewer elements in array"},
      {R"(["p"])", false, "invalid type: sequence, expected struct T"},
      {R"("s")", true, R"(invalid type: string "s", expected struct T)"},
  };
  for (const auto& c : kCases) {
    auto d = parse_json(c.text);
    ASSERT_TRUE(d) << c.text;
    auto bad = RecordReader::open(d->value, "struct T", kFields, d->duplicates.get(), c.allow_array);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error(), c.error) << c.text;
  }
  // A repeated key that is not a field of the record is no error.
  auto other = parse_json(R"({"zz":1,"zz":2})");
  EXPECT_TRUE(RecordReader::open(other->value, "struct T", kFields, other->duplicates.get(), true));
}

TEST(JsonWriters, ByteOrderKeysAndInvalidUtf8Replaced) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = "\xFF";
  j["\xC3\xA9"] = true;  // é sorts after ASCII in byte order
  j["Z"] = nullptr;
  EXPECT_EQ(to_json_text(j), "{\"Z\":null,\"a\":\"\xEF\xBF\xBD\",\"b\":1,\"\xC3\xA9\":true}");
  OrderedJson o;
  o["z"] = OrderedJson::array();
  o["a"] = {1};
  EXPECT_EQ(to_pretty_json_text(o), "{\n  \"z\": [],\n  \"a\": [\n    1\n  ]\n}");
}

// Written text is spliced into answers that the object writer would otherwise write.
TEST(JsonWriters, AppendedStringsAreTheWritersOwnText) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  const std::string cases[] = {
      "",
      "plain name.txt",
      "say \"hi\" \\ back/slash",
      controls + "\x7F end",
      std::string("nul\0inside", 10),
      "\xC3\xA9t\xC3\xA9 \xE2\x98\x83 \xF0\x9D\x84\x9E \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
      "bad\xFF",                  // a byte no UTF-8 has
      "cut \xC3",                 // a sequence cut short at the end
      "cut \xE2\x98 then text",   // and in the middle
      "\xC0\x80 overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 past U+10FFFF",
      "\x80\x80 lone continuations",
  };
  for (const std::string& text : cases) {
    std::string out = "[";
    append_json_string(out, text);
    EXPECT_EQ(out + "]", to_json_text(Json::array({text}))) << ::testing::PrintToString(text);
  }
}

TEST(ReadNumbers, RangesAndKinds) {
  EXPECT_EQ(*read_i64(Json::parse("42")), 42);
  EXPECT_EQ(*read_i64(Json(-42)), -42);
  EXPECT_EQ(read_u64(Json(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_i64(Json(1.5)).error(), "invalid type: floating point `1.5`, expected i64");
  EXPECT_DOUBLE_EQ(*read_f64(Json::parse("7")), 7.0);
}

TEST(ReadNumbers, TypeErrorsIgnoreACommaLocale) {
  fakes::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  EXPECT_EQ(read_string(Json(30.0)).error(), "invalid type: floating point `30.0`, expected a string");
  EXPECT_EQ(read_string(Json(2.5)).error(), "invalid type: floating point `2.5`, expected a string");
}

}  // namespace
}  // namespace velq
