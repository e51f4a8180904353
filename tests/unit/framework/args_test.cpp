// Argument reading with the shared error frame, over plain bodies.
#include "framework/args.h"

#include <gtest/gtest.h>

namespace velq::framework {
namespace {

std::string error_of(std::string_view body, const std::function<std::string(const Args&)>& read) {
  auto doc = parse_json(body);
  EXPECT_TRUE(doc.has_value()) << body;
  Args args("cmd", &doc->value, doc->duplicates.get(), false);
  return read(args);
}

template <class T>
std::string text(const Result<T>& r) {
  return r ? "ok" : r.error();
}

TEST(ArgsTest, ErrorsInTheFrame) {
  struct Case {
    std::string_view body;
    std::function<std::string(const Args&)> read;
    std::string_view answer;
  };
  auto str = [](const Args& a) { return text(a.string("key")); };
  auto flag = [](const Args& a) { return text(a.boolean("on")); };
  auto rect = [](const Args& a) { return text(a.four_numbers("rect")); };
  auto opt = [](const Args& a) { return text(a.optional_string("text")); };
  const Case kCases[] = {
      {"{}", str, "invalid args `key` for command `cmd`: command cmd missing required key key"},
      {"[]", str, "invalid args `key` for command `cmd`: command cmd missing required key key"},
      {R"({"key":null})", str,
       "invalid args `key` for command `cmd`: invalid type: null, expected a string"},
      {R"({"key":"v","other":1})", str, "ok"},
      {R"({"Key":"v"})", str,
       "invalid args `key` for command `cmd`: command cmd missing required key key"},
      {R"({"on":"yes"})", flag,
       "invalid args `on` for command `cmd`: invalid type: string \"yes\", expected a boolean"},
      {R"({"on":false})", flag, "ok"},
      {R"({"rect":[1,2,3,4,5]})", rect,
       "invalid args `rect` for command `cmd`: invalid length 5, expected an array of length 4"},
      {R"({"rect":{}})", rect,
       "invalid args `rect` for command `cmd`: invalid type: map, expected an array of length 4"},
      {R"({"rect":[1,2,"3",4]})", rect,
       "invalid args `rect` for command `cmd`: invalid type: string \"3\", expected f64"},
      {R"({"rect":[-1.5,2,3e2,4]})", rect, "ok"},
      {R"({})", opt, "ok"},
      {R"({"text":null})", opt, "ok"},
      {R"({"text":true})", opt,
       "invalid args `text` for command `cmd`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : kCases) EXPECT_EQ(error_of(c.body, c.read), c.answer) << c.body;
}

TEST(ArgsTest, BytesBodyFailsEveryArgument) {
  Args args("press", nullptr, nullptr, true);
  const std::string frame =
      "invalid args `action` for command `press`: command press expected a value for key action "
      "but "
      "the IPC call used a bytes payload";
  EXPECT_EQ(args.string("action").error(), frame);
  EXPECT_EQ(args.optional_string("action").error(), frame);
}

TEST(ArgsTest, RecordErrorsGoInsideTheFrame) {
  auto doc = parse_json(R"({"tokens":{"a":1,"a":2}})");
  Args args("keep_tokens", &doc->value, doc->duplicates.get(), false);
  std::function<Result<int>(const Json&, const DuplicateKeys*)> read =
      [](const Json& v, const DuplicateKeys* dups) -> Result<int> {
    static constexpr std::string_view kFields[] = {"a"};
    auto record = RecordReader::open(v, "struct T", kFields, dups, false);
    if (!record) return unexpected(record.error());
    return 1;
  };
  EXPECT_EQ(args.record<int>("tokens", read).error(),
            "invalid args `tokens` for command `keep_tokens`: duplicate field `a`");
}

TEST(ArgsTest, ChannelIds) {
  EXPECT_EQ(*parse_channel_id("__CHANNEL__:0"), 0u);
  EXPECT_EQ(*parse_channel_id("__CHANNEL__:18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"", "__CHANNEL__:", "__CHANNEL__:12a", "__CHANNEL__:-1", "__channel__:1",
                          " __CHANNEL__:1", "__CHANNEL__:99999999999999999999"}) {
    auto id = parse_channel_id(bad);
    ASSERT_FALSE(id.has_value()) << bad;
    EXPECT_EQ(id.error(), "invalid channel value `" + std::string(bad) +
                              "`, expected a string in the `__CHANNEL__:ID` format");
  }
}

}  // namespace
}  // namespace velq::framework
