/*
 * Checks label lookup against language files written to a temporary game folder. One case uses a
 * whole table, the other a missing and then a truncated one.
 */
#include "quor_app/menus/pause_menu/labels.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/language_writer.hpp"

namespace quor_app::pause_menu {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Labels, GivesTrimmedTextsAndTheKeyWhereTheTableHasNone) {
  quor_fixtures::TempDir game;
  quor_fixtures::language::Table table;
  table.entries = {{"pause_title", "  Paused\n"}, {"empty", " "}};
  game.write("language/language_eng.lng", text_of(quor_fixtures::language::write(table)));
  const Labels labels = Labels::load(game.path());
  ASSERT_TRUE(labels.table);
  EXPECT_EQ(labels.get("pause_title"), "Paused");
  EXPECT_EQ(labels.get("missing_key"), "missing_key");
  // The fallback key is trimmed as well, so the result is not always equal to the key passed in.
  EXPECT_EQ(labels.get("  spaced_key "), "spaced_key");
  // The entry exists, so its blank text wins over the key.
  EXPECT_EQ(labels.get("empty"), "");
}

TEST(Labels, ShowKeysWhenTheFileIsMissingOrCutShort) {
  quor_fixtures::TempDir game;
  EXPECT_FALSE(Labels::load(game.path()).table);

  quor_fixtures::language::Table table;
  table.entries = {{"pause_title", "Paused"}};
  auto bytes = quor_fixtures::language::write(table);
  // Half the bytes leave a file that can be read but not decoded, which reaches the second failure
  // path of load.
  bytes.resize(bytes.size() / 2);
  game.write("language/language_eng.lng", text_of(bytes));
  testing::internal::CaptureStderr();
  const Labels labels = Labels::load(game.path());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(labels.table);
  EXPECT_EQ(labels.get("pause_title"), "pause_title");
  // A match at position 0 means the output starts with this text; the offset after "0x" is left
  // open.
  EXPECT_EQ(err.rfind("warning: Menu labels unavailable, showing string ids: " +
                          (game.path() / "language/language_eng.lng").string() + ": at 0x",
                      0),
            0u)
      << err;
}

}  // namespace
}  // namespace quor_app::pause_menu
