#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "quor_tools/testing/props.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/step/grouped_physical_frame.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_tools::dynamic_props {
namespace {

namespace t = quor_tools::test;
namespace layout = quor_world::body_record;
using quor_world::word_record::get;
using quor_world::word_record::set;

ContactSettings settings() { return t::contact_settings(); }

// Unit boxes whose centres stand at the given heights, above a flat track at y = 0 reaching from
// -32 to 32 on x and z.
struct Scene {
  World world = quor_world::test::world_of({});
  std::vector<Collider> colliders;
  PropWorld props;
  track::Track track = t::flat_track(-32, -32, 64, 1, 0.0f);
  t::PlainSurfaces surfaces;

  explicit Scene(std::vector<std::array<float, 3>> centres) : props(PropWorld::make(catalog(centres))) {
    for (std::size_t k = 0; k < centres.size(); ++k) EXPECT_TRUE(props.spawn(world, colliders, 0, k, {}));
  }

  static Catalog catalog(const std::vector<std::array<float, 3>>& centres) {
    std::vector<PieceSpec> pieces;
    for (const auto& c : centres) pieces.push_back(t::box_piece({1, 1, 1}, c));
    Catalog c;
    c.breakables.push_back(t::breakable("block", {}, {}, std::move(pieces)));
    return c;
  }

  BodyRecord& body(std::size_t i) { return world.groups.bodies[i]; }
  float height(std::size_t i) const { return get(world.groups.bodies[i], layout::centre_of_mass).y; }
  void sleep(std::size_t i) { quor_world::grouped_physical_frame::sleep_body(world.groups, static_cast<std::uint32_t>(i)); }
  std::vector<RoadDepth> depths() const { return props.road_depths(track, world.groups.bodies); }
};

// Moves a body by `d` as a step of the world would: the poses before are kept as the old ones.
void step_by(BodyRecord& b, const Vec4& d) {
  std::ranges::copy(quor_world::word_record::words(b, layout::poses), quor_world::word_record::words(b, layout::old_poses).begin());
  for (const auto pose : {layout::physical_pose, layout::published_pose}) {
    quor_world::Mat4 m = get(b, pose);
    m[3] = m[3] + d;
    set(b, pose, m);
  }
}

TEST(RoadDepths, SunkPartsAreLiftedOnlyBeyondTheAllowance) {
  // Bottoms 0.005 and 0.2 below the road.
  Scene scene({{0, 0.495f, 0}, {4, 0.3f, 0}});
  set(scene.body(1), layout::linear_velocity, Vec4{1, -3, 0, 0});
  const auto depths = scene.depths();
  ASSERT_EQ(depths.size(), 2u);
  EXPECT_NEAR(depths[0].depth, 0.005f, 1e-5f);
  EXPECT_NEAR(depths[1].depth, 0.2f, 1e-5f);
  EXPECT_EQ(depths[1].road_height, 0.0f);
  EXPECT_EQ(depths[1].position, (std::array<float, 3>{4, 0.3f, 0}));
  EXPECT_FALSE(depths[1].resting);

  ASSERT_TRUE(scene.props.lift_sunk(scene.track, scene.world.groups.bodies, false));
  EXPECT_EQ(scene.height(0), 0.495f);
  EXPECT_NEAR(scene.height(1), 0.49f, 1e-5f);
  EXPECT_NEAR(get(scene.body(1), layout::published_pose)[3].y, 0.49f, 1e-5f);
  // Its fall stops; its other motion goes on.
  EXPECT_EQ(get(scene.body(1), layout::linear_velocity).y, 0.0f);
  EXPECT_EQ(get(scene.body(1), layout::linear_velocity).x, 1.0f);
}

TEST(RoadDepths, NothingOverAHoleOrForBodiesBeyondTheList) {
  Scene scene({{50, 0.5f, 0}, {0, 0.5f, 0}});
  const auto depths = scene.depths();
  ASSERT_EQ(depths.size(), 1u);
  EXPECT_EQ(depths[0].body, 1u);
  EXPECT_TRUE(scene.props.road_depths(scene.track, {}).empty());
}

TEST(RoadDepths, TheMemoServesRestingPiecesThatDidNotMove) {
  Scene scene({{0, 0.4f, 0}});
  scene.sleep(0);
  ASSERT_EQ(scene.depths().size(), 1u);
  auto& entries = scene.props.depth_memo->memo.entries;
  ASSERT_EQ(entries.size(), 1u);
  // The memo's answer comes back as it is, and clones of the prop world share it.
  entries.at(0).result = std::pair{42.0f, 1.0f};
  const PropWorld clone = scene.props;
  EXPECT_EQ(clone.road_depths(scene.track, scene.world.groups.bodies)[0].depth, 42.0f);
  EXPECT_TRUE(clone.road_depths(scene.track, scene.world.groups.bodies)[0].resting);

  // Moved by the least amount: measured again.
  quor_world::Mat4 pose = get(scene.body(0), layout::published_pose);
  pose[3].x = std::nextafter(pose[3].x, 1.0f);
  set(scene.body(0), layout::published_pose, pose);
  EXPECT_NEAR(scene.depths()[0].depth, 0.1f, 1e-5f);

  // Another track's chunks: the memo starts again.
  entries.at(0).result = std::pair{42.0f, 1.0f};
  const track::Track other = t::flat_track(-32, -32, 64, 1, 0.0f);
  EXPECT_NEAR(scene.props.road_depths(other, scene.world.groups.bodies)[0].depth, 0.1f, 1e-5f);
  EXPECT_EQ(scene.props.depth_memo->memo.chunks, other.shared_chunks());

  // An awake piece is never served from the memo.
  Scene awake({{0, 0.4f, 0}});
  ASSERT_EQ(awake.depths().size(), 1u);
  EXPECT_TRUE(awake.props.depth_memo->memo.entries.empty());
}

TEST(LostParts, FarBelowTheTrackTheyAreFrozenWhereTheyAre) {
  // The track's lowest point is its chunks' lower bound, 0.5 below the surface.
  const float lowest = t::flat_track(-32, -32, 64, 1, 0.0f).bounds().first[1];
  ASSERT_EQ(lowest, -0.5f);
  Scene scene({{0, lowest - 100.5f, 0}, {2, lowest - 99.5f, 0}});
  set(scene.body(0), layout::linear_velocity, Vec4{0, -20, 1, 0});
  scene.props.hold_lost(scene.world.groups.bodies, lowest);
  ASSERT_EQ(scene.props.held.size(), 1u);
  EXPECT_TRUE(scene.props.held.contains(0));
  EXPECT_EQ(get(scene.body(0), layout::linear_velocity).y, 0.0f);
  EXPECT_EQ(get(scene.body(0), layout::linear_velocity).z, 0.0f);
  const BodyRecord frozen = scene.body(0);

  // The world moves it on; the next tick puts it back.
  step_by(scene.body(0), {0, -0.3f, 0, 0});
  scene.props.hold_lost(scene.world.groups.bodies, lowest);
  EXPECT_TRUE(std::ranges::equal(quor_world::word_record::words(scene.body(0), layout::poses),
                                 quor_world::word_record::words(frozen, layout::poses)));

  // A held body is never lifted, though it lies below the road.
  Scene sunk({{0, 0.3f, 0}});
  sunk.props.hold_lost(sunk.world.groups.bodies, 101.0f);
  ASSERT_TRUE(sunk.props.held.contains(0));
  ASSERT_TRUE(sunk.props.lift_sunk(sunk.track, sunk.world.groups.bodies, false));
  EXPECT_EQ(sunk.height(0), 0.3f);
}

TEST(Continuous, AFastPieceStopsOnTheTrackInsteadOfPassingThrough) {
  // Each stands over the inside of one of the road's triangles.
  Scene scene({{0.8f, 1.5f, 2.0f}, {4.8f, 1.5f, 2.0f}});
  // One falls through the road within one step; the other moves less than its size.
  step_by(scene.body(0), {0, -3, 0, 0});
  step_by(scene.body(1), {0, -0.3f, 0, 0});
  const auto corrected = scene.props.continuous(scene.track, scene.surfaces, scene.world.groups.bodies, settings());
  ASSERT_TRUE(corrected) << corrected.error();
  EXPECT_EQ(*corrected, 1u);
  EXPECT_NEAR(scene.height(0), 0.5f, 1e-3f);
  EXPECT_EQ(scene.height(1), 1.2f);
  EXPECT_GT(scene.surfaces.asked, 0u);

  // Bodies that ignore the track are not swept.
  Scene ignoring({{0, 1.5f, 0}});
  step_by(ignoring.body(0), {0, -3, 0, 0});
  set(ignoring.body(0), layout::unjointed, 0);
  const auto none = ignoring.props.continuous(ignoring.track, ignoring.surfaces, ignoring.world.groups.bodies, settings());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(ignoring.height(0), -1.5f);
}

// Two thin posts held to the ground at their feet, at z = 0 and z = 1.
struct Posts : Scene {
  Posts() : Scene({}) {
    Catalog c;
    c.breakables.push_back(t::breakable("pole", {}, {}, {t::box_piece({0.1f, 2, 0.1f}, {0, 1, 0}),
                                                          t::box_piece({0.1f, 2, 0.1f}, {0, 1, 1})}));
    c.breakables[0].posts = {0};
    props = PropWorld::make(std::move(c));
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_TRUE(props.spawn(world, colliders, 0, k, {}));
      quor_world::contact_groups::WorldJoint joint;
      joint.joint.local_a[3] = {0, -1, 0, 1};  // the foot, in the post's frame
      joint.body_a = static_cast<std::uint32_t>(k + 1);
      world.groups.joints.push_back(joint);
      props.joints.push_back({std::nullopt, 0, 0, k, k, false, false});
      props.posts.push_back({0, k, k, {}});
    }
  }
};

TEST(PhantomPosts, ACarThatKnocksTwoPostsIsListedTwice) {
  Posts scene;
  // A car box 2 m long and 3 m wide, 1 m high with its floor 0.2 m up, moving +x by 1 m through
  // both.
  PostCar car;
  car.box.axes = {Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}};
  car.box.centre = {0.5f, 0.7f, 0.5f, 1};
  car.box.half_extents = {1, 0.5f, 1.5f, 0};
  car.displacement = {1, 0, 0, 0};
  const auto touched = scene.props.update_posts(scene.world, std::span(&car, 1));
  ASSERT_TRUE(touched) << touched.error();
  EXPECT_EQ(*touched, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(scene.props.post_touches, (std::vector<std::size_t>{0, 1}));
  // Both lean away from the car, their feet where they were.
  for (std::size_t k = 0; k < 2; ++k) {
    const Vec4 centre = get(scene.body(k), layout::centre_of_mass);
    EXPECT_GT(centre.x, 0.3f) << k;
    EXPECT_NEAR(centre.z, static_cast<float>(k), 1e-4f) << k;
    EXPECT_NEAR(scene.props.posts[k].state.base.y, 0.0f, 1e-4f);
    EXPECT_NEAR(scene.props.posts[k].state.base.x, 0.0f, 1e-4f);
  }

  // Without cars the posts are only refreshed; a released joint's post is left alone.
  Posts quiet;
  quiet.props.joints[1].released = true;
  const auto none = quiet.props.update_posts(quiet.world, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(quiet.props.post_touches.empty());
  EXPECT_NEAR(quiet.props.posts[0].state.top.y, 2.0f, 1e-5f);
  EXPECT_EQ(quiet.props.posts[1].state.half_length, 0.0f);
}

}  // namespace
}  // namespace quor_tools::dynamic_props
