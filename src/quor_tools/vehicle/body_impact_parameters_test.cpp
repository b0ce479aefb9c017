/*
 * Writes records byte by byte and checks that good values come back unchanged and that each kind
 * of bad framing or value gets its own message.
 */
#include "quor_tools/vehicle/body_impact_parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quor_fixtures/core/bytes.hpp"

namespace quor_tools {
namespace {

using quor_fixtures::ByteWriter;

TEST(BodyImpactParameters, FramingAndRanges) {
  const auto record = [](std::array<float, 6> v) {
    ByteWriter w;
    w.text("BP01");
    for (float x : v) w.f32_le(x);
    return std::move(w).take();
  };
  // The values include both ends of the range, 1000 and negative zero, to show that the limits are
  // inclusive.
  const auto p = body_impact_parameters::read(record({1.5f, 0.25f, 1000.0f, -0.0f, 3.0f, 0.1f}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (quor_world::body_impact::Parameters{1.5f, 0.25f, 1000.0f, -0.0f, 3.0f, 0.1f}));
  // Negative zero compares equal to zero, so the equality above would not notice a lost sign.
  EXPECT_TRUE(std::signbit(p->cap_slope));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 0; i < 6; ++i) {
    // The third value is the next float above 1000, the closest one that must fail.
    for (float bad : {nan, -0.001f, std::nextafter(1000.0f, 2000.0f), std::numeric_limits<float>::infinity()}) {
      std::array<float, 6> v{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
      // One bad value among five good ones shows that each position is checked.
      v[i] = bad;
      EXPECT_EQ(body_impact_parameters::read(record(v)).error(), "invalid body impact parameter range") << i << " " << bad;
    }
  }
  auto short_record = record({});
  short_record.pop_back();
  EXPECT_EQ(body_impact_parameters::read(short_record).error(), "invalid body impact parameter framing");
  auto wrong = record({});
  wrong[0] = 'D';
  EXPECT_EQ(body_impact_parameters::read(wrong).error(), "invalid body impact parameter framing");
}

}  // namespace
}  // namespace quor_tools
