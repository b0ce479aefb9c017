/*
 * Drives the tyre driver and mixer with a small hand-built bank, without reading files.
 * `rolling_on` makes a tick of a car going straight ahead, and the driver tests repeat it to let
 * the eased values settle before they look at the voices. The mixer test reads playback positions
 * and gains from the slots, and the last test checks the distance fade and the wheel positions
 * with numbers worked out by hand.
 */
#include "quor_tools/audio/tyre_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/audio/tyre_mixer.hpp"

namespace quor_tools::tyre_audio {
namespace {

// A bank of one material, "tarmac", with every mode, and a second, "grass", with other infos.
std::shared_ptr<const Bank> bank() {
  auto b = std::make_shared<Bank>();
  for (int i = 0; i < 8; ++i) {
    b->samples.push_back(std::make_shared<const std::vector<float>>(std::vector<float>(100, 0.01f * static_cast<float>(i + 1))));
    b->rates.push_back(48000);
  }
  const auto info = [&](std::string name, std::vector<std::size_t> samples) {
    // Each info spans velocities 0 to 10, levels -20 to 0 dB and pitches 0.8 to 1.2, so the 20 m/s
    // of the tests lies past the top of the range.
    b->infos.push_back({std::move(name), 0.0f, 10.0f, -20.0f, 0.0f, 0.8f, 1.2f, std::move(samples)});
    return b->infos.size() - 1;
  };
  // A braced list is evaluated left to right, so the infos land in the bank in mode order: 0 to 4
  // for tarmac, then 5 to 7 for grass.
  const ModeSet tarmac = {info("roll", {0, 1}), info("peel", {2}), info("slide", {3}), info("skid", {4}),
                          info("scrub", {5})};
  const ModeSet grass = {info("roll2", {6}), info("peel2", {}), info("slide2", {7}), std::nullopt, std::nullopt};
  b->materials = {{"tarmac", tarmac}, {"grass", grass}};
  return b;
}

TickInput rolling_on(std::uint32_t material, float speed, const std::vector<std::string>& names) {
  TickInput in;
  in.velocity = {0, 0, speed};
  in.heading = {0, 0, 1};
  // The tick holds only a span over the names, so the caller's vector must outlive the tick call.
  // That is why the tests keep it in a local.
  in.materials = names;
  for (auto& w : in.wheels) {
    w.material = material;
    w.ground_speed = speed;
    w.rim_speed = speed;
    w.load = 0.25f;
  }
  return in;
}

TEST(TyreDriver, AnOpponentSoundsOnlyItsFirstWheel) {
  const std::vector<std::string> names = {"", "tarmac", "grass"};
  Driver driver = Driver::opponent(bank());
  for (int k = 0; k < 10; ++k) driver.tick(rolling_on(1, 20.0f, names));
  const Voices v = driver.voices();
  EXPECT_EQ(v[0][2].state, 1);  // sliding
  EXPECT_EQ(v[0][0].state, 0);  // no rolling for an opponent
  // An opponent's other wheels are never ticked, so they still hold the defaults of a new voice.
  for (std::size_t w = 1; w < 4; ++w) {
    for (const Voice& voice : v[w]) {
      EXPECT_EQ(voice.level, -48.0f);
      EXPECT_EQ(voice.state, 0);
    }
  }
}

TEST(TyreDriver, ANewMaterialModeSetRestartsTheTyreModes) {
  const std::vector<std::string> names = {"", "tarmac", "grass"};
  Driver driver = Driver::player(bank());
  for (int k = 0; k < 20; ++k) driver.tick(rolling_on(1, 20.0f, names));
  const Voice before = driver.voices()[0][0];
  EXPECT_EQ(before.state, 1);
  EXPECT_GT(before.level, -48.0f);
  // One tick is enough: the reset and the new start happen within the same `wheel_tick`.
  driver.tick(rolling_on(2, 20.0f, names));
  const Voices after = driver.voices();
  EXPECT_EQ(after[0][0].sample, 6u);  // grass's rolling sample
  EXPECT_EQ(after[0][0].starts, before.starts + 1);
  EXPECT_EQ(after[0][3].state, 0);    // grass has no skid info: reset, not started
  // Material 0 is none: the rolling fades by 32 dB a second.
  const float level = driver.wheels()[1].roll_memory;
  driver.tick(rolling_on(0, 20.0f, names));
  EXPECT_FLOAT_EQ(driver.wheels()[1].roll_memory, level - 32.0f * 0.016f);
}

TEST(TyreDriver, SampleChoiceForNoneOneTwoAndThreeSamples) {
  const auto b = std::make_shared<Bank>();
  for (const auto& samples : std::vector<std::vector<std::size_t>>{{}, {4}, {4, 5}, {4, 5, 6}}) {
    b->infos.push_back({"i", 0, 1, 0, 0, 1, 1, samples});
  }
  Driver::Wheel wheel;
  wheel.seed = 0x5EED0000u;
  Driver::start(*b, wheel, 0, 0);
  // With no samples the state stays 0, yet the start is still counted.
  EXPECT_EQ(wheel.voices[0].state, 0);
  EXPECT_EQ(wheel.voices[0].starts, 1u);
  for (int k = 0; k < 3; ++k) {
    Driver::start(*b, wheel, 1, 1);
    EXPECT_EQ(wheel.voices[1].sample, 4u);
  }
  std::vector<std::size_t> two, three;
  for (int k = 0; k < 6; ++k) {
    // The last sample is remembered per slot, so taking turns between slots 2 and 3 does not
    // disturb either sequence.
    Driver::start(*b, wheel, 2, 2);
    two.push_back(wheel.voices[2].sample);
    Driver::start(*b, wheel, 3, 3);
    three.push_back(wheel.voices[3].sample);
  }
  EXPECT_EQ(two, (std::vector<std::size_t>{4, 5, 4, 5, 4, 5}));
  for (std::size_t k = 1; k < three.size(); ++k) EXPECT_NE(three[k], three[k - 1]);
}

TEST(TyreMixer, PitchAndLevelAreClampedAndAChangedSampleFadesOutThenStartsAtZero) {
  auto b = std::make_shared<Bank>();
  // A ramp 0, 1, 2, ... so that the position can be read from the output.
  std::vector<float> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 0.001f;
  b->samples = {std::make_shared<const std::vector<float>>(ramp), std::make_shared<const std::vector<float>>(ramp)};
  b->rates = {48000, 48000};
  Mixer mixer(b, 48000);
  Voices v{};
  v[0][0] = Voice{1, 0, 1, 6.0f, 3.0f};
  const std::array<float, 4> bus{};
  for (int k = 0; k < 100; ++k) mixer.sample(v, bus, true);
  // Pitch 3 plays at 2: two frames a sample; +6 dB plays at 0 dB (gain glides toward 1).
  EXPECT_DOUBLE_EQ(mixer.slots()[0][0].position, 200.0);
  // Each call closes 0.002 of the gap to 1, which leaves 0.998^100 of it after 100 calls, a gain
  // of about 0.181.
  EXPECT_NEAR(mixer.slots()[0][0].gain, 1.0f - std::pow(0.998f, 100.0f), 1e-4f);

  v[0][0].sample = 1;
  v[0][0].starts = 2;
  mixer.sample(v, bus, true);
  EXPECT_EQ(mixer.slots()[0][0].sample, 0u);  // still the old one, fading
  int fades = 1;
  // From that gain the fade by 0.995 a call takes roughly 1500 calls to reach 0.0001. The upper
  // bound only keeps a broken switch from looping forever.
  while (mixer.slots()[0][0].sample == 0u && fades < 100000) {
    mixer.sample(v, bus, true);
    ++fades;
  }
  EXPECT_GT(fades, 100);
  EXPECT_EQ(mixer.slots()[0][0].sample, 1u);
  EXPECT_EQ(mixer.slots()[0][0].position, 2.0);  // started from 0 and played one frame
  // Not audible: the gain glides to nothing.
  for (int k = 0; k < 20000; ++k) mixer.sample(v, bus, false);
  // Exactly 0, not merely small: the mixer sets the gain to 0 once it is under a millionth.
  EXPECT_EQ(mixer.slots()[0][0].gain, 0.0f);
}

TEST(TyreBusLevels, DistanceFadeAndTheFixedLevelWithoutATable) {
  const audio_mix::ModeMix modes{};
  // The fixed -9 and the offset of -3 make -12 dB. At 92.5 m the fade is halfway, 48 x 0.5^2 = 12
  // dB more; 10 m is still without fade and 175 m already silent.
  const auto levels = bus_levels(nullptr, modes, 0, true, {5.0f, 92.5f, 175.0f, 10.0f}, -3.0f);
  EXPECT_EQ(levels[0], -12.0f);
  EXPECT_FLOAT_EQ(levels[1], -12.0f - 12.0f);
  EXPECT_TRUE(std::isinf(levels[2]) && levels[2] < 0.0f);
  EXPECT_EQ(levels[3], -12.0f);
  // The car faces along x with its right toward -z, so 1.4 forward adds to x = 10 and 0.8 right
  // becomes z = -0.8.
  const auto at = wheel_positions({Vec3{0, 0, -1}, Vec3{0, 1, 0}, Vec3{1, 0, 0}, Vec3{10, 0, 0}},
                                  {Vec3{0.8f, 0.3f, 1.4f}, {}, {}, {}});
  EXPECT_EQ(at[0], (Vec3{11.4f, 0.3f, -0.8f}));
}

}  // namespace
}  // namespace quor_tools::tyre_audio
