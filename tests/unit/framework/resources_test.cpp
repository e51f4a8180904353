// Page handles: each page reaches only its own, closed and unknown numbers are errors, and a
// page's handles go when the page does.
#include "framework/resources.h"

#include <gtest/gtest.h>

namespace velq::framework {
namespace {

// Counts how many are alive, to see when the table lets go.
struct Thing : Resource {
  explicit Thing(int* alive) : alive(alive) { ++*alive; }
  ~Thing() override { --*alive; }
  std::string_view kind() const override { return "a thing"; }
  int* alive;
};
struct Other : Resource {
  std::string_view kind() const override { return "another thing"; }
};

TEST(ResourcesTest, HandlesBelongToTheirPage) {
  int alive = 0;
  int window_a = 0, window_b = 0;
  const PageOwner a1{&window_a, 1}, a2{&window_a, 2}, b1{&window_b, 1};
  Resources table;
  auto rid = table.add(a1, std::make_shared<Thing>(&alive));
  auto other = table.add(a1, std::make_shared<Other>());
  EXPECT_NE(rid, other);
  EXPECT_TRUE(table.get<Thing>(a1, Json(rid), "a thing").has_value());

  struct Case {
    PageOwner owner;
    Json rid;
    std::string error;
  };
  const Case kCases[] = {
      {b1, Json(rid), "resource id " + std::to_string(rid) + " belongs to another page"},
      {a2, Json(rid), "resource id " + std::to_string(rid) + " belongs to another page"},
      {a1, Json(999), "resource id 999 is unknown or closed"},
      {a1, Json(other), "resource id " + std::to_string(other) + " is not a thing"},
      {a1, Json("1"), "invalid resource id: invalid type: string \"1\", expected u64"},
      {a1, Json(-1), "invalid resource id: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : kCases) {
    auto got = table.get<Thing>(c.owner, c.rid, "a thing");
    EXPECT_EQ(got ? std::string("found") : got.error(), c.error) << to_json_text(c.rid);
  }
  EXPECT_FALSE(table.close(b1, Json(rid)).has_value());
  EXPECT_EQ(alive, 1);
  EXPECT_TRUE(table.close(a1, Json(rid)).has_value());
  EXPECT_EQ(alive, 0);
  auto again = table.close(a1, Json(rid));
  EXPECT_EQ(again ? "" : again.error(), "resource id " + std::to_string(rid) + " is unknown or closed");
}

TEST(ResourcesTest, APageThatGoesClosesItsHandlesOnly) {
  int alive = 0;
  int window_a = 0, window_b = 0;
  Resources table;
  table.add({&window_a, 1}, std::make_shared<Thing>(&alive));
  auto kept = table.add({&window_a, 2}, std::make_shared<Thing>(&alive));
  table.add({&window_b, 1}, std::make_shared<Thing>(&alive));
  // Window a's page 1 was replaced by page 2.
  table.release(&window_a, 2);
  EXPECT_EQ(alive, 2);
  EXPECT_TRUE(table.get<Thing>({&window_a, 2}, Json(kept), "a thing").has_value());
  // Window a closed.
  table.release(&window_a, std::nullopt);
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(table.of({&window_b, 1}).size(), 1u);
}

}  // namespace
}  // namespace velq::framework
