/*
 * Builds a small world holding one drive, runs the per-frame presentation system or one of its
 * helpers on it, and compares the transforms, meshes, projection, title, text and printed records
 * left behind. The fixture supplies the drive, a mesh store, a camera, a window and a text entity;
 * the tests add the parts, clock, views or event modules they are about. Tick-side inputs such as
 * previous poses, alpha and overstep are set by hand rather than by running ticks. Printed records
 * are captured as lines, and an empty list is a result too, since a repeated or skipped frame must
 * stay silent. Several tests present successive frames in one world, so the order of their steps
 * matters.
 */
#include "quor_app/race/presentation/drive_present.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/engine_sound.hpp"
#include "quor_app/camera/free_look.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/body_damage.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_app/race/tick/pose_motion.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/race/start/start_lights.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/testing/dents.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app {
namespace {

using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::Transform;
using quor_world::Mat4;
using quor_world::Vec4;

// Splits at newlines. A closing newline adds no empty last entry and empty text gives an empty
// list, so `run().empty()` means that nothing at all was printed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fixes the region and size so that callers vary the push alone. A push of -0.25 in y takes the
// triangle vertex checked below from 1.0 to 0.75.
std::vector<std::uint32_t> dented_image(Vec4 push) {
  return test::dented_image({-1.0f, 0.0f, -1.0f, 1.0f}, 2.0f, push);
}



// Compares translation and rotation; scale is left out. A quaternion and its negation are the same
// rotation, so the absolute dot product is held to 1 instead of comparing the components.
void expect_near(const Transform& a, const Transform& b) {
  EXPECT_NEAR(a.translation.x, b.translation.x, 1e-5f);
  EXPECT_NEAR(a.translation.y, b.translation.y, 1e-5f);
  EXPECT_NEAR(a.translation.z, b.translation.z, 1e-5f);
  EXPECT_NEAR(std::fabs(a.rotation.x * b.rotation.x + a.rotation.y * b.rotation.y + a.rotation.z * b.rotation.z +
                        a.rotation.w * b.rotation.w),
              1.0f, 1e-5f);
}

// The world and the system live as long as one test, so what was remembered by an earlier frame
// carries over between `run()` calls but not between tests.
class DrivePresent : public test::SampleDrive {
 protected:
  void SetUp() override {
    world_.insert_resource(Driving(car()));
    world_.insert_resource(Assets<Mesh>{});
    // Presentation needs exactly one ViewerCamera, so a test that spawns a second one, or removes
    // this one, gets no frame.
    camera_ = world_.spawn_with(ViewerCamera{}, Transform{});
    quor_engine::window::Window window;
    window.open = true;
    window_ = world_.spawn_with(window);
    // "start" is a marker: finding it after a run shows that the driving text was not rewritten.
    hud_ = world_.spawn_with(DrivingHud{}, quor_engine::ui::text::Text{"start"});
  }

  // Presents one frame and returns what it printed. The system must return true even when it skips
  // the frame, so a skip shows up as empty output and unchanged components, not as a failure.
  std::vector<std::string> run() {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(system_(world_));
    return lines(::testing::internal::GetCapturedStdout());
  }

  // Looks the resource up anew at each call. The pointer is not checked, so `Driving` must be in
  // the world, as SetUp leaves it.
  Driving& driving() { return *world_.resource_mut<Driving>(); }

  quor_engine::ecs::World world_;
  quor_engine::SystemFn system_ = drive_present_system();
  Entity camera_;
  Entity window_;
  Entity hud_;
};

// Covers a part without a wheel, one on a wheel and one with an index out of range, first without
// and then with a previous pose.
TEST_F(DrivePresent, PartsStandAtTheBlendedPoseTimesTheirWheelTimesTheirPlacement) {
  // Three different offsets, so that swapped axes would show in the hand-written origin at the
  // end.
  const Mat4 placement = test::translated(0.5f, 0.25f, -1.0f);
  const Entity body = world_.spawn_with(MovingPart{std::nullopt, placement}, Transform{});
  const Entity wheel = world_.spawn_with(MovingPart{std::size_t{2}, placement}, Transform{});
  const Entity odd = world_.spawn_with(MovingPart{std::size_t{4}, placement}, Transform{});
  const auto& runtime = world_.resource<Driving>()->car();
  const Mat4 current = matrix(runtime.pose());
  // There are no graphics settings in this world, so `wheel_time` is 0 and the wheels' motions at
  // the tick itself are the expected ones. Presentation does not advance the car, so these values
  // hold for both runs.
  const auto wheels = wheel_motions(runtime.wheels());

  // Before the first tick there are no previous poses: the current pose is shown.
  run();
  expect_near(*world_.get<Transform>(body), transform_of(part_matrix(current, wheels, std::nullopt, placement)));

  // The earlier pose differs in translation alone, by 2 in x and -4 in z. That is far beyond the
  // comparison's tolerance, so showing either tick's pose unblended would fail.
  Mat4 earlier = current;
  earlier[3] = earlier[3] + Vec4{2.0f, 0.0f, -4.0f, 0.0f};
  driving().previous_poses.poses = {earlier};
  driving().alpha = 0.25f;
  run();
  const Mat4 shown = between_poses(earlier, current, 0.25f);
  expect_near(*world_.get<Transform>(body), transform_of(part_matrix(shown, wheels, std::nullopt, placement)));
  expect_near(*world_.get<Transform>(wheel), transform_of(part_matrix(shown, wheels, 2, placement)));
  // A wheel index past the four wheels turns with none.
  expect_near(*world_.get<Transform>(odd), transform_of(part_matrix(shown, wheels, std::nullopt, placement)));
  // The placement applies first: the part's origin is the shown pose applied to its offset.
  const Vec4 origin = shown[0] * 0.5f + shown[1] * 0.25f - shown[2] + shown[3];
  EXPECT_NEAR(world_.get<Transform>(body)->translation.x, origin.x, 1e-4f);
  EXPECT_NEAR(world_.get<Transform>(body)->translation.z, origin.z, 1e-4f);
}

// Both halves expect a silent skip: no records, the part still at its default transform and the
// marker text still in place.
TEST_F(DrivePresent, WithoutTheOneViewerCameraNoFrameIsPresented) {
  const Entity body = world_.spawn_with(MovingPart{std::nullopt, test::translated(0.5f, 0.25f, -1.0f)}, Transform{});
  ASSERT_TRUE(world_.despawn(camera_));
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(world_.get<Transform>(body)->translation.x, 0.0f);
  EXPECT_EQ(world_.get<quor_engine::ui::text::Text>(hud_)->text, "start");

  // Two cameras are no single view either.
  world_.spawn_with(ViewerCamera{}, Transform{});
  // The fixture's camera is already gone, so the count goes from none straight to two.
  world_.spawn_with(ViewerCamera{}, Transform{});
  EXPECT_TRUE(run().empty());
}

// Each stopping condition is undone before the next is set, so every 0 after the first running
// case has a single cause.
TEST_F(DrivePresent, TheWheelsRunOnOnlyWhileTheDriveRuns) {
  auto clock = quor_engine::time::FixedTime::from_seconds(fixed_step_seconds);
  // 8 ms past the last tick, which the running drive must return as 0.008 s.
  clock.overstep = std::chrono::nanoseconds(8'000'000);
  world_.insert_resource(clock);
  EXPECT_EQ(wheel_time(*world_.resource<Driving>(), world_), 0.0f);  // no graphics settings
  world_.insert_resource(graphics::Settings{});
  EXPECT_FLOAT_EQ(wheel_time(*world_.resource<Driving>(), world_), 0.008f);

  driving().paused = true;
  EXPECT_EQ(wheel_time(*world_.resource<Driving>(), world_), 0.0f);
  driving().paused = false;
  driving().stop_message = "stopped";
  EXPECT_EQ(wheel_time(*world_.resource<Driving>(), world_), 0.0f);
  driving().stop_message.reset();
  driving().script = Script{};  // its tick limit 0 is reached
  EXPECT_EQ(wheel_time(*world_.resource<Driving>(), world_), 0.0f);
  driving().script.reset();
  world_.resource_mut<graphics::Settings>()->wheel_motion = false;
  EXPECT_EQ(wheel_time(*world_.resource<Driving>(), world_), 0.0f);
}

// Walks one part through three calls that share `shown`: a first dent, the same dent again, and a
// new dent on a part whose drawn mesh has been swapped.
TEST_F(DrivePresent, DentsAreProjectedOnlyWhenTheirKeyChanges) {
  auto& meshes = *world_.resource_mut<Assets<Mesh>>();
  const auto rest = meshes.add(test::triangle());
  const auto own = meshes.add(test::triangle());
  // `rest_mesh` is the undeformed source and `mesh` the part's own copy that receives the dents.
  // The entity's Mesh3d must name that same copy for the projection to be accepted.
  DeformingPart part;
  part.rest_mesh = rest;
  part.mesh = own;
  const Entity e = world_.spawn_with(MovingPart{}, part, Mesh3d{own}, Transform{});
  DeformationPresentation shown;
  const auto image = dented_image({0.0f, -0.25f, 0.0f, 0.0f});

  ::testing::internal::CaptureStdout();
  present_player_dents(world_, image, 7, shown);
  auto out = lines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "drive_body_projection event=update tick=7 meshes=1 changed_meshes=1 "
                    "policy=independent-current-minus-rest");
  const auto moved = body_damage::positions(*meshes.get(own));
  ASSERT_TRUE(moved);
  EXPECT_FLOAT_EQ((*moved)[1].y, 0.75f);
  // The entity was spawned without an Aabb, so its presence shows that the projection adds the
  // bounds as well as updating them.
  ASSERT_NE(world_.get<quor_engine::render::view::Aabb>(e), nullptr);
  EXPECT_FLOAT_EQ(world_.get<quor_engine::render::view::Aabb>(e)->box.centre.y, 0.75f);

  // The same key: no projection, no record, no mesh written.
  (void)world_.resource_mut<Assets<Mesh>>()->take_events();
  ::testing::internal::CaptureStdout();
  // The tick moves from 7 to 8 while the image stays the same, which shows that the field's key
  // decides and not the tick.
  present_player_dents(world_, image, 8, shown);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The events from adding the meshes and from the first projection were drained above, so one
  // found here could come only from the repeated call.
  EXPECT_FALSE(world_.resource<Assets<Mesh>>()->has_events());

  // A part drawing a mesh it does not own is refused and keeps what it draws.
  world_.insert(e, Mesh3d{rest});
  ::testing::internal::CaptureStdout();
  // A deeper push changes the key, otherwise the call would end before the ownership check is
  // reached.
  present_player_dents(world_, dented_image({0.0f, -0.5f, 0.0f, 0.0f}), 9, shown);
  out = lines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "drive_body_projection event=refused tick=9 error=body damage mesh ownership differs "
                    "policy=keep-previous-mesh");
  // Writing the refused dent would have given 1.0 - 0.5 = 0.5, so 0.75 shows that the previous
  // dent was kept. The rest mesh must stay at 1.0, because later projections start from it.
  EXPECT_FLOAT_EQ((*body_damage::positions(*meshes.get(own)))[1].y, 0.75f);
  EXPECT_FLOAT_EQ((*body_damage::positions(*meshes.get(rest)))[1].y, 1.0f);
}

TEST_F(DrivePresent, WithoutCamerasTheFallbackViewPresentsTheFrame) {
  // A yaw of 3.0 is beyond pi/2, so the clamp has to act.
  world_.insert_resource(free_look::FreeLook{3.0f, 0.0f});
  const auto out = run();
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out[0].starts_with("drive_camera event=start view=chase_close tick=0 eye=[")) << out[0];

  const auto* projection = world_.get<quor_engine::render::view::Projection>(camera_);
  ASSERT_NE(projection, nullptr);
  const auto& perspective = std::get<quor_engine::render::view::Perspective>(projection->kind);
  EXPECT_FLOAT_EQ(perspective.near, 0.1f);
  // 45 degrees in radians, the factor being pi / 180.
  EXPECT_FLOAT_EQ(perspective.fov_y, 45.0f * 0.017453292f);
  EXPECT_EQ(world_.get<Transform>(camera_)->scale.x, 1.0f);
  // The yaw is held to a quarter turn either way and written back.
  EXPECT_FLOAT_EQ(world_.resource<free_look::FreeLook>()->yaw, 1.5707964f);

  const auto& title = world_.get<quor_engine::window::Window>(window_)->settings.title;
  EXPECT_TRUE(title.starts_with("Quor prototype ")) << title;
  EXPECT_TRUE(title.ends_with("| Arrows drive; Space handbrake; Esc/P pause; R restart")) << title;
  EXPECT_NE(world_.get<quor_engine::ui::text::Text>(hud_)->text, "start");

  // The start of a view is announced once per tick.
  EXPECT_TRUE(run().empty());
}

TEST_F(DrivePresent, TheCameraFollowsTheChosenViewAndItsLook) {
  std::vector<camera::View> views = camera::Views::fallback();
  camera::View bumper;
  bumper.name = "bumper";
  // A mounted view takes no free look, unlike the chase view at index 0.
  bumper.rig = camera::Mounted{};
  views.push_back(bumper);
  world_.insert_resource(camera::Cameras::make(views, "bumper", std::nullopt));
  world_.insert_resource(free_look::FreeLook{3.0f, 0.0f});
  run();
  const auto& perspective =
      std::get<quor_engine::render::view::Perspective>(world_.get<quor_engine::render::view::Projection>(camera_)->kind);
  // Differs from the 0.1 used when a view names no near plane, so the view's own value must have
  // reached the projection.
  EXPECT_FLOAT_EQ(perspective.near, 0.2f);
  // No free look through the bumper: the yaw stays as it was.
  EXPECT_FLOAT_EQ(world_.resource<free_look::FreeLook>()->yaw, 3.0f);

  world_.resource_mut<camera::Cameras>()->select(0);
  const auto out = run();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].starts_with("drive_camera event=change view=chase_close from=bumper duration=0.4 lift=")) << out[0];
  // The tick is still 0, yet a second start record is due: records are remembered by event, view
  // and tick together, and the view is new.
  EXPECT_TRUE(out[1].starts_with("drive_camera event=start view=chase_close tick=0 eye="));
  // The change blends the two views over its duration, then commits once.
  quor_engine::time::Time frame;
  // With 0.25 s a frame against the 0.4 s change, the first run reaches 0.25 s and prints nothing,
  // the second reaches 0.5 s and commits, and the third has nothing left to report.
  frame.delta = std::chrono::milliseconds(250);
  world_.insert_resource(frame);
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(run(), std::vector<std::string>{"drive_camera event=commit view=chase_close tick=0"});
  EXPECT_TRUE(run().empty());
}

TEST_F(DrivePresent, TheFrameChainRunsTheKeysThenTheLookThenThePresentation) {
  quor_engine::App app;
  assembly::add_frame_chain(app);
  const auto order = app.schedule(quor_engine::Stage::update).order();
  // A name missing from the schedule yields `order.size()`. The comparisons therefore also prove
  // presence: the presentation label is asserted to be below the size, and the names before it
  // must be lower still.
  const auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  ASSERT_LT(static_cast<std::size_t>(at(assembly::drive_present_label)), order.size());
  EXPECT_LT(at("quor_app::drive_actions"), at("quor_app::free_look::update"));
  EXPECT_LT(at("quor_app::free_look::update"), at(assembly::drive_present_label));
  // Checks that the start lights are scheduled at all; their place in the order is left open.
  EXPECT_LT(at("quor_app::update_start_lights"), static_cast<std::ptrdiff_t>(order.size()));
}

TEST_F(DrivePresent, TheShownFractionFeedsThePoseBlend) {
  auto clock = quor_engine::time::FixedTime::from_seconds(fixed_step_seconds);
  // 4 ms is a quarter of the 16 ms step, hence the 0.25 below.
  clock.overstep = std::chrono::nanoseconds(4'000'000);
  world_.insert_resource(clock);
  auto alpha = shown_alpha_system();
  ASSERT_TRUE(alpha(world_));
  // With tick interpolation switched off in the diagnostics the fraction is 1, which shows the
  // latest tick's pose unblended.
  const float expected = settings::diagnostics().tick_interpolation ? 0.25f : 1.0f;
  EXPECT_NEAR(world_.resource<Driving>()->alpha, expected, 1e-6f);
  // 30 ms is longer than a whole step. The fraction is held at 1, so the blend does not run past
  // the current pose.
  world_.resource_mut<quor_engine::time::FixedTime>()->overstep = std::chrono::nanoseconds(30'000'000);
  ASSERT_TRUE(alpha(world_));
  EXPECT_EQ(world_.resource<Driving>()->alpha, 1.0f);
}

// The standings measure the gaps along the line; the text gives them as seconds at the field's
// estimated pace, and none without an estimate.
TEST_F(DrivePresent, TheGapsToTheNeighboursReadInSeconds) {
  auto line = quor_tools::ai_driver::Line::load_route(root(), quor_tools::route::Route::default_route());
  ASSERT_TRUE(line.has_value()) << line.error();
  const auto p = line->points();
  // Three cars on the line, the player in the middle.
  const std::vector<quor_tools::ai_driver::Vec3> positions{p[2], p[3], p[1]};
  Opponents opponents;
  opponents.names = {"You", "AI 1", "AI 2"};
  opponents.standings = quor_tools::race::Standings::make(*line, 3, p[0], positions);
  driving().opponents = std::move(opponents);
  // The pair is the gap ahead, then the gap behind. Index 0 is the player, who stands at p[2] with
  // AI 1 at p[3] and AI 2 at p[1].
  const auto metres = driving().opponents->standings->neighbour_gaps(0);
  ASSERT_TRUE(metres.first && metres.second);
  auto described = describe(world_, *world_.resource<Driving>());
  ASSERT_TRUE(described.race);
  EXPECT_EQ(described.race->position, 2u);
  // The position needs no pace, so it is given while both gaps stay empty until an estimator
  // exists.
  EXPECT_FALSE(described.race->ahead);
  EXPECT_FALSE(described.race->behind);

  auto& standings = *driving().opponents->standings;
  standings.estimator.emplace(60'000'000, 3, 1);  // a lap in 60 s
  described = describe(world_, *world_.resource<Driving>());
  ASSERT_TRUE(described.race && described.race->ahead && described.race->behind);
  // The gap's share of the lap times the lap time: a gap of one hundredth of the lap would read
  // 0.6 s.
  EXPECT_DOUBLE_EQ(*described.race->ahead, *metres.first / standings.lap_length * 60.0);
  EXPECT_DOUBLE_EQ(*described.race->behind, *metres.second / standings.lap_length * 60.0);
}

// Adds the modules one after another without removing the earlier ones, so it also pins down which
// event wins when several are present.
TEST_F(DrivePresent, TheDrivesDescriptionReadsTheModulesAroundIt) {
  // Stays a reference to the world's own drive; the steps below insert other resources and never
  // replace this one.
  const Driving& d = *world_.resource<Driving>();
  EXPECT_EQ(describe(world_, d).event, driving_text::Event::practice);
  // Without an engine sound resource the muted state is absent, which is different from false.
  EXPECT_FALSE(describe(world_, d).engine_muted.has_value());

  time_trial::Trial trial;
  trial.state.phase = quor_world::time_trial::Countdown{};
  trial.state.tick = fixed_step_seconds;
  // 100 ticks of 16 ms leave 1.6 s, shown as the whole number 2.
  trial.state.countdown_left = 100;
  world_.insert_resource(trial);
  EXPECT_EQ(describe(world_, d).event, driving_text::Event::time_trial);
  EXPECT_EQ(describe(world_, d).trial_status, " | READY 2");
  // The same trial resource serves both events, and this flag turns the time trial into a race.
  world_.resource_mut<time_trial::Trial>()->race = true;
  EXPECT_EQ(describe(world_, d).event, driving_text::Event::race);
  drift_event::DriftEvent battle;
  battle.discipline = drift_event::Discipline::battle;
  // The trial is still present with its race flag set, so this shows that a drift event takes
  // precedence over it.
  world_.insert_resource(std::move(battle));
  EXPECT_EQ(describe(world_, d).event, driving_text::Event::drift_battle);
  // Replaces the battle; the default discipline reads as plain drift.
  world_.insert_resource(drift_event::DriftEvent{});
  EXPECT_EQ(describe(world_, d).event, driving_text::Event::drift);

  auto sound = engine_sound::EngineSound::with_models({});
  sound.muted = true;
  world_.insert_resource(std::move(sound));
  pause_menu::PauseMenu menu;
  menu.miles = true;
  world_.insert_resource(menu);
  // Carries no settings here: its presence alone marks the race HUD as active.
  world_.insert_resource(race_hud::Active{});
  const auto described = describe(world_, d);
  EXPECT_EQ(described.engine_muted, true);
  EXPECT_TRUE(described.miles);
  EXPECT_TRUE(described.race_hud);
  EXPECT_EQ(described.tick, 0u);
  EXPECT_FALSE(described.body_count.has_value());
}

}  // namespace
}  // namespace quor_app
