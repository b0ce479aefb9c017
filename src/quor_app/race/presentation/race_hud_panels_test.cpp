/*
 * Checks the fallback HUD from its spawned entities to the text and sizes written into them. The
 * fixture holds a world with a sample car, the default route's line and an empty view; each test
 * adds the camera, trial or replay it needs. Some tests edit the view by hand and call update,
 * while others pass a real reading through gather and frame. The installation test uses an app of
 * its own and looks only at the order of its systems, without running them.
 */
#include "quor_app/race/presentation/race_hud.hpp"

#include <gtest/gtest.h>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::race_hud {
namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

class RaceHudPanels : public test::SampleDrive {
 protected:
  // No viewer camera is added here, so a test has to spawn one before the panels can exist.
  void SetUp() override {
    Driving driving(car());
    auto line = quor_tools::ai_driver::Line::load_route(root(), quor_tools::route::Route::default_route());
    // A fatal failure during set-up keeps the test body from running, so the tests may rely on the
    // line being there.
    ASSERT_TRUE(line.has_value()) << line.error();
    driving.line = std::move(*line);
    world_.insert_resource(std::move(driving));
    world_.insert_resource(HudView{});
  }

  // A missing role is recorded with ADD_FAILURE because the ASSERT macros can't be used in a
  // function that returns a value.
  Entity part(Role role) {
    for (const auto e : world_.query<const Part>().entities()) {
      if (world_.get<Part>(e)->role == role) return e;
    }
    ADD_FAILURE() << "no part " << static_cast<int>(role);
    return {};
  }
  std::string text_of(Role role) { return world_.get<text::Text>(part(role))->text; }
  HudView& view() { return *world_.resource_mut<HudView>(); }

  World world_;
};

TEST_F(RaceHudPanels, SpawnsEveryRoleOnceForTheViewerCamera) {
  // The counts below also prove that this failed call left no parts behind.
  EXPECT_FALSE(spawn(world_));  // no camera yet
  world_.spawn_with(ViewerCamera{});
  ASSERT_TRUE(spawn(world_));
  // One counter per role, indexed by the enum's value. Adding a role means raising both 19s, or
  // the index runs past the vector.
  std::vector<int> roles(19, 0);
  for (const auto e : world_.query<const Part>().entities()) ++roles[static_cast<std::size_t>(world_.get<Part>(e)->role)];
  EXPECT_EQ(roles, std::vector<int>(19, 1));
  EXPECT_EQ(world_.query<const CarDot>().count(), 1u);
  // The outline: at most about 160 dots under the map panel, beside the car's.
  const auto* children = world_.get<quor_engine::ecs::Children>(part(Role::MapPanel));
  ASSERT_NE(children, nullptr);
  // More than one child means that the outline has dots besides the car's; the upper limit is 160
  // outline dots plus that one.
  EXPECT_GT(children->entities.size(), 1u);
  EXPECT_LE(children->entities.size(), 161u);
}

TEST_F(RaceHudPanels, UpdateWritesTheViewAndAnUnchangedViewWritesNothing) {
  world_.spawn_with(ViewerCamera{});
  ASSERT_TRUE(spawn(world_));
  // Before the first frame the rev readout rests.
  update(world_);
  // The default scale and redline give 6000 / 8000 = 75 percent.
  EXPECT_EQ(world_.get<ui::Node>(part(Role::RevRedline))->offsets.left, ui::Val::percent(75.0f));
  EXPECT_EQ(world_.get<ui::Node>(part(Role::RevFill))->width, ui::Val::percent(0.0f));

  HudView& v = view();
  v.speed = 99.6;
  v.gear = "R";
  // Above the scale on purpose: 12000 / 10000 has to be clamped to a full bar, while the redline
  // lands at 80 percent.
  v.engine_rpm = 12000.0f;
  v.tacho_scale = 10000.0f;
  v.redline_start = 8000.0f;
  // One light on and one off, so that their colours can be told apart below.
  v.shift_light_early = true;
  v.shift_light_late = false;
  v.trip_metres = 1234.5;
  v.centre_text = "GO";
  v.wrong_way = true;
  // The second level exceeds 1 to exercise the clamp.
  v.input_levels = {0.5f, 1.5f};
  // The field size is 3 although only two splits are listed: the position text reads the field
  // size and does not count the lines.
  v.standing = Standing{2, 3, {{"AI 1", "01:40.00", 1, false}, {"You", "+00:01.50", 2, true}}};
  v.standing_list_shown = true;
  v.show_map = false;
  update(world_);
  EXPECT_EQ(text_of(Role::SpeedText), "100 kph");
  EXPECT_EQ(text_of(Role::GearText), "R");
  EXPECT_EQ(text_of(Role::TripText), "0001.23 km");
  EXPECT_EQ(text_of(Role::CentreText), "GO");
  // The view has no labels, so the key itself is shown.
  EXPECT_EQ(text_of(Role::WrongWayText), "osd_wrong_way");
  EXPECT_EQ(text_of(Role::PositionText), "osd_pos 2/3");
  EXPECT_EQ(text_of(Role::PositionList), " 1  AI 1       01:40.00\n 2  You        +00:01.50");
  EXPECT_EQ(text_of(Role::FlagText), "");
  EXPECT_EQ(world_.get<ui::Node>(part(Role::RevFill))->width, ui::Val::percent(100.0f));
  EXPECT_EQ(world_.get<ui::Node>(part(Role::RevRedline))->offsets.left, ui::Val::percent(80.0f));
  EXPECT_EQ(world_.get<ui::Node>(part(Role::InputBarFirst))->width, ui::Val::percent(50.0f));
  EXPECT_EQ(world_.get<ui::Node>(part(Role::InputBarSecond))->width, ui::Val::percent(100.0f));
  EXPECT_EQ(*world_.get<ui::Visibility>(part(Role::MapPanel)), ui::Visibility::hidden);
  EXPECT_NE(world_.get<text::TextColour>(part(Role::GearLight))->colour,
            world_.get<text::TextColour>(part(Role::RevLight))->colour);
  // The dot was spawned hidden, so being visible now shows that update found the player's pose.
  const auto dot = world_.query<const CarDot>().entities()[0];
  EXPECT_NE(*world_.get<ui::Visibility>(dot), ui::Visibility::hidden);  // placed at the car

  v.imperial = true;
  v.speed = 62.2;  // the view holds mph then
  update(world_);
  EXPECT_EQ(text_of(Role::SpeedText), " 62 mph");
  EXPECT_EQ(text_of(Role::TripText), "0000.77 mi");

  // The same view again: no component is written.
  world_.begin_system(world_.change_tick());
  // The tick set just above is the baseline for is_changed, so only writes made by this second,
  // identical update would count.
  update(world_);
  for (const auto e : world_.query<const Part>().entities()) {
    EXPECT_FALSE(world_.is_changed<text::Text>(e));
    EXPECT_FALSE(world_.is_changed<ui::Node>(e));
    EXPECT_FALSE(world_.is_changed<ui::Visibility>(e));
    EXPECT_FALSE(world_.is_changed<text::TextColour>(e));
  }
  EXPECT_FALSE(world_.is_changed<ui::Node>(dot));
  EXPECT_FALSE(world_.is_changed<ui::Visibility>(dot));
}

// Installed before the frame presentation (as the assembly's steps run), the HUD still runs
// after it, spawn, frame and update in turn.
TEST(RaceHudInstall, TheChainRunsAfterTheFramePresentation) {
  // This app has no display scene, so install takes the fallback branch with its three systems.
  quor_engine::App app;
  install(app);
  assembly::add_frame_chain(app);
  EXPECT_TRUE(app.world().contains_resource<Active>());
  EXPECT_TRUE(app.world().contains_resource<HudView>());
  EXPECT_TRUE(app.world().contains_resource<HudState>());
  const auto order = app.schedule(quor_engine::Stage::update).order();
  // A name that is not found yields the length of the order.
  const auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  // Without this check a missing update system would sit at the end and pass the last comparison
  // below. The other names need no such check, as a missing one fails its own comparison.
  ASSERT_LT(static_cast<std::size_t>(at("quor_app::race_hud::update")), order.size());
  EXPECT_LT(at(assembly::drive_present_label), at("quor_app::race_hud::spawn"));
  EXPECT_LT(at("quor_app::race_hud::spawn"), at("quor_app::race_hud::frame"));
  EXPECT_LT(at("quor_app::race_hud::frame"), at("quor_app::race_hud::update"));
}

// The drive read as the frame sees it: a solo trial of two laps in its countdown on pole.
TEST_F(RaceHudPanels, TheDriveAndItsTrialReachTheView) {
  auto trial = time_trial::Trial::make(2, time_trial::Mode::wheels, false);
  ASSERT_TRUE(trial.has_value()) << trial.error();
  world_.insert_resource(std::move(*trial));
  const auto reading = gather(world_, 0.016);
  ASSERT_TRUE(reading.has_value());
  ASSERT_TRUE(reading->trial.has_value());
  EXPECT_EQ(reading->trial->phase, Reading::Trial::Phase::countdown);
  // The trial has not ticked yet, so its countdown still stands at the first label.
  EXPECT_EQ(reading->trial->countdown_label, std::optional<std::uint32_t>(3));
  EXPECT_FALSE(reading->field.has_value());  // a car alone
  EXPECT_TRUE(reading->line_direction.has_value());
  HudState state;
  HudView v;
  // A null label table is allowed; the labels then fall back to their keys.
  frame(state, v, *reading, nullptr);
  EXPECT_FALSE(v.race_time);
  EXPECT_TRUE(v.lap_total_known);
  EXPECT_EQ(v.lap_total, 2u);
  // The lap shown counts from 1, although the trial's index starts at 0.
  EXPECT_EQ(v.lap, 1u);
  EXPECT_FALSE(v.centre_text);  // no countdown digits for a car alone
  // The state record's gear is the one the drive's samples print.
  EXPECT_EQ(reading->gear, car_sample(world_.resource<Driving>()->car()).gear);
  EXPECT_EQ(v.gear, "1");
  EXPECT_FALSE(v.show_standing);
  EXPECT_TRUE(v.show_map);

  const auto& driving = *world_.resource<Driving>();
  EXPECT_TRUE(car_pose(driving, 0).has_value());
  // The drive has a single car, so index 1 has no pose.
  EXPECT_FALSE(car_pose(driving, 1).has_value());
}

// A replay on screen hides everything the HUD draws: its panels and its banners, the map's car
// dots under their panel; once it ends the HUD shows again as its switches say.
TEST_F(RaceHudPanels, APlayingReplayHidesEveryTopLevelPart) {
  world_.spawn_with(ViewerCamera{});
  ASSERT_TRUE(spawn(world_));
  // The lambda below dereferences this resource, so it has to be in the world first.
  world_.insert_resource(HudState{});
  world_.insert_resource(replay::Replay{});
  // Follows the order of the installed systems: gather, frame, update. The zero step keeps timers
  // still. A failed ASSERT leaves only the lambda, not the whole test.
  const auto run = [&] {
    const auto reading = gather(world_, 0.0);
    ASSERT_TRUE(reading.has_value());
    frame(*world_.resource_mut<HudState>(), view(), *reading, nullptr);
    update(world_);
  };
  // Only parts without a parent are collected, because children are hidden through inheritance and
  // their own component need not say so.
  std::vector<Entity> top;
  for (const auto e : world_.query<const Part>().entities()) {
    if (world_.get<quor_engine::ecs::Parent>(e) == nullptr) top.push_back(e);
  }
  ASSERT_EQ(top.size(), 7u);  // timing, standing, speed, map and the three banners
  // Looks at the entity's own component alone, and an absent one counts as shown.
  const auto shown = [&](Entity e) {
    const auto* v = world_.get<ui::Visibility>(e);
    return v == nullptr || *v != ui::Visibility::hidden;
  };

  // A default replay is not playing, so this first pass sets the baseline with the HUD visible.
  run();
  EXPECT_TRUE(shown(part(Role::TimingPanel)));
  EXPECT_TRUE(shown(part(Role::SpeedPanel)));
  EXPECT_TRUE(shown(part(Role::MapPanel)));
  EXPECT_TRUE(shown(part(Role::CentreText)));

  world_.resource_mut<replay::Replay>()->playback = replay::Playback::playing;
  run();
  EXPECT_TRUE(view().overlay);
  for (const Entity e : top) EXPECT_FALSE(shown(e)) << static_cast<int>(world_.get<Part>(e)->role);

  world_.resource_mut<replay::Replay>()->playback = replay::Playback::idle;
  run();
  EXPECT_FALSE(view().overlay);
  EXPECT_TRUE(shown(part(Role::TimingPanel)));
  EXPECT_TRUE(shown(part(Role::SpeedPanel)));
  EXPECT_TRUE(shown(part(Role::MapPanel)));
  // The banners count as shown even while their text is empty.
  EXPECT_TRUE(shown(part(Role::WrongWayText)));
  EXPECT_TRUE(shown(part(Role::FlagText)));
}

}  // namespace
}  // namespace quor_app::race_hud
