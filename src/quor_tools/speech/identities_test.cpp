/*
 * Checks how drivers, the player's car and the spotter's voice are resolved from database tables.
 * Two shared table builders hold rows chosen to tell a first match from a later one, and a helper
 * writes them as schema and data bytes and parses them back, so every load works on a database
 * that came through the real reader. Some tests leave out a table or columns to reach the
 * fallbacks.
 */
#include "quor_tools/speech/identities.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_formats/container/database.hpp"

namespace quor_tools::speech {
namespace {

namespace db = quor_fixtures::database;

// Id 8 stands twice with different values in its other columns, so taking the second row would
// show. Nationality 3 of that second row has no voice, and nationality 9 of driver 9 has a voice
// without a number.
db::Table drivers() {
  return {"driver",
          {{"id", "int", 0},
           {"nationality_id", "int", 0},
           {"team_id", "int", 0},
           {"audio_key_driver_number", "int", 0},
           {"pit_speech_filename", "string", 16}},
          {{std::int32_t{7}, std::int32_t{2}, std::int32_t{1}, std::int32_t{0}, std::string("Player_Name")},
           {std::int32_t{8}, std::int32_t{1}, std::int32_t{4}, std::int32_t{12}, std::string("AI_8")},
           {std::int32_t{8}, std::int32_t{3}, std::int32_t{5}, std::int32_t{13}, std::string("second_row")},
           {std::int32_t{9}, std::int32_t{9}, std::int32_t{6}, std::int32_t{1}, std::string("AI_9")}}};
}

// Nationality 2 has two voices: the first gives 5, the second would give 7.
db::Table voices() {
  return {"nationality_voice",
          {{"nationality_id", "int", 0}, {"voice", "string", 16}},
          {{std::int32_t{1}, std::string("us_1")},
           {std::int32_t{2}, std::string("british_2")},
           {std::int32_t{2}, std::string("french_1")},
           {std::int32_t{9}, std::string("klingon_1")}}};
}

quor_formats::database::Database database(const std::vector<db::Table>& tables) {
  auto read = quor_formats::database::read(db::write_schema(tables), db::write_data(tables));
  // The error text is streamed only when the read failed, so error() is not called on a good
  // result. The empty database returned after a failure lets the test run on.
  EXPECT_TRUE(read) << read.error().text();
  return read ? *read : quor_formats::database::Database{};
}

TEST(SpeechIdentities, DriversFromTheirFirstRow) {
  const auto data = database({drivers(), voices()});
  const std::vector<std::optional<std::int32_t>> ids{7, 8, std::nullopt, 99};
  const auto identities = Identities::load(data, ids, 0);
  ASSERT_EQ(identities.drivers.size(), 4u);
  // An Identity lists the key number before the team, the table the team before the key number:
  // the first row of id 8 holds team 4 and key 12 and reads as 12, 4.
  EXPECT_EQ(identities.drivers[0], (Identity{"Player_Name", 0, 1}));
  EXPECT_EQ(identities.drivers[1], (Identity{"AI_8", 12, 4}));
  EXPECT_EQ(identities.drivers[2], Identity{});  // no id
  EXPECT_EQ(identities.drivers[3], Identity{});  // no row
  EXPECT_EQ(identities.player, 0u);
  // The chain: driver 7, nationality 2, the first voice of nationality 2.
  EXPECT_EQ(identities.player_voice, 5);
}

TEST(SpeechIdentities, ThePlayersVoiceNeedsTheWholeChain) {
  const std::vector<std::optional<std::int32_t>> ids{7, 8, 9, std::nullopt};
  const auto full = database({drivers(), voices()});
  EXPECT_EQ(Identities::load(full, ids, 1).player_voice, 1);  // nationality 1: "us_1"
  EXPECT_EQ(Identities::load(full, ids, 2).player_voice, 0);  // an unknown voice name
  const auto no_player = Identities::load(full, ids, std::nullopt);
  EXPECT_EQ(no_player.player_voice, -1);
  EXPECT_EQ(no_player.player, std::nullopt);
  // Index 3 lies inside the field but has no id, index 4 below lies one past its end. Both give
  // voice 0 and no player, while -1 is kept for a load that was given no player at all.
  const auto carless = Identities::load(full, ids, 3);  // the player's car has no driver id
  EXPECT_EQ(carless.player_voice, 0);
  EXPECT_EQ(carless.player, std::nullopt);
  const auto outside = Identities::load(full, ids, 4);
  EXPECT_EQ(outside.player_voice, 0);
  EXPECT_EQ(outside.player, std::nullopt);

  const auto without_voices = database({drivers()});
  const auto identities = Identities::load(without_voices, ids, 0);
  EXPECT_EQ(identities.player_voice, 0);
  EXPECT_EQ(identities.drivers[1], (Identity{"AI_8", 12, 4}));
  const auto without_drivers = database({voices()});
  EXPECT_EQ(Identities::load(without_drivers, ids, 0).player_voice, 0);
  EXPECT_EQ(Identities::load(without_drivers, ids, 0).drivers[0], Identity{});
}

TEST(SpeechIdentities, MissingFieldsReadAsUnknown) {
  const db::Table sparse{"driver", {{"id", "int", 0}}, {{std::int32_t{7}}}};
  const auto identities =
      Identities::load(database({sparse, voices()}), std::vector<std::optional<std::int32_t>>{7}, 0);
  EXPECT_EQ(identities.drivers[0], Identity{});
  // The row is found by its id, so the player's car still counts; only the values of the absent
  // columns fall back.
  EXPECT_EQ(identities.player, 0u);
  EXPECT_EQ(identities.player_voice, 0);  // no nationality
}

TEST(SpeechIdentities, VoiceNumbers) {
  const std::pair<std::string_view, std::int32_t> table[] = {
      {"us_1", 1},     {"us_2", 2},      {"us_3", 3},     {"british_1", 4},  {"british_2", 5},   {"british_3", 6},
      {"french_1", 7}, {"italian_1", 8}, {"german_1", 9}, {"spanish_1", 10}, {"japanese_1", 11}, {"japanese_2", 12},
      {"scan_1", 13},  {"irish_1", 14},  {"", 0},         {"US_1", 0},       {"us_4", 0},        {" us_1", 0}};
  // Matching is exact: a capital letter, a leading space or a number past the last voice gives 0.
  for (const auto& [voice, number] : table) EXPECT_EQ(voice_number(voice), number) << voice;
}

}  // namespace
}  // namespace quor_tools::speech
