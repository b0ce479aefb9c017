/*
 * Runs the synchronisation on a standard car whose few relevant cells are overwritten by each
 * test, then reads both records back. `Car` owns the image words and the body, and `sync` works on
 * them in place, so repeated calls on one car carry the strain ring forward as successive jobs
 * would. Comparisons are by exact bits wherever values are merely copied, and with a tolerance
 * where a reciprocal is approximated. The refusal test compares whole records with a snapshot to
 * show that a failed call writes nothing.
 */
#include "quor_world/vehicle/frame/vehicle_sync.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_sync {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace h = standard_image::handling;
namespace body = body_record;
using word_record::get;
using word_record::set;

// The first 13,456 words of the standard car and a solver body standing at (1, 0.5, 2).
struct Car {
  // Held by value, so copying a `Car` gives an independent snapshot of both records.
  std::vector<std::uint32_t> words;
  body::Record head{};

  Car() {
    const std::vector<std::uint32_t> all = test::standard_image_words();
    // Cut to exactly the size `calculate_in` accepts; a longer or shorter image is refused.
    words.assign(all.begin(), all.begin() + image_words);
    const si::View image(words);
    set(image, f::base_mass, 1200.0f);
    set(image, f::base_inertia[0], 1800.0f);
    set(image, f::base_inertia[1], 2000.0f);
    set(image, f::base_inertia[2], 500.0f);
    set(image, f::mass_scale, 1.0f);
    set(image, h::state, h::running);
    // The axes are the identity, so the forward axis expected below is +z, and row 3 carries the
    // position.
    Pose pose = Pose::identity();
    pose[3] = Vec4{1.0f, 0.5f, 2.0f, 1.0f};
    set(head, body::published_pose, pose);
    set(head, body::linear_velocity, Vec4{0.0f, 0.0f, 10.0f, 0.0f});
    set(head, body::angular_velocity, Vec4{0.0f, 0.5f, 0.0f, 0.0f});
  }
  // The view is built anew on each call, so it follows the words even after a test has shortened
  // them.
  si::View image() { return si::View(words); }
  Result<void> sync() { return calculate_in(words, head); }
};

TEST(VehicleSync, CopiesTheBodyAndDerivesItsMass) {
  Car car;
  set(car.image(), f::mass_scale, 1.5f);
  ASSERT_TRUE(car.sync());
  const si::View image = car.image();
  EXPECT_TRUE(bits_equal(get(image, f::position), Vec4{1.0f, 0.5f, 2.0f, 1.0f}));
  EXPECT_TRUE(bits_equal(get(image, f::forward_axis), Vec4{0.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_TRUE(bits_equal(get(image, f::velocity), Vec4{0.0f, 0.0f, 10.0f, 0.0f}));
  EXPECT_TRUE(bits_equal(get(image, f::angular_velocity), Vec4{0.0f, 0.5f, 0.0f, 0.0f}));
  // 1200 × 1.5 and the scaled inertias 2700, 3000 and 750 are exact in floats, so they can be
  // compared for equality.
  EXPECT_EQ(get(car.head, body::mass), 1800.0f);
  // The inverse mass is a plain division and matches to the bit; the inverse inertias below come
  // from a refined estimate and get a tolerance.
  EXPECT_EQ(get(car.head, body::inverse_mass), 1.0f / 1800.0f);
  const Mat4 inertia = get(car.head, body::inertia);
  EXPECT_EQ(inertia[0][0], 2700.0f);
  EXPECT_EQ(inertia[1][1], 3000.0f);
  EXPECT_EQ(inertia[2][2], 750.0f);
  EXPECT_EQ(inertia[0][1], 0.0f);
  // The inertia is a 3 × 3 matrix with zero padding, so the last diagonal element is 0 and not 1.
  EXPECT_EQ(inertia[3][3], 0.0f);
  const Mat4 inverse = get(car.head, body::inverse_inertia);
  EXPECT_NEAR(inverse[0][0], 1.0f / 2700.0f, 1e-10f);
  EXPECT_NEAR(inverse[1][1], 1.0f / 3000.0f, 1e-10f);
  EXPECT_NEAR(inverse[2][2], 1.0f / 750.0f, 1e-9f);
}

TEST(VehicleSync, TinyMotionIsSnappedInItsHorizontalLanes) {
  struct Case {
    Vec4 in, out;
  };
  // In order: a large y lane protects its tiny neighbours; three tiny lanes lose x and z but keep
  // y; magnitudes count, so -9e-14 is tiny too; and 1e-13 itself is no longer below the limit.
  for (const Case& c : {Case{{1e-14f, 2.0f, 1e-14f, 0}, {1e-14f, 2.0f, 1e-14f, 0}},
                        Case{{1e-14f, 1e-14f, 1e-14f, 0}, {0, 1e-14f, 0, 0}},
                        Case{{-9e-14f, 0, 5e-14f, 0}, {0, 0, 0, 0}},
                        Case{{1e-13f, 0, 0, 0}, {1e-13f, 0, 0, 0}}}) {
    Car car;
    set(car.head, body::linear_velocity, c.in);
    set(car.head, body::angular_velocity, c.in);
    ASSERT_TRUE(car.sync());
    // Compared as bits, so a snapped lane must be positive zero: a -0 left over from the negative
    // input would fail.
    EXPECT_TRUE(bits_equal(get(car.image(), f::velocity), c.out)) << c.in.x;
    EXPECT_TRUE(bits_equal(get(car.image(), f::angular_velocity), c.out)) << c.in.x;
  }
}

TEST(VehicleSync, LatticeDimensionsAtTheirLimits) {
  struct Case {
    std::uint32_t a, b, c;
    bool valid;
  };
  // 16 × 5 × 5 = 400 just fits. 16 × 5 × 6 = 480 and 16 × 16 × 2 = 512 have valid sides but too
  // many nodes, 1 and 17 lie just outside the range of a side, and zero is accepted only for the
  // three sides together.
  for (const Case& d : {Case{0, 0, 0, true}, Case{2, 2, 2, true}, Case{16, 5, 5, true}, Case{16, 5, 6, false},
                        Case{16, 16, 2, false}, Case{1, 4, 4, false}, Case{17, 2, 2, false}, Case{2, 2, 16, true},
                        Case{0, 2, 2, false}}) {
    Car car;
    set(car.image(), f::lattice_dimensions[0], d.a);
    set(car.image(), f::lattice_dimensions[1], d.b);
    set(car.image(), f::lattice_dimensions[2], d.c);
    const auto out = car.sync();
    if (d.valid) {
      EXPECT_TRUE(out) << d.a << "x" << d.b << "x" << d.c;
    } else {
      EXPECT_EQ(test::refusal(out), "invalid synchronized deformation dimensions") << d.a << "x" << d.b << "x" << d.c;
    }
  }
}

TEST(VehicleSync, TheStrainSettlesOnceTheRingHasCalmed) {
  Car car;
  const si::View image = car.image();
  // With 2 nodes along each direction, node (1, 0, 1) has the number 1 + 2 × (0 + 2 × 1) = 5, the
  // one moved below.
  for (std::size_t k = 0; k < 3; ++k) set(image, f::lattice_dimensions[k], 2u);
  // Node (1, 0, 1) stands 0.5 from its rest: the largest in quarter 2 × 1 + 1.
  set(image, si::lattice_position(5), Vec4{0.3f, 0.4f, 0.0f, 0.0f});
  set(image, f::strain_index, 9u);
  set(image, f::strain_ring[3], 3.5f);
  // The index wraps from 9 to 0. Slot 3 still holds 3.5, above the high limit of 3, so the lattice
  // becomes strained.
  ASSERT_TRUE(car.sync());  // index 0
  EXPECT_EQ(get(image, f::strained), 1u);
  EXPECT_EQ(get(image, f::strain_index), 0u);
  // These calls land on slots 1 and 2. The ring is not calm yet, so no displacement is measured
  // and the settled value stays 0.
  for (int k = 1; k <= 2; ++k) {
    ASSERT_TRUE(car.sync());  // the 3.5 is still in the ring
    EXPECT_EQ(get(image, f::strained), 1u);
    EXPECT_EQ(get(image, f::settled_strain[3]), 0.0f);
  }
  ASSERT_TRUE(car.sync());  // index 3: the sample is cleared and the ring is calm
  EXPECT_EQ(get(image, f::strained), 0u);
  // sqrt(0.3² + 0.4²) = 0.5, measured at the moment of settling and not when the ring was
  // strained.
  EXPECT_FLOAT_EQ(get(image, f::settled_strain[3]), 0.5f);
  EXPECT_EQ(get(image, f::settled_strain[0]), 0.0f);
  // Settled once: a later move of the node is not measured until the ring is strained again.
  set(image, si::lattice_position(5), Vec4{0.6f, 0.8f, 0.0f, 0.0f});
  ASSERT_TRUE(car.sync());
  // A fresh measurement would give 1.0; the old 0.5 shows that a calm ring with the flag down
  // leaves the settled values alone.
  EXPECT_FLOAT_EQ(get(image, f::settled_strain[3]), 0.5f);
}

TEST(VehicleSync, MovesTheHandlingSettingsIntoThePrefix) {
  Car car;
  const si::View image = car.image();
  // Setting k is given the value 10 + k, so a value read back names the row of the table it came
  // from.
  for (std::size_t k = 0; k < si::handling_settings.size(); ++k) {
    set(image, si::handling_settings[k].from, 10.0f + static_cast<float>(k));
  }
  set(image, h::engine_off, 1.0f);
  set(image, h::steering_hold[0], std::uint8_t{1});
  set(image, h::steering_hold[3], std::uint8_t{4});
  set(image, f::wheel_released[2], std::uint8_t{1});
  set(image, f::wheel_damaged[1], std::uint8_t{1});
  set(image, si::Field<std::uint8_t>{f::synchronized.offset - 1}, std::uint8_t{0xAB});
  ASSERT_TRUE(car.sync());
  // 13 is row 3 of the table; likewise 17, 27 and 30 below are rows 7, 17 and 20. Reordering the
  // table changes these numbers.
  EXPECT_EQ(get(image, f::missed_shift_chance), 13.0f);
  EXPECT_EQ(get(image, f::brake_balance[3]), 17.0f);
  EXPECT_EQ(get(image, f::drag_base[2]), 27.0f);
  EXPECT_EQ(get(image, f::power_multiplier), 30.0f);
  EXPECT_EQ(get(image, f::engine_off), 1.0f);
  EXPECT_EQ(get(image, f::reset), 0.0f);
  // One released wheel out of four is enough, and the answer is stored as a float.
  EXPECT_EQ(get(image, f::any_released), 1.0f);
  EXPECT_EQ(get(image, f::detached[2]), 1u);
  EXPECT_EQ(get(image, f::damaged[1]), 1u);
  EXPECT_EQ(get(image, f::steering_hold[0]), 1u);
  // The hold is copied as a value: 4 stays 4 and is not reduced to a flag of 1.
  EXPECT_EQ(get(image, f::steering_hold[3]), 4u);
  // Collision damage is off: the synchronisation flag is set, its neighbours untouched.
  EXPECT_EQ(get(image, f::synchronized), 1u);
  // The flag is one byte within a 32-bit word, so a write of the whole word would show up here.
  EXPECT_EQ(get(image, si::Field<std::uint8_t>{f::synchronized.offset - 1}), 0xABu);

  set(image, h::state, 6);
  set(image, f::wheel_released[2], std::uint8_t{0});
  set(image, f::collision_damage_enabled, std::uint8_t{1});
  set(image, f::collision_damage_applies, std::uint8_t{1});
  // The second call on the same car shows that these results are worked out afresh: state 6 is not
  // the running state and raises the reset, the released wheel is forgotten, and the two damage
  // flags together clear the synchronisation flag.
  ASSERT_TRUE(car.sync());
  EXPECT_EQ(get(image, f::reset), 1.0f);
  EXPECT_EQ(get(image, f::any_released), 0.0f);
  EXPECT_EQ(get(image, f::synchronized), 0u);
}

TEST(VehicleSync, RefusalsLeaveBothRecordsAsTheyWere) {
  struct Case {
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(Car&);
    std::string_view message;
  };
  constexpr std::string_view input = "unsupported vehicle synchronization input";
  constexpr std::string_view settings = "nonfinite vehicle synchronization settings";
  constexpr std::string_view mass = "invalid synchronized mass/inertia";
  // The messages tell which check refused. In the last case the product passes, 1e15 × 1e15 ×
  // 1e-39 = 1e-9, but the third inverse would be about 1e39, beyond the largest float.
  const Case cases[] = {
      {[](Car& c) { c.words.pop_back(); }, input},
      {[](Car& c) { set(c.image(), f::deforming_frame, 1u); }, input},
      {[](Car& c) { set(c.image(), f::strain_index, 10u); }, input},
      {[](Car& c) { set(c.image(), f::strain_ring[7], std::nanf("")); }, input},
      {[](Car& c) { set(c.head, body::linear_velocity, Vec4{0, INFINITY, 0, 0}); }, input},
      {[](Car& c) { set(c.image(), si::handling_settings[5].from, std::nanf("")); }, settings},
      {[](Car& c) { set(c.image(), f::base_inertia[1], INFINITY); }, settings},
      {[](Car& c) { set(c.image(), f::settled_strain[2], std::nanf("")); }, settings},
      {[](Car& c) { set(c.image(), f::mass_scale, 0.0f); }, mass},
      {[](Car& c) { set(c.image(), f::base_inertia[0], -1.0f); }, mass},
      {[](Car& c) {  // the product of the inertias underflows
         // Each inertia is a valid positive float, but their product 1e-60 is too small for one
         // and becomes zero.
         for (std::size_t k = 0; k < 3; ++k) set(c.image(), f::base_inertia[k], 1e-20f);
       },
       mass},
      {[](Car& c) {
         set(c.image(), f::base_inertia[0], 1e15f);
         set(c.image(), f::base_inertia[1], 1e15f);
         set(c.image(), f::base_inertia[2], 1e-39f);
       },
       "nonfinite synchronized inverse inertia"},
  };
  for (const Case& c : cases) {
    Car car;
    c.change(car);
    // Taken after the change, so that a difference found below can only come from the
    // synchronisation itself.
    const Car before = car;
    EXPECT_EQ(test::refusal(car.sync()), c.message);
    EXPECT_EQ(car.words, before.words);
    EXPECT_EQ(car.head, before.head);
  }
  // A lattice larger than the node region has nodes beyond it.
  Car car;
  // Called directly, because `calculate_in` would refuse a side of 20 before reaching the lattice.
  // The 800 nodes asked for run past the region, and the walk stops at the first one outside.
  EXPECT_EQ(test::refusal(settled_strain(car.image(), 20, 20, 2)), "invalid synchronized deformation node");
}

}  // namespace
}  // namespace quor_world::vehicle_sync
