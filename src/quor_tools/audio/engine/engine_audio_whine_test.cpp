/*
 * Tests the whine from its texts to the packed word. The settings tests edit a good fixture text
 * in one place and compare the exact error, and the load tests write an installation to a
 * temporary folder and damage it. The `Whine` tests use the plain settings of `flat`, so that the
 * expected levels and pitches can be worked out by hand. The last ones build state records word by
 * word for `Input::vehicle` and `CarWhine::tick`.
 */
#include "quor_tools/audio/engine/engine_audio_whine.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>

#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_fixtures/audio/engine_sound_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/audio/audio_car_setup.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_tools::engine_audio::whine {
namespace {

namespace fs = std::filesystem;
namespace fx = quor_fixtures;
namespace es = quor_fixtures::engine_sound;
namespace cs = quor_fixtures::collision_sound;
namespace setup_reader = quor_formats::audio_car_setup;
namespace record = quor_world::state_record;

setup_reader::CarSetup setup(std::vector<std::string> samples = {"1", "2", "3"}) {
  setup_reader::CarSetup out;
  // Preset n runs from n to n + 0.5, so a wrong index shows up in the values: the second gives 2.0
  // and 2.5.
  float k = 1.0f;
  for (auto& s : samples) {
    out.gear_presets.push_back({std::move(s), k, k + 0.5f});
    k += 1.0f;
  }
  out.gear_trim = -2.0f;
  return out;
}

// The fixture's physics text without its upshift keys, and a "GearWhine" line of our own.
std::string physics(const std::string& gear_whine) {
  // An empty argument leaves the line out altogether, which tests an absent key rather than one
  // with an empty value.
  return "[Physics]\nfGearUpShiftTime=0.12\n" + (gear_whine.empty() ? std::string() : "GearWhine=" + gear_whine + "\n");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // Without this check a changed fixture would leave the text unedited and the case would test
  // nothing. Only the first occurrence is replaced.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(WhineSettings, ParsesTheTextsAndTheSetUp) {
  const auto s = Settings::parse(setup(), es::whine_text(), es::ini(0.2f), 1.0f, 0.5f);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->presets.size(), 3u);
  EXPECT_EQ(s->presets[1].first, 2.0f);
  EXPECT_EQ(s->presets[1].second, 2.5f);
  EXPECT_EQ(s->length, 1.5f);
  EXPECT_EQ(s->volume[64], 1.0f);
  EXPECT_EQ(s->pitch[0], -0.5f);
  EXPECT_EQ(s->mph_for_normal_rate, 60.0f);
  EXPECT_EQ(s->faded_out_speed, 140.0f);
  // GearWhine=2 in the physics text: its own upshift keys.
  EXPECT_EQ(s->upshift_length, 0.2f);
  EXPECT_EQ(s->upshift_loudness, 0.08f);
  EXPECT_EQ(s->upshift_rate, 5.0f);
  EXPECT_EQ(s->curve_speed, 1.0f);
  EXPECT_EQ(s->curve_level, 0.5f);
  EXPECT_EQ(s->level_offset, -2.0f);
}

TEST(WhineSettings, DefaultUpshiftUnlessGearWhineAsksForItsOwn) {
  // The last two check that a plus sign and a leading zero do not change the number read.
  for (const std::string value : {"", "0", "1", "+1", "01"}) {
    const auto s = Settings::parse(setup(), es::whine_text(), physics(value), 1.0f, 1.0f);
    ASSERT_TRUE(s) << value << ": " << s.error();
    EXPECT_EQ(s->upshift_loudness, 0.0f) << value;
    EXPECT_EQ(s->upshift_rate, 4.0f) << value;
    EXPECT_EQ(s->upshift_length, 0.25f) << value;
    EXPECT_EQ(s->upshift_randomness, 10.0f) << value;
    EXPECT_EQ(s->upshift_start_delay, 0.2f) << value;
  }
}

TEST(WhineSettings, Refusals) {
  const std::string envelope = es::whine_text();
  const std::string own = es::ini(0.2f);
  struct Case {
    const char* name;
    setup_reader::CarSetup set_up;
    std::string envelope;
    std::string physics;
    const char* error;
  };
  // Parsing stops at its first error, so the messages also fix the order: presets, then GearWhine,
  // then the envelope text, then the upshift keys. "no upshift key" therefore names the length,
  // the first of those read.
  const Case cases[] = {
      {"volume short", setup(), es::whine_text(127), own, "[Envelope] Volume is not 128 values"},
      {"pitch long", setup(), replaced(envelope, "\n[GearWhine]", ",0\n[GearWhine]"), own, "[Envelope] Pitch is not 128 values"},
      {"table word", setup(), replaced(envelope, "Volume=0", "Volume=x"), own, "invalid [Envelope] Volume"},
      {"table empty item", setup(), replaced(envelope, "Volume=0", "Volume=,0"), own, "invalid [Envelope] Volume"},
      {"table nan", setup(), replaced(envelope, "Volume=0.000000", "Volume=nan"), own, "[Envelope] Volume out of range"},
      {"no pitch", setup(), replaced(envelope, "Pitch=", "Pitches="), own, "missing [Envelope] Pitch"},
      {"minus one", setup(), envelope, physics("-1"), "invalid GearWhine"},
      {"lone plus", setup(), envelope, physics("+"), "invalid GearWhine"},
      {"lone minus", setup(), envelope, physics("-"), "invalid GearWhine"},
      {"fraction", setup(), envelope, physics("1.5"), "invalid GearWhine"},
      {"presets out of order", setup({"1", "3"}), envelope, own, "GearPreset entry 2 plays 3"},
      {"preset padded", setup({"01"}), envelope, own, "GearPreset entry 1 plays 01"},
      {"too fast", setup(), replaced(envelope, "EnvelopeFadedOutSpeed=140", "EnvelopeFadedOutSpeed=1e7"), own,
       "[GearWhine] EnvelopeFadedOutSpeed out of range"},
      {"infinite", setup(), replaced(envelope, "Length=1.5", "Length=inf"), own, "[Envelope] Length out of range"},
      {"not a number", setup(), replaced(envelope, "Length=1.5", "Length=long"), own, "invalid [Envelope] Length"},
      {"twice", setup(), replaced(envelope, "Length=1.5", "Length=1.5\nLength=2"), own, "duplicate [Envelope] Length"},
      {"no rate", setup(), replaced(envelope, "MPHForNormalEnvelopeRate=60\n", ""), own,
       "missing [GearWhine] MPHForNormalEnvelopeRate"},
      {"no upshift key", setup(), envelope, physics("2"), "missing [Physics] fUpshiftWhineLength"},
      {"gear whine twice", setup(), envelope, physics("1") + "GearWhine=1\n", "duplicate [Physics] GearWhine"},
  };
  for (const Case& c : cases) {
    const auto s = Settings::parse(c.set_up, c.envelope, c.physics, 1.0f, 1.0f);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
}

void write_files(const fs::path& root, const es::Files& files) {
  for (const auto& [name, bytes] : files) {
    fs::create_directories((root / name).parent_path());
    std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// An installation of car "x": its engine files and the collision documents, with the mechanical
// bank (and so "Gearwhine") unless `mechanical` is false.
Result<Settings> load(bool mechanical, const std::function<void(const fs::path&)>& change = {}) {
  fx::TempDir dir;
  write_files(dir.path(), es::files(es::standard("x", 400, 600)));
  cs::Set set = cs::standard();
  if (mechanical) cs::add_mechanical(set, "mech_x");
  es::Files collision;
  for (auto& [name, bytes] : cs::files(set)) collision.emplace_back(name, std::move(bytes));
  write_files(dir.path(), collision);
  // The change runs once the files are all written and before anything is read, so it can remove
  // or damage any of them.
  if (change) change(dir.path());
  return Settings::load(dir.path(), "x");
}

void cut(const fs::path& path, std::size_t keep) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // `keep` must not exceed the file's size, or `resize` would pad with zeros instead of cutting.
  bytes.resize(keep);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(WhineSettings, LoadsFromAnInstallation) {
  const auto s = load(true);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->presets.size(), 6u);
  EXPECT_EQ(s->curve_speed, 1.0f);  // the info's top speed, its top level (0 dB) as a gain
  EXPECT_EQ(s->curve_level, 1.0f);
  EXPECT_EQ(s->level_offset, 0.5f);
  EXPECT_EQ(s->upshift_rate, 5.0f);
}

TEST(WhineSettings, LoadRefusals) {
  EXPECT_EQ(load(false).error(), "CollisionInfo Gearwhine absent");
  const auto short_setup = load(true, [](const fs::path& root) { cut(root / "audio" / "carsetup.bin", 10); });
  ASSERT_FALSE(short_setup);
  EXPECT_TRUE(short_setup.error().starts_with("carsetup: ")) << short_setup.error();
  // The folder is made inside `load`, so the lambda has to pass the full path out for the
  // comparison with the error below.
  fs::path missing;
  const auto no_envelope = load(true, [&](const fs::path& root) {
    missing = root / "audio" / "cars" / "x" / "gear.ini";
    fs::remove(missing);
  });
  ASSERT_FALSE(no_envelope);
  EXPECT_TRUE(no_envelope.error().starts_with(missing.string() + ": ")) << no_envelope.error();
  const auto not_utf8 = load(true, [](const fs::path& root) {
    // The byte 0xff never occurs in UTF-8. It is appended, so the ini text before it stays whole.
    std::ofstream(root / "audio" / "cars" / "x" / "engine.ini", std::ios::app) << "\xff\n";
  });
  EXPECT_FALSE(not_utf8);
}

// Settings with a flat envelope (volume 1, pitch 0) unless a test changes them.
std::shared_ptr<Settings> flat(std::size_t presets = 3) {
  auto s = std::make_shared<Settings>();
  for (std::size_t k = 0; k < presets; ++k) s->presets.push_back({1.0f + static_cast<float>(k), 2.0f + static_cast<float>(k)});
  s->volume.fill(1.0f);
  s->pitch.fill(0.0f);
  s->length = 1.0f;
  s->mph_for_normal_rate = 60.0f;
  // An effect of 0 flattens the envelope completely, so tests on these settings see only speed,
  // gear, load and wheels.
  s->max_low_load_effect = 0.0f;
  s->full_volume_speed = 40.0f;
  s->faded_out_speed = 140.0f;
  // With speed and level both 1, the curve reaches full gain at 1 m/s and plays no part above
  // that.
  s->curve_speed = 1.0f;
  s->curve_level = 1.0f;
  return s;
}

TEST(Whine, APhaseAtExactlyTheLengthWrapsToZero) {
  Whine whine(flat(), 7);
  Input in;
  in.gear = 1;
  in.speed = 0.0f;
  (void)whine.frame(in, 0.016f);
  // The first frame resets the phase to 0, so it has to run before a phase can be set.
  whine.set_phase(1.0f);
  (void)whine.frame(in, 0.016f);  // standing still: the phase does not move but wraps
  EXPECT_EQ(whine.phase(), 0.0f);
}

TEST(Whine, NoGearAndNoPresets) {
  Input neutral;
  neutral.speed = 30.0f;
  Whine whine(flat(), 7);
  const Voice idle = whine.frame(neutral, 0.016f);
  EXPECT_TRUE(idle.present);
  EXPECT_EQ(idle.level_db, -48.0f);
  EXPECT_EQ(idle.pitch, 1.0f);
  EXPECT_EQ(idle.preset, 0u);

  // The check for gear 0 comes before the one for an empty preset list, so only a real gear makes
  // the voice absent.
  Whine bare(flat(0), 7);
  EXPECT_TRUE(bare.frame(neutral, 0.016f).present);  // no gear still gives the quiet voice
  Input geared = neutral;
  geared.gear = 2;
  EXPECT_FALSE(bare.frame(geared, 0.016f).present);
}

TEST(Whine, LevelAndPitchFollowSpeedGearAndRange) {
  Whine whine(flat(), 7);
  Input in;
  in.gear = 2;
  in.speed = 30.0f;  // past full level of the curve, about 67 mph once smoothed
  in.load = 1.0f;
  in.range_bottom = 0.0f;
  in.range_top = 60.0f;
  in.since_shift = 5.0f;
  Voice v;
  // The speed passes through smoothing stages that cover a tenth of the gap per frame; 400 frames
  // leave nothing measurable of it, so the range settles at 30 / 60 = 0.5.
  for (int k = 0; k < 400; ++k) v = whine.frame(in, 0.016f);
  ASSERT_TRUE(v.present);
  EXPECT_EQ(v.preset, 1u);
  // Full volume from the flat envelope: 0 dB, plus load - 1.
  EXPECT_NEAR(v.level_db, 0.0f, 1e-4f);
  // Halfway up the range of preset 1 (2 to 3); without a low-load effect the envelope stays out.
  EXPECT_NEAR(v.pitch, 2.5f, 1e-3f);

  // Two wheels in the air: six eighths of the level.
  in.lifted_wheels = 2;
  for (int k = 0; k < 3; ++k) v = whine.frame(in, 0.016f);
  // Lifted wheels are not smoothed, so the drop of about 2.5 dB is there from the first of these
  // frames.
  EXPECT_NEAR(v.level_db, 20.0f * std::log10(0.75f), 1e-3f);

  // A stopped engine: no speed, the quietest level.
  in.running = false;
  // One frame is enough, because a stopped engine sets the mph to 0 directly and the low-speed
  // factor with it.
  v = whine.frame(in, 0.016f);
  EXPECT_EQ(v.level_db, -48.0f);
}

TEST(Whine, TheCounterAdvancesOnStartAndOnEachGearChange) {
  Whine whine(flat(), 7);
  Input in;
  in.gear = 1;
  EXPECT_EQ(whine.frame(in, 0.016f).counter, 1u);  // the start and the first gear: one step
  EXPECT_EQ(whine.frame(in, 0.016f).counter, 1u);
  in.gear = 2;
  EXPECT_EQ(whine.frame(in, 0.016f).counter, 2u);
}

TEST(Whine, AnUpshiftWobblesThePitchAfterItsDelay) {
  auto s = flat();
  s->upshift_loudness = 0.5f;
  s->upshift_rate = 1.0f;
  s->upshift_length = 1.0f;
  // No randomness makes the wobble independent of the seed, so it can be computed exactly.
  s->upshift_randomness = 0.0f;
  s->upshift_start_delay = 0.2f;
  Whine whine(s, 7);
  Input in;
  in.gear = 1;
  in.speed = 10.0f;
  in.range_top = 10.0f;
  in.range_bottom = 10.0f;  // no range: the preset's first pitch
  (void)whine.frame(in, 0.016f);
  in.gear = 2;
  in.since_shift = 0.1f;  // within the delay: no wobble
  EXPECT_NEAR(whine.frame(in, 0.016f).pitch, 2.0f, 1e-5f);
  in.since_shift = 0.45f;  // a quarter turn in: 1 + 0.5 x (1 - 0.25 / 2)
  // The delay leaves t = 0.25 and the span is 1.0 x gear 2 = 2, with the sine at its peak of 1:
  // 1.4375 x 2 = 2.875.
  EXPECT_NEAR(whine.frame(in, 0.016f).pitch, (1.0f + 0.5f * 0.875f) * 2.0f, 1e-4f);
  in.since_shift = 2.5f;  // past length x gear
  // Here t is 2.3, beyond the span of 2, so the factor is back to 1.
  EXPECT_NEAR(whine.frame(in, 0.016f).pitch, 2.0f, 1e-5f);
}

TEST(Voice, Packing) {
  EXPECT_EQ(Voice{}.pack(), 0u);
  // Three fields are out of range on purpose: preset 20 is held to 14 and stored as 15, pitch 7 is
  // held to 6, and only the low four bits of the counter, 0xb, are kept.
  Voice v{true, 20, -6.5f, 7.0f, 0x1b};
  const std::uint64_t word = v.pack();
  EXPECT_EQ(static_cast<std::uint32_t>(word), std::bit_cast<std::uint32_t>(-6.5f));
  EXPECT_EQ((word >> 32) & 0xffff, 60000u);
  EXPECT_EQ((word >> 48) & 0xf, 15u);
  EXPECT_EQ((word >> 52) & 0xf, 0xbu);
  v.pitch = 1.23456f;
  v.preset = 0;
  // 12345.6 rounds to the nearest step rather than being cut off.
  EXPECT_EQ((v.pack() >> 32) & 0xffff, 12346u);
  EXPECT_EQ((v.pack() >> 48) & 0xf, 1u);
  v.pitch = -1.0f;
  EXPECT_EQ((v.pack() >> 32) & 0xffff, 0u);

  EXPECT_FALSE(Voice::unpack(0));
  // These values survive the trip exactly: the level travels as its own bits, and 1.5 is a whole
  // number of pitch steps.
  const auto back = Voice::unpack(Voice{true, 3, -20.25f, 1.5f, 9}.pack());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->preset, 3u);
  EXPECT_EQ(back->level_db, -20.25f);
  EXPECT_EQ(back->pitch, 1.5f);
  EXPECT_EQ(back->counter, 9u);
}

void put(std::vector<std::uint32_t>& words, std::size_t at, std::uint32_t value) {
  // The record is only as long as the highest word written, with zeros in the gaps. Tests of short
  // records rely on that.
  if (words.size() <= at) words.resize(at + 1);
  words[at] = value;
}
// The literal's type picks the overload, so a number must be written as 2u or 2.0f; a plain 2
// would be ambiguous.
void put(std::vector<std::uint32_t>& words, std::size_t at, float value) { put(words, at, std::bit_cast<std::uint32_t>(value)); }

TEST(WhineInput, FromTheStateWords) {
  std::vector<std::uint32_t> words;
  put(words, record::whine_wheel_count.word(), 2u);
  put(words, record::whine_wheel_offsets[0].word(), 8000u);  // word 2000
  put(words, record::whine_wheel_offsets[1].word(), 8400u);  // word 2100
  // Only the first wheel gets a contact word. The second one's stays 0 from the resize, which
  // makes it the one lifted wheel expected below.
  put(words, 2000 + 48, 1u);
  put(words, 2000 + 56, 10.0f);
  put(words, 2000 + 65, 0.3f);
  put(words, 2100 + 56, 20.0f);
  put(words, 2100 + 65, 0.3f);
  put(words, record::gear.word(), 3u);
  put(words, record::since_gear_change.word(), 1.5f);
  put(words, record::engine_load.word(), 0.7f);
  put(words, record::gear_range_top.word(), 40.0f);
  put(words, record::gear_range_bottom.word(), 10.0f);
  put(words, record::engine_running.word(), 0u);
  const Input in = Input::vehicle(words);
  EXPECT_EQ(in.gear, 3u);
  // The wheels roll at 3 m/s and 6 m/s, and their mean is 4.5.
  EXPECT_FLOAT_EQ(in.speed, (10.0f * 0.3f + 20.0f * 0.3f) / 2.0f);
  EXPECT_EQ(in.lifted_wheels, 1u);
  EXPECT_EQ(in.since_shift, 1.5f);
  EXPECT_EQ(in.load, 0.7f);
  EXPECT_EQ(in.range_top, 40.0f);
  EXPECT_EQ(in.range_bottom, 10.0f);
  EXPECT_FALSE(in.running);

  // A top above 90 in gear comes from the span over the wheel count times the ratio.
  put(words, record::gear_range_top.word(), 100.0f);
  put(words, record::gear_range_span.word(), 8.0f);
  put(words, record::gear_range_ratio.word(), 3.0f);
  EXPECT_EQ(Input::vehicle(words).range_top, 12.0f);
}

TEST(WhineInput, ARecordShorterThanItsWheelOffsetsReadsZeroThere) {
  std::vector<std::uint32_t> words;
  put(words, record::whine_wheel_count.word(), 9u);  // more than four: four are read
  // Divided by four, this offset is still far past the end of the record, so the wheel's contact,
  // rate and radius read as 0.
  for (std::size_t w = 0; w < 4; ++w) put(words, record::whine_wheel_offsets[w].word(), 0xffff'fff0u);
  put(words, record::gear.word(), 1u);
  const Input in = Input::vehicle(words);
  EXPECT_EQ(in.speed, 0.0f);
  EXPECT_EQ(in.lifted_wheels, 4u);
  EXPECT_TRUE(in.running);  // too short to say
  // With no wheels the speed is set to 0 without dividing by the count.
  const Input empty = Input::vehicle({});
  EXPECT_EQ(empty.gear, 0u);
  EXPECT_EQ(empty.speed, 0.0f);
}

TEST(CarWhine, RemadeOnANewGeneration) {
  const std::shared_ptr<const Settings> s = flat();
  std::vector<std::uint32_t> words;
  put(words, record::gear.word(), 1u);
  CarWhine car;
  // The car holds no whine yet, so this call makes one, and its first frame takes the counter to
  // 1.
  const auto first = CarWhine::tick(car, s, 1, 99, words);
  EXPECT_EQ((first >> 52) & 0xf, 1u);
  put(words, record::gear.word(), 2u);
  EXPECT_EQ((CarWhine::tick(car, s, 1, 99, words) >> 52) & 0xf, 2u);
  // A restart: a fresh whine, its counter from the start again.
  EXPECT_EQ((CarWhine::tick(car, s, 2, 99, words) >> 52) & 0xf, 1u);
  // Without settings the tick returns the word of an absent voice, even though the car still holds
  // a whine.
  EXPECT_EQ(CarWhine::tick(car, nullptr, 2, 99, words), 0u);
}

}  // namespace
}  // namespace quor_tools::engine_audio::whine
