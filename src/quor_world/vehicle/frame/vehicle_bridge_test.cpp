/*
 * Checks the bridge from outer motion to pose records on one sample car with two attached entries.
 * The successful cases compare the published, predicted and calculated versions with positions
 * that can be worked out by hand. The refusal cases each change a fresh sample in one respect and
 * expect either a state message or a nonfinite input message. Values at the limits are tried on
 * both sides, so that a shifted bound is noticed.
 */
#include "quor_world/vehicle/frame/vehicle_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_bridge {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace body = body_record;
using word_record::get;
using word_record::set;

// Sets the three diagonal entries; `bridge` uses it for an inertia and its inverse, whose entries
// have to be reciprocals of each other.
Mat4 diagonal(float a, float b, float c) {
  Mat4 m;
  m[0] = {a, 0, 0, 0};
  m[1] = {0, b, 0, 0};
  m[2] = {0, 0, c, 0};
  return m;
}

// The car at (1, 0.5, 2) driving forward at 10 m/s, its centre of mass 0.1 above its origin, with
// one attached body whose pose is valid and one whose pose is not.
Record bridge() {
  Record r;
  r.prefix = test::standard_frame().prefix;
  const si::View image(r.prefix);
  set(image, f::position, Vec4{1.0f, 0.5f, 2.0f, 1.0f});
  set(image, f::velocity, Vec4{0.0f, 0.0f, 10.0f, 0.0f});
  set(r.head, body::centre_offset, Vec4{0.0f, 0.1f, 0.0f, 0.0f});
  set(r.head, body::inertia, diagonal(1800, 2000, 500));
  set(r.head, body::inverse_inertia, diagonal(1 / 1800.0f, 1 / 2000.0f, 1 / 500.0f));
  // Zero-filled entries already pass the state checks: link 0, state `attached` and valid 0.
  attached::Record valid{}, stale{};
  Mat4 offset = Mat4::identity();
  offset[3] = Vec4{0.0f, 0.0f, -1.5f, 1.0f};
  set(valid, attached::pose, offset);
  set(valid, attached::valid, std::uint8_t{1});
  set(stale, attached::pose, offset);
  // Both entries hold the same offset and differ in the valid byte alone, so different committed
  // poses can come only from that byte.
  r.attached = {valid, stale};
  return r;
}

TEST(VehicleBridge, PublishesTheOuterMotionIntoThePoseRecords) {
  const auto out = calculate(bridge(), Options{});
  ASSERT_TRUE(out) << out.error().text();
  const body::Record& head = out->published.head;
  const Pose published = get(head, body::published_pose);
  EXPECT_TRUE(bits_equal(published[3], Vec4{1.0f, 0.5f, 2.0f, 1.0f}));
  EXPECT_TRUE(bits_equal(published[2], Vec4{0.0f, 0.0f, 1.0f, 0.0f}));
  // The centre of mass is the car's height plus its offset: 0.5 + 0.1 = 0.6.
  EXPECT_FLOAT_EQ(get(head, body::centre_of_mass).y, 0.6f);
  // The valid attachment sits 1.5 behind the car; the other one takes the car's own pose.
  EXPECT_FLOAT_EQ(get(out->published.attached[0], attached::committed)[3].z, 0.5f);
  EXPECT_TRUE(bits_equal(get(out->published.attached[1], attached::committed), published));
  // Neither prediction nor calculation asked for: both are the published record.
  EXPECT_EQ(out->predicted.head, head);
  // Comparing whole heads, not just poses, shows that the unrequested versions differ in no word.
  EXPECT_EQ(out->calculated.head, head);
  EXPECT_EQ(out->calculated.attached, out->published.attached);
}

TEST(VehicleBridge, PredictsOverTheStepAndCalculatesInFull) {
  Options options;
  options.predict = true;
  options.step = 0.016f;
  options.calculate = true;
  options.pose_option = 1;
  const auto out = calculate(bridge(), options);
  ASSERT_TRUE(out);
  // At 10 m/s a step of 0.016 s covers 0.16, and the attached body behind the car moves by the
  // same amount.
  EXPECT_FLOAT_EQ(get(out->predicted.head, body::published_pose)[3].z, 2.0f + 0.16f);
  EXPECT_FLOAT_EQ(get(out->predicted.attached[0], attached::committed)[3].z, 0.5f + 0.16f);
  const Pose calculated = get(out->calculated.head, body::published_pose);
  // The full calculation stays at z = 2 although prediction was on, which shows that it does not
  // build on the predicted pose.
  EXPECT_NEAR(calculated[3].z, 2.0f, 1e-6f);
  EXPECT_NEAR(calculated[1].y, 1.0f, 1e-6f);
}

TEST(VehicleBridge, ReadsAnEntryMatrixOnlyWhenItIsValid) {
  const Record r = bridge();
  ASSERT_TRUE(matrix(r.attached[0]));
  // The matrix is returned as stored, relative to the car, not as a world pose.
  EXPECT_EQ((*matrix(r.attached[0]))[3].z, -1.5f);
  EXPECT_FALSE(matrix(r.attached[1]));
}

TEST(VehicleBridge, RefusesForeignStateAndNonFiniteInput) {
  constexpr std::string_view state = "unsupported vehicle/physical bridge state";
  // Applies one change to a fresh record and fresh options, then returns the refusal text. The
  // cases share nothing, so their order does not matter.
  const auto refused = [](void (*change)(Record&, Options&)) {
    Record r = bridge();
    Options o;
    change(r, o);
    return test::refusal(calculate(r, o));
  };
  // The added entries are zero-filled and would pass by themselves, so the count of 65 is what
  // gets refused. The same change with 64 passes further down.
  EXPECT_EQ(refused([](Record& r, Options&) { r.attached.resize(65); }), state);
  EXPECT_EQ(refused([](Record& r, Options&) { set(r.head, body::marker, 448u); }), state);
  EXPECT_EQ(refused([](Record& r, Options&) { set(r.head, body::world_zero[2], 1u); }), state);
  EXPECT_EQ(refused([](Record& r, Options&) { set(r.head, body::frame_zero_tail[2], 1u); }), state);
  EXPECT_EQ(refused([](Record& r, Options& o) {
              set(r.head, body::chain, 0xFFFFFFFFu);
              o.require_awake = true;
            }),
            state);
  // The same chain word is accepted when the caller does not ask for an awake body.
  EXPECT_EQ(refused([](Record& r, Options&) { set(r.head, body::chain, 0xFFFFFFFFu); }), "(no refusal)");
  // The limits are above 0 and at most 0.25. NaN is included because it fails ordinary comparisons
  // silently.
  for (const float step : {0.0f, 0.26f, std::nanf("")}) {
    Record r = bridge();
    EXPECT_EQ(test::refusal(calculate(r, Options{true, step})), state) << step;
  }
  EXPECT_EQ(refused([](Record& r, Options&) { set(r.attached[1], attached::link, 1u); }), state);
  // A state word past `detached`; every named state passes.
  EXPECT_EQ(refused([](Record& r, Options&) { set(r.attached[1], attached::state, static_cast<attached::State>(3)); }),
            state);
  EXPECT_EQ(refused([](Record& r, Options&) { set(r.attached[1], attached::state, attached::State::detached); }),
            "(no refusal)");
  // The byte is a strict flag: 2 is refused, not read as true.
  EXPECT_EQ(refused([](Record& r, Options&) { set(r.attached[1], attached::valid, std::uint8_t{2}); }), state);
  EXPECT_EQ(refused([](Record& r, Options&) { r.attached.resize(64); }), "(no refusal)");

  constexpr std::string_view input = "nonfinite vehicle/physical bridge input";
  EXPECT_EQ(refused([](Record& r, Options&) {
              set(si::View(r.prefix), f::position, Vec4{std::nanf(""), 0.0f, 0.0f, 1.0f});
            }),
            input);
  EXPECT_EQ(refused([](Record& r, Options&) {
              set(si::View(r.prefix), f::angular_velocity, Vec4{0.0f, INFINITY, 0.0f, 0.0f});
            }),
            input);
  // Entry 1 is the one whose pose is not valid, so this shows that unused poses have to be finite
  // as well.
  EXPECT_EQ(refused([](Record& r, Options&) {
              Mat4 m = Mat4::identity();
              m[1].y = std::nanf("");
              set(r.attached[1], attached::pose, m);
            }),
            input);
}

}  // namespace
}  // namespace quor_world::vehicle_bridge
