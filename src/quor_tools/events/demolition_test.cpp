/*
 * Checks how derby settings are read from built documents, then the two cases without usable
 * content: an empty document and a game folder without the file. The table compares whole results,
 * so a row fails on a wrong value as well as on a wrong message.
 */
#include "quor_tools/events/demolition.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/event_rules_writer.hpp"
#include "quor_tools/testing/documents.hpp"

namespace quor_tools::demolition {
namespace {

namespace bx = quor_fixtures::binxml;
namespace rules = quor_fixtures::event_rules;

// Fixes the settings type for the shared test helper, so the table loop can work with plain
// elements.
std::expected<Settings, std::string> settings_of(const bx::Element& root) {
  return test::settings_from<Settings>(root);
}

TEST(Demolition, Settings) {
  // The values are spelt out again rather than taken from a default-constructed Settings, so a
  // changed default makes the test fail. They follow the member order of the struct.
  const Settings defaults{5.0f, 1.0f, 1.0f, 0.5f, 10.0f, 10.0f};
  const struct {
    const char* what;
    bx::Element root;
    std::expected<Settings, std::string> expected;
  } cases[] = {
      {"no attributes", rules::demolition({}), defaults},
      {"every value",
       rules::demolition({{"flippedCountdown", "4"},
                          {"flippedThreshold", "0.75"},
                          {"wrongWayThreshold", "2"},
                          {"warningThreshold", "-0.25"},
                          {"notMovingTreshold", "8"},
                          {"notMovingCountdown", "12"}}),
       Settings{4.0f, 0.75f, 2.0f, -0.25f, 8.0f, 12.0f}},
      {"the threshold spelt right is unknown", rules::demolition({{"notMovingThreshold", "3"}, {"colour", "red"}}),
       defaults},
      {"an infinite value", rules::demolition({{"flippedCountdown", "inf"}}),
       std::unexpected(std::string("demolition_derby.xml flippedCountdown not finite"))},
      {"a leading blank", rules::demolition({{"warningThreshold", " 1"}}),
       std::unexpected(std::string("invalid float literal"))},
      {"unknown values are not read", rules::demolition({{"colour", "red"}, {"notMovingCountdown", "nan"}}),
       std::unexpected(std::string("demolition_derby.xml notMovingCountdown not finite"))},
      {"another first element", bx::Element{"Derby", {}, std::nullopt, {rules::demolition({})}},
       std::unexpected(std::string("expected DemolitionDerbySettings"))},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_of(c.root), c.expected) << c.what;
  EXPECT_EQ(Settings::from_document({}).error(), "demolition_derby.xml empty");
  quor_fixtures::TempDir game;
  // The folder is empty, so opening the file fails. Searching backwards from position 0 can match
  // only at the start, which checks the path prefix and leaves the rest of the message open.
  EXPECT_EQ(Settings::load(game.path()).error().rfind("gameconfig/demolition_derby.xml: ", 0), 0u);
}

}  // namespace
}  // namespace quor_tools::demolition
