/*
 * Checks that the settings reader accepts a full document and names the fault in a bad one, and
 * that classify returns the expected slot order. Most documents are built in memory from the
 * sample attributes with one place altered; the load checks go through a temporary game directory.
 */
#include "quor_tools/events/touge.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/event_rules_writer.hpp"
#include "quor_tools/testing/documents.hpp"

namespace quor_tools::touge {
namespace {

namespace bx = quor_fixtures::binxml;
namespace rules = quor_fixtures::event_rules;

std::expected<Settings, std::string> settings_of(const bx::Element& root) {
  return test::settings_from<Settings>(root);
}

// A name that matches no attribute leaves the sample unchanged, so a misspelt one reads as a good
// document.
rules::Attributes with(std::string name, std::string value) {
  auto a = rules::sample_touge();
  for (auto& [n, v] : a) {
    if (n == name) v = value;
  }
  return a;
}

TEST(Touge, ReadsTheFiveValues) {
  const auto s = settings_of(rules::touge(rules::sample_touge()));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (Settings{1.0f, 3.0f, 2.0f, 0.5f, 1.5f}));
}

TEST(Touge, Refusals) {
  auto without = rules::sample_touge();
  // Drops the third attribute, which the expected message names as ignoreCollisionTime; the offset
  // depends on the sample's order.
  without.erase(without.begin() + 2);
  const struct {
    bx::Element root;
    std::string message;
  } cases[] = {
      {rules::touge(with("majorPenaltyTimePenalty", "-0")), "ok"},
      {rules::touge(with("majorPenaltyTimePenalty", "0")), "ok"},
      {rules::touge(with("majorPenaltyTimePenalty", "-1")), "touge.xml majorPenaltyTimePenalty out of range"},
      {rules::touge(with("minorPenaltyTimePenalty", " 1")), "invalid float literal"},
      {rules::touge(with("minorPenaltyTimePenalty", "")), "cannot parse float from empty string"},
      {rules::touge(with("alongsideLengthOffset", "inf")), "touge.xml alongsideLengthOffset out of range"},
      {rules::touge(with("alongsideLengthOffset", "nan")), "touge.xml alongsideLengthOffset out of range"},
      {rules::touge(without), "touge.xml ignoreCollisionTime absent"},
      {bx::Element{"Rules", {}, std::nullopt, {rules::touge(rules::sample_touge())}}, "expected TougeSettings"},
  };
  for (const auto& c : cases) {
    const auto s = settings_of(c.root);
    // A success has no message, so "ok" takes its place and one comparison serves both outcomes.
    EXPECT_EQ(s ? "ok" : s.error(), c.message);
  }
  EXPECT_EQ(Settings::from_document({}).error(), "touge.xml empty");
  quor_fixtures::TempDir game;
  // rfind from position 0 can match only at the front, so this tests the prefix alone.
  EXPECT_EQ(Settings::load(game.path()).error().rfind("gameconfig/touge.xml: ", 0), 0u);
  // Plain text is not binary XML: the file is now found, but its content is refused, with a
  // message that starts with "at 0x" instead of the path.
  game.write("gameconfig/touge.xml", "<TougeSettings/>");
  EXPECT_EQ(Settings::load(game.path()).error().find("at 0x"), 0u);
}

TEST(Touge, Classification) {
  const auto both = [](std::size_t index, double a, double b, double pa = 0.0, double pb = 0.0) {
    return Standing{a, b, index, pa, pb};
  };
  // In the first case the totals are 60 + 61 + 3 = 124, 61 + 62 = 123 and 59 + 60 = 119, hence 2,
  // 1, 0. The last case needs penalties of -0.0 too, because -0.0 + 0.0 is 0.0 and the totals
  // would tie.
  const struct {
    const char* what;
    std::vector<Standing> field;
    std::vector<std::size_t> order;  // by index
  } cases[] = {
      {"totals with penalties", {both(0, 60, 61, 3), both(1, 61, 62), both(2, 59, 60)}, {2, 1, 0}},
      {"equal totals keep slot order", {both(3, 60, 60), both(1, 61, 59), both(2, 59, 61)}, {1, 2, 3}},
      {"one run sorts after two, whatever the times",
       {Standing{10.0, std::nullopt, 0}, both(1, 90, 90), Standing{std::nullopt, 5.0, 2}, both(3, 80, 80)},
       {3, 1, 0, 2}},
      {"more runs first, then slots",
       {Standing{std::nullopt, std::nullopt, 0}, Standing{std::nullopt, 1.0, 4}, Standing{2.0, std::nullopt, 3},
        Standing{std::nullopt, std::nullopt, 1}},
       {3, 4, 0, 1}},
      {"a total that is no number comes last of the complete",
       {both(0, std::nan(""), 1), both(1, 70, 70), both(2, -std::nan(""), 1), Standing{1.0, std::nullopt, 3}},
       {1, 0, 2, 3}},
      {"minus zero before zero", {both(0, 0.0, 0.0), both(1, -0.0, -0.0, -0.0, -0.0)}, {1, 0}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> order;
    for (const auto& s : classify(c.field)) order.push_back(s.index);
    EXPECT_EQ(order, c.order) << c.what;
  }
}

}  // namespace
}  // namespace quor_tools::touge
