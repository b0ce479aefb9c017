/*
 * Checks a prop world's bookkeeping on small hand-made tracks and physical worlds, without
 * advancing a simulation. One group arms, resets and disables route boxes on tracks and reads back
 * which are on; another pins the launch velocity of broken pieces, in places to the exact float.
 * The rest append bodies, pieces and loose car parts to a world and check chain links, collider
 * numbers and contact capacities. Body indices count from 0, while chain links and collider
 * numbers count from 1 with 0 ending a chain, so expected values in the two often differ by one.
 */
#include "quor_tools/track/dynamic_props/prop_world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_tools/testing/props.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_tools::dynamic_props {
namespace {

namespace t = quor_tools::test;
namespace layout = quor_world::body_record;
using quor_world::word_record::get;

// Boxes 0 and 1 stand for a prop whole, box 2 for its remains; box 3 belongs to no breakable.
std::vector<entity_geometry::PropBox> route_boxes() {
  // The final true gives box 2 its broken-state flag and has it start switched off; the others
  // start on with that flag off. A whole prop therefore reads true, true, false, true and a broken
  // one false, false, true, true. Box 3 must stay on in both.
  return {t::prop_box({0, 0.5f, 0}, {0.5f, 0.5f, 0.5f}), t::prop_box({2, 0.5f, 0}, {0.5f, 0.5f, 0.5f}),
          t::prop_box({0, 0.2f, 0}, {0.5f, 0.2f, 0.5f}, true), t::prop_box({9, 0.5f, 9}, {0.5f, 0.5f, 0.5f})};
}

// The threshold ends up as the limit of the intact boxes once a track is armed. The piece sits at
// height 0.5, which the spawn test reads back from its pose.
Catalog one_prop(float threshold = 250.0f) {
  Catalog c;
  c.breakables.push_back(t::breakable("fence", {0, 1}, {2}, {t::box_piece({1, 1, 1}, {0, 0.5f, 0})}, threshold));
  return c;
}

// Each call wraps its boxes in a new list, so two tracks built here share nothing. Tests that need
// sharing attach one list by hand.
track::Track track_with(std::vector<entity_geometry::PropBox> boxes) {
  track::Track track = t::flat_track(-16, -16, 32, 1, 0.0f);
  track.attach_props(std::make_shared<const std::vector<entity_geometry::PropBox>>(std::move(boxes)));
  return track;
}

// Needs a track with props attached: the list pointer is null otherwise and is dereferenced here
// unchecked.
std::vector<bool> active(const track::Track& track) {
  std::vector<bool> out;
  for (const auto& b : *track.prop_boxes()) out.push_back(b.enabled);
  return out;
}

TEST(PropWorld, MakeMapsIntactBoxesToTheirBreakable) {
  Catalog c = one_prop();
  c.breakables.push_back(t::breakable("sign", {1, 3}, {}, {}));
  const PropWorld w = PropWorld::make(std::move(c));
  // Box 1 is listed by both: the later breakable keeps it.
  EXPECT_EQ(*w.box_owner, (std::map<std::size_t, std::size_t>{{0, 0}, {1, 1}, {3, 1}}));
  // One flag per breakable, all unbroken, even for the second one, which has neither pieces nor
  // broken-state boxes.
  EXPECT_EQ(w.broken, (std::vector<bool>{false, false}));
  EXPECT_FALSE(w.base_contact_capacity);
}

TEST(PropWorld, ArmChangesOnlyThisTracksCopyOfASharedList) {
  const auto shared = std::make_shared<const std::vector<entity_geometry::PropBox>>(route_boxes());
  track::Track mine = t::flat_track(-16, -16, 32, 1, 0.0f);
  mine.attach_props(shared);
  // Copying the track copies the pointer to the list, so both cars start on the same boxes. Arming
  // one must replace its pointer with a list of its own instead of writing through the shared one.
  track::Track theirs = mine;
  PropWorld w = PropWorld::make(one_prop(250.0f));
  w.broken[0] = true;
  ASSERT_TRUE(w.arm(mine));
  EXPECT_EQ(active(mine), (std::vector<bool>{false, false, true, true}));
  // The threshold is written to an intact box even when its breakable is already broken and the
  // box is off.
  EXPECT_EQ((*mine.prop_boxes())[0].limit, 250.0f);
  // The other car's track, and the list they shared, are untouched.
  EXPECT_EQ(theirs.prop_boxes(), shared.get());
  EXPECT_EQ(active(theirs), (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ((*shared)[0].limit, std::numeric_limits<float>::max());
  // The index is kept for the same boxes.
  EXPECT_NE(mine.prop_index(), nullptr);
}

TEST(PropWorld, AFailedArmChangesNothing) {
  track::Track bare = t::flat_track(-16, -16, 32, 1, 0.0f);
  const PropWorld w = PropWorld::make(one_prop());
  EXPECT_EQ(w.arm(bare).error(), "dynamic props require route props");
  EXPECT_EQ(bare.prop_boxes(), nullptr);

  // The intact boxes come first: a bad broken-state box is found only after they were armed,
  // and still nothing changes.
  Catalog c = one_prop(250.0f);
  // The route has boxes 0 to 3, so 2 is valid and 7 is the first index that fails.
  c.breakables[0].broken_boxes = {2, 7};
  const PropWorld bad = PropWorld::make(std::move(c));
  track::Track track = track_with(route_boxes());
  const auto* before = track.prop_boxes();
  EXPECT_EQ(bad.arm(track).error(), "breakable prop box out of range");
  // The same pointer as before shows that the half-armed list was never attached to the track.
  EXPECT_EQ(track.prop_boxes(), before);
  EXPECT_EQ((*track.prop_boxes())[0].limit, std::numeric_limits<float>::max());
}

// Reset has to check all its tracks before it changes one of them or clears its own state;
// otherwise an error on a later track would leave the cars disagreeing about which props stand.
TEST(PropWorld, ResetReArmsEveryTrackOrNone) {
  PropWorld w = PropWorld::make(one_prop());
  track::Track a = track_with(route_boxes());
  track::Track b = track_with(route_boxes());
  ASSERT_TRUE(w.arm(a));
  ASSERT_TRUE(w.arm(b));
  // A break: the whole prop's boxes go off, its remains come on.
  w.broken[0] = true;
  w.events.push_back({"fence", 0, 3, 300.0f});
  w.pending.push_back({{}, 0, 1.0f});
  w.held[4] = {};
  w.base_contact_capacity = 64;
  // Disabling copies each listed box's broken-state flag into its active flag, so a single call
  // turns 0 and 1 off and 2 on.
  PropWorld::disable(a, std::vector<std::uint32_t>{0, 1, 2});
  PropWorld::disable(b, std::vector<std::uint32_t>{0, 1, 2});
  EXPECT_EQ(active(a), (std::vector<bool>{false, false, true, true}));

  track::Track* tracks[] = {&a, &b};
  ASSERT_TRUE(w.reset(tracks));
  EXPECT_EQ(active(a), (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(active(b), (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(w.broken, (std::vector<bool>{false}));
  EXPECT_TRUE(w.events.empty() && w.pending.empty() && w.held.empty());
  EXPECT_FALSE(w.base_contact_capacity);

  // A track too short for the catalog: the first error, and no track and no state changed.
  w.broken[0] = true;
  PropWorld::disable(a, std::vector<std::uint32_t>{0, 1, 2});
  track::Track short_track = track_with({t::prop_box({0, 0.5f, 0}, {0.5f, 0.5f, 0.5f})});
  // The good track comes first on purpose: it could be armed before the short one, with a single
  // box, fails on index 1. It must still show the broken state afterwards.
  track::Track* mixed[] = {&a, &short_track};
  EXPECT_EQ(w.reset(mixed).error(), "breakable prop box out of range");
  EXPECT_EQ(active(a), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(w.broken, (std::vector<bool>{true}));
}

TEST(PropWorld, DisableSkipsIndicesBeyondTheBoxes) {
  track::Track track = track_with(route_boxes());
  // Indices 9 and 100 lie past the four boxes and are skipped, wherever they stand in the list.
  // Box 0 is not listed and stays on.
  PropWorld::disable(track, std::vector<std::uint32_t>{9, 1, 2, 100});
  EXPECT_EQ(active(track), (std::vector<bool>{true, false, true, true}));
  track::Track bare = t::flat_track(-16, -16, 32, 1, 0.0f);
  PropWorld::disable(bare, std::vector<std::uint32_t>{0});
  EXPECT_EQ(bare.prop_boxes(), nullptr);
}

TEST(ExplosionVelocity, ZeroOrInfiniteSpeedGivesNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  // The last velocity has only a w component, which does not count towards the speed, so it is
  // treated as standing still. The infinite and NaN cases must give plain zeros: a NaN let through
  // would spread into the body's motion, and it fails these comparisons because it equals nothing.
  for (const Vec4& v : {Vec4{}, Vec4{inf, 0, 0, 0}, Vec4{1, std::nanf(""), 0, 0}, Vec4{0, 0, 0, 5}}) {
    const Vec4 r = explosion_velocity({1, 2, 3}, v);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 0.0f);
    EXPECT_EQ(r.z, 0.0f);
    EXPECT_EQ(r.w, 0.0f);
  }
}

TEST(ExplosionVelocity, KeepsAFractionAlongTheImpactAndSpreadsSideways) {
  // Worked in single precision: h = 0.75, k3 = 1362, t = 1362 / 6472.
  const Vec4 r = explosion_velocity({1.25f, 0.0f, -3.5f}, {10, 0, 0, 0});
  EXPECT_NEAR(r.x, 2.1044497f, 1e-6f);
  EXPECT_NEAR(r.y, 0.17944421f, 1e-6f);
  EXPECT_NEAR(r.z, -0.33036047f, 1e-6f);
  EXPECT_EQ(r.w, 0.0f);

  // Along the velocity the result is t × speed with t in [0, 1); across it at most a quarter of
  // that. Two pieces hit alike at different places fly apart in different directions.
  const Vec4 v{0, -4, 3, 0};
  const float s = 5.0f;
  const Vec4 a = explosion_velocity({0.5f, 2, 0}, v);
  const Vec4 b = explosion_velocity({0.5f, 2.25f, 0}, v);
  for (const Vec4& r2 : {a, b}) {
    const float along = (r2.x * v.x + r2.y * v.y + r2.z * v.z) / s;
    EXPECT_GE(along, 0.0f);
    EXPECT_LT(along, s);
    // Dividing by the speed twice in effect, once inside the dot product and once here, gives the
    // part along the velocity; what remains is the sideways spread.
    const Vec4 across = r2 - v * (along / s);
    EXPECT_LE(std::sqrt(quor_world::length_squared(across)), 0.25f * along + 1e-5f);
  }
  // Pins t for the first piece at about 0.1403, so it leaves at about 0.70 along a velocity of
  // speed 5.
  EXPECT_NEAR((a.x * v.x + a.y * v.y + a.z * v.z) / s, 0.14029667f * s, 1e-5f);
  EXPECT_GT(quor_world::length_squared(a - b), 1e-4f);
}

TEST(ExplosionVelocity, TheImpactDirectionIsTheVelocityDividedByItsSpeed) {
  // Bit for bit in single precision. For these velocities the velocity scaled by the reciprocal
  // of its speed rounds differently from the velocity divided by it, and the launch with it.
  struct Case {
    Vec4 velocity;
    Vec4 expected;
  };
  // Hexadecimal literals state the expected floats exactly, and the comparisons below allow no
  // tolerance. Reordering the arithmetic, even in a mathematically equal way, can fail them.
  for (const Case& c : {Case{{1, 0, 6, 0}, {0x1.4b01d4p-1f, -0x1.525408p-2f, 0x1.7649fp+1f, 0}},
                        Case{{1, 0, 10, 0}, {0x1.843b94p-1f, -0x1.9b137ep-2f, 0x1.2bccaep+3f, 0}},
                        Case{{1, 1, 3, 0}, {0x1.43d97cp+0f, 0x1.03c70cp-1f, 0x1.072dc2p+1f, 0}}}) {
    const Vec4 r = explosion_velocity({0.5f, 1.0f, 0.25f}, c.velocity);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.z, c.expected.z);
    EXPECT_EQ(r.w, c.expected.w);
  }
}

TEST(Append, AddsAtTheChainsTailWithItsRecords) {
  World world = quor_world::test::world_of({quor_world::test::box_record({}, 0)});
  std::vector<Collider> colliders(3);
  const BodyRecord body = quor_world::test::box_record({{0, 3, 0, 1}}, 1);
  const auto added = append(world, colliders, body, {2.0f, {}});
  ASSERT_TRUE(added) << added.error();
  // The new body takes index 1 after the existing body 0. Its collider number is 4, one-based,
  // because three colliders were already listed.
  EXPECT_EQ(*added, (std::pair<std::size_t, std::uint32_t>{1, 4}));
  const auto& g = world.groups;
  // The tail and the old body's next link both name the new body as 2, its index plus one. Its own
  // next link is 0, the end of the chain.
  EXPECT_EQ(g.header.tails[0], 2u);
  EXPECT_EQ(g.bodies[0][layout::active_next], 2u);
  EXPECT_EQ(g.bodies[1][layout::active_previous], 1u);
  EXPECT_EQ(g.bodies[1][layout::active_next], 0u);
  EXPECT_EQ(g.bodies[1][layout::chain], 0u);
  EXPECT_EQ(world.manager.effective.size(), 2u);
  EXPECT_EQ(world.manager.effective[1].inverse_mass, 2.0f);
  EXPECT_EQ(world.manager.pairs.size(), 2u);
  EXPECT_EQ(colliders.back().mask0, 1u);
  // The sum is zero only if all three fields are, since none can be negative; mask byte 0 is thus
  // the only one set.
  EXPECT_EQ(colliders.back().kind + colliders.back().group + colliders.back().mask1, 0);
}

TEST(Append, RefusesChainsItCannotGrow) {
  const BodyRecord body = quor_world::test::box_record({}, 2);
  std::vector<Collider> colliders;
  const auto two = [] {
    return quor_world::test::world_of({quor_world::test::box_record({}, 0), quor_world::test::box_record({}, 1)});
  };
  World selector = two();
  selector.groups.header.selector = 2;
  EXPECT_EQ(append(selector, colliders, body, {}).error(), "invalid physical world selector");

  World cyclic = two();
  // Link 1 means body 0, so the chain runs from body 0 to body 1 and back. The walk has to notice
  // this instead of looping forever.
  cyclic.groups.bodies[1][layout::active_next] = 1;
  EXPECT_EQ(append(cyclic, colliders, body, {}).error(), "cyclic physical body chain");

  World tail = two();
  // The header now calls body 0 the tail although that body still links on to body 1. Appending
  // there would cut body 1 out of the chain, so the call is refused with the bodies and colliders
  // unchanged.
  tail.groups.header.tails[0] = 1;
  EXPECT_EQ(append(tail, colliders, body, {}).error(), "unsupported physical body chain");
  EXPECT_EQ(tail.groups.bodies.size(), 2u);
  EXPECT_TRUE(colliders.empty());
}

TEST(PropWorld, SpawnsAPieceAtItsPose) {
  World world = quor_world::test::world_of({});
  std::vector<Collider> colliders;
  PropWorld w = PropWorld::make(one_prop());
  const auto body = w.spawn(world, colliders, 0, 0, {0, 0, 0, 0});
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, 0u);
  // In order: breakable 0, piece 0, body 0 and collider number 1.
  EXPECT_EQ(w.pieces, (std::vector<Piece>{{0, 0, 0, 1}}));
  ASSERT_EQ(world.groups.bodies.size(), 1u);
  EXPECT_EQ(world.groups.header.heads[0], 1u);
  const auto poses = w.poses(world.groups.bodies);
  ASSERT_EQ(poses.size(), 1u);
  // Element 13 of a pose is the y translation; 12, used for the loose parts, is x.
  EXPECT_EQ(std::get<2>(poses[0])[13], 0.5f);
  // Bodies beyond the list are not drawn.
  EXPECT_TRUE(w.poses({}).empty());
}

TEST(PropWorld, LooseWheelsAndPanels) {
  World world = quor_world::test::world_of({});
  std::vector<Collider> colliders;
  PropWorld w = PropWorld::make(one_prop());
  const auto wheel = PieceSpec::loose_wheel(identity, 0.3f, 0.2f, 20.0f);
  ASSERT_TRUE(wheel);
  ASSERT_EQ(w.add_wheel(world, colliders, 1, 2, *wheel, t::translation(4, 1, 0), {0, 0, 3, 0}), true);
  // A panel goes through the same call, with no wheel number and a name instead. The name is what
  // sends it to the panel poses and keeps it out of the wheel poses, so each list below holds one
  // entry.
  ASSERT_EQ(w.add_wheel(world, colliders, 1, no_wheel, t::box_piece({1, 0.1f, 1}, {0, 0, 0}), t::translation(6, 1, 0),
                        {}, "bonnet"),
            true);
  // The base is the record count from before the first part was added. With two parts the world
  // holds 64 + 2 × 12 = 88 records and 4 × 88 = 352 rows.
  EXPECT_EQ(w.base_contact_capacity, 64u);
  // Twelve more contact records per part, four rows for each.
  EXPECT_EQ(world.groups.records.size(), 64u + 24u);
  EXPECT_EQ(world.manager.row_capacity, 4u * 88u);
  const auto wheels = w.wheel_poses(world.groups.bodies);
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_EQ(std::get<0>(wheels[0]), 1u);
  EXPECT_EQ(std::get<1>(wheels[0]), 2u);
  EXPECT_EQ(std::get<2>(wheels[0])[12], 4.0f);
  EXPECT_EQ(std::get<3>(wheels[0])[12], 4.0f);
  const auto panels = w.panel_poses(world.groups.bodies);
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(std::get<1>(panels[0]), "bonnet");
  EXPECT_EQ(get(world.groups.bodies[0], layout::linear_velocity).z, 3.0f);
}

TEST(PropWorld, AWheelAddedSpinningKeepsItsTurn) {
  World world = quor_world::test::world_of({});
  std::vector<Collider> colliders;
  PropWorld w = PropWorld::make(one_prop());
  const auto wheel = PieceSpec::loose_wheel(identity, 0.3f, 0.2f, 20.0f);
  ASSERT_TRUE(wheel);
  ASSERT_EQ(w.add_wheel(world, colliders, 0, 1, *wheel, identity, {0, 0, 3, 0}, std::nullopt, {10, 0, 0, 0}), true);
  EXPECT_EQ(get(world.groups.bodies[0], layout::angular_velocity).x, 10.0f);
  EXPECT_EQ(get(world.groups.bodies[0], layout::linear_velocity).z, 3.0f);
}

TEST(PropWorld, AddWheelRefusesAtAThousandBodies) {
  World world = quor_world::test::world_of({});
  // The records are filled in directly while the prop world owns no part, so the limit is seen to
  // count all bodies of the world, cars included, not just props.
  world.groups.bodies.assign(max_bodies, quor_world::test::box_record({}, 0));
  std::vector<Collider> colliders;
  PropWorld w = PropWorld::make(one_prop());
  const auto wheel = PieceSpec::loose_wheel(identity, 0.3f, 0.2f, 20.0f);
  ASSERT_TRUE(wheel);
  // A full world is an ordinary answer of false, not an error, and it leaves no trace: no body,
  // loose entry, collider or recorded base capacity.
  EXPECT_EQ(w.add_wheel(world, colliders, 0, 0, *wheel, identity, {}), false);
  EXPECT_EQ(world.groups.bodies.size(), max_bodies);
  EXPECT_TRUE(w.loose.empty());
  EXPECT_FALSE(w.base_contact_capacity);
  EXPECT_TRUE(colliders.empty());
}

TEST(PropWorld, CapacitiesNeverPassTheirBounds) {
  // One part would need 9990 + 12 = 10002 records and 40008 rows, just past both bounds, so each
  // is cut to its maximum. A second part still succeeds but adds no capacity.
  World world = quor_world::test::world_of({}, 9990);
  std::vector<Collider> colliders;
  PropWorld w = PropWorld::make(one_prop());
  const auto wheel = PieceSpec::loose_wheel(identity, 0.3f, 0.2f, 20.0f);
  ASSERT_TRUE(wheel);
  ASSERT_EQ(w.add_wheel(world, colliders, 0, 0, *wheel, identity, {}), true);
  EXPECT_EQ(world.groups.records.size(), 10000u);
  EXPECT_EQ(world.manager.rows.size(), 40000u);
  EXPECT_EQ(world.manager.row_capacity, 40000u);
  ASSERT_EQ(w.add_wheel(world, colliders, 0, 1, *wheel, identity, {}), true);
  EXPECT_EQ(world.groups.records.size(), 10000u);
  EXPECT_EQ(world.manager.rows.size(), 40000u);
}

}  // namespace
}  // namespace quor_tools::dynamic_props
