/*
 * Exercises the pilot against a real `App` with hand-made environment and activation resources.
 * The install test walks through the refusals one after another, repairing the world between steps
 * so that the next check is reached. The race fixture installs a working pilot for three cars, and
 * its tests then drive `begin`, `present` and `replay_guard` in frame order and read the lights'
 * components back.
 */
#include "quor_app/lamps/headlight_pilot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/lighting/environment.hpp"

namespace quor_app::headlight_pilot {
namespace {

using quor_engine::render::light::SpotLight;
using quor_engine::render::view::Visibility;
using quor_tools::time_of_day::Mode;
namespace hf = headlight_frame;

// With this as both car matrix and anchor, a light's origin equals its model's headlight point.
constexpr hf::Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Two car models for a field of `cars` cars (the first on model 0, the rest on model 1), each
// model's anchor the identity.
hf::Preparation preparation(std::size_t cars, bool anchored = true) {
  // Three cars give the mapping {1, 1, 1}, then {0, 1, 1}. The guard below keeps an empty field
  // from writing to an empty vector.
  std::vector<std::size_t> mapping(cars, 1);
  if (cars > 0) mapping[0] = 0;
  hf::Preparation p = hf::Preparation::make({{std::string(hf::glass_pair), {0, 0.7f, 2.0f}},
                                             {std::string(hf::default_pair), {0, 0.6f, 2.2f}}},
                                            mapping)
                          .value();
  // Without the anchors `finish` fails, which is how the last refusal is provoked.
  if (anchored) {
    EXPECT_TRUE(p.retain_anchor(0, identity));
    EXPECT_TRUE(p.retain_anchor(1, identity));
  }
  return p;
}

// With only `headlights_on` set, the environment's mode is `forced_night` and the derived
// activation flag is 0, so states built for this world must carry 0.
void night(quor_engine::App& app) {
  quor_tools::environment::Environment e;
  e.headlights_on = true;
  app.world().insert_resource(std::move(e));
}

// Turns the result into text, so that an unexpected success shows up as "installed" in the failed
// comparison.
std::string refusal(quor_engine::App& app, const hf::Preparation& p, std::size_t cars, Mode mode) {
  const auto r = install(app, p, cars, 1000.0f, mode);
  return r ? "installed" : r.error();
}

// The order of the steps matters: each expectation depends on the resources left by the steps
// before it.
TEST(HeadlightPilotInstall, RefusesInOrderAndSpawnsNothing) {
  const std::string prefix = "requested headlight pilot: ";
  quor_engine::App app;
  EXPECT_EQ(refusal(app, preparation(3), 3, Mode::forced_night), prefix + "source TrackEnvironment unavailable (load failed)");
  vehicle_lights::install(app, Mode::forced_night, 3);  // before the environment: flag 2
  night(app);
  // The activation state is unusable here as well, but the mode mismatch is reported because it is
  // checked earlier.
  EXPECT_EQ(refusal(app, preparation(3), 3, Mode::timeline), prefix + "source environment mode mismatch");
  EXPECT_EQ(refusal(app, preparation(3), 3, Mode::forced_night),
            prefix + "activation State was initialized without source environment");
  // Removing the state reaches the missing-resource refusal, which precedes the flag check and so
  // could not be seen while a state was present.
  app.world().remove_resource<vehicle_lights::State>();
  EXPECT_EQ(refusal(app, preparation(3), 3, Mode::forced_night), prefix + "shared source activation State unavailable");
  // This state has the right flag and three slots, so the next two refusals come from the car
  // count alone.
  app.world().insert_resource(vehicle_lights::initial(Mode::forced_night, 3, 0));
  EXPECT_EQ(refusal(app, preparation(2), 2, Mode::forced_night), prefix + "shared source activation context/actual slots mismatch");
  EXPECT_EQ(refusal(app, preparation(0), 0, Mode::forced_night), prefix + "shared source activation context/actual slots mismatch");
  // Now the count is right and the flag is wrong: 1 against the derived 0.
  app.world().resource_mut<vehicle_lights::State>()->environment = 1;
  EXPECT_EQ(refusal(app, preparation(3), 3, Mode::forced_night), prefix + "shared source activation context/actual slots mismatch");
  // With the flag restored every context check passes, and the error from `finish` comes through
  // unchanged, without the pilot's prefix.
  app.world().resource_mut<vehicle_lights::State>()->environment = 0;
  EXPECT_EQ(refusal(app, preparation(3, false), 3, Mode::forced_night), "missing actual append anchor");
  // One look at the end covers all the refusals above, since a light spawned by any of them would
  // still be in the world.
  EXPECT_FALSE(app.world().contains_resource<Pilot>());
  EXPECT_TRUE(app.world().query<const Projector>().entities().empty());
}

// Gives each test a night world with three cars and an installed pilot, plus the text that
// installing printed.
class HeadlightPilotRace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment has to exist before the vehicle lights are installed; otherwise their state
    // is marked as lacking one and the pilot refuses.
    night(app);
    vehicle_lights::install(app, Mode::forced_night, 3);
    testing::internal::CaptureStdout();
    const auto r = install(app, preparation(3), 3, 1000.0f, Mode::forced_night);
    // The capture ends before the assertion, so a failed install does not leave standard output
    // redirected.
    printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
  }
  // The accessors fetch from the world on each call, so a test sees the values after the latest
  // step.
  const SpotLight& spot(std::size_t i) { return *app.world().get<SpotLight>(pilot().lights[i]); }
  Visibility visibility(std::size_t i) { return *app.world().get<Visibility>(pilot().lights[i]); }
  const Pilot& pilot() { return *app.world().resource<Pilot>(); }
  vehicle_lights::State& state() { return *app.world().resource_mut<vehicle_lights::State>(); }

  quor_engine::App app;
  std::string printed;
};

TEST_F(HeadlightPilotRace, SpawnsOneHiddenDarkLightPerCarAndPrintsItsLines) {
  ASSERT_EQ(pilot().lights.size(), 3u);
  // Slot 0 has the longer range; the two other cars share the shorter one.
  const float ranges[] = {110.0f, 60.0f, 60.0f};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(spot(i).range, ranges[i]);
    EXPECT_EQ(spot(i).intensity, 0.0f);
    EXPECT_EQ(visibility(i), Visibility::hidden);
    EXPECT_FALSE(spot(i).shadows_enabled);
    EXPECT_EQ(spot(i).shadow_depth_bias, 0.02f);
    EXPECT_EQ(spot(i).shadow_normal_bias, 1.8f);
    EXPECT_EQ(spot(i).shadow_near_plane, 0.1f);
    EXPECT_FLOAT_EQ(spot(i).outer_angle, std::atan(2.0f));
    EXPECT_FLOAT_EQ(spot(i).inner_angle, 0.8f * std::atan(2.0f));
    EXPECT_TRUE(app.world().get<Projector>(pilot().lights[i]) != nullptr);
  }
  // The text is compared whole, so a change in the wording, order or number format of these lines
  // breaks this test.
  EXPECT_EQ(printed,
            "headlight_pilot model=0 point=0,0.7,2 selection=canonical-LOD0-glass-pair scope=canonical-LOD0 "
            "runtime8slot_parity=false\n"
            "headlight_pilot model=1 point=0,0.6,2.2 selection=source-original-default-pair scope=canonical-LOD0 "
            "runtime8slot_parity=false\n"
            "headlight_pilot enabled=true lumens=1000 adapter=AUTHORED-neutral-PBR source_photometry=false live_only=true "
            "shadows=false cookie=false range=source-number-engine-units cone=authored-circular-atan2-inner0.8\n");
}

TEST_F(HeadlightPilotRace, LightsEachLitCarOnItsFrameWithItsBrightness) {
  // Car 0 half faded in, car 1 not yet past its delay, car 2 fully lit.
  state().model.switch_on = {8.875, 9.5, 3.0};
  // Element 12 is the X translation. Car 2 is on model 1 with point (0, 0.6, 2.2), so its light
  // should land at (10, 0.6, 2.2).
  hf::Matrix moved = identity;
  moved[12] = 10.0f;
  begin(app.world());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(present(app.world(), i, i == 2 ? moved : identity));
  // Half of the 1000 lumens requested in `SetUp`.
  EXPECT_FLOAT_EQ(spot(0).intensity, 500.0f);
  EXPECT_EQ(visibility(0), Visibility::inherited);
  EXPECT_EQ(spot(1).intensity, 0.0f);
  EXPECT_EQ(visibility(1), Visibility::hidden);
  EXPECT_FLOAT_EQ(spot(2).intensity, 1000.0f);

  const auto& t = *app.world().get<quor_engine::transform::Transform>(pilot().lights[2]);
  EXPECT_FLOAT_EQ(t.translation.x, 10.0f);
  EXPECT_FLOAT_EQ(t.translation.y, 0.6f);
  EXPECT_FLOAT_EQ(t.translation.z, 2.2f);
  // The spot's -Z is the steep beam's direction.
  const auto forward = t.forward();
  // The beam (0, -0.8, 0.9962) is not of unit length. Dividing by its length, about 1.278, gives
  // roughly (0, -0.626, 0.780), which is what the rotation yields.
  const float n = std::sqrt(0.8f * 0.8f + 0.9962f * 0.9962f);
  EXPECT_NEAR(forward.x, 0.0f, 1e-5f);
  EXPECT_NEAR(forward.y, -0.8f / n, 1e-5f);
  EXPECT_NEAR(forward.z, 0.9962f / n, 1e-5f);

  // A broken pose leaves that car off and says why; the next frame's begin puts every light out.
  hf::Matrix broken = identity;
  // Car 2 was lit by the loop above, so the zero intensity checked below shows that a failed
  // `present` also puts out an earlier light.
  broken[0] = std::numeric_limits<float>::quiet_NaN();
  testing::internal::CaptureStderr();
  const auto r = present(app.world(), 2, broken);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "finite consumed headlight input: invalid headlight presentation domain\n");
  EXPECT_FALSE(r);
  EXPECT_EQ(spot(2).intensity, 0.0f);
  EXPECT_EQ(visibility(2), Visibility::hidden);
  // The failure is confined to its own slot: car 0 keeps its light until `begin`.
  EXPECT_FLOAT_EQ(spot(0).intensity, 500.0f);
  begin(app.world());
  EXPECT_EQ(spot(0).intensity, 0.0f);
  EXPECT_EQ(visibility(0), Visibility::hidden);
}

TEST_F(HeadlightPilotRace, AReplayPlayingBackHidesEveryLight) {
  begin(app.world());
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(present(app.world(), i, identity));
  // A default `Replay` is not in playback mode, so the guard must leave the lights alone.
  replay::Replay recording;
  app.world().insert_resource(std::move(recording));
  replay_guard(app.world());
  EXPECT_EQ(visibility(0), Visibility::inherited) << "recording: the lights stay";
  replay::Replay playing;
  playing.mode = replay::Mode::playback;
  app.world().insert_resource(std::move(playing));
  app.update();  // the post-update stage runs the guard
  // `begin` was not called after the lights were lit, so the darkness is the guard's work and
  // shows that `install` registered it.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(spot(i).intensity, 0.0f) << i;
    EXPECT_EQ(visibility(i), Visibility::hidden) << i;
  }
}

}  // namespace
}  // namespace quor_app::headlight_pilot
