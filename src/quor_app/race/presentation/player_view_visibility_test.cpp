/*
 * Checks the name test on its own, then runs the filter on a small world with one entity for each
 * way of belonging, or nearly belonging, to the player's car. A scene is built with full lists,
 * show picks the camera view, filter runs once, and the viewer's list is compared with the
 * expected entities in order. A second view without the ViewerCamera component shows that other
 * lists are left alone.
 */
#include "quor_app/race/presentation/player_view_visibility.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/wheel_exposure.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::player_view_visibility {
namespace {

using quor_engine::ecs::Entity;
using quor_engine::render::view::VisibleEntities;

// The slash is what counts: "car0" and "car0x/body" share the first four characters and still
// fail, and case matters.
TEST(PlayerViewVisibility, ThePlayersPackageIsCar0SlashAndMore) {
  EXPECT_TRUE(player_source("car0/"));
  EXPECT_TRUE(player_source("car0/body"));
  EXPECT_FALSE(player_source("car0"));
  EXPECT_FALSE(player_source("car0x"));
  EXPECT_FALSE(player_source("car0x/body"));
  EXPECT_FALSE(player_source("Car0/body"));
  EXPECT_FALSE(player_source("car1/body"));
}

// The player's car, an opponent and a bit of scenery, seen by a viewer camera and by another
// view (a shadow view's stand-in).
struct Scene {
  quor_engine::ecs::World world;
  Entity viewer, other;
  Entity body, lamp, lens, named, bare_name, near_name, opponent, hull, opponent_hull, scenery;
  std::vector<Entity> all;

  Scene() {
    // Has no source name, so only the MovingPart query can find it.
    body = world.spawn_with(MovingPart{});
    lamp = world.spawn_with(quor_engine::ecs::Name{"lamp"});
    lens = world.spawn_with(quor_engine::ecs::Name{"lens"});
    // Two levels, body to lamp to lens, so the parent walk has to go past the first parent.
    quor_engine::ecs::set_parent(world, lamp, body);
    quor_engine::ecs::set_parent(world, lens, lamp);
    named = world.spawn_with(track_surface::SourcePart{"car0/"});
    bare_name = world.spawn_with(track_surface::SourcePart{"car0"});
    near_name = world.spawn_with(track_surface::SourcePart{"car0x"});
    // Carries a name that passes player_source; the OpponentPart inserted next must outweigh it.
    opponent = world.spawn_with(track_surface::SourcePart{"car0/x"});
    world.insert(opponent, OpponentPart{});
    // The two hulls differ only in their source: one follows the player's body, the other the
    // opponent, and neither has a parent.
    hull = world.spawn_with(wheel_exposure::Hull{body, {}, 0});
    opponent_hull = world.spawn_with(wheel_exposure::Hull{opponent, {}, 0});
    scenery = world.spawn_with(quor_engine::ecs::Name{"kerb beside the car"});
    // The comparisons are between vectors, so this order is also the order expected in the
    // filtered lists.
    all = {body, lamp, lens, named, bare_name, near_name, opponent, hull, opponent_hull, scenery};
    viewer = world.spawn_with(ViewerCamera{});
    other = world.spawn_with(quor_engine::ecs::Name{"shadow view"});
    refill();
  }
  // What the engine's visibility check does each frame.
  void refill() {
    // Gives both cameras the same full list, undoing an earlier cut, with one fade for each
    // entity.
    for (const Entity camera : {viewer, other}) {
      VisibleEntities list;
      for (const Entity e : all) list.push(e, 0.5f);
      world.insert(camera, std::move(list));
    }
  }
  // Makes a one-view Cameras resource with that view selected and steps it one frame before it
  // goes into the world. The scene inserts no Replay, so the filter works here from the cameras
  // alone.
  void show(const std::string& view) {
    camera::View v;
    v.name = view;
    v.rig = camera::Mounted{};
    auto cameras = camera::Cameras::make({v}, view, std::nullopt);
    camera::FrameEvents events;
    (void)cameras.frame(camera::Sample{}, events, 0.016f);
    world.insert_resource(std::move(cameras));
  }
  // The constructor's refill must have run, as the pointer is dereferenced unchecked.
  const VisibleEntities& seen(Entity camera) const { return *world.get<VisibleEntities>(camera); }
};

TEST(PlayerViewVisibility, ABumperViewTakesThePlayersCarOutOfTheViewersListOnly) {
  const std::vector<Entity> none;
  for (const std::string view : {"bumper", "bumper_reverse"}) {
    Scene s;
    std::unordered_set<Entity> hidden;
    s.show(view);
    filter(s.world, hidden);
    // What must survive: names that only come close, the opponent despite its name, the opponent's
    // hull and the scenery. Five of the ten entries stay.
    const std::vector<Entity> kept{s.bare_name, s.near_name, s.opponent, s.opponent_hull, s.scenery};
    EXPECT_EQ(s.seen(s.viewer).entities, kept) << view;
    EXPECT_EQ(s.seen(s.viewer).fades, std::vector<float>(kept.size(), 0.5f)) << "the fades stay with their entries";
    EXPECT_EQ(s.seen(s.other).entities, s.all) << "the other views keep the car";

    // Leaving the view: the next frame's list is the engine's again.
    s.show("chase_far");
    s.refill();
    // The set still holds the player's parts from the bumper pass, which shows that old contents
    // have no effect in another view.
    filter(s.world, hidden);
    EXPECT_EQ(s.seen(s.viewer).entities, s.all) << view;
  }
}

TEST(PlayerViewVisibility, OtherViewsAndMissingCamerasHideNothing) {
  // View names must match exactly: a capital, a trailing space or an extra digit leaves the list
  // whole.
  for (const std::string view : {"Bumper", "bumper ", "bonnet", "bumper_reverse2"}) {
    Scene s;
    std::unordered_set<Entity> hidden;
    s.show(view);
    filter(s.world, hidden);
    EXPECT_EQ(s.seen(s.viewer).entities, s.all) << view;
  }
  // show is not called, so there is no Cameras resource and the filter returns at its first check.
  Scene s;
  std::unordered_set<Entity> hidden;
  filter(s.world, hidden);
  EXPECT_EQ(s.seen(s.viewer).entities, s.all) << "no cameras resource";
}

}  // namespace
}  // namespace quor_app::player_view_visibility
