/*
 * Exercises the skid mark pool without an app or a renderer. Wheel samples go through candidate to
 * become points, SkidMarks::step joins those points into strips owned by wheel slots, and
 * slot_vertex turns strips into vertices. The tests cover when a strip is begun, continued, ended,
 * faded, taken over or freed, and how phases that are not finite are recovered. Much of the state
 * carries over from step to step, so the order of the calls within a test matters. The last tests
 * check the index list, the runs of changed strips and the depth bias.
 */
#include "quor_app/effects/skid_marks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "quor_formats/scene/skidmarks.hpp"

namespace quor_app::skid_marks {
namespace {

namespace math = quor_engine::math;
using wheel_ground::Wheel;

constexpr std::array<std::uint8_t, 4> asphalt{'A', 'S', 'P', 'H'};

// One surface with tread, skid and side skid profiles, in that order. Their bands start at 0.25, 0
// and 0.5, so band_start alone tells which profile was chosen, and only the side skid doubles the
// width.
SkidMarks marks() {
  SkidMarks m;
  m.surfaces = {{wheel_ground::code_word(asphalt), Profile{0.25f, 0.5f, 1.0f}, Profile{0.0f, 0.25f, 1.0f},
                 Profile{0.5f, 0.75f, 2.0f}}};
  return m;
}

// A wheel that passes every condition for a mark: known surface, in contact, and a skid level of
// 3. Tests switch off one condition at a time from here. The tyre width of 0.3 gives a half width
// of 0.15.
Wheel sliding(math::Vec3 at) {
  Wheel w;
  w.surface = wheel_ground::code_word(asphalt);
  w.contact = at;
  w.tyre_width = 0.3f;
  w.skid_level = 3.0f;
  w.in_contact = true;
  w.right = true;
  return w;
}

// Car 0 with only wheel `index` sliding at `at`.
std::array<Wheel, 4> car(math::Vec3 at, std::size_t index = 0) {
  std::array<Wheel, 4> wheels{};
  wheels[index] = sliding(at);
  return wheels;
}

// Lays one sample for car 0 and passes no viewpoint. The car's other three wheels are default ones
// without contact, so they lay nothing.
void step(SkidMarks& m, math::Vec3 at, std::size_t index = 0) {
  const std::array<std::array<Wheel, 4>, 1> cars{car(at, index)};
  m.step(cars, std::nullopt);
}

std::size_t used(const SkidMarks& m) {
  std::size_t n = 0;
  for (const Strip& s : m.strips) n += s.used ? 1 : 0;
  return n;
}

// Looks the strip up through the wheel's slot on each call, because a jump, a turn or a full strip
// moves the wheel to another index. It needs at least one step first: at(0) throws while no car
// has slots.
const Strip& slot_strip(const SkidMarks& m, std::size_t wheel = 0) { return m.strips[m.slots.at(0)[wheel].strip]; }

TEST(SkidMarksProfile, ChoosesByContactLevelAndSideFactor) {
  const SkidMarks m = marks();
  Wheel w = sliding({1.0f, 2.0f, 3.0f});
  w.up = {0.0f, 1.0f, 0.0f};
  w.rolling = {0.0f, 0.0f, 1.0f};
  // The offset of 0.02 lifts the mark off the contact point, from y = 2 to 2.02.
  const auto skid = candidate(m.surfaces, 0.02f, w);
  ASSERT_TRUE(skid);
  EXPECT_EQ(skid->band_start, 0.0f);
  EXPECT_EQ(skid->band_end, 0.25f);
  EXPECT_FLOAT_EQ(skid->position.y, 2.02f);
  EXPECT_FLOAT_EQ(skid->half_width, 0.15f);
  EXPECT_EQ(skid->across, (math::Vec3{1.0f, 0.0f, 0.0f}));  // up x forward
  w.side_factor = 0.5f;
  EXPECT_FLOAT_EQ(candidate(m.surfaces, 0.0f, w)->half_width, 0.3f);  // the side skid, twice as wide
  w.right = false;
  // Only the start and end of the band change places, so the side skid band of 0.5 to 0.75 now
  // begins at 0.75.
  EXPECT_EQ(candidate(m.surfaces, 0.0f, w)->band_start, 0.75f);  // swapped on the left side
  // Rolling parallel to up makes the cross product zero, and the x axis stands in for it.
  w.rolling = {0.0f, 1.0f, 0.0f};
  EXPECT_EQ(candidate(m.surfaces, 0.0f, w)->across, (math::Vec3{1.0f, 0.0f, 0.0f}));  // no usable cross product

  Wheel off = sliding({});
  // A level of 2 is too low to leave a mark, while the 3 that sliding sets is enough.
  off.skid_level = 2.0f;
  EXPECT_FALSE(candidate(m.surfaces, 0.0f, off));
  off = sliding({});
  off.in_contact = false;
  EXPECT_FALSE(candidate(m.surfaces, 0.0f, off));
  off = sliding({});
  off.surface = wheel_ground::code_word({'G', 'R', 'A', 'S'});
  EXPECT_FALSE(candidate(m.surfaces, 0.0f, off));
  EXPECT_FALSE(candidate({}, 0.0f, sliding({})));

  // Without a skid profile the tread; a skid profile without side skid gives no sideways mark.
  std::vector<Surface> tread_only{{wheel_ground::code_word(asphalt), Profile{0.25f, 0.5f, 1.0f}, {}, {}}};
  EXPECT_EQ(candidate(tread_only, 0.0f, sliding({}))->band_start, 0.25f);
  std::vector<Surface> no_side{{wheel_ground::code_word(asphalt), {}, Profile{0.0f, 0.25f, 1.0f}, {}}};
  Wheel sideways = sliding({});
  // A sideways slide needs the side skid profile. It does not fall back to the ordinary skid,
  // though that one is present here.
  sideways.side_factor = 0.7f;
  EXPECT_FALSE(candidate(no_side, 0.0f, sideways));
}

TEST(SkidMarksProfile, ReadsTheFileTable) {
  quor_formats::skidmarks::Profiles p;
  quor_formats::skidmarks::Surface s;
  s.code = asphalt;
  // The leading flag says that the profile exists and the last number is its width scale. The
  // tread keeps its default here and comes out as an empty optional.
  s.skid = {true, 0.1f, 0.2f, 0, 0, 0, 0, 1.5f};
  p.surfaces = {s};
  const auto table = surfaces(p);
  ASSERT_EQ(table.size(), 1u);
  // The first letter sits in the lowest byte, so A (0x41) is at the right and H (0x48) at the
  // left.
  EXPECT_EQ(table[0].code, 0x48505341u);
  EXPECT_FALSE(table[0].tread);
  ASSERT_TRUE(table[0].skid);
  EXPECT_EQ(table[0].skid->width_scale, 1.5f);
}

TEST(SkidMarksStep, AStillWheelLaysOnePointAndSmallMovesNothing) {
  SkidMarks m = marks();
  step(m, {0.0f, 0.0f, 0.0f});
  step(m, {0.0f, 0.0f, 0.0f});
  // A move of 0.1 is too short to add a point. The next sample at 0.2 is measured from the last
  // laid point at 0, not from this one, so slow movement still adds up to a new point.
  step(m, {0.0f, 0.0f, 0.1f});
  EXPECT_EQ(slot_strip(m).points.size(), 1u);
  EXPECT_EQ(m.slots[0][0].state, WheelSlot::State::begun);
  step(m, {0.0f, 0.0f, 0.2f});
  EXPECT_EQ(slot_strip(m).points.size(), 2u);
  EXPECT_EQ(m.slots[0][0].state, WheelSlot::State::steered);
  EXPECT_EQ(m.laid, 1u);
  EXPECT_EQ(used(m), 1u);
}

TEST(SkidMarksStep, AJumpOrATurnStartsANewStrip) {
  {
    SkidMarks m = marks();
    step(m, {0.0f, 0.0f, 0.0f});
    // The limit lies between 3.99 and 4.01 metres from the last point; past it the two points are
    // not joined.
    step(m, {0.0f, 0.0f, 4.01f});
    EXPECT_EQ(used(m), 1u);  // the one-point strip is freed at its end, the new one begun
    ASSERT_EQ(slot_strip(m).points.size(), 1u);
    EXPECT_EQ(slot_strip(m).points[0].position.z, 4.01f);
    EXPECT_EQ(m.slots[0][0].state, WheelSlot::State::begun);
    step(m, {0.0f, 0.0f, 8.0f});  // 3.99 continues
    EXPECT_EQ(slot_strip(m).points.size(), 2u);
  }
  for (const float degrees : {9.0f, 11.0f}) {
    SkidMarks m = marks();
    step(m, {0.0f, 0.0f, 0.0f});
    step(m, {0.0f, 0.0f, 1.0f});
    const std::size_t first = m.slots[0][0].strip;
    const float r = degrees * 3.14159265f / 180.0f;
    // The third point stays one metre from the second, so the distance is fine and only the angle
    // decides. 9 degrees continues the strip and 11 degrees begins another.
    step(m, {std::sin(r), 0.0f, 1.0f + std::cos(r)});
    if (degrees < 10.0f) {
      EXPECT_EQ(slot_strip(m).points.size(), 3u);
      continue;
    }
    EXPECT_NE(m.slots[0][0].strip, first);
    EXPECT_EQ(slot_strip(m).points.size(), 1u);
    // Ending a strip fades its tail: the last point gets alpha 0 and the one before it 0.5. The
    // index was saved before the turn because the slot now names the new strip.
    const Strip& ended = m.strips[first];
    EXPECT_FALSE(ended.open);
    ASSERT_EQ(ended.points.size(), 2u);
    EXPECT_EQ(ended.points[1].alpha, 0.0f);
    EXPECT_EQ(ended.points[0].alpha, 0.5f);
  }
}

TEST(SkidMarksStep, AFullStripContinuesInANewOneWithReducedPhases) {
  SkidMarks m = marks();
  // 33 points one metre apart give 32 quads, which is as much as one strip holds.
  for (int i = 0; i < 33; ++i) step(m, {0.0f, 0.0f, static_cast<float>(i)});
  const std::size_t full = m.slots[0][0].strip;
  ASSERT_EQ(m.strips[full].points.size(), 33u);
  ASSERT_EQ(m.strips[full].quads.size(), 32u);
  // Each metre advances both phases by 4 / 0.3 of the band width 0.25.
  const float k = 1.0f * 4.0f / 0.3f * 0.25f;
  EXPECT_NEAR(m.phases[full][0], 32 * k, 1e-3f);
  const float a = m.phases[full][0];
  const Point last = m.strips[full].points.back();

  // No room is left, so a second strip is begun with a copy of the last point followed by the new
  // one. Sharing that point keeps the mark unbroken across the two strips.
  step(m, {0.0f, 0.0f, 33.0f});  // the 34th candidate
  const std::size_t next = m.slots[0][0].strip;
  ASSERT_NE(next, full);
  EXPECT_FALSE(m.strips[full].open);
  EXPECT_EQ(m.strips[full].points.size(), 33u);
  EXPECT_EQ(m.strips[full].points.back().alpha, 1.0f);  // continued, not ended
  const Strip& n = m.strips[next];
  ASSERT_EQ(n.points.size(), 2u);
  EXPECT_EQ(n.points[0], last);
  EXPECT_EQ(n.chain_offset, 2u);
  EXPECT_TRUE(n.open);
  // The phase carries on, reduced by the whole number below it. Here k is 3.333 and 32 steps give
  // about 106.667, so the remainder by 106 is about 0.667 and the next point brings it to about
  // 4.0. The values stay small however long the mark grows.
  const float reduced = std::fmod(a, std::floor(a));
  EXPECT_FLOAT_EQ(n.quads[0].first[0][1], reduced);
  EXPECT_FLOAT_EQ(m.phases[next][0], reduced + k);
  // No start taper on a continuation: its first vertex has the point's full alpha.
  EXPECT_EQ(SkidMarks::slot_vertex(n, 0).colour[3], 1.0f);
}

TEST(SkidMarksStep, EndFreesOnePointAndFadesALongerTail) {
  SkidMarks m = marks();
  step(m, {0.0f, 0.0f, 0.0f});
  const std::size_t one = m.slots[0][0].strip;
  // Default wheels have no contact, so this step ends whatever strip the wheel had open. A single
  // point has no quad to draw, and its strip goes straight back to the pool.
  const std::array<std::array<Wheel, 4>, 1> none{};
  m.step(none, std::nullopt);
  EXPECT_FALSE(m.strips[one].used);
  EXPECT_EQ(m.slots[0][0].state, WheelSlot::State::none);

  for (int i = 0; i < 3; ++i) step(m, {0.0f, 0.0f, static_cast<float>(i)});
  const std::size_t three = m.slots[0][0].strip;
  m.step(none, std::nullopt);
  const Strip& s = m.strips[three];
  EXPECT_TRUE(s.used);
  EXPECT_FALSE(s.open);
  // The fade reaches back over the last two points only, so the oldest of the three keeps its full
  // alpha.
  EXPECT_EQ(s.points[0].alpha, 1.0f);
  EXPECT_EQ(s.points[1].alpha, 0.5f);
  EXPECT_EQ(s.points[2].alpha, 0.0f);
}

// A pool whose every strip is used and closed, with its two points at x = i.
SkidMarks full_pool() {
  SkidMarks m = marks();
  for (std::size_t i = 0; i < pool_size; ++i) {
    Strip& s = m.strips[i];
    s.used = true;
    Point p;
    p.half_width = 0.1f;
    // Placing strip i at x = i makes strip 239 the farthest from the origin, which the tests below
    // rely on.
    p.position = {static_cast<float>(i), 0.0f, 0.0f};
    s.points = {p, p};
    s.quads = {QuadUv{}};
  }
  return m;
}

TEST(SkidMarksPool, TheFarthestStripIsTakenEvenIfOpen) {
  SkidMarks m = full_pool();
  // Slots are otherwise made by the step itself. They have to exist beforehand here, so that wheel
  // 1 can be set up as the owner of strip 100.
  m.slots.resize(1);
  // Strip 100 is the farthest and belongs to wheel 1, which keeps sliding.
  m.strips[100].points.back().position = {1000.0f, 0.0f, 0.0f};
  m.strips[100].open = true;
  m.strips[100].car = 0;
  m.strips[100].wheel = 1;
  m.slots[0][1] = WheelSlot{WheelSlot::State::steered, {0.0f, 0.0f, 1.0f}, 100};
  std::array<Wheel, 4> wheels{};
  wheels[0] = sliding({0.0f, 0.0f, 0.0f});
  const std::array<std::array<Wheel, 4>, 1> cars{wheels};
  // Distances are taken from the viewpoint at the origin. Strip 100 still has its first point at x
  // = 100 and wins over strip 239 through its last point at 1000.
  m.step(cars, math::Vec3{});
  EXPECT_EQ(m.slots[0][0].strip, 100u);
  EXPECT_EQ(m.strips[100].wheel, 0u);
  EXPECT_EQ(m.strips[100].points.size(), 1u);
  EXPECT_EQ(m.slots[0][1].state, WheelSlot::State::none);  // its wheel starts over
  // With nothing free the retire pass starts the farthest closed strip fading.
  EXPECT_TRUE(m.strips[239].fading);
  EXPECT_EQ(std::count_if(m.strips.begin(), m.strips.end(), [](const Strip& s) { return s.fading; }), 1);
}

TEST(SkidMarksPool, AllocationPrefersFreeThenFading) {
  SkidMarks m = full_pool();
  m.strips[7].fading = true;
  m.strips[9].fading = true;
  // With no free strip, a fading one is taken, and of the two the lower index wins.
  step(m, {});
  EXPECT_EQ(m.slots[0][0].strip, 7u);
  // One free strip now competes with strip 9, which was left fading. Wheel 1 gets the free one,
  // while wheel 0 has not moved and keeps strip 7.
  m.strips[200] = Strip{};
  std::array<Wheel, 4> wheels{};
  wheels[0] = sliding({});
  wheels[1] = sliding({5.0f, 0.0f, 0.0f});
  const std::array<std::array<Wheel, 4>, 1> cars{wheels};
  m.step(cars, std::nullopt);
  EXPECT_EQ(m.slots[0][0].strip, 7u);
  EXPECT_EQ(m.slots[0][1].strip, 200u);  // the first free one
}

TEST(SkidMarksPool, RetiresAtThirtyNineFreeAndFadesOnePointAtATime) {
  // The two counts sit on either side of the threshold: 39 free strips make a step retire one, and
  // 40 do not.
  for (const std::size_t free : {39u, 40u}) {
    SkidMarks m = full_pool();
    for (std::size_t i = 0; i < free; ++i) m.strips[i] = Strip{};
    const std::array<std::array<Wheel, 4>, 0> none{};
    // No cars are passed, so the free count changes only through retiring. The viewpoint at the
    // origin makes strip 239 the one chosen.
    m.step(none, math::Vec3{});
    const auto fading = std::count_if(m.strips.begin(), m.strips.end(), [](const Strip& s) { return s.fading; });
    EXPECT_EQ(fading, free == 39u ? 1 : 0) << free;
    if (free == 39u) {
      const Strip& s = m.strips[239];
      ASSERT_TRUE(s.fading);
      // The step that marks the strip already takes the first 25/255 from its oldest point; the
      // next point waits until that one has reached zero.
      EXPECT_FLOAT_EQ(s.points[0].alpha, 1.0f - 25.0f / 255.0f);
      EXPECT_EQ(s.points[1].alpha, 1.0f);
    }
  }
  // A three-point strip erodes from its oldest end and is freed once only its last point is left.
  SkidMarks m = marks();
  Strip& s = m.strips[0];
  s.used = true;
  s.fading = true;
  s.points.resize(3);
  for (Point& p : s.points) p.half_width = 0.1f;
  const std::array<std::array<Wheel, 4>, 0> none{};
  int steps = 0;
  // The bound of 100 keeps the test from hanging if the strip is never freed.
  while (m.strips[0].used && steps < 100) {
    m.step(none, std::nullopt);
    ++steps;
  }
  // Ten steps remove 250/255 and the eleventh takes the rest. Two points need 22 steps and one
  // more frees the strip, so 23.
  EXPECT_EQ(steps, 2 * 11 + 1);  // 11 steps of 25/255 take a point from 1 to 0
}

TEST(SkidMarksPool, LayOncePerGenerationAndAResetEmptiesThePool) {
  SkidMarks m = marks();
  wheel_ground::WheelGround ground;
  ground.generation = 1;
  ground.cars = {car({0.0f, 0.0f, 0.0f})};
  EXPECT_TRUE(lay(m, ground, std::nullopt));
  ground.cars = {car({0.0f, 0.0f, 1.0f})};
  EXPECT_FALSE(lay(m, ground, std::nullopt));  // the same generation lays once
  EXPECT_EQ(slot_strip(m).points.size(), 1u);
  ground.generation = 2;
  EXPECT_TRUE(lay(m, ground, std::nullopt));
  EXPECT_EQ(slot_strip(m).points.size(), 2u);
  ground.generation = 3;
  ground.reset = true;
  ground.cars = {car({0.0f, 0.0f, 2.0f})};
  // Cleared by hand, so that the check after the reset shows that the reset itself sets it.
  m.dirty = false;
  EXPECT_TRUE(lay(m, ground, std::nullopt));
  EXPECT_TRUE(m.dirty);
  // The emptied pool holds only what this sample began again.
  EXPECT_EQ(used(m), 1u);
  EXPECT_EQ(m.seen_generation, 3u);
}

TEST(SkidMarksRecovery, NanPhasesPrintOnlyAtThrottledCounts) {
  SkidMarks m = marks();
  testing::internal::CaptureStdout();
  step(m, {0.0f, 0.0f, 0.0f});
  for (int i = 1; i <= 17; ++i) {
    // Spoils the phase before each step, so that each of the 17 steps has to recover. The 18
    // points fit in one strip, so the wheel stays on the same index throughout.
    m.phases[m.slots[0][0].strip] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    step(m, {0.0f, 0.0f, static_cast<float>(i)});
  }
  const std::string out = testing::internal::GetCapturedStdout();
  std::string expected;
  // The first four recoveries are printed, then only 8 and 16. The comparison is exact, so a line
  // for 5 or 17 would fail it too, though all 17 are counted.
  for (const int count : {1, 2, 3, 4, 8, 16}) {
    expected += "skid_phase_safety authored=true event=finite-domain-recovery count=" + std::to_string(count) +
                " reason=incoming-phase car=0 wheel=0 source_CRT_domain_parity=false\n";
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(m.recoveries, 17u);
  for (const Strip& s : m.strips) {
    // All 128 vertices of each strip are checked, used or not, because the whole strip is
    // uploaded.
    for (std::size_t j = 0; j < strip_vertices; ++j) {
      const Vertex v = SkidMarks::slot_vertex(s, j);
      for (const float x : {v.position.x, v.position.y, v.position.z, v.normal.x, v.uv0[0], v.uv0[1], v.uv1[0],
                            v.uv1[1], v.colour[0], v.colour[3]}) {
        ASSERT_TRUE(std::isfinite(x));
      }
    }
  }
}

TEST(SkidMarksRecovery, BadPointsAndSeedsAreRecovered) {
  SkidMarks m = marks();
  testing::internal::CaptureStdout();
  // A point that is not finite is dropped before any strip is taken for it.
  step(m, {std::numeric_limits<float>::infinity(), 0.0f, 0.0f});
  EXPECT_EQ(used(m), 0u);
  // The first free strip is index 0. Phases are kept per strip even while it is unused, and the
  // new strip starts from them.
  const std::size_t next = 0;
  m.phases[next] = {std::numeric_limits<float>::infinity(), 1.0f};
  step(m, {0.0f, 0.0f, 0.0f});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("count=1 reason=point-domain car=0 wheel=0"), std::string::npos) << out;
  EXPECT_NE(out.find("count=2 reason=seed-domain car=0 wheel=0"), std::string::npos) << out;
  // Both phases go back to zero, although only the first was infinite.
  EXPECT_EQ(m.phases[next], (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(used(m), 1u);
}

TEST(SkidMarksMesh, IndicesVerticesAndChangedRuns) {
  const auto indices = mesh_index_list();
  ASSERT_EQ(indices.size(), 46'080u);
  EXPECT_EQ(mesh_vertices, 30'720u);
  // Each quad has four vertices of its own and two triangles, so quad 1 starts again at vertex 4
  // and shares nothing with quad 0.
  EXPECT_EQ((std::vector<std::uint32_t>(indices.begin(), indices.begin() + 12)),
            (std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7}));
  EXPECT_EQ(indices[192], 128u);  // strip 1 starts at vertex 128
  // Strip 239, quad 31, corner 3 is 30592 + 124 + 3 = 30719, the last vertex of the mesh.
  EXPECT_EQ(indices.back(), 239u * 128u + 31u * 4u + 3u);

  SkidMarks m = marks();
  Presented presented;
  // The first call reports the whole pool, though nothing was laid, because nothing has been
  // presented yet. Each call also remembers what it reported, so asking again at once gives an
  // empty list.
  EXPECT_EQ(presented.changed(m), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 240}}));
  EXPECT_TRUE(presented.changed(m).empty());
  // Two wheels on strips 0 and 1, a third on strip 2: a run of two, then one of one.
  std::array<Wheel, 4> wheels{sliding({0.0f, 0.0f, 0.0f}), sliding({2.0f, 0.0f, 0.0f}),
                              sliding({4.0f, 0.0f, 0.0f}), Wheel{}};
  std::array<std::array<Wheel, 4>, 1> cars{wheels};
  m.step(cars, std::nullopt);
  // Takes in the three strips just begun, so the next call reports only later changes.
  presented.changed(m);
  cars[0][1].contact.z = 1.0f;
  m.step(cars, std::nullopt);  // one moving wheel rewrites one strip
  EXPECT_EQ(presented.changed(m), (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));
  cars[0][0].contact.z = 1.0f;
  cars[0][2].contact.z = 1.0f;
  m.step(cars, std::nullopt);
  // Pairs are the first strip and a count. Strip 1 did not change and splits this into two runs,
  // while strips 0 and 1 below are neighbours and merge into one.
  EXPECT_EQ(presented.changed(m), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {2, 1}}));
  cars[0][0].contact.z = 2.0f;
  cars[0][1].contact.z = 2.0f;
  m.step(cars, std::nullopt);
  EXPECT_EQ(presented.changed(m), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}}));
}

TEST(SkidMarksMesh, SlotVertexCornersTaperAndTail) {
  SkidMarks m = marks();
  for (int i = 0; i < 3; ++i) step(m, {0.0f, 0.0f, static_cast<float>(i)});
  const Strip& s = slot_strip(m);
  struct Case {
    std::size_t j;
    float x, z, red, alpha;
  };
  // Vertex j belongs to quad j / 4 and corner j % 4. Corners 0 and 1 lie at the quad's first point
  // and 2 and 3 at its second, left before right, so j = 6 is quad 1, corner 2, at the third
  // point. The start of the mark tapers in over alpha 0, 0.5 and 1.
  for (const Case c : {Case{0, -0.15f, 0.0f, 0.0f, 0.0f}, Case{1, 0.15f, 0.0f, 0.0f, 0.0f},
                       Case{2, -0.15f, 1.0f, 1.0f, 0.5f}, Case{3, 0.15f, 1.0f, 1.0f, 0.5f},
                       Case{6, -0.15f, 2.0f, 1.0f, 1.0f}}) {
    const Vertex v = SkidMarks::slot_vertex(s, c.j);
    EXPECT_FLOAT_EQ(v.position.x, c.x) << c.j;
    EXPECT_FLOAT_EQ(v.position.z, c.z) << c.j;
    EXPECT_EQ(v.colour[0], c.red) << c.j;
    EXPECT_EQ(v.colour[3], c.alpha) << c.j;
  }
  EXPECT_EQ(SkidMarks::slot_vertex(s, 1).uv0, s.quads[0].first[1]);
  EXPECT_EQ(SkidMarks::slot_vertex(s, 3).uv1, s.quads[0].second[3]);
  // Past the quads every vertex sits at the last point, with nothing to draw.
  const Vertex tail = SkidMarks::slot_vertex(s, 127);
  EXPECT_EQ(tail.position, (math::Vec3{0.0f, 0.0f, 2.0f}));
  EXPECT_EQ(tail.colour, (std::array<float, 4>{}));
  // A segment whose point is not finite is a zero vertex.
  Strip bad = s;
  // A negative half width is rejected like a value that is not finite. The change is made on a
  // copy, and vertex 2 is the first that reads this point.
  bad.points[1].half_width = -1.0f;
  EXPECT_EQ(SkidMarks::slot_vertex(bad, 2), (Vertex{{}, {0.0f, 1.0f, 0.0f}, {}, {}, {}}));
}

TEST(SkidMarksOrder, DepthBiasByMode) {
  using K = OrderMode::Kind;
  // The off and control modes share one bias; these are the numbers that the skid_order line
  // prints as sort_bias.
  EXPECT_EQ(OrderMode{K::off}.depth_bias(), 50.0f);
  EXPECT_EQ(OrderMode{K::control}.depth_bias(), 50.0f);
  EXPECT_EQ(OrderMode{K::isolated}.depth_bias(), 0.0f);
  EXPECT_EQ(OrderMode{K::ground_first}.depth_bias(), -1024.0f);
}

}  // namespace
}  // namespace quor_app::skid_marks
