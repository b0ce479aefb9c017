#include "quor_world/deformation/impact/impact_response.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quor_world::impact_response {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

Record tie(std::uint16_t point, std::uint16_t contact, Vec4 normal, float weight = 1.0f) {
  return Record{normal, Vec4{0, 0, 0, 1}, weight, point, contact};
}

// Contact 0 faces up with depth 0.1 and one lattice point 0.3 above its plane; contact 1 faces +x
// with depth 0.5 and a point 0.1 along its plane normal; contact 2 has no records.
Input sample() {
  Input in;
  in.magnitudes = std::vector<float>{5.0f, 2.0f, 1.0f};
  in.direction = Vec4{0, 0, 2, 0};
  in.base = Vec4{1, 1, 1, 0};
  in.points = {Vec4{0, 0, 0.3f, 1}, Vec4{0.1f, 0, 0, 1}};
  in.records = {tie(0, 0, Vec4{0, 0, 1, 0}), tie(1, 1, Vec4{1, 0, 0, 0})};
  in.contacts = {Contact{Vec4{0, 0, 1, 9}, 0.1f, 1.0f, 1, 0}, Contact{Vec4{1, 0, 0, 0}, 0.5f, 1.0f, 1, 0},
                 Contact{Vec4{0, 1, 0, 0}, 0.7f, 0.0f, 0, 0}};
  in.depth_scale = 1.0f;
  in.push_gain = 1.0f;
  return in;
}

std::string error_of(const Result<Output>& r) { return r ? std::string("accepted") : r.error().text(); }

TEST(ImpactResponse, PushesOutAlongTheDeepestContact) {
  const auto out = calculate(sample());
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // Contact 0: e = 0.1 - 0.3 = -0.2 along the impact direction; k = -0.2.
  EXPECT_EQ(out->pushed, 1);
  EXPECT_FLOAT_EQ(out->push.z, 0.8f);
  EXPECT_EQ(out->push.x, 1.0f);
  EXPECT_EQ(out->push.w, 0.0f);
  ASSERT_TRUE(out->magnitudes.has_value());
  // Contact 0 is covered by the push: K < 0, so it loses its whole depth. Contact 1 keeps
  // K = 0.5 - 0.1 and loses only 0.1. Contact 2 has no points and keeps its magnitude.
  EXPECT_FLOAT_EQ((*out->magnitudes)[0], 4.9f);
  EXPECT_FLOAT_EQ((*out->magnitudes)[1], 1.9f);
  EXPECT_EQ((*out->magnitudes)[2], 1.0f);
}

TEST(ImpactResponse, FlippedOrSidewaysContactsGiveNoPush) {
  Input in = sample();
  in.contacts[0].flip = 1;  // now faces away from the impact: s < 0
  in.pushed = 7;
  auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pushed, 7);
  EXPECT_TRUE(bits_equal(out->push, in.base));
  // Without a push, K = depth - mean: contact 0 has K = -0.2 and loses its depth.
  EXPECT_FLOAT_EQ((*out->magnitudes)[0], 4.9f);

  in = sample();
  in.direction = Vec4{0, 0, 0.0005f, 0};  // |d|² at most 1e-6: no direction at all
  out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pushed, 0);
}

TEST(ImpactResponse, IgnoredDepthsAreRemovedWhole) {
  Input in = sample();
  in.ignore_depths = 1;
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_FLOAT_EQ((*out->magnitudes)[0], 4.9f);
  EXPECT_FLOAT_EQ((*out->magnitudes)[1], 1.5f);
  EXPECT_EQ((*out->magnitudes)[2], 1.0f);
  // The search counts the depth as 0: contact 0 gives e = -0.3.
  EXPECT_FLOAT_EQ(out->push.z, 0.7f);
}

TEST(ImpactResponse, NothingToReduce) {
  Input in = sample();
  in.magnitudes.reset();
  in.pushed = 1;
  auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->magnitudes.has_value());
  EXPECT_TRUE(bits_equal(out->push, in.base));
  EXPECT_EQ(out->pushed, 1);

  in = sample();
  in.records.clear();
  out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->magnitudes, in.magnitudes);
  EXPECT_EQ(out->pushed, 0);
}

TEST(ImpactResponse, MeanOfAContact) {
  Input in = sample();
  in.points.push_back(Vec4{0, 0, 0.9f, 1});
  in.records = {tie(0, 0, Vec4{0, 0, 1, 0}, 1.0f), tie(2, 0, Vec4{0, 0, 1, 0}, 3.0f),
                tie(1, 1, Vec4{1, 0, 0, 0}, 2.0f)};
  std::size_t cursor = 0;
  auto m = mean(in, 0, cursor);
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->found);
  EXPECT_FLOAT_EQ(m->mean, (0.3f + 3.0f * 0.9f) / 4.0f);
  EXPECT_EQ(cursor, 2u);
  m = mean(in, 2, cursor);  // the cursor is at contact 1's record: contact 2 finds nothing
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(m->found);
  EXPECT_EQ(cursor, 2u);
  // A zero total gives the sum itself.
  in.records[2].weight = 0.0f;
  m = mean(in, 1, cursor);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->mean, 0.0f);
  EXPECT_EQ(cursor, 3u);
}

TEST(ImpactResponse, Refusals) {
  const std::string message = "invalid deformation response input";
  const auto refused = [](auto&& spoil) {
    Input in = sample();
    spoil(in);
    return error_of(calculate(in));
  };
  EXPECT_EQ(refused([](Input& in) { in.points.clear(); }), message);
  EXPECT_EQ(refused([](Input& in) { in.points.resize(401); }), message);
  EXPECT_EQ(refused([](Input& in) { in.records.resize(401, in.records[1]); }), message);
  EXPECT_EQ(refused([](Input& in) { in.contacts.clear(); }), message);
  EXPECT_EQ(refused([](Input& in) {
              in.contacts.resize(81);
              in.magnitudes->resize(81);
            }),
            message);
  EXPECT_EQ(refused([](Input& in) { in.magnitudes->pop_back(); }), message);
  EXPECT_EQ(refused([](Input& in) { std::swap(in.records[0], in.records[1]); }), message);  // not sorted
  EXPECT_EQ(refused([](Input& in) { in.records[0].point = 2; }), message);
  EXPECT_EQ(refused([](Input& in) { in.records[1].contact = 3; }), message);
  EXPECT_EQ(refused([](Input& in) { in.records[1].contact = 2; }), message);  // inactive, zero weight
  EXPECT_EQ(refused([](Input& in) { in.contacts[0].active = 0; }), message);
  EXPECT_EQ(refused([](Input& in) { in.contacts[0].weight = -0.0f; }), message);
  EXPECT_EQ(refused([](Input& in) { in.records[0].origin.w = nan; }), message);
  EXPECT_EQ(refused([](Input& in) { in.points[1].y = nan; }), message);
  EXPECT_EQ(refused([](Input& in) { in.contacts[2].depth = nan; }), message);
  EXPECT_EQ(refused([](Input& in) { in.direction.w = nan; }), message);
  EXPECT_EQ(refused([](Input& in) { in.push_gain = nan; }), message);
  EXPECT_EQ(refused([](Input& in) { (*in.magnitudes)[2] = nan; }), message);
  // An unreferenced contact may be inactive with no weight, as contact 2 of the sample is.
  EXPECT_EQ(refused([](Input&) {}), "accepted");

  EXPECT_EQ(refused([](Input& in) { in.direction = Vec4{3e38f, 3e38f, 0, 0}; }),
            "nonfinite deformation response magnitude");
  EXPECT_EQ(refused([](Input& in) {
              in.records = {tie(0, 0, Vec4{0, 0, 1, 0}, 3e38f), tie(0, 0, Vec4{0, 0, 1, 0}, 3e38f)};
            }),
            "nonfinite deformation response mean");
  EXPECT_EQ(refused([](Input& in) {
              in.contacts[0].depth = 3e38f;
              in.ignore_depths = 1;
              (*in.magnitudes)[0] = -3e38f;
            }),
            "nonfinite deformation response result");
}

}  // namespace
}  // namespace quor_world::impact_response
