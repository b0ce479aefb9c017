/*
 * Checks the refusals of the manager and of the job beneath it by their message, and the basis
 * repair by its numbers. Most cases start from an accepted car attached to a world, change one
 * thing and run a whole stage on flat ground. After a change to the image the record's prefix is
 * copied again, because otherwise the ownership check would answer before the check under test. An
 * empty list of ground casts shows that a refusal came before the vehicle step reached the wheels.
 */
#include "quor_world/vehicle/frame/vehicle_manager.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "quor_world/testing/flat_ground.hpp"
#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_manager {
namespace {

namespace si = standard_image;
namespace f = si::field;
namespace body = body_record;
using test::refusal;

// The test car's whole state, attached to a world.
vehicle_outer::State attached() {
  const vehicle_handling::State car = test::handled_car();
  vehicle_outer::State state;
  state.image = car.image;
  state.words = car.words;
  state.head = car.head;
  // The job accepts only a body whose marker is 448, so the handled car needs it set before it
  // counts as attached.
  word_record::set(state.head, body::marker, 448u);
  state.record = test::standard_frame();
  std::copy_n(state.image.begin(), si::prefix_words, state.record.prefix.begin());
  return state;
}

// The fixture is built anew for each test, but within one test the ground keeps its casts over
// several runs, so a single check at the end covers them all.
class Manager : public ::testing::Test {
 protected:
  std::string_view run(const vehicle_outer::State& state) {
    const vehicle_job::Services services{ground, controls, {}};
    return refusal(contacts(state, pool, services, nullptr, 0.016f, 9.81f));
  }
  test::FlatGround ground;
  vehicle_controls::Input controls;
  wheel_contacts::Pool pool;
};

TEST_F(Manager, AOneByteOwnershipDifferenceIsRefusedAndNothingRuns) {
  vehicle_outer::State state = attached();
  set(si::View(state.record.prefix), f::throttle_pedal, 0.5f);
  EXPECT_EQ(run(state), "inconsistent manager ownership");
  state = attached();
  // A single flipped bit in the record's copy is enough, as the comparison is word for word over
  // the whole prefix.
  state.record.prefix[100] ^= 0x100u;
  EXPECT_EQ(run(state), "inconsistent manager ownership");
  EXPECT_TRUE(ground.casts.empty());
  state = attached();
  state.image.pop_back();
  // The pool check sees the image before the ownership check does, so a short image is refused
  // with the message of the former.
  EXPECT_EQ(run(state), "invalid wheel contact ownership or pool");
}

TEST_F(Manager, ActivationPatterns) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    bool accepted;
  };
  // In 0,0,1,1 byte 2 forces byte 1 to 0, which holds; 0,1,1,1 breaks that. 1,0,1,0 passes because
  // byte 3 is clear, and 2,0,0,0 fails on the range of a byte alone.
  for (const Case c : {Case{{1, 1, 0, 1}, true}, Case{{1, 0, 0, 1}, false}, Case{{0, 0, 1, 1}, true},
                       Case{{0, 1, 1, 1}, false}, Case{{1, 0, 1, 0}, true}, Case{{2, 0, 0, 0}, false}}) {
    vehicle_outer::State state = attached();
    for (std::size_t b = 0; b < 4; ++b) set(si::View(state.image), f::activation[b], c.bytes[b]);
    std::copy_n(state.image.begin(), si::prefix_words, state.record.prefix.begin());
    // An accepted pattern only has to avoid this one message; the run may still end in another
    // refusal.
    EXPECT_EQ(run(state) == "unsupported manager ownership or activation", !c.accepted)
        << int(c.bytes[0]) << int(c.bytes[1]) << int(c.bytes[2]) << int(c.bytes[3]);
  }
  for (const si::Field<std::uint32_t> word : {f::ownership_a, f::ownership_b, f::ownership_c, f::ownership_d}) {
    vehicle_outer::State state = attached();
    set(si::View(state.image), word, 1u);
    std::copy_n(state.image.begin(), si::prefix_words, state.record.prefix.begin());
    EXPECT_EQ(run(state), "unsupported manager ownership or activation") << word.offset;
  }
}

TEST_F(Manager, TheFactorTable) {
  // Builds a car in the given gear index with that gear's ratio cell and the engine speed limit
  // replaced.
  const auto with = [](std::uint32_t index, float entry, float divisor) {
    vehicle_outer::State state = attached();
    const si::View image(state.image);
    set(image, f::gear_index, index);
    set(image, vehicle_force::ratio_cell(index + 1), entry);
    set(image, f::engine_speed_limit, divisor);
    std::copy_n(state.image.begin(), si::prefix_words, state.record.prefix.begin());
    return state;
  };
  // Index 9 with an empty entry does not consult the numerator and divisor.
  EXPECT_NE(run(with(9, 0.0f, 0.0f)), "invalid single-car manager factor");
  // A zero entry at index 3 needs the quotient, and a limit of 0 is not positive; with an entry of
  // 0.2 the same limit is never looked at.
  EXPECT_EQ(run(with(3, 0.0f, 0.0f)), "invalid single-car manager factor");
  EXPECT_NE(run(with(3, 0.2f, 0.0f)), "invalid single-car manager factor");
  // Index 10 is past the last accepted one, 9, whatever the entry and the limit hold.
  EXPECT_EQ(run(with(10, 0.2f, 700.0f)), "invalid single-car manager factor");
  vehicle_outer::State fast = attached();
  set(si::View(fast.image), f::speed, 2e10f);
  std::copy_n(fast.image.begin(), si::prefix_words, fast.record.prefix.begin());
  EXPECT_EQ(run(fast), "invalid single-car manager factor");
}

TEST_F(Manager, TheJobNeedsACarAttachedToAWorld) {
  vehicle_outer::State state = attached();
  // These edits touch the body record alone, which the manager's own checks do not read, so the
  // refusal comes from the job.
  word_record::set(state.head, body::marker, 447u);
  EXPECT_EQ(run(state), "unsupported car job physical links");
  state = attached();
  word_record::set(state.head, body::chain, 0xFFFFFFFFu);
  EXPECT_EQ(run(state), "unsupported car job physical links");
  state = attached();
  word_record::set(state.head, body::frame_zero_tail[1], 3u);
  EXPECT_EQ(run(state), "unsupported car job physical links");
  EXPECT_TRUE(ground.casts.empty());
}

TEST_F(Manager, TheJobChecksOwnershipItself) {
  vehicle_outer::State state = attached();
  state.record.prefix[7] ^= 1u;
  const vehicle_job::Services services{ground, controls, {}};
  // The job is called directly here, without the manager's checks in front of it.
  EXPECT_EQ(refusal(vehicle_job::calculate_staged(state, services, nullptr, 0.016f, 9.81f)),
            "inconsistent car job ownership");
  state = attached();
  set(si::View(state.image), f::deforming_frame, 1u);
  // With the prefix in step again the ownership and link checks pass, and the refusal comes from
  // the synchronisation, which still runs before any wheel is cast.
  std::copy_n(state.image.begin(), si::prefix_words, state.record.prefix.begin());
  EXPECT_EQ(refusal(vehicle_job::calculate_staged(state, services, nullptr, 0.016f, 9.81f)),
            "unsupported vehicle synchronization input");
  EXPECT_TRUE(ground.casts.empty());
}

TEST(ManagerBasis, RepairMakesTheAxesOrthonormalAndRefreshesThePublishedCopy) {
  std::vector<std::uint32_t> words(si::image_words);
  const si::View image(words);
  set(image, f::lateral_axis, Vec4{1.0f, 0.1f, 0.0f, 0.0f});
  set(image, f::up_axis, Vec4{0.0f, 2.0f, 0.0f, 0.0f});
  set(image, f::forward_axis, Vec4{0.0f, 0.0f, 3.0f, 0.0f});
  set(image, f::position, Vec4{1.0f, 2.0f, 3.0f, 1.0f});
  set(image, f::velocity, Vec4{4.0f, 0.0f, 0.0f, 0.0f});
  ASSERT_EQ(refusal(repair(words)), "(no refusal)");
  const Vec4 x = get(image, f::lateral_axis);
  const Vec4 y = get(image, f::up_axis);
  const Vec4 z = get(image, f::forward_axis);
  EXPECT_NEAR(dot(x, y), 0.0f, 1e-6f);
  EXPECT_NEAR(dot(y, z), 0.0f, 1e-6f);
  EXPECT_NEAR(dot(x, x), 1.0f, 1e-5f);
  EXPECT_NEAR(dot(z, z), 1.0f, 1e-5f);
  // Up is forward cross lateral: (0, 0, 1) with (1, 0.1, 0) gives (-0.1, 1, 0), whose y is about
  // 0.995 once normalised. The stored up axis of length 2 plays no part.
  EXPECT_GT(y.y, 0.99f);
  EXPECT_TRUE(bits_equal(get(image, f::previous_basis[3]), Vec4{1.0f, 2.0f, 3.0f, 1.0f}));
  EXPECT_TRUE(bits_equal(get(image, f::previous_velocity), Vec4{4.0f, 0.0f, 0.0f, 0.0f}));

  // A forward axis of zero length is refused and the image is left as it was.
  set(image, f::forward_axis, Vec4{});
  const std::vector<std::uint32_t> before = words;
  EXPECT_EQ(refusal(repair(words)), "invalid manager basis");
  EXPECT_EQ(words, before);
  set(image, f::forward_axis, Vec4{0.0f, 0.0f, std::nanf(""), 0.0f});
  EXPECT_EQ(refusal(repair(words)), "invalid manager basis");
  // Both vectors are finite and nonzero; it is their squares that leave the range of a float, one
  // above and one below.
  EXPECT_EQ(refusal(norm(Vec4{3e38f, 0.0f, 0.0f, 0.0f})), "invalid manager basis");
  EXPECT_EQ(refusal(norm(Vec4{1e-30f, 0.0f, 0.0f, 0.0f})), "invalid manager basis");
}

}  // namespace
}  // namespace quor_world::vehicle_manager
