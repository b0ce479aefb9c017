#include <gtest/gtest.h>

#include "quor_tools/testing/props.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_tools::dynamic_props {
namespace {

namespace t = quor_tools::test;
namespace record = quor_world::contact_record;
namespace layout = quor_world::body_record;
using quor_world::word_record::get;
using quor_world::word_record::set;

JointSpec joint(std::size_t piece_a, std::optional<std::size_t> piece_b, std::optional<std::uint32_t> link = {}) {
  JointSpec j;
  j.piece_a = piece_a;
  j.piece_b = piece_b;
  j.link = link;
  j.request.frames = {quor_world::Mat4::identity(), quor_world::Mat4::identity(), quor_world::Mat4::identity()};
  return j;
}

// A fence of two pieces standing for route boxes 0 and 1 whole and box 2 broken, breaking at an
// impulse of 100 with a velocity factor of 1.5.
Breakable fence() {
  return t::breakable("fence", {0, 1}, {2},
                      {t::box_piece({1, 1, 0.2f}, {0, 0.5f, 0}), t::box_piece({1, 1, 0.2f}, {1, 0.5f, 0})}, 100.0f, 1.5f);
}

// A car (body 0) driving at 10 m/s along +x into the props, with a contact record per prop box.
struct Scene {
  World world = quor_world::test::world_of({quor_world::test::box_record({{-1, 0.5f, 0, 1}, {10, 0, 0, 0}}, 0)});
  std::vector<Collider> colliders = std::vector<Collider>(4);
  PropWorld props;
  std::vector<ContactRecord> records;
  std::vector<Impact> impacts;

  explicit Scene(Catalog catalog) : props(PropWorld::make(std::move(catalog))) {}

  // The car's contact with a box, solved to `impulse`, and its impact.
  void hit(std::size_t box, float impulse) {
    ContactRecord r{};
    r[record::body_a] = 1;
    set(r, record::fixed, 1);
    set(r, record::tag, 1);
    r[record::shape_a] = 1;
    r[record::shape_b] = 4;
    set(r, record::impulse, impulse);
    set(r, record::normal, Vec4{-1, 0, 0, 0});
    impacts.push_back({records.size(), identity_of(r), box, 0});
    records.push_back(r);
  }

  void detect() { props.detect(records, impacts, world.groups.bodies); }
  Result<std::vector<std::uint32_t>> apply(std::size_t tick = 7) { return props.apply(world, colliders, tick); }
};

Catalog just(std::vector<Breakable> breakables) {
  Catalog c;
  c.breakables = std::move(breakables);
  return c;
}

TEST(Breaking, AnImpactAtTheThresholdBreaksThePropOnce) {
  Scene scene(just({fence()}));
  // Two impacts on the fence in one tick: one pending break.
  scene.hit(0, 99.5f);  // within the tolerance of 1 %
  scene.hit(1, 300.0f);
  scene.detect();
  ASSERT_EQ(scene.props.pending.size(), 1u);
  const PendingBreak& p = scene.props.pending[0];
  EXPECT_EQ(p.breakable, 0u);
  EXPECT_EQ(p.impulse, 99.5f);
  // The normal times the factor times the car's speed along the normal.
  EXPECT_EQ(p.velocity.x, 15.0f);

  const auto boxes = scene.apply();
  ASSERT_TRUE(boxes) << boxes.error();
  // The whole prop's boxes, then its remains'.
  EXPECT_EQ(*boxes, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(scene.props.broken, (std::vector<bool>{true}));
  EXPECT_EQ(scene.props.events, (std::vector<BreakEvent>{{"fence", 0, 7, 99.5f}}));
  EXPECT_TRUE(scene.props.pending.empty());
  EXPECT_EQ(scene.props.pieces.size(), 2u);
  EXPECT_EQ(scene.world.groups.bodies.size(), 3u);
  EXPECT_EQ(scene.props.base_contact_capacity, 64u);
  EXPECT_EQ(scene.world.groups.records.size(), 64u + 24u);

  // A broken prop takes no more breaks.
  scene.detect();
  EXPECT_TRUE(scene.props.pending.empty());
}

TEST(Breaking, ImpactsThatDoNotBreak) {
  Scene scene(just({fence()}));
  scene.hit(0, 90.0f);   // below the threshold
  scene.hit(3, 900.0f);  // a box no breakable owns
  scene.hit(1, 900.0f);
  // The record was reused for another contact since the impact was taken.
  scene.records[2][record::shape_b] = 5;
  scene.impacts.push_back({9, {}, 0, 0});  // a record beyond the list
  scene.detect();
  EXPECT_TRUE(scene.props.pending.empty());
  const auto boxes = scene.apply();
  ASSERT_TRUE(boxes);
  EXPECT_TRUE(boxes->empty());
  EXPECT_FALSE(scene.props.base_contact_capacity);
}

// The impact is taken when the contact is found, before the world's advance; the grouping then
// marks the record as responding. The same contact must still break the prop.
TEST(Breaking, AnImpactStillNamesItsRecordOnceTheGroupingMarkedItResponding) {
  Scene scene(just({fence()}));
  scene.hit(0, 150.0f);
  set(scene.records[0], record::response, std::uint8_t{1});
  scene.detect();
  ASSERT_EQ(scene.props.pending.size(), 1u);
  EXPECT_EQ(scene.props.pending[0].breakable, 0u);
}

// The solve reports a contact's impulse scaled by its island's heaviest inverse mass while the
// threshold bounds it in newton-seconds: a car's contact held at the fence's limit of 100 must
// break it, one short of it must not, whether the car is alone or touches something heavier.
TEST(Breaking, AContactHeldAtItsLimitBreaksThePropWhateverTheIslandWeighs) {
  struct Case {
    const char* what;
    bool heavier_neighbour;
    float newton_seconds;  // the contact's impulse; the record reports it scaled
    bool breaks;
  };
  const Case cases[] = {
      {"a 1200 kg car alone, at the limit", false, 100.0f, true},
      {"a 1200 kg car alone, below it", false, 90.0f, false},
      {"the car touching a 2000 kg body, at the limit", true, 100.0f, true},
      {"the car touching a 2000 kg body, below it", true, 90.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(just({fence()}));
    auto& list = scene.world.groups.bodies;
    set(list[0], layout::inverse_mass, 1.0f / 1200.0f);
    float q = 1.0f / 1200.0f;
    if (c.heavier_neighbour) {
      // Body 1 joins the car's island, headed by the car.
      list.push_back(quor_world::test::box_record({{1, 0.5f, 0, 1}, {}}, 1));
      set(list[1], layout::inverse_mass, 1.0f / 2000.0f);
      list[0][layout::next_member] = 2;
      list[0][layout::last_member] = 2;
      list[1][layout::island_head] = 1;
      q = 1.0f / 2000.0f;
    }
    scene.hit(0, c.newton_seconds * q);
    scene.detect();
    ASSERT_EQ(scene.props.pending.size(), c.breaks ? 1u : 0u);
    if (c.breaks) {
      EXPECT_NEAR(scene.props.pending[0].impulse, c.newton_seconds, 1e-3f);
    }
  }
}

TEST(Breaking, ABreakThatWouldPassAThousandBodiesIsDropped) {
  Scene scene(just({fence()}));
  scene.world.groups.bodies.resize(max_bodies - 1, scene.world.groups.bodies[0]);
  scene.hit(0, 500.0f);
  scene.detect();
  const auto boxes = scene.apply();
  ASSERT_TRUE(boxes) << boxes.error();
  // The prop stays whole with its boxes as they were, and is not tried again.
  EXPECT_TRUE(boxes->empty());
  EXPECT_EQ(scene.props.broken, (std::vector<bool>{false}));
  EXPECT_TRUE(scene.props.events.empty());
  EXPECT_TRUE(scene.props.pending.empty());
  EXPECT_EQ(scene.world.groups.bodies.size(), max_bodies - 1);
}

TEST(Breaking, LinkedPropsBreakOneLevelDeep) {
  // a holds to b's piece by link 1, b to c's by link 2.
  Breakable a = fence();
  a.joints = {joint(0, std::nullopt, 1)};
  a.links = {{1, 0, 1}};
  Breakable b = t::breakable("barrier", {3}, {}, {t::box_piece({1, 1, 1}, {3, 0.5f, 0})});
  b.joints = {joint(0, std::nullopt, 2)};
  b.links = {{2, 0, 2}};
  Breakable c = t::breakable("barrier", {4}, {}, {t::box_piece({1, 1, 1}, {5, 0.5f, 0})});
  Scene scene(just({a, b, c}));
  scene.hit(0, 500.0f);
  scene.detect();
  const auto boxes = scene.apply();
  ASSERT_TRUE(boxes) << boxes.error();
  EXPECT_EQ(scene.props.broken, (std::vector<bool>{true, true, false}));
  ASSERT_EQ(scene.props.events.size(), 2u);
  EXPECT_EQ(scene.props.events[1], (BreakEvent{"barrier", 1, 7, 0.0f}));
  EXPECT_EQ(*boxes, (std::vector<std::uint32_t>{0, 1, 2, 3}));

  // a's joint first held its piece to the world; once b broke it let go and holds to b's piece.
  ASSERT_GE(scene.props.joints.size(), 3u);
  const PropJoint& first = scene.props.joints[0];
  EXPECT_EQ(first.breakable, 0u);
  EXPECT_FALSE(first.body_b);
  EXPECT_TRUE(first.released);
  EXPECT_EQ(scene.world.groups.joints[first.world_joint].disabled, 1);
  const auto remade = std::find_if(scene.props.joints.begin() + 1, scene.props.joints.end(),
                                   [](const PropJoint& j) { return j.breakable == 0; });
  ASSERT_NE(remade, scene.props.joints.end());
  EXPECT_EQ(remade->body_a, scene.props.pieces[0].body);
  EXPECT_EQ(remade->body_b, std::optional<std::size_t>(scene.props.pieces[2].body));
  EXPECT_FALSE(remade->released);
  const auto& w = scene.world.groups.joints[remade->world_joint];
  EXPECT_EQ(w.body_a, remade->body_a + 1);
  EXPECT_EQ(w.body_b, *remade->body_b + 1);
}

TEST(Breaking, DeferredPiecesComeInWhenALinkNeedsThem) {
  // b's only piece waits until a joint holds to it; b's own joint, from that piece, is not made
  // while the piece is not there. a holds to it by link 1, so breaking b breaks a as well.
  Breakable a = fence();
  a.joints = {joint(0, std::nullopt, 1)};
  a.links = {{1, 0, 1}};
  Breakable b = t::breakable("barrier", {3}, {}, {t::box_piece({1, 1, 1}, {3, 0.5f, 0})});
  b.deferred = {true};
  b.joints = {joint(0, std::nullopt)};
  Scene scene(just({a, b}));
  scene.hit(3, 500.0f);
  scene.detect();
  const auto boxes = scene.apply();
  ASSERT_TRUE(boxes) << boxes.error();
  EXPECT_EQ(*boxes, (std::vector<std::uint32_t>{3, 0, 1, 2}));
  EXPECT_EQ(scene.props.broken, (std::vector<bool>{true, true}));
  EXPECT_EQ(scene.props.events, (std::vector<BreakEvent>{{"barrier", 1, 7, 500.0f}, {"fence", 0, 7, 0.0f}}));
  EXPECT_TRUE(scene.props.deferred_pieces.empty());
  ASSERT_EQ(scene.props.pieces.size(), 3u);
  // a's two pieces, then b's, spawned at rest when the link took it.
  const Piece& brought = scene.props.pieces[2];
  EXPECT_EQ(brought.breakable, 1u);
  EXPECT_EQ(get(scene.world.groups.bodies[brought.body], layout::linear_velocity).x, 0.0f);
  ASSERT_EQ(scene.props.joints.size(), 1u);
  EXPECT_EQ(scene.props.joints[0].body_a, scene.props.pieces[0].body);
  EXPECT_EQ(scene.props.joints[0].body_b, std::optional<std::size_t>(brought.body));
}

TEST(Breaking, ALinkToAMissingPieceFailsTheStage) {
  Breakable a = fence();
  a.joints = {joint(0, std::nullopt, 1)};
  a.links = {{1, 0, 1}};
  Scene scene(just({a, t::breakable("barrier", {3}, {}, {t::box_piece({1, 1, 1}, {3, 0.5f, 0})})}));
  scene.props.broken[1] = true;  // broken, yet its piece neither stands nor waits
  scene.hit(0, 500.0f);
  scene.detect();
  EXPECT_EQ(scene.apply().error(), "link target piece missing");
}

TEST(Breaking, JointsOfPiecesThatStandOrWait) {
  Breakable b = fence();
  b.joints = {joint(0, 1), joint(1, std::nullopt)};
  b.posts = {1};
  Scene scene(just({b}));
  scene.hit(0, 500.0f);
  scene.detect();
  ASSERT_TRUE(scene.apply());
  ASSERT_EQ(scene.props.joints.size(), 2u);
  EXPECT_EQ(scene.props.joints[0].body_b, std::optional<std::size_t>(scene.props.pieces[1].body));
  EXPECT_EQ(scene.world.groups.joints[0].joint.external, 0);
  EXPECT_FALSE(scene.props.joints[1].body_b);
  EXPECT_EQ(scene.world.groups.joints[1].joint.external, 1);  // held to the world
  EXPECT_EQ(scene.world.groups.joints[1].body_b, 0u);
  ASSERT_EQ(scene.props.posts.size(), 1u);
  EXPECT_EQ(scene.props.posts[0].joint, 1u);
  EXPECT_EQ(scene.props.posts[0].body, scene.props.pieces[1].body);
  // Rows for the joints: four per contact record and sixteen per joint.
  EXPECT_EQ(scene.world.manager.row_capacity, 4u * 88u + 32u);

  // The solver breaks a joint: the next apply sees it released.
  scene.world.groups.joints[0].joint.broken = 1;
  ASSERT_TRUE(scene.apply());
  EXPECT_TRUE(scene.props.joints[0].released);
  EXPECT_FALSE(scene.props.joints[1].released);

  // A joint from a piece that waits is not made.
  Breakable waiting = fence();
  waiting.deferred = {true, false};
  waiting.joints = {joint(0, 1)};
  Scene other(just({waiting}));
  other.hit(0, 500.0f);
  other.detect();
  ASSERT_TRUE(other.apply());
  EXPECT_TRUE(other.props.joints.empty());
  EXPECT_EQ(other.props.pieces.size(), 1u);
}

TEST(Breaking, JointsThatIgnoreTheTrackClearTheFlag) {
  Breakable b = fence();
  b.joints = {joint(0, 1)};
  b.joints[0].ignore_track = true;
  Scene scene(just({b}));
  scene.hit(0, 500.0f);
  scene.detect();
  ASSERT_TRUE(scene.apply());
  for (const Piece& p : scene.props.pieces) {
    EXPECT_EQ(get(scene.world.groups.bodies[p.body], layout::unjointed), 0);
  }
  EXPECT_EQ(get(scene.world.groups.bodies[0], layout::unjointed), 1);  // the car keeps it
}

}  // namespace
}  // namespace quor_tools::dynamic_props
