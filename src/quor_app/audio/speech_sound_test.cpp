/*
 * Tests the speech's decoder, levels, sample reading, name setting and file listing without an
 * audio device. The decoder tests drive a real channel through Harness and count frames by hand,
 * since commands are taken only at every 64th frame. The listing test writes a sample installation
 * to a temporary folder and then changes it step by step, so its checks depend on their order.
 */
#include "quor_app/audio/speech_sound.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quor_app/settings/settings.hpp"
#include "quor_fixtures/audio/speech_writer.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::speech_sound {
namespace {

namespace fs = std::filesystem;

// A decoder with the game side's ends of its channel and levels. levels must stay declared before
// decoder: members are initialised in that order, and the decoder is built from it.
struct Harness {
  std::shared_ptr<Levels> levels = std::make_shared<Levels>();
  channel::Sender<Command> sender;
  Decoder decoder;

  Harness() : Harness(channel::unbounded<Command>()) {}
  explicit Harness(std::pair<channel::Sender<Command>, channel::Receiver<Command>> ends)
      : sender(ends.first), decoder(std::move(ends.second), levels) {}

  // One frame: both channels, which must carry the same value.
  float frame() {
    const float left = decoder.next();
    const float right = decoder.next();
    EXPECT_EQ(left, right);
    return left;
  }
  void level(float db) {
    levels->db[0].store(db);
    levels->db[1].store(db);
  }
};

// With equal samples interpolation changes nothing, so the expected output is simply value / 32768
// times the gain.
Samples constant_line(std::size_t samples, std::int16_t value) {
  return std::make_shared<const std::vector<std::int16_t>>(samples, value);
}

TEST(SpeechSound, AHalfSecondLineGivesItsFramesThenSilence) {
  Harness h;
  h.level(unmixed_level_db);
  // 32,000 bytes: 16,000 samples, played at 48000 Hz for 23,999 frames.
  ASSERT_TRUE(h.sender.send(Play{constant_line(16000, 16384), 0}));
  // 16384 / 32768 = 0.5, so each sounding frame should be half of this gain.
  const float gain = std::pow(10.0f, unmixed_level_db / 20.0f);
  std::size_t sounding = 0;
  for (int i = 0; i < 30000; ++i) {
    const float v = h.frame();
    if (v != 0.0f) {
      EXPECT_FLOAT_EQ(v, 0.5f * gain);
      ++sounding;
    }
  }
  // Each frame moves on by 2/3 of a sample and needs a following sample, so frames 0 to 23998
  // sound; frame 23999 would sit at 15999.33, past the last pair.
  EXPECT_EQ(sounding, 23999u);
}

// Commands are taken at frames 0, 64, 128 and 192. The Play sent after frame 9 is thus first heard
// at frame 64, and the Stop sent after it at frame 128.
TEST(SpeechSound, CommandsActOnlyAtSixtyFourFrameBoundaries) {
  Harness h;
  h.level(0.0f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(h.frame(), 0.0f);
  ASSERT_TRUE(h.sender.send(Play{constant_line(1000, 8192), 1}));
  for (int i = 10; i < 64; ++i) EXPECT_EQ(h.frame(), 0.0f) << i;
  EXPECT_FLOAT_EQ(h.frame(), 0.25f);
  ASSERT_TRUE(h.sender.send(Stop{}));
  for (int i = 65; i < 128; ++i) EXPECT_FLOAT_EQ(h.frame(), 0.25f) << i;
  EXPECT_EQ(h.frame(), 0.0f);
  // A new Play cuts the old line off and starts from its first sample.
  ASSERT_TRUE(h.sender.send(Play{constant_line(1000, 8192), 0}));
  // Runs up to frame 191, just before the next boundary, so the Play above is still waiting in the
  // channel when the next one is sent.
  for (int i = 129; i < 192; ++i) (void)h.frame();
  ASSERT_TRUE(h.sender.send(Play{constant_line(4, 16384), 0}));
  // Frame 192 takes both waiting lines and the later one wins: 16384 / 32768 = 0.5 is heard, not
  // 0.25.
  EXPECT_FLOAT_EQ(h.frame(), 0.5f);
}

TEST(SpeechSound, GainFollowsTheLineLevel) {
  const struct {
    float db;
    float gain;
  } cases[] = {
      {0.0f, 1.0f},
      {-6.0f, std::pow(10.0f, -6.0f / 20.0f)},
      {-47.9f, std::pow(10.0f, -47.9f / 20.0f)},
      {-48.0f, 0.0f},  // silent at and below -48 dB: a speech volume of 0
      {-96.3f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {std::numeric_limits<float>::infinity(), 0.0f},
      {1000.0f, 0.0f},  // a gain that overflows gives values that are not finite: 0
  };
  for (const auto& c : cases) {
    // A fresh harness puts the first frame on a boundary, so the level and the line both take
    // effect at once.
    Harness h;
    h.level(c.db);
    ASSERT_TRUE(h.sender.send(Play{constant_line(100, 32767), 0}));
    EXPECT_FLOAT_EQ(h.frame(), 32767.0f / 32768.0f * c.gain) << c.db;
  }
  // The level of a public-address line is the second one.
  Harness pa;
  // The first level is silent, so any sound proves that the second one was used.
  pa.levels->db[0].store(-96.3f);
  pa.levels->db[1].store(0.0f);
  ASSERT_TRUE(pa.sender.send(Play{constant_line(100, 16384), 1}));
  EXPECT_FLOAT_EQ(pa.frame(), 0.5f);
}

// Without a table the offset has no effect: -48 dB still gives -9. With a table, even a default
// one, the offset has to bring the level down to the decoder's silent range.
TEST(SpeechSound, LevelsWithoutAMixTableAndTheVolume) {
  const quor_tools::audio_mix::ModeMix modes;
  EXPECT_EQ(line_level(nullptr, modes, 2, codriver_group, -48.0f), -9.0f);
  EXPECT_EQ(line_level(nullptr, modes, 2, speech_3d_group, 0.0f), -9.0f);
  const quor_tools::audio_mix::Table table;
  EXPECT_LE(line_level(&table, modes, 2, codriver_group, -48.0f), -48.0f);
}

TEST(SpeechSound, LinesAreLittleEndianSamplesAndUnreadableOnesAreNamed) {
  // Five bytes make two samples: 0x8001 (-32767) and 0x7fff (32767). The fifth byte has no partner
  // and is dropped.
  const std::vector<std::uint8_t> bytes{0x01, 0x80, 0xff, 0x7f, 0x34};
  EXPECT_EQ(samples_of(bytes), (std::vector<std::int16_t>{static_cast<std::int16_t>(0x8001), 0x7fff}));
  quor_fixtures::TempDir dir;
  const fs::path missing = dir.path() / "missing.raw";
  const auto absent = read_line(missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "speech line " + missing.string() + ": No such file or directory");
  // A FIFO nobody writes is refused before it is opened, so the tick never waits on it.
  const fs::path fifo = dir.path() / "fifo.raw";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto refused = read_line(fifo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "speech line " + fifo.string() + ": not a regular file (a FIFO)");
}

TEST(SpeechSound, AudioNameOfTheSettings) {
  settings::Settings s;
  EXPECT_EQ(audio_name(s), std::optional<std::string>("M_46"));
  s.audio_name = "off";
  EXPECT_EQ(audio_name(s), std::nullopt);
  s.audio_name = "F_12";
  EXPECT_EQ(audio_name(s), std::optional<std::string>("F_12"));
  // Only the exact lower-case "off" turns the name off; "Off" is taken as a name.
  s.audio_name = "Off";
  EXPECT_EQ(audio_name(s), std::optional<std::string>("Off"));
}

// Collects the printed lines and, if result is given, stores the outcome there, so one call can
// check both.
std::vector<std::string> listing(const fs::path& root, const std::optional<std::string>& name, Result<>* result = nullptr) {
  std::vector<std::string> lines;
  auto listed = list_files(root, name, [&](std::string_view line) { lines.emplace_back(line); });
  if (result != nullptr) *result = listed;
  return lines;
}

TEST(SpeechSound, ListingOfTheSample) {
  quor_fixtures::TempDir dir;
  const fs::path game = dir.path() / "game";
  ASSERT_TRUE(quor_fixtures::sample_install::write(game));
  std::string got;
  for (const std::string& line : listing(game, std::string(default_audio_name))) got += line + "\n";
  const auto golden = fs::path(QUOR_APP_AUDIO_TESTDATA) / "speech_files.txt";
  // With the variable set, the golden file is rewritten and then compared with itself, so that run
  // checks nothing in it. The temporary stream closes at the end of the statement, before the file
  // is read back.
  if (std::getenv("QUOR_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << got;
  std::ifstream in(golden);
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, want);

  // No name: no name lines; a name without files: none either.
  const auto unnamed = listing(game, std::nullopt);
  ASSERT_FALSE(unnamed.empty());
  EXPECT_EQ(unnamed.front(), "audio/speech/en/Codriver/Position/GoodStart_Long.raw");
  // Name lines are dropped when their files are absent, so an unknown name lists the same as no
  // name.
  EXPECT_EQ(listing(game, std::string("Nobody")), unnamed);
  // A folder written with "\" separators is listed with "/".
  {
    const auto bank = quor_fixtures::binxml::write(quor_fixtures::speech::bank({
        {"Codriver\\Position",
         {{"GoodStart", {"GoodStart_01", "GoodStart_02"}, "GoodStart_Long", false}, {"Overtake", {"Overtake_01"}, {}, false}}},
    }));
    // Only the folder's separator should make a difference here, which is why the listing must
    // equal the earlier one. The temporary stream has closed by the time it is read.
    std::ofstream(game / "audio/audioEventSpeech.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bank.data()), static_cast<std::streamsize>(bank.size()));
    EXPECT_EQ(listing(game, std::nullopt), unnamed);
  }
  // A missing file is left out.
  fs::remove(game / "audio/speech/en/Codriver/Position/GoodStart_01.raw");
  const auto fewer = listing(game, std::nullopt);
  // Exactly one line may go; the next check makes sure it is the removed file's.
  EXPECT_EQ(fewer.size() + 1, unnamed.size());
  EXPECT_EQ(std::find(fewer.begin(), fewer.end(), "audio/speech/en/Codriver/Position/GoodStart_01.raw"), fewer.end());
  // Rules that cannot be read are the listing's error.
  fs::remove(game / "audio/eventSpeech.bin");
  Result<> result;
  // The rules fail to load before anything is printed, so the list is empty as well as the result
  // being an error.
  EXPECT_TRUE(listing(game, std::nullopt, &result).empty());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("eventSpeech.bin"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace quor_app::speech_sound
