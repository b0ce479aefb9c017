#include "quor_fixtures/install/sample_speech.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/speech/identities.hpp"
#include "quor_tools/speech/rules.hpp"

namespace quor_tools::speech {
namespace {

namespace fs = std::filesystem;

// The sample installation's race speech read back with the speech's own readers: every line the
// rules can play and every name line has its file.
TEST(SampleSpeech, TheRulesTheLinesAndTheVoicesReadBack) {
  quor_fixtures::TempDir dir;
  const fs::path root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  for (const auto& [file, bytes] : quor_fixtures::sample_install::speech_files()) {
    EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
  }

  const auto rules = Rules::load(root);
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->events.size(), 2u);
  EXPECT_TRUE(rules->events[0].playable);
  EXPECT_FALSE(rules->events[1].playable);
  EXPECT_EQ(rules->previous_queue, 3u);
  ASSERT_EQ(rules->messages.size(), 3u);
  EXPECT_EQ(rules->messages[1].name_to_say, NameToSay::positive);
  EXPECT_EQ(rules->messages[1].linked_phrase_percentage, 100u);
  ASSERT_TRUE(rules->messages[0].speech);
  const Speech& good_start = rules->speeches[*rules->messages[0].speech];
  EXPECT_EQ(good_start.long_take, "GoodStart_Long");
  EXPECT_EQ(good_start.variations.size(), 2u);

  const auto lines = rules->playable_lines();
  EXPECT_EQ(lines.size(), 4u);  // the long take, two variations and the overtake; not the intro
  auto all = lines;
  for (const auto& line : player_name_lines("M_46")) all.push_back(line);
  all.push_back({"", std::string(ai_names_folder), "AI_Driver_02", false});
  for (const Line& line : all) {
    const auto path = line.path(root, "en");
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(fs::is_regular_file(*path)) << *path;
    EXPECT_EQ(fs::file_size(*path), 32000u) << *path;  // half a second at 32000 Hz
  }

  const auto database = read_database(root);
  ASSERT_TRUE(database) << database.error().text();
  const std::vector<std::optional<std::int32_t>> ids{1, 2};
  const auto identities = Identities::load(*database, ids, 0);
  EXPECT_EQ(identities.player_voice, 5);  // "british_2"
  EXPECT_EQ(identities.drivers[1], (Identity{"AI_Driver_02", 3, 2}));
}

}  // namespace
}  // namespace quor_tools::speech
