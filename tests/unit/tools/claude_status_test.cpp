#include "tools/claude_status.h"

#include <gtest/gtest.h>

#include "unit/tools/coding_agent_test_home.h"

namespace velq::tools {
namespace {

constexpr const char* kSignedIn = "{\n  \"loggedIn\": true,\n  \"authMethod\": \"claude.ai\"\n}\n";

class ClaudeStatusTest : public testing::AgentHome {
 protected:
  Json ask() {
    return Json{{"ask", {"{\"type\":\"control_request\",\"n\":1}", 5, "{\"n\":2}"}},
                {"mark", "m-1"}};
  }
};

TEST_F(ClaudeStatusTest, SignedInAnswersControlResponses) {
  write(home_ / "claude-status", kSignedIn);
  Json answer = run_claude_tool(ctx_, ask());
  EXPECT_EQ(answer,
            Json({{"stdout", std::string(kSignedIn) + "\nm-1\n" +
                                 "{\"type\":\"control_response\",\"request\":"
                                 "{\"type\":\"control_request\",\"n\":1}}\n"
                                 "{\"type\":\"control_response\",\"request\":{\"n\":2}}\n"}}));
  // Nothing asked: the status alone, and no second run.
  EXPECT_EQ(run_claude_tool(ctx_, Json{{"mark", "m-2"}}), Json({{"stdout", kSignedIn}}));
  EXPECT_EQ(run_claude_tool(ctx_, Json{{"ask", {1, 2}}}), Json({{"stdout", kSignedIn}}));
  EXPECT_EQ(run_claude_tool(ctx_, Json{{"ask", "not a list"}}), Json({{"stdout", kSignedIn}}));
  EXPECT_EQ(read(home_ / "claude-calls.log"),
            "auth status\n-p --input-format stream-json --output-format stream-json --verbose\n"
            "auth status\nauth status\nauth status\n");
}

TEST_F(ClaudeStatusTest, NoControlResponseLeavesAnEmptyPart) {
  write(home_ / "claude-status", kSignedIn);
  write(home_ / "claude-quiet", "");
  Json answer = run_claude_tool(ctx_, ask());
  EXPECT_EQ(answer, Json({{"stdout", std::string(kSignedIn) + "\nm-1\n\n"}}));
}

TEST_F(ClaudeStatusTest, SignedOutAnswersTheStatusOnly) {
  for (const char* status : {"{\"loggedIn\": false}\n", "{\"loggedIn\":true}\n"}) {
    write(home_ / "claude-status", status);
    EXPECT_EQ(run_claude_tool(ctx_, ask()), Json({{"stdout", status}})) << status;
  }
}

TEST_F(ClaudeStatusTest, WithoutTheAgentOrBash) {
  put_standin_on_path(false);  // bash says "command not found" on its error output only
  EXPECT_EQ(run_claude_tool(ctx_, ask()), Json({{"stdout", ""}}));
  ctx_.bash_candidates = {home_ / "no-bash"};
  EXPECT_EQ(run_claude_tool(ctx_, ask()), Json({{"stdout", ""}}));
}

}  // namespace
}  // namespace velq::tools
