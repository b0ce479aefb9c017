/*
 * Tests the wheel deformation twice: directly on descriptors, and through the packed image.
 * lattice builds a grid whose nodes are displaced by a given function, and car puts four wheels
 * inside it with different front and rear thresholds. Simple movements such as a shift or a turn
 * then have results that can be worked out by hand. The image test writes the same kind of car
 * into words and checks both the result and the refusals.
 */
#include "quor_world/damage/wheel_deformation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "quor_world/damage/wheel_deformation_state.hpp"
#include "quor_world/testing/refusal.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::wheel_deformation {
namespace {

using test::refusal;
namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;

// A lattice of 5 × 3 × 7 nodes, spacing 1, from (-2, -1, -3) around the four wheels, each node
// moved by `move` from its rest position.
deformation_grid::Grid lattice(const std::function<Vec4(Vec4)>& move) {
  deformation_grid::Grid g;
  g.nx = 5;
  g.ny = 3;
  g.nz = 7;
  g.origin = {-2.0f, -1.0f, -3.0f, 1.0f};
  g.spacing = 1.0f;
  // x runs fastest, then y, then z, for 5 * 3 * 7 = 105 nodes. The origin's fourth lane of 1
  // carries into each position.
  for (std::uint32_t z = 0; z < g.nz; ++z)
    for (std::uint32_t y = 0; y < g.ny; ++y)
      for (std::uint32_t x = 0; x < g.nx; ++x) {
        g.nodes.push_back(move(g.origin + Vec4{float(x), float(y), float(z), 0.0f}));
      }
  return g;
}

// Leaves each node at rest, which makes car's default lattice undeformed.
Vec4 same(Vec4 p) { return p; }

Descriptor car(const std::function<Vec4(Vec4)>& move = same) {
  Descriptor d;
  d.grid = lattice(move);
  d.front_threshold = 0.05f;
  d.rear_threshold = 0.2f;
  d.angle_scale = 1.0f;
  d.lattice_in_use = 1;
  for (std::size_t i = 0; i < 4; ++i) {
    // The three radii are in the order nominal, second, damaged, so a damaged wheel shows up as
    // 0.24 in its outline.
    d.wheels[i] = {{i % 2 == 0 ? 0.8f : -0.8f, 0.0f, i < 2 ? 1.3f : -1.3f, 1.0f}, 0.3f, 0.3f, 0.24f};
    d.rotations[i] = Mat4::identity();
  }
  return d;
}

// Expects the five angle and radius pairs of an undented outline: angle 0 and the given radius in
// each.
void expect_round(const RadiusSamples& samples, float radius) {
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(samples[2 * k], 0.0f);
    EXPECT_EQ(samples[2 * k + 1], radius);
  }
}

TEST(WheelDeformation, AnUndeformedLatticeLeavesTheWheelsAlone) {
  Descriptor d = car();
  d.damaged[3] = 1;
  const auto out = calculate(d);
  ASSERT_TRUE(out) << refusal(out);
  for (std::size_t i = 0; i < 4; ++i) {
    // x and z come from sampled positions and may carry rounding, while y is written as a literal
    // 0 and is compared exactly.
    EXPECT_NEAR(out->hub_shifts[i].x, 0.0f, 1e-6f);
    EXPECT_EQ(out->hub_shifts[i].y, 0.0f);
    EXPECT_NEAR(out->hub_shifts[i].z, 0.0f, 1e-6f);
    // The tilt is exactly 0 because a nearly straight axle takes the branch that skips acos.
    EXPECT_EQ(out->tilt_angles[i], 0.0f);
    EXPECT_TRUE(bits_equal(out->rotations[i], Mat4::identity()));
  }
  expect_round(out->radius_samples[0], 0.3f);
  // A wheel damaged before keeps its damaged radius, though nothing pushes it now.
  EXPECT_EQ(out->damaged[3], 1);
  expect_round(out->radius_samples[3], 0.24f);
}

TEST(WheelDeformation, APushedWheelIsDamagedByItsAxlesThreshold) {
  // Everything moved 0.1 sideways: past the front threshold, within the rear one.
  const auto out = calculate(car([](Vec4 p) { return p + Vec4{0.1f, 0.0f, 0.0f, 0.0f}; }));
  ASSERT_TRUE(out);
  EXPECT_NEAR(out->hub_shifts[0].x, 0.1f, 1e-5f);
  // The shift of 0.1 is above 0.05 but below 0.2, so only the two front wheels are damaged.
  EXPECT_EQ(out->damaged, (std::array<std::uint8_t, 4>{1, 1, 0, 0}));
  expect_round(out->radius_samples[1], 0.24f);
  expect_round(out->radius_samples[2], 0.3f);
}

TEST(WheelDeformation, ATurnedLatticeTiltsTheAxle) {
  // The lattice turned by 0.1 about the car's length turns each wheel's axle with it.
  const float c = std::cos(0.1f);
  const float s = std::sin(0.1f);
  // Each axle turns from (1, 0, 0) to (cos 0.1, sin 0.1, 0), so acos of its x gives back 0.1.
  Descriptor d = car([c, s](Vec4 p) { return Vec4{p.x * c - p.y * s, p.x * s + p.y * c, p.z, p.w}; });
  const auto out = calculate(d);
  ASSERT_TRUE(out) << refusal(out);
  EXPECT_NEAR(out->tilt_angles[0], 0.1f, 1e-4f);
  // Turned about +z by the tilt, or by half of it while within the half-angle limit.
  EXPECT_NEAR(out->rotations[0][0].y, std::sin(0.1f), 1e-4f);
  // 10 degrees is about 0.1745 rad, more than the tilt of 0.1, so the rotation is built from 0.05.
  d.half_angle_limit = 10.0f;
  EXPECT_NEAR(calculate(d)->rotations[0][0].y, std::sin(0.05f), 1e-4f);
}

TEST(WheelDeformation, WithoutTheLatticeTheHubsReturn) {
  Descriptor d = car();
  // The grid is still validated in this mode, so the descriptor keeps a complete lattice.
  d.lattice_in_use = 0;
  d.hub_shifts[2] = {0.1f, 0.0f, 0.2f, 0.0f};
  d.tilt_angles[2] = 0.3f;
  d.damaged[2] = 1;
  const auto out = calculate(d);
  ASSERT_TRUE(out);
  EXPECT_TRUE(bits_equal(out->hub_shifts[2], Vec4{}));
  // The old tilt is carried through, unlike the hub shift, and the radius follows the damaged flag
  // set above.
  EXPECT_EQ(out->tilt_angles[2], 0.3f);
  EXPECT_EQ(out->damaged[2], 1);
  expect_round(out->radius_samples[2], 0.24f);
}

TEST(WheelDeformation, Refusals) {
  Descriptor d = car();
  // 104 nodes no longer match the 5 * 3 * 7 dimensions.
  d.grid.nodes.pop_back();
  EXPECT_EQ(refusal(calculate(d)), "invalid supplied deformation descriptor");
  d = car();
  // A damaged radius must be above 0 even for a wheel that isn't damaged.
  d.wheels[1].damaged_radius = 0.0f;
  EXPECT_EQ(refusal(calculate(d)), "invalid wheel deformation input");
  d = car([](Vec4) { return Vec4{0.0f, 0.0f, 0.0f, 1.0f}; });  // crushed to a point: no axle left
  EXPECT_EQ(refusal(calculate(d)), "degenerate deformation direction");
  EXPECT_EQ(refusal(normalized({})), "degenerate deformation direction");
  // The length of (3, 0, 4, 0) is 5, so z becomes 4 / 5.
  EXPECT_NEAR(normalized({3.0f, 0.0f, 4.0f, 0.0f})->z, 0.8f, 1e-6f);
}

TEST(WheelDeformationState, ReadsAndWritesTheImage) {
  // Fields not set below stay 0: the reference shift, the damaged flags and the half-angle limit
  // among them.
  std::vector<std::uint32_t> words(si::image_words, 0u);
  const si::View image(words);
  // The descriptor only supplies the lattice and the wheel positions; thresholds and radii are
  // written separately. The shift of 0.3 lies between the thresholds of 0.05 and 0.5 used here.
  const Descriptor d = car([](Vec4 p) { return p + Vec4{0.0f, 0.0f, 0.3f, 0.0f}; });
  set(image, f::wheel_count, 4u);
  set(image, f::lattice_in_use, std::uint8_t{1});
  set(image, f::lattice_dimensions[0], d.grid.nx);
  set(image, f::lattice_dimensions[1], d.grid.ny);
  set(image, f::lattice_dimensions[2], d.grid.nz);
  for (std::size_t k = 0; k < d.grid.nodes.size(); ++k) set(image, si::lattice_position(k), d.grid.nodes[k]);
  set(image, f::lattice_origin, d.grid.origin);
  set(image, f::lattice_spacing, 1.0f);
  set(image, f::wheel_front_threshold, 0.05f);
  set(image, f::wheel_rear_threshold, 0.5f);
  set(image, f::wheel_tilt_scale, 1.0f);
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, si::wheel(i, wf::rest_position), d.wheels[i].position);
    set(image, si::wheel(i, wf::radius), 0.3f);
    set(image, si::wheel(i, wf::base_radius), 0.3f);
    set(image, si::wheel(i, wf::outer_radius), 0.24f);
  }
  const auto out = wheel_deformation_state::calculate(words);
  ASSERT_TRUE(out) << refusal(out);
  const si::ConstView result(*out);
  EXPECT_NEAR(get(result, f::mount_offsets[0]).z, 0.3f, 1e-5f);
  EXPECT_EQ(get(result, f::wheel_damaged[0]), 1);
  EXPECT_EQ(get(result, f::wheel_damaged[2]), 0);
  // Index 1 is the first radius of wheel 0, and index 21 that of wheel 2.
  EXPECT_EQ(get(result, f::radius_samples[1]), 0.24f);
  EXPECT_EQ(get(result, f::radius_samples[21]), 0.3f);
  // A plain shift doesn't tilt the axle, so the rotation is the identity, replacing the zeros in
  // the image.
  EXPECT_EQ(get(result, f::wheel_rotations[0]).x, 1.0f);
  // The input is left as it was.
  EXPECT_EQ(get(image, f::wheel_damaged[0]), 0);

  // Applies one change to a new copy of the good image, so each refusal has a single cause.
  const auto refused = [&](auto change) {
    std::vector<std::uint32_t> copy = words;
    change(si::View(copy));
    return refusal(wheel_deformation_state::calculate(copy));
  };
  EXPECT_EQ(refused([](si::View i) { set(i, f::wheel_count, 3u); }), "invalid owned wheel deformation framing");
  EXPECT_EQ(refused([](si::View i) { set(i, f::lattice_in_use, std::uint8_t{2}); }),
            "invalid owned wheel deformation framing");
  EXPECT_EQ(refused([](si::View i) { set(i, f::wheel_damaged[3], std::uint8_t{2}); }),
            "invalid owned wheel deformation framing");
  // 17 is over the limit for a single dimension.
  EXPECT_EQ(refused([](si::View i) { set(i, f::lattice_dimensions[1], 17u); }), "invalid owned wheel deformation grid");
  // The second case has 448 nodes with each dimension within 2 to 16, so only the limit on the
  // product can refuse it.
  EXPECT_EQ(refused([](si::View i) {
              set(i, f::lattice_dimensions[0], 16u);  // 16 × 3 × 7 nodes are allowed, 16 × 4 × 7 are too many
              set(i, f::lattice_dimensions[1], 4u);
            }),
            "invalid owned wheel deformation grid");
  // One word too few is refused before a field is read.
  std::vector<std::uint32_t> short_image(si::image_words - 1, 0u);
  EXPECT_EQ(refusal(wheel_deformation_state::calculate(short_image)), "invalid owned wheel deformation framing");
}

}  // namespace
}  // namespace quor_world::wheel_deformation
