/*
 * Checks how one AI data set becomes the parameter record: which missing key is reported, how
 * numbers turn into flags and counts, when the drift group is read, and how mappings are
 * evaluated. A sample installation is loaded once and shared as a constant; each test copies it,
 * edits the driver, vehicle, behaviour or mapping entries, and builds again. Edits therefore never
 * reach another test, but within a test they add up until the copy is reset.
 */
#include "quor_tools/ai/ai_driver/parameters.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/track/ai_config_writer.hpp"

namespace quor_tools::ai_driver {
namespace {

// The sample car's set: every required key present.
AiData sample() {
  quor_fixtures::TempDir dir;
  EXPECT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  auto data = AiData::load_route(dir.path(), route::Route::default_route(), car::Car::default_car(), std::nullopt);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one; a failed load is recorded and the empty set below is returned.
  EXPECT_TRUE(data) << data.error();
  return data ? std::move(*data) : AiData{};
}

const AiData& base() {
  // Loaded on the first call, so a load failure is reported under whichever test runs first.
  static const AiData data = sample();
  return data;
}

std::expected<Parameters, std::string> make(const AiData& data) {
  // With no characteristics row, every characteristic reads 1; difficulty sits halfway.
  return Parameters::make(data, 0.5f, characteristics_of(nullptr));
}

TEST(AiParameters, TheFirstMissingKeyInFieldOrderIsNamed) {
  AiData data = base();
  data.driver.erase("thFollowSmall");  // field 67
  data.mappings.erase("throttle_confidence");  // field 64
  data.vehicle.erase("pidIntegralGain");  // field 45
  EXPECT_EQ(make(data).error(), "AI vehicle config pidIntegralGain absent");
  data.driver.erase("laDistMin");
  EXPECT_EQ(make(data).error(), "AI driver config laDistMin absent");
  // Starts again from the full set, since the two earlier keys would otherwise still be missing
  // and hide the mapping error.
  data = base();
  data.mappings.erase("throttle_confidence");
  data.driver.erase("thFollowSmall");
  EXPECT_EQ(make(data).error(), "AI mapping throttle_confidence absent");
}

TEST(AiParameters, OptionalKeysTakeTheirDefaultsAndCountsAndFlagsConvert) {
  AiData data = base();
  auto p = make(data);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->avAvoidAlongside);
  EXPECT_FALSE(p->avFigureOfEightTrack);
  EXPECT_FALSE(p->generateMistakes);
  EXPECT_EQ(p->mkNumBrakeLinesBeforeMistakes, 3u);
  EXPECT_EQ(p->tcMaxSpeed, 20.0f);
  EXPECT_EQ(p->pidPredictionMultiplierLowSpeed, -1.0f);
  EXPECT_EQ(p->rtPlayerDistanceSq, 10000.0f);
  EXPECT_EQ(p->avMaxRacingAngleFromTrack, 0.785f);
  EXPECT_TRUE(p->behaviour_race_damaged);
  EXPECT_TRUE(p->behaviour_race_start);
  EXPECT_EQ(p->mistake_extra_factor, 0.0f);

  data.driver["mkNumBrakeLinesBeforeMistakes"] = 2.9f;
  data.driver["avAvoidAlongside"] = 0.0f;
  // Truncated to an integer, -0.5 would be 0, so this fails if the flag is converted before it is
  // compared with 0.
  data.driver["generateMistakes"] = -0.5f;
  data.driver["raGenerateRandomOffsets"] = 0.0f;
  data.behaviour["behaviour_race_start"] = 0.0f;
  data.vehicle["tcMaxSpeed"] = 30.0f;
  p = make(data);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->mkNumBrakeLinesBeforeMistakes, 2u);
  EXPECT_FALSE(p->avAvoidAlongside);
  EXPECT_TRUE(p->generateMistakes);  // any number but 0
  EXPECT_FALSE(p->raGenerateRandomOffsets);
  EXPECT_FALSE(p->behaviour_race_start);
  EXPECT_EQ(p->tcMaxSpeed, 30.0f);
  data.driver["mkNumBrakeLinesBeforeMistakes"] = -1.0f;
  EXPECT_EQ(make(data)->mkNumBrakeLinesBeforeMistakes, 0u);
  // Counts drop the fraction and clamp to the 32-bit range; a bare cast of -1 or 1e20 to unsigned
  // would be undefined behaviour.
  data.driver["mkNumBrakeLinesBeforeMistakes"] = 1e20f;
  EXPECT_EQ(make(data)->mkNumBrakeLinesBeforeMistakes, 4294967295u);

  data.mappings.at("mistake_brake_heavy_factor").value = 0.5f;
  // Without limits the mapping yields its plain value, 0.5 here, whatever the difficulty.
  data.mappings.at("mistake_brake_heavy_factor").limits.clear();
  EXPECT_EQ(make(data)->mistake_factors(), (std::array<float, 7>{0.5f, 1, 1, 1, 1, 1, 0}));
}

TEST(AiParameters, TheDriftGroupNeedsBothSwitches) {
  AiData data = base();
  data.vehicle.erase("driftStAngVelFactor");
  // One switch alone leaves the group unread, so the erased drift key causes no error until the
  // second is on.
  data.behaviour["behaviour_drift"] = 1.0f;
  auto p = make(data);
  ASSERT_TRUE(p) << p.error();
  EXPECT_FALSE(p->drift);

  data.behaviour["test_drift"] = 1.0f;
  EXPECT_EQ(make(data).error(), "AI vehicle config driftStAngVelFactor absent");
  data.vehicle["driftStAngVelFactor"] = 0.25f;
  p = make(data);
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(p->drift);
  EXPECT_EQ(p->drift->driftStAngVelFactor, 0.25f);
  EXPECT_EQ(p->drift->driftInitiateGrip, 1.2f);
  EXPECT_EQ(p->drift->thBrakeLineHoldTimeDrift, 0.2f);
  EXPECT_EQ(p->drift->drift_skill, 1.0f);
}

TEST(AiParameters, MappingsReadTheDifficultyAndTheDriversCharacteristic) {
  AiData data = base();
  quor_formats::ai::Mapping& m = data.mappings.at("steering_speed");
  m.characteristic = "pace";
  // Each limit is difficulty, characteristic, result. At 0.5 and 0.5 the four corners average to
  // 4; with the characteristic at 1, difficulty 0.5 lies midway between 3 and 7, giving 5, and
  // difficulty 0 gives 3.
  m.limits = {{0, 0, 1}, {0, 1, 3}, {1, 0, 5}, {1, 1, 7}};
  const Values row{{"pace", 0.5f}, {"mistakes", 0.2f}};
  EXPECT_EQ(Parameters::make(data, 0.5f, characteristics_of(&row))->steering_speed, 4.0f);
  // A characteristic the row lacks, and a driver without a row, read 1.
  const Values other{{"mistakes", 0.2f}};
  EXPECT_EQ(Parameters::make(data, 0.5f, characteristics_of(&other))->steering_speed, 5.0f);
  EXPECT_EQ(Parameters::make(data, 0.0f, characteristics_of(nullptr))->steering_speed, 3.0f);
  EXPECT_EQ(characteristics_of(&row)("mistakes"), 0.2f);
}

}  // namespace
}  // namespace quor_tools::ai_driver
