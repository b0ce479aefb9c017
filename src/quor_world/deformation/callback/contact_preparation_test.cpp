/*
 * Tests the activation decision of the contact preparation, and with it the contact bias and the
 * contact inverse. The preparation tests start from one approaching contact with a ratio near 20
 * and use a settle service that records its inputs, which shows both what was settled and that
 * nothing was settled when the contact stays inactive. The bias tests start from a row whose terms
 * have distinct values, so a term that was overwritten can be told from one left alone. The
 * inverse tests compare against poses whose inverse can be worked out by hand.
 */
#include "quor_world/deformation/callback/contact_preparation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_world/solver/contact_bias.hpp"
#include "quor_world/collision/contact_inverse.hpp"

namespace quor_world {
namespace {

// Records every call and answers with a fixed result; it does no deformation of its own.
class RecordingSettle final : public deformation_settle::Service {
 public:
  // Full copies are kept because the preparation changes the mode of its input between validation
  // and settling; a stored reference would show only the final state. Both lists are mutable since
  // the service's methods are const.
  mutable std::vector<deformation_settle::Input> validated;
  mutable std::vector<deformation_settle::Input> settled;
  // When set, the matching method returns this error after recording the call.
  std::optional<Error> validate_error;
  std::optional<Error> calculate_error;

  Result<void> validate(const deformation_settle::Input& input) const override {
    validated.push_back(input);
    if (validate_error) return std::unexpected(*validate_error);
    return {};
  }
  Result<deformation_settle::Output> calculate(const deformation_settle::Input& input) const override {
    settled.push_back(input);
    if (calculate_error) return std::unexpected(*calculate_error);
    // No nodes and a single length of 0.25, enough to recognise this answer in the result.
    return deformation_settle::Output{{}, {0.25f}};
  }
};

// A contact approaching at 2 m/s along -x onto a normal +x, mass term 1.
contact_preparation::Input approaching() {
  contact_preparation::Input in;
  // These two values only mark the settle input so that it can be recognised later. There are no
  // nodes, which the recording service accepts and the standard one refuses.
  in.settle.nx = 7;
  in.settle.spacing = 0.5f;
  in.normal = Vec4{1, 0, 0, 0};
  in.velocity = Vec4{-2, 0, 0, 0};
  in.point = {1, 2, 3};
  in.transform = Mat4::identity();
  // With mass term 1 this is also the impact speed per mass, so the ratio is 2 / 1 × 1 × 10 = 20.
  in.impact_speed = 10.0f;
  in.speed_curve.fill(1.0f);
  in.factor_a = 1.0f;
  in.factor_b = 1.0f;
  in.factor_c = 1.0f;
  in.divisor = 1.0f;
  in.curve_gain = 1.0f;
  return in;
}

// A success turns into a text of its own, so an unexpected acceptance fails as a readable mismatch
// instead of reading an error that is not there.
std::string error_of(const Result<contact_preparation::Prepared>& r) {
  return r ? std::string("accepted") : r.error().text();
}

// The ratio is reported whether or not the contact activates, so tests can compare it without
// triggering a settle.
float ratio_of(const contact_preparation::Prepared& p) {
  if (const auto* a = std::get_if<contact_preparation::Activated>(&p)) return a->ratio;
  return std::get<contact_preparation::NotActivated>(p).ratio;
}

TEST(ContactPreparation, ActivatedContactSettlesInTheDeformationFrame) {
  RecordingSettle settle;
  auto in = approaching();
  in.transform[3] = Vec4{10, 20, 30, 1};
  const auto out = contact_preparation::calculate(in, settle);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  const auto* activated = std::get_if<contact_preparation::Activated>(&*out);
  ASSERT_NE(activated, nullptr);
  EXPECT_EQ(activated->ratio, activated->ratio_again);
  EXPECT_GT(activated->ratio, 1.0f);
  // The point moves with the frame, the direction only turns (here not at all) and is unit.
  EXPECT_TRUE(bits_equal(activated->point, Vec4{11, 22, 33, 1}));
  // Compared with a tolerance because the unit length comes from a refined reciprocal square root,
  // not an exact division.
  EXPECT_NEAR(activated->direction.x, -1.0f, 1e-6f);
  EXPECT_EQ(activated->direction.w, 0.0f);
  EXPECT_EQ(activated->settle.rest_lengths, std::vector<float>{0.25f});
  // The settle input was validated as given and settled in mode 1.
  ASSERT_EQ(settle.validated.size(), 1u);
  // Validation runs before the mode is raised, so the recorded copy still has the caller's 0.
  EXPECT_EQ(settle.validated[0].mode, 0u);
  ASSERT_EQ(settle.settled.size(), 1u);
  EXPECT_EQ(settle.settled[0].mode, 1u);
  EXPECT_EQ(settle.settled[0].nx, in.settle.nx);
  EXPECT_EQ(settle.settled[0].spacing, in.settle.spacing);
}

TEST(ContactPreparation, SeparatingComponentIsRemoved) {
  RecordingSettle settle;
  auto in = approaching();
  // With inactive set the ratio is still computed in full, but the settle is never reached.
  in.inactive = 1;
  // Along the normal (separating) the velocity vanishes; against it, it counts whole.
  in.velocity = Vec4{2, 0, 0, 0};
  const auto away = contact_preparation::calculate(in, settle);
  ASSERT_TRUE(away.has_value());
  // The whole velocity is removed, which takes the branch for a squared speed of zero and gives
  // exactly 0.
  EXPECT_EQ(ratio_of(*away), 0.0f);
  in.velocity = Vec4{2, 3, 0, 0};
  const auto sliding = contact_preparation::calculate(in, settle);
  in.velocity = Vec4{0, 3, 0, 0};
  const auto tangent_only = contact_preparation::calculate(in, settle);
  ASSERT_TRUE(sliding && tangent_only);
  // Exact equality is right here: removing the x part of (2, 3, 0, 0) leaves the very vector used
  // for the second call.
  EXPECT_EQ(ratio_of(*sliding), ratio_of(*tangent_only));
  EXPECT_TRUE(settle.settled.empty());
}

TEST(ContactPreparation, CurveEndsUseTheFirstAndLastSamples) {
  RecordingSettle settle;
  auto in = approaching();
  in.inactive = 1;
  // Fills the curve first and then overrides its two ends. It changes the shared input by
  // reference, so the speed and curve of the last call remain in place afterwards.
  const auto ratio = [&](float speed, float first, float last, float rest) {
    in.impact_speed = speed;
    in.speed_curve.fill(rest);
    in.speed_curve[0] = first;
    in.speed_curve[15] = last;
    const auto out = contact_preparation::calculate(in, settle);
    EXPECT_TRUE(out.has_value());
    return out ? ratio_of(*out) : 0.0f;
  };
  // At and above 150 / 2.232 m/s only the last sample counts.
  EXPECT_EQ(ratio(100.0f, 1.0f, 3.0f, 1.0f), ratio(100.0f, 3.0f, 3.0f, 3.0f));
  // 70 m/s scales to 156.24, just past the end of the curve; the 100 m/s above scales to 223.2.
  EXPECT_EQ(ratio(70.0f, 1.0f, 3.0f, 1.0f), ratio(70.0f, 3.0f, 3.0f, 3.0f));
  // Negative speeds use the first sample only.
  EXPECT_EQ(ratio(-5.0f, 2.0f, 1.0f, 1.0f), ratio(-5.0f, 2.0f, 2.0f, 2.0f));
  // In between, neighbouring samples are blended: 15 m/s (33.48) lies between 30 and 40.
  const float blended = ratio(15.0f, 1.0f, 1.0f, 1.0f);
  // The last call left every sample at 1. Raising sample 3, whose weight is 0.652, lifts the curve
  // value to 1.652 and the ratio from about 30 to about 49.6, which is less than double.
  in.speed_curve[3] = 2.0f;
  in.impact_speed = 15.0f;
  const auto raised = contact_preparation::calculate(in, settle);
  ASSERT_TRUE(raised.has_value());
  EXPECT_GT(ratio_of(*raised), blended);
  EXPECT_LT(ratio_of(*raised), 2.0f * blended);
}

TEST(ContactPreparation, ActivationEdge) {
  // The double threshold 1 + 2^-24 is the rounding boundary of 1.0f: a contact activates exactly
  // when its reported ratio is above 1. Walk the divisor across the edge a few ulps at a time.
  RecordingSettle settle;
  auto in = approaching();
  // Impact speed per mass is exactly 1 here, which the rule against values below 1 lets through,
  // so the ratio alone decides.
  in.impact_speed = 1.0f;
  in.velocity = Vec4{-1, 0, 0, 0};
  const auto base = contact_preparation::calculate(in, settle);
  ASSERT_TRUE(base.has_value());
  in.divisor = ratio_of(*base);  // brings the ratio to about 1
  // A smaller divisor means a larger ratio, so the walk starts on the active side and the loop
  // below moves it to the inactive side.
  for (int i = 0; i < 10; ++i) in.divisor = std::nextafter(in.divisor, 0.0f);
  bool seen_active = false;
  bool seen_inactive = false;
  for (int step = 0; step < 20; ++step) {
    const auto out = contact_preparation::calculate(in, settle);
    ASSERT_TRUE(out.has_value());
    const bool active = std::holds_alternative<contact_preparation::Activated>(*out);
    EXPECT_EQ(active, ratio_of(*out) > 1.0f) << "ratio " << ratio_of(*out);
    (active ? seen_active : seen_inactive) = true;
    in.divisor = std::nextafter(in.divisor, 2.0f);
  }
  // Both sides must have been visited; otherwise the comparison in the loop could hold without the
  // edge being crossed.
  EXPECT_TRUE(seen_active);
  EXPECT_TRUE(seen_inactive);
}

TEST(ContactPreparation, NeverActivates) {
  RecordingSettle settle;
  auto in = approaching();
  in.inactive = 1;
  auto out = contact_preparation::calculate(in, settle);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<contact_preparation::NotActivated>(*out));
  in = approaching();
  // A settle input that is already in mode 1 is not settled again.
  in.settle.mode = 1;
  out = contact_preparation::calculate(in, settle);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<contact_preparation::NotActivated>(*out));
  // Impact speed per mass below 1.
  in = approaching();
  // The mass term becomes 20 and impact speed per mass 0.5. The tiny divisor pushes the ratio to
  // about 50000, so only the per-mass rule can hold this contact back.
  in.factor_b = 20.0f;
  in.divisor = 1e-6f;
  out = contact_preparation::calculate(in, settle);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<contact_preparation::NotActivated>(*out));
  EXPECT_TRUE(settle.settled.empty());
}

TEST(ContactPreparation, Refusals) {
  RecordingSettle settle;
  // The error of the settle's validation comes back unchanged and ahead of the preparation's own
  // checks.
  settle.validate_error = Error{"settle says no"};
  EXPECT_EQ(error_of(contact_preparation::calculate(approaching(), settle)), "settle says no");
  settle.validate_error.reset();

  const std::string invalid = "invalid contact preparation input";
  // The factors and the divisor must be positive and finite; negative zero counts as zero.
  for (const float bad : {0.0f, -0.0f, -1.0f, INFINITY, NAN}) {
    auto in = approaching();
    in.factor_c = bad;
    EXPECT_EQ(error_of(contact_preparation::calculate(in, settle)), invalid) << bad;
  }
  auto in = approaching();
  in.factor_a = 1e-45f;  // subnormal factors pass the input check
  in.divisor = 1e-45f;
  EXPECT_NE(error_of(contact_preparation::calculate(in, settle)), invalid);
  in = approaching();
  // At 10 m/s the curve is read at 22.32, between samples 2 and 3, so sample 4 is never used; a
  // NaN there is refused all the same.
  in.speed_curve[4] = NAN;
  EXPECT_EQ(error_of(contact_preparation::calculate(in, settle)), invalid);
  in = approaching();
  // Each factor is finite, but their product of 1e60 overflows a float.
  in.factor_a = 1e30f;
  in.factor_b = 1e30f;
  EXPECT_EQ(error_of(contact_preparation::calculate(in, settle)), "nonfinite contact preparation intermediate");
  in = approaching();
  // The ratio is about 2e61, which a double holds and a float does not.
  in.divisor = 1e-30f;
  in.curve_gain = 1e30f;
  EXPECT_EQ(error_of(contact_preparation::calculate(in, settle)), "nonfinite contact preparation scalar");
  in = approaching();
  // The point's x becomes 3e38 + 3e38 and overflows, while the direction, which takes no
  // translation, stays finite.
  in.transform[0] = Vec4{3e38f, 0, 0, 0};
  in.transform[3] = Vec4{3e38f, 0, 0, 1};
  EXPECT_EQ(error_of(contact_preparation::calculate(in, settle)), "nonfinite contact preparation transform");
  settle.calculate_error = Error{"settle failed"};
  EXPECT_EQ(error_of(contact_preparation::calculate(approaching(), settle)), "settle failed");
  // The standard service is the real settle, which checks the lattice it is handed.
  EXPECT_EQ(error_of(contact_preparation::calculate(approaching())), "invalid deformation settling input");
}

contact_bias::Input bias_input(float depth) {
  contact_bias::Input in;
  in.depth = depth;
  in.allowance = 0.01f;
  in.rate = 0.5f;
  in.limit = 3.4028235e38f;
  for (std::size_t i = 0; i < 16; ++i) in.response[i] = static_cast<float>(i + 1);
  // The bounds and the target differ from what an active row produces, so a test can see whether
  // they were replaced.
  in.lower = -7.0f;
  in.upper = 7.0f;
  in.target = 5.0f;
  return in;
}

TEST(ContactBias, TargetFromTheDepthBeyondTheAllowance) {
  struct Case {
    float depth;
    float target;
    std::uint8_t flag;
    std::uint8_t status;
  };
  // The target is the depth beyond the allowance times the rate: (0.21 - 0.01) × 0.5 = 0.1. Below
  // the allowance the status is 0 unless the flag is set, while a depth equal to the allowance
  // already gives 1 with a target of 0.
  for (const Case c : {Case{0.005f, 0.0f, 0, 0}, Case{0.005f, 0.0f, 1, 1}, Case{0.01f, 0.0f, 0, 1},
                       Case{0.21f, 0.1f, 0, 1}}) {
    auto in = bias_input(c.depth);
    in.flag = c.flag;
    const auto out = contact_bias::calculate(in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size, 192u);
    EXPECT_FLOAT_EQ(out->target, c.target) << c.depth;
    EXPECT_EQ(out->status, c.status) << c.depth;
    EXPECT_EQ(out->lower, 0.0f);
    // The upper bound is taken from the input's limit and replaces the 7 it came with.
    EXPECT_EQ(out->upper, 3.4028235e38f);
    EXPECT_EQ(out->response, in.response);
  }
}

TEST(ContactBias, DisabledRowsPushNothing) {
  // A depth of 1 would ask for a correction if the row were not disabled.
  auto in = bias_input(1.0f);
  in.disabled = 1;
  in.flag = 1;
  auto out = contact_bias::calculate(in);
  ASSERT_TRUE(out.has_value());
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(out->response[i], 0.0f);
  // A one-body row leaves the second body's terms alone.
  for (std::size_t i = 8; i < 16; ++i) EXPECT_EQ(out->response[i], in.response[i]);
  // Bounds and target keep their incoming values on a disabled row.
  EXPECT_EQ(out->lower, -7.0f);
  EXPECT_EQ(out->upper, 7.0f);
  EXPECT_EQ(out->target, 5.0f);
  EXPECT_EQ(out->status, 1);
  in.two_body = 1;
  out = contact_bias::calculate(in);
  ASSERT_TRUE(out.has_value());
  for (const float v : out->response) EXPECT_EQ(v, 0.0f);
}

TEST(ContactBias, Refusals) {
  auto in = bias_input(NAN);
  EXPECT_EQ(contact_bias::calculate(in).error().text(), "nonfinite contact bias operand");
  in = bias_input(1.0f);
  in.limit = INFINITY;
  EXPECT_EQ(contact_bias::calculate(in).error().text(), "nonfinite contact bias operand");
  in = bias_input(3e38f);
  in.allowance = -3e38f;
  EXPECT_EQ(contact_bias::calculate(in).error().text(), "nonfinite contact bias result");
  // Each operand is tested on its own, with or without the contact asking for no correction.
  using Operand = float contact_bias::Input::*;
  // Pointers to members let one loop break each of the four operands in turn, giving sixteen cases
  // with the two bad values and both disabled states.
  for (const Operand operand : {&contact_bias::Input::depth, &contact_bias::Input::allowance,
                                &contact_bias::Input::rate, &contact_bias::Input::limit}) {
    for (const float bad : {NAN, -INFINITY}) {
      for (const std::uint8_t disabled : {0, 1}) {
        in = bias_input(1.0f);
        in.disabled = disabled;
        in.*operand = bad;
        const auto out = contact_bias::calculate(in);
        EXPECT_EQ(out ? std::string("accepted") : out.error().text(), "nonfinite contact bias operand");
      }
    }
  }
}

// The in-place form works on terms held apart from its operands, and leaves them alone when it
// refuses.
TEST(ContactBias, InPlaceOnARowsTerms) {
  for (const std::uint8_t disabled : {0, 1}) {
    auto in = bias_input(0.21f);
    in.disabled = disabled;
    in.two_body = 1;
    // The by-value form supplies the expected terms for the in-place form.
    const auto want = contact_bias::calculate(in);
    ASSERT_TRUE(want.has_value());
    std::array<float, 16> response = in.response;
    float lower = in.lower;
    float upper = in.upper;
    float target = in.target;
    // The terms were copied out above, so a read of these members would bring NaN into the results
    // and fail the comparisons.
    in.response.fill(NAN);  // not read
    in.lower = in.upper = in.target = NAN;
    const auto status = contact_bias::apply(in, response, lower, upper, target);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, want->status);
    EXPECT_EQ(response, want->response);
    EXPECT_EQ(lower, want->lower);
    EXPECT_EQ(upper, want->upper);
    EXPECT_EQ(target, want->target);
  }
  auto in = bias_input(3e38f);
  in.allowance = -3e38f;
  std::array<float, 16> response = in.response;
  // Arbitrary values unlike those of bias_input(), to show that a refused call writes none of
  // them.
  float lower = 1.0f;
  float upper = 2.0f;
  float target = 3.0f;
  EXPECT_EQ(contact_bias::apply(in, response, lower, upper, target).error().text(), "nonfinite contact bias result");
  EXPECT_EQ(response, in.response);
  EXPECT_EQ(lower, 1.0f);
  EXPECT_EQ(upper, 2.0f);
  EXPECT_EQ(target, 3.0f);
}

TEST(ContactInverse, RigidPoses) {
  const auto identity = contact_inverse::calculate(Mat4::identity());
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->tag, 0u);
  // Equal by value: the translation row comes out as -0.
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(identity->pose[r][c], Mat4::identity()[r][c]);
  }
  // The zero translation is negated, which gives -0; the comparison by value above accepts that, a
  // bitwise one would not.
  EXPECT_TRUE(std::signbit(identity->pose[3].x));

  Mat4 moved = Mat4::identity();
  moved[3] = Vec4{1.5f, -2.0f, 4.0f, 1.0f};
  const auto translation = contact_inverse::calculate(moved);
  ASSERT_TRUE(translation.has_value());
  EXPECT_TRUE(bits_equal(translation->pose[3], Vec4{-1.5f, 2.0f, -4.0f, 1.0f}));

  // A quarter turn about z at (1, 0, 0): the inverse takes the origin's image back to the origin.
  Mat4 turned;
  turned[0] = Vec4{0, 1, 0, 0};
  turned[1] = Vec4{-1, 0, 0, 0};
  turned[2] = Vec4{0, 0, 1, 0};
  turned[3] = Vec4{1, 0, 0, 1};
  const auto back = contact_inverse::calculate(turned);
  ASSERT_TRUE(back.has_value());
  // The rotation part is transposed, and the new translation is the negated dot product of (1, 0,
  // 0) with each old axis: -0, 1 and -0.
  EXPECT_TRUE(bits_equal(back->pose[0], Vec4{0, -1, 0, 0}));
  EXPECT_TRUE(bits_equal(back->pose[3], Vec4{-0.0f, 1, -0.0f, 1}));

  Mat4 bad = Mat4::identity();
  // The w component of an axis row is checked too, although a rigid pose has 0 there.
  bad[1].w = NAN;
  EXPECT_EQ(contact_inverse::calculate(bad).error().text(), "invalid contact inverse pose");
  Mat4 huge = Mat4::identity();
  // All entries are finite, but products such as 3e38 × 3e38 overflow while inverting.
  huge[0] = Vec4{3e38f, 3e38f, 0, 0};
  huge[1] = Vec4{3e38f, 3e38f, 0, 0};
  huge[3] = Vec4{3e38f, 3e38f, 0, 1};
  EXPECT_EQ(contact_inverse::calculate(huge).error().text(), "nonfinite contact inverse result");
}

}  // namespace
}  // namespace quor_world
