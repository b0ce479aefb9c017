/*
 * Pins the choice of start-light stage, the system that applies it to a material, and the alpha
 * given to the pose blend. The pure functions are checked against phases, image counts and
 * oversteps. The system runs three times on one small world, so each later run starts from the
 * stage the run before it left. Countdown times are written in seconds and turned into ticks of
 * the fixed step.
 */
#include "quor_app/race/start/start_lights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/start/start_sequence.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_app {
namespace {

using time_trial::Complete;
using time_trial::Countdown;
using time_trial::Running;

// The countdown ticks left when `elapsed` seconds of a `length` s sequence have run.
std::uint32_t left_after(double elapsed, double length) {
  // Rounded, not truncated, because the quotient can fall just under a whole number: (4 - 1.008) /
  // 0.016 has to give 187 ticks, and 186 would stand for 1.024 s.
  return static_cast<std::uint32_t>(std::llround((length - elapsed) / fixed_step_seconds));
}

TEST(StartLights, SixImagesThroughTheCountdownAndTheFirstSecondsOfRunning) {
  struct Case {
    std::optional<time_trial::Phase> phase;
    std::size_t index;
  };
  const double d = default_sequence_seconds;
  // Four stages share the 4 s, one second each: 2.5 s leaves 94 ticks, so 2.496 s have run and
  // stage 3 shows. The two Running cases with 187 and 188 ticks sit on either side of the 3 s
  // limit of the "go" image, at 2.992 s and 3.008 s.
  for (const Case& c : {
           Case{std::nullopt, 0},
           Case{Countdown{left_after(0.0, d)}, 1},
           Case{Countdown{left_after(0.5, d)}, 1},
           Case{Countdown{left_after(1.008, d)}, 2},
           Case{Countdown{left_after(2.5, d)}, 3},
           Case{Countdown{left_after(3.5, d)}, 4},
           Case{Countdown{0}, 4},        // elapsed = D exactly: held at the last stage
           Case{Countdown{100'000}, 1},  // a longer countdown than the sequence starts dark-on
           Case{Running{0, fixed_step_seconds}, 5},
           Case{Running{187, fixed_step_seconds}, 5},
           Case{Running{188, fixed_step_seconds}, 0},
           Case{Complete{}, 0},
       }) {
    EXPECT_EQ(wanted_stage(c.phase, 6, d), c.index);
  }
}

TEST(StartLights, FewImagesStayInsideTheList) {
  // Two images (or one) have one countdown stage; one image has only its dark state, none nothing.
  EXPECT_EQ(wanted_stage(Countdown{10}, 2, 4.0), 1u);
  EXPECT_EQ(wanted_stage(Running{1, fixed_step_seconds}, 2, 4.0), 1u);
  // max(1 - 2, 1) asks for stage 1, which a single image lacks, so the index is held at the last
  // one, 0.
  EXPECT_EQ(wanted_stage(Countdown{10}, 1, 4.0), 0u);
  EXPECT_EQ(wanted_stage(Running{1, fixed_step_seconds}, 1, 4.0), 0u);
  EXPECT_EQ(wanted_stage(Countdown{10}, 0, 4.0), std::nullopt);
  EXPECT_EQ(wanted_stage(Running{1, fixed_step_seconds}, 0, 4.0), std::nullopt);
}

TEST(StartLights, TheSystemSwitchesTheMaterialOnlyWhenTheStageChanges) {
  using quor_engine::assets::Assets;
  using quor_engine::image::Image;
  using quor_engine::render::material::StandardMaterial;
  quor_engine::ecs::World world;
  auto& images = world.insert_resource(Assets<Image>{});
  auto& materials = world.insert_resource(Assets<StandardMaterial>{});
  StartLights lights;
  for (int i = 0; i < 6; ++i) lights.images.push_back(images.add(Image{}));
  lights.material = materials.add(StandardMaterial{});
  world.insert_resource(lights);
  world.insert_resource(StartSequence{{}, 4.0f});
  time_trial::Trial trial;
  trial.state.phase = quor_world::time_trial::Countdown{};
  // The ticks left are set in the trial's state, apart from the phase: 94 of 250, which is the
  // third of the four stages six images give.
  trial.state.countdown_left = left_after(2.5, 4.0);
  world.insert_resource(trial);
  auto update = update_start_lights_system();

  std::size_t changes = 0;
  const auto modified = [&] {
    // The count runs on across calls, so a later expectation of 1 means no switch since the first.
    for (const auto& e : world.resource_mut<Assets<StandardMaterial>>()->take_events()) {
      if (e.kind == quor_engine::assets::EventKind::modified) ++changes;
    }
    return changes;
  };
  const auto tick = world.begin_system(0);
  ASSERT_TRUE(update(world));
  EXPECT_EQ(world.resource<StartLights>()->shown, 3u);
  const auto* material = world.resource<Assets<StandardMaterial>>()->get(*lights.material);
  EXPECT_EQ(material->base_colour_texture, lights.images[3]);
  EXPECT_EQ(modified(), 1u);

  // The same stage again: neither the lights nor the material store is marked.
  world.begin_system(tick);
  ASSERT_TRUE(update(world));
  EXPECT_FALSE(world.is_resource_changed<StartLights>());
  EXPECT_EQ(modified(), 1u);

  // Without a material the shown stage still moves on.
  world.resource_mut<StartLights>()->material.reset();
  world.remove_resource<time_trial::Trial>();
  ASSERT_TRUE(update(world));
  EXPECT_EQ(world.resource<StartLights>()->shown, 0u);
  EXPECT_EQ(modified(), 1u);
}

TEST(ShownAlpha, TheFractionOfTheStepNeverAboveOne) {
  auto clock = quor_engine::time::FixedTime::from_seconds(fixed_step_seconds);
  clock.overstep = std::chrono::nanoseconds(8'000'000);
  // 8 ms of a 16 ms step is 0.5; the 40 ms below would be 2.5 and is capped at 1.
  EXPECT_NEAR(shown_alpha(clock, true), 0.5f, 1e-6f);
  clock.overstep = std::chrono::nanoseconds(40'000'000);
  EXPECT_EQ(shown_alpha(clock, true), 1.0f);
  EXPECT_EQ(shown_alpha(clock, false), 1.0f);
  clock.overstep = std::chrono::nanoseconds(4'000'000);
  EXPECT_EQ(shown_alpha(clock, false), 1.0f);
}

}  // namespace
}  // namespace quor_app
