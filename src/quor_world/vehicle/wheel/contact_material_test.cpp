#include "quor_world/vehicle/wheel/contact_material.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "quor_world/testing/packed_test_util.hpp"
#include "quor_world/testing/refusal.hpp"
#include "quor_world/track/grid_population.hpp"
#include "quor_world/vehicle/wheel/contact_ray.hpp"
#include "quor_world/vehicle/wheel/wheel_cast.hpp"
#include "quor_world/vehicle/wheel/wheel_frame.hpp"
#include "quor_world/vehicle/wheel/wheel_radius.hpp"

namespace quor_world::contact_material {
namespace {

const Vec4 up{0.0f, 1.0f, 0.0f, 0.0f};

TEST(MaterialNoise, TheLatticeIsWorkedInSinglePrecision) {
  // Cell (1, 0): sqrt(256 + 2.158833) × 987345.6 is 15864000 in single precision and 15863999.6
  // in double, so the cell's value is 192 and not 191.
  EXPECT_EQ(noise(1.0f, 0.0f).value(), 64.0f);
  EXPECT_EQ(noise(0.0f, 0.0f).value(), 207.0f - 128.0f);
  // Halfway between cells (1, 0) and (2, 0): (192 × 128 + 162 × 128) >> 8.
  EXPECT_EQ(noise(1.5f, 0.0f).value(), 177.0f - 128.0f);
}

TEST(MaterialNoise, PeriodicOver256CellsAndWithinItsRange) {
  // Coordinates whose shift by 256 is exact in single precision.
  for (const float a : {0.0f, 1.25f, 17.75f, -3.5f, 200.875f}) {
    for (const float b : {0.0f, 2.5f, -7.125f, 99.0625f}) {
      const float v = noise(a, b).value();
      EXPECT_EQ(noise(a + 256.0f, b).value(), v) << a << " " << b;
      EXPECT_EQ(noise(a, b + 256.0f).value(), v) << a << " " << b;
      EXPECT_GE(v, -128.0f);
      EXPECT_LE(v, 127.0f);
    }
  }
}

TEST(MaterialNoise, RefusesCoordinatesBeyondIntegerConversion) {
  EXPECT_TRUE(noise(8388607.0f, 0.0f));  // 256 a = 2^31 - 256
  for (const float a : {8388607.5f, 8388608.0f, -8388608.0f, INFINITY, std::nanf("")}) {
    EXPECT_EQ(test::refusal(noise(a, 0.0f)), "material coordinates exceed integer conversion range") << a;
    EXPECT_EQ(test::refusal(noise(0.0f, a)), "material coordinates exceed integer conversion range") << a;
  }
}

TEST(ContactNormal, APerpendicularNormalTiltsUntilAlmostEightyDegrees) {
  const auto out = contact_ray::regularize({1.0f, 0.0f, 0.0f, 0.0f}, up);
  ASSERT_TRUE(out);
  // Tilted in steps of 0.05 of the axis and normalised: accepted at the first step that reaches
  // 0.173, so less than one step beyond it.
  EXPECT_GE(out->y, 0.173f);
  EXPECT_LT(out->y, 0.173f + 0.05f);
  EXPECT_GT(out->x, 0.0f);
  EXPECT_EQ(out->z, 0.0f);
  EXPECT_NEAR(length_squared(*out), 1.0f, 1e-5f);
  // One step short of it, the normal is tilted once more and lands on the same result.
  const float x = std::sqrt(1.0f - 0.15f * 0.15f);
  const auto near = contact_ray::regularize({x, 0.15f, 0.0f, 0.0f}, up);
  ASSERT_TRUE(near);
  EXPECT_GT(near->y, 0.173f);
  // Already within reach: unchanged, bit for bit.
  const Vec4 fine{0.5f, 0.8660254f, 0.0f, 0.0f};
  EXPECT_TRUE(bits_equal(contact_ray::regularize(fine, up).value(), fine));
}

TEST(ContactNormal, RefusesWhatCannotTilt) {
  EXPECT_EQ(test::refusal(contact_ray::regularize({0.0f, -1.0f, 0.0f, 0.0f}, up)),
            "contact normal alignment did not converge within diagnostic bound");
  EXPECT_EQ(test::refusal(contact_ray::regularize({std::nanf(""), 0.0f, 0.0f, 0.0f}, up)),
            "invalid contact normal inputs");
  EXPECT_EQ(test::refusal(contact_ray::regularize({1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, INFINITY, 0.0f, 0.0f})),
            "invalid contact normal inputs");
}

wheel_radius::Samples round(float r) {
  wheel_radius::Samples s{};
  for (auto& sample : s) sample = {0.0f, r};
  return s;
}

TEST(WheelRadius, TheSampleNearestTheBottomAndTiesKeepTheEarlier) {
  constexpr float pi = std::numbers::pi_v<float>;
  wheel_radius::Samples s = round(0.3f);
  // Turned by 0, the bottom is at pi: samples 1 and 3 both sit there, the earlier one counts.
  s[1] = {pi, 0.27f};
  s[3] = {pi, 0.25f};
  EXPECT_FLOAT_EQ(wheel_radius::adjustment_wide(s, 0.0f, 0.3f).value(), 0.27f - 0.3f);
  // A later sample that is strictly nearer wins.
  s[1] = {pi - 0.2f, 0.27f};
  s[3] = {pi + 0.1f, 0.25f};
  EXPECT_FLOAT_EQ(wheel_radius::adjustment_wide(s, 0.0f, 0.3f).value(), 0.25f - 0.3f);
  // Distances wrap around the rim: three turns further is the same place.
  s[3] = {pi + 6.0f * pi + 0.05f, 0.22f};
  EXPECT_FLOAT_EQ(wheel_radius::adjustment_wide(s, 0.0f, 0.3f).value(), 0.22f - 0.3f);
  EXPECT_EQ(wheel_radius::adjustment_wide(round(0.3f), 12.0f, 0.3f).value(), 0.0f);
}

TEST(WheelRadius, RefusesBadSamples) {
  wheel_radius::Samples flat = round(0.3f);
  flat[2].radius = 0.0f;
  wheel_radius::Samples wild = round(0.3f);
  wild[4].angle = 2e6f;
  for (const auto& out : {wheel_radius::adjustment_wide(flat, 0.0f, 0.3f),
                          wheel_radius::adjustment_wide(wild, 0.0f, 0.3f),
                          wheel_radius::adjustment_wide(round(0.3f), 1.5e6f, 0.3f),
                          wheel_radius::adjustment_wide(round(0.3f), std::nanf(""), 0.3f),
                          wheel_radius::adjustment_wide(round(0.3f), 0.0f, 0.0f)}) {
    EXPECT_EQ(test::refusal(out), "invalid wheel radius samples");
  }
}

// A hit half way down a cast from 0.55 to -0.45 (in travel) on level ground.
Input level_hit() {
  Input in;
  in.wheel = 0;
  in.normal = up;
  in.up = up;
  in.fraction = 0.5f;
  in.segment = {{2.0f, 0.75f, 4.0f, 1.0f}, {2.0f, -0.25f, 4.0f, 1.0f}, -0.45f, 0.55f};
  in.mechanics = defaults;
  in.speed = 20.0f;
  in.radius = 0.3f;
  in.samples = round(0.3f);
  in.bump = 0.125f;
  in.hit = true;
  return in;
}

TEST(ContactMaterial, TheDistanceAlongTheCast) {
  Input in = level_hit();
  in.mechanics.sink_depth = 0.01f;
  in.contact_offset = 0.02f;
  const auto out = resolve(in);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->accepted);
  EXPECT_NEAR(out->distance, 0.02f, 1e-7f);
  EXPECT_EQ(out->bump, 0.0f);  // no amplitude
  EXPECT_TRUE(bits_equal(out->normal, up));
  // A worn wheel reaches further down by what its bottom sample lacks.
  in.samples[0] = {std::numbers::pi_v<float>, 0.28f};
  EXPECT_NEAR(resolve(in)->distance, 0.0f, 1e-7f);
}

TEST(ContactMaterial, AHitSteeperThanSixtyFiveDegreesIsNoGround) {
  Input in = level_hit();
  in.normal = {std::sin(1.14f), std::cos(1.14f), 0.0f, 0.0f};  // 65.3°
  const auto steep = resolve(in);
  ASSERT_TRUE(steep);
  EXPECT_FALSE(steep->accepted);
  EXPECT_EQ(steep->distance, -1000.0f);
  EXPECT_EQ(steep->bump, 0.125f);  // the current bump stays
  EXPECT_GE(dot(steep->normal, up), 0.173f);
  in.normal = {std::sin(1.13f), std::cos(1.13f), 0.0f, 0.0f};  // 64.7°
  EXPECT_TRUE(resolve(in)->accepted);
  // Nothing hit is never ground, whatever the normal.
  Input none = level_hit();
  none.hit = false;
  none.fraction = 1.0f;
  EXPECT_EQ(resolve(none)->distance, -1000.0f);
}

TEST(ContactMaterial, BumpsFadeInWithSpeed) {
  Input in = level_hit();
  in.mechanics = {1.0f, 128.0f, 1.0f, 0.0f, 0.0f, travelled_bumps};
  in.travelled = 1.0f;  // the pattern at (1, 0): 64
  in.speed = 0.0f;
  EXPECT_EQ(resolve(in)->bump, 0.0f);
  in.speed = 5.0f;
  EXPECT_EQ(resolve(in)->bump, 32.0f);
  in.speed = 10.0f;
  EXPECT_EQ(resolve(in)->bump, 64.0f);
  in.speed = 40.0f;
  const auto full = resolve(in);
  EXPECT_EQ(full->bump, 64.0f);
  // The mechanics factor carries the bump into the distance.
  EXPECT_FLOAT_EQ(full->distance, 0.05f + 64.0f);
  // On a ground-laid pattern the cast's start position picks the cell instead.
  in.mechanics.kind = ground_bumps;
  in.segment.start.x = 1.0f;
  in.segment.start.z = 0.0f;
  EXPECT_EQ(resolve(in)->bump, 64.0f);
  in.segment.start.x = 257.0f;
  EXPECT_EQ(resolve(in)->bump, 64.0f);
}

TEST(ContactMaterial, RefusesBadInputs) {
  std::vector<Input> bad(6, level_hit());
  bad[0].wheel = 4;
  bad[1].fraction = 1.00001f;
  bad[2].fraction = -0.00001f;
  bad[3].mechanics.noise_scale = 0.0f;
  bad[4].mechanics.sink_depth = std::nanf("");
  bad[5].up = {0.0f, INFINITY, 0.0f, 0.0f};
  for (const Input& in : bad) EXPECT_EQ(test::refusal(resolve(in)), "invalid contact material inputs");
  Input edge = level_hit();
  edge.fraction = 1.000001f;
  EXPECT_TRUE(resolve(edge));
}

// A body turned a quarter about y (its lateral axis along -z) and lifted to (5, 1, 0).
const Pose turned{{Vec4{0, 0, -1, 0}, Vec4{0, 1, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{5, 1, 0, 1}}};

TEST(WheelFrame, PlacesTheHubAtItsTravel) {
  const std::array<Vec4, 4> mounts{Vec4{0.8f, 0, 1.3f, 1}, Vec4{-0.8f, 0, 1.3f, 1}, Vec4{0.8f, 3e38f, -1.3f, 1},
                                   Vec4{-0.8f, 0, -1.3f, 1}};
  const std::array<Vec4, 4> axes{up, up, up, Vec4{0.6f, 0.8f, 0, 0}};
  const auto out = wheel_frame::prepare(turned, mounts, axes, {0.1f, 0.0f, 0.0f, 0.5f});
  ASSERT_TRUE(out);
  EXPECT_TRUE(bits_equal((*out)[0].mount, Vec4{6.3f, 1, -0.8f, 1}));
  EXPECT_TRUE(bits_equal((*out)[0].hub, Vec4{6.3f, 1.1f, -0.8f, 1}));
  EXPECT_TRUE(bits_equal((*out)[3].axis, Vec4{0, 0.8f, -0.6f, 0}));
  EXPECT_FLOAT_EQ((*out)[3].hub.y, 1.4f);
  EXPECT_EQ(test::refusal(wheel_frame::prepare(turned, mounts, axes, {0, 0, std::nanf(""), 0})),
            "invalid wheel frame inputs");
  EXPECT_EQ(test::refusal(wheel_frame::prepare(turned, mounts, axes, {0, 0, 3e38f, 0})),
            "wheel frame exceeds finite range");
}

TEST(ContactRay, CastsAlongTheUpAxisOverTheWholeTravel) {
  const std::array<Vec4, 4> mounts{Vec4{1, 2, 3, 1}, Vec4{1, 2, 3, 1}, Vec4{1, 2, 3, 1}, Vec4{1, -3e38f, 3, 1}};
  const std::array<Vec4, 4> offsets{Vec4{}, Vec4{0.1f, 0, 0, 0}, Vec4{}, Vec4{}};
  const auto out = contact_ray::prepare(turned, mounts, offsets, {0.3f, 0.3f, 0.3f, 0.3f}, {-0.2f, -0.2f, -0.2f, -0.2f},
                                        {0.3f, 0.3f, 0.3f, 0.3f});
  ASSERT_TRUE(out);
  const contact_ray::Segment& s = (*out)[0];
  EXPECT_FLOAT_EQ(s.lower, -0.45f);
  EXPECT_FLOAT_EQ(s.upper, 0.55f);
  EXPECT_TRUE(bits_equal(s.start, Vec4{1, 2.0f - 0.3f + 0.55f, 3, 1}));
  EXPECT_FLOAT_EQ(s.end.y, 2.0f - 0.3f - 0.45f);
  // The hub shift turns with the body: its lateral 0.1 is along -z in the world.
  EXPECT_FLOAT_EQ((*out)[1].start.z, 2.9f);
  EXPECT_EQ(test::refusal(contact_ray::prepare(turned, mounts, offsets, {0.3f, 0.0f, 0.3f, 0.3f}, {0, 0, 0, 0}, {1, 1, 1, 1})),
            "invalid wheel cast inputs");
  EXPECT_EQ(test::refusal(contact_ray::prepare(turned, mounts, offsets, {0.3f, 0.3f, 0.3f, 0.3f}, {0, 0, 0, 0}, {1, 1, 0, 1})),
            "invalid wheel cast inputs");
  EXPECT_EQ(test::refusal(contact_ray::prepare(turned, mounts, offsets, {0.3f, 0.3f, 0.3f, 0.3f}, {0, 0, 0, -3e38f}, {1, 1, 1, 1})),
            "wheel cast exceeds finite range");
}

class TrackCastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shapes.add(test::flat_chunk(0, 0, 10, 10), 7);
    const std::vector<grid_population::Entry> entries{{1, {0, 0, 1}}};
    grid = grid_population::build({0, 0, 20, 20}, entries).value();
  }
  Result<wheel_cast::Slot> cast(std::span<const std::uint32_t> codes, float x = 3.0f) {
    wheel_cast::TrackCast caster(grid, shapes, {codes, entries}, hint);
    return caster.cast(0, {{x, 1, 4, 1}, {x, -1, 4, 1}, -0.45f, 0.55f});
  }
  test::ShapeList shapes;
  candidate_grid::Grid grid;
  rectangle_cull::Cache hint;
  std::vector<Mechanics> entries{{2.0f, 1.0f, 1.0f, 0.0f, 0.0f, ground_bumps},
                                 {3.0f, 0.5f, 1.0f, 0.0f, 0.01f, travelled_bumps},
                                 {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, no_mechanics}};
};

TEST_F(TrackCastTest, AHitCarriesItsSurfaceEntryAndShapeToken) {
  const std::vector<std::uint32_t> codes{5, 7};
  const auto slot = cast(codes);
  ASSERT_TRUE(slot) << slot.error().text();
  EXPECT_EQ(slot->outcome, wheel_cast::Outcome::hit);
  EXPECT_TRUE(slot->present);
  EXPECT_EQ(slot->fraction, 0.5f);
  EXPECT_TRUE(bits_equal(slot->normal, up));
  EXPECT_EQ(slot->entry, 2u);        // 1-based
  EXPECT_EQ(slot->shape_token, 2u);  // track part 1
  EXPECT_EQ(slot->mechanics.sink_depth, 0.01f);
  // A material the table does not list takes its first entry.
  const std::vector<std::uint32_t> other{5, 9};
  EXPECT_EQ(cast(other)->entry, 1u);
  // Off the track: a present slot without a hit or mechanics.
  const auto miss = cast(codes, 15.0f);
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->outcome, wheel_cast::Outcome::none);
  EXPECT_TRUE(miss->present);
  EXPECT_EQ(miss->mechanics.kind, no_mechanics);
}

TEST_F(TrackCastTest, RefusesAnAbsentTableAndEntriesWithoutMechanics) {
  EXPECT_EQ(test::refusal(cast({})), "surface table absent");
  const std::vector<std::uint32_t> beyond{1, 2, 3, 7};
  EXPECT_EQ(test::refusal(cast(beyond)), "surface table absent");
  const std::vector<std::uint32_t> bare{5, 6, 7};
  EXPECT_EQ(test::refusal(cast(bare)), "missing source mechanics");
}

}  // namespace
}  // namespace quor_world::contact_material
