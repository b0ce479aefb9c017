/*
 * Builds the speech documents, the raw voice lines and the two database tables that go with them.
 * The parts meet only by name: a message in the rules names a speech of the phrase bank, the
 * speech lists its takes, and a take that is to be heard needs a .raw file in the folder of its
 * category. A new phrase therefore has to be added in all three places.
 */
#include "quor_fixtures/install/sample_speech.hpp"

#include <string>

#include "quor_fixtures/audio/speech_writer.hpp"

namespace quor_fixtures::sample_install {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// "Welcome" is the only speech with true as its last member, and its take "Welcome_01" is the one
// that speech_files gives no raw line.
Bytes phrase_bank() {
  return binxml::write(speech::bank({
      {"Codriver/Position",
       {{"GoodStart", {"GoodStart_01", "GoodStart_02"}, "GoodStart_Long", false},
        {"Overtake", {"Overtake_01"}, {}, false}}},
      {"Codriver/Intro", {{"Welcome", {"Welcome_01"}, {}, true}}},
  }));
}

Bytes event_rules() {
  using speech::condition;
  // The inRace condition belongs to the whole "Position" event, while the others sit on single
  // messages: "good_start" has a race time below 10 and a good start, "overtake" more than 0 cars
  // passed. Each "speech" value must be the name of a speech in phrase_bank().
  return binxml::write(speech::rules(
      {{"minimumSilence", "1.5"},
       {"maxMsgInQueue", "4"},
       {"reductionPercentage", "20"},
       {"delay", "0.2"},
       {"previousQueue", "3"},
       {"enabled", "true"}},
      {speech::event(
           {{"type", "Position"}, {"priority", "2"}},
           {speech::conditions({condition({{"param", "inRace"}, {"operator", "equals"}, {"value", "1"}})}),
            speech::group(
                {{"name", "Start"}},
                {speech::message(
                     {{"msg", "good_start"},
                      {"speech", "GoodStart"},
                      {"priority", "1"},
                      {"maxPlayCountInRace", "1"},
                      {"queueValue", "5"}},
                     {condition({{"param", "raceTime"}, {"operator", "lessThan"}, {"value", "10"}}),
                      condition({{"param", "playerGoodStart"}, {"operator", "equals"}, {"value", "1"}})}),
                 speech::message(
                     {{"msg", "overtake"},
                      {"speech", "Overtake"},
                      {"priority", "2"},
                      {"nameToSay", "positive"},
                      {"linkedPhrasePercentage", "100"},
                      {"repetitionThreshold", "20"}},
                     {condition({{"param", "carsPlayerOverTook"}, {"operator", "moreThan"}, {"value", "0"}})})})}),
       speech::event(
           {{"type", "Intro"}, {"priority", "5"}},
           {speech::group({{"name", "Welcome"}}, {speech::message({{"msg", "welcome"}, {"speech", "Welcome"}})})})}));
}

// Half a second of a tone for every line, each at its own pitch.
Bytes line(float hertz) { return speech::raw_line(speech::tone(16000, hertz, 6000)); }

}  // namespace

std::vector<std::pair<fs::path, Bytes>> speech_files() {
  // Category and take make up the rest of the path: "GoodStart_01" in "Codriver/Position" becomes
  // audio/speech/en/Codriver/Position/GoodStart_01.raw.
  const fs::path voice = "audio/speech/en";
  return {
      {"audio/audioEventSpeech.bin", phrase_bank()},
      {"audio/eventSpeech.bin", event_rules()},
      {voice / "Codriver/Position/GoodStart_Long.raw", line(220.0f)},
      {voice / "Codriver/Position/GoodStart_01.raw", line(247.0f)},
      {voice / "Codriver/Position/GoodStart_02.raw", line(262.0f)},
      {voice / "Codriver/Position/Overtake_01.raw", line(294.0f)},
      {voice / "Names_Player/pit/Chief_OK_M_46.raw", line(330.0f)},
      {voice / "Names_Player/pit/Chief_WD_M_46.raw", line(349.0f)},
      {voice / "Names_Player/pit/Chief_BL_M_46.raw", line(392.0f)},
      {voice / "Names_AI/AI_Driver_02.raw", line(440.0f)},
  };
}

std::vector<database::Table> speech_tables() {
  // The cells of a row follow the order of the columns. "AI_Driver_02" is the name, without folder
  // and extension, of the line under Names_AI in speech_files, so the two must change together.
  database::Table driver{
      "driver",
      {{"id", "int", 0},
       {"nationality_id", "int", 0},
       {"team_id", "int", 0},
       {"audio_key_driver_number", "int", 0},
       {"pit_speech_filename", "string", 32}},
      {{std::int32_t{1}, std::int32_t{2}, std::int32_t{1}, std::int32_t{0}, std::string()},
       {std::int32_t{2}, std::int32_t{1}, std::int32_t{2}, std::int32_t{3}, std::string("AI_Driver_02")}}};
  // Joined to the drivers by nationality, not by driver id: driver 1 has nationality 2 and so
  // "british_2", driver 2 has nationality 1 and so "us_1".
  database::Table voices{"nationality_voice",
                         {{"nationality_id", "int", 0}, {"voice", "string", 16}},
                         {{std::int32_t{1}, std::string("us_1")}, {std::int32_t{2}, std::string("british_2")}}};
  return {std::move(driver), std::move(voices)};
}

}  // namespace quor_fixtures::sample_install
