// Reading a page's call envelope: every member by type, never a throw.
#include "framework/call.h"

#include <gtest/gtest.h>

namespace velq::framework {
namespace {

std::string outcome(std::string_view text) {
  auto envelope = read_envelope(text);
  if (!envelope) return "error: " + envelope.error();
  std::string body = envelope->upload == BodyUpload::kJson    ? std::string("upload args")
                     : envelope->upload == BodyUpload::kBytes ? std::string("upload bytes")
                     : envelope->json ? to_json_text(envelope->json->value)
                                      : "bytes " + envelope->bytes;
  return envelope->cmd + " | " + envelope->href + " | " + body;
}

TEST(ReadEnvelopeTest, ReadsEveryMemberByType) {
  struct Case {
    std::string_view text;
    std::string_view outcome;
  };
  const std::string invalid = "error: invalid bridge message";
  const Case kCases[] = {
      {R"({"id":1,"cmd":"settings","href":"velq://app/","args":"{\"a\":1}"})",
       "settings | velq://app/ | {\"a\":1}"},
      {R"({"cmd":"settings"})", "settings |  | {}"},
      {R"({"cmd":"press","args":"null"})", "press |  | null"},
      {R"({"cmd":"put","bytes":"aGk="})", "put |  | bytes hi"},
      {R"({"cmd":"put","bytes":""})", "put |  | bytes "},
      // A large body follows by a request of its own; the message only says which kind.
      {R"({"id":2,"cmd":"write","href":"velq://app/","upload":"args"})",
       "write | velq://app/ | upload args"},
      {R"({"cmd":"put","upload":"bytes"})", "put |  | upload bytes"},
      {R"({"cmd":"put","upload":"json"})", invalid},
      {R"({"cmd":"put","upload":1})", invalid},
      {R"({"cmd":"put","upload":"args","args":"{}"})", invalid},
      {R"({"cmd":"put","upload":"bytes","bytes":""})", invalid},
      // Wrong types anywhere are refused, not thrown.
      {R"({"cmd":"settings","args":5})", invalid},
      {R"({"cmd":"settings","args":{}})", invalid},
      {R"({"cmd":"settings","args":null})", invalid},
      {R"({"cmd":5})", invalid},
      {R"({"args":"{}"})", invalid},
      {R"({"cmd":"settings","href":["x"]})", invalid},
      {R"({"cmd":"put","bytes":7})", invalid},
      {R"({"cmd":"put","bytes":"a=b="})", invalid},
      {R"({"cmd":"put","bytes":"abc"})", invalid},
      {R"({"cmd":"put","bytes":"ab c"})", invalid},
      {"[]", invalid},
      {"\"cmd\"", invalid},
      {"", invalid},
      {"{", invalid},
  };
  for (const auto& c : kCases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(ReadEnvelopeTest, ArgsThatAreNotOneJsonValueGiveTheReadersError) {
  auto envelope = read_envelope(R"({"cmd":"settings","args":"{\"a\":"})");
  ASSERT_FALSE(envelope);
  EXPECT_NE(envelope.error(), "invalid bridge message");
  EXPECT_FALSE(envelope.error().empty());
}

// A body nested past the limit would overflow the stack of whatever copies or writes it later.
TEST(ReadEnvelopeTest, RefusesABodyNestedTooDeeply) {
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"k\":";
  objects += "1" + std::string(200000, '}');
  auto with_args = [](const std::string& body) {
    return to_json_text(Json{{"cmd", "c"}, {"args", body}});
  };
  for (const std::string& body : {arrays(200000), objects, arrays(kMaxJsonDepth + 1)}) {
    auto envelope = read_envelope(with_args(body));
    ASSERT_FALSE(envelope) << body.substr(0, 8);
    EXPECT_EQ(envelope.error(), "recursion limit exceeded");
  }
  EXPECT_TRUE(read_envelope(with_args(arrays(kMaxJsonDepth))));
  // The envelope itself is held to the same limit.
  EXPECT_EQ(outcome("{\"cmd\":\"c\",\"x\":" + arrays(200000) + "}"),
            "error: invalid bridge message");
}

TEST(ReadEnvelopeTest, KeepsTheBodysDuplicateKeys) {
  auto envelope = read_envelope(R"({"cmd":"c","args":"{\"k\":1,\"k\":2}"})");
  ASSERT_TRUE(envelope);
  ASSERT_TRUE(envelope->json);
  const auto* object = envelope->json->value.get_ptr<const Json::object_t*>();
  ASSERT_TRUE(object);
  EXPECT_TRUE(envelope->json->duplicates->at(object).contains("k"));
}

// The body that followed reads as the same body inline would have: its duplicate keys, the
// reader's error and depth limit for bad JSON, and raw bytes untouched.
TEST(ReadUploadedBodyTest, ReadsAsTheInlineBodyWould) {
  auto json = read_uploaded_body(BodyUpload::kJson, R"({"k":1,"k":2,"s":"Gr\u00fc\u00dfe"})");
  ASSERT_TRUE(json);
  ASSERT_TRUE(json->json);
  EXPECT_EQ(json->json->value["s"], "Grüße");
  const auto* object = json->json->value.get_ptr<const Json::object_t*>();
  ASSERT_TRUE(object);
  EXPECT_TRUE(json->json->duplicates->at(object).contains("k"));

  for (const std::string& bad : {std::string("{\"a\":"), std::string(), std::string("1 2"),
                                std::string(kMaxJsonDepth + 1, '[') +
                                    std::string(kMaxJsonDepth + 1, ']')}) {
    auto read = read_uploaded_body(BodyUpload::kJson, bad);
    ASSERT_FALSE(read) << bad.substr(0, 8);
    EXPECT_FALSE(read.error().empty());
  }

  std::string raw("\0\xff{not json", 12);
  auto bytes = read_uploaded_body(BodyUpload::kBytes, raw);
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(bytes->json);
  EXPECT_EQ(bytes->bytes, raw);
}

}  // namespace
}  // namespace velq::framework
