#include "quor_world/solver/physical_response.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

namespace quor_world::physical_response {
namespace {

constexpr float big = 1e30f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A row along x between bodies a and b, unit masses: J = (-x, 0, +x, 0), response = J.
Row contact_row(std::uint64_t a, std::uint64_t b, float target) {
  Row row;
  row.jacobian(0) = -1.0f;
  row.jacobian(8) = 1.0f;
  row.a.response = row.a.jacobian;
  row.b.response = row.b.jacobian;
  row.body_a = a;
  row.body_b = b;
  row.batch_length = 1;
  row.lower = 0.0f;
  row.upper = big;
  row.target = target;
  row.scale = 1.0f;
  row.diagonal = 2.0f;
  return row;
}

// A one-body row along `lane` of the linear velocity, unit mass.
Row ground_row(std::uint64_t a, std::size_t lane, float target, float lower, float upper) {
  Row row;
  row.jacobian(lane) = 1.0f;
  row.response(lane) = 1.0f;
  row.body_a = a;
  row.batch_length = 1;
  row.lower = lower;
  row.upper = upper;
  row.target = target;
  row.scale = 1.0f;
  row.diagonal = 1.0f;
  return row;
}

std::vector<Reference> none(std::size_t count) { return std::vector<Reference>(count); }

std::string error_of(const Result<Output>& result) { return result ? std::string("accepted") : result.error().text(); }

TEST(PhysicalResponse, ClosingBodiesStopAlongTheNormal) {
  // Body 0 moves at +1 towards body 1 at -1: the separating velocity J·v is -2, so the row aims
  // for a change of +2. Normalised with s = 1 the row solves exactly.
  const Vec4 start_a{1, 0, 0, 0};
  const Vec4 start_b{-1, 0, 0, 0};
  Row row = contact_row(0, 1, 2.0f);
  const auto out = calculate(Input{{row}, 1, 2, 8, 1.0f, true});
  ASSERT_TRUE(out.has_value()) << out.error().text();
  const Vec4 va = start_a + out->velocities[0].linear;
  const Vec4 vb = start_b + out->velocities[1].linear;
  EXPECT_NEAR(vb.x - va.x, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(out->rows[0].impulse, 1.0f);
  EXPECT_FLOAT_EQ(out->rows[0].batch_sum, 1.0f);
  // Normalisation leaves the response, scale and diagonal alone.
  EXPECT_EQ(out->rows[0].a.response, row.a.response);
  EXPECT_EQ(out->rows[0].b.response, row.b.response);
  EXPECT_EQ(out->rows[0].scale, 1.0f);
  EXPECT_EQ(out->rows[0].diagonal, 2.0f);
  EXPECT_EQ(out->rows[0].jacobian(0), -0.5f);
}

TEST(PhysicalResponse, SeparatingBodiesGetNoPull) {
  const auto out = iterate({contact_row(0, 1, -2.0f)}, {1, 1, 1, 1}, none(1), 2, 4);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->rows[0].impulse, 0.0f);
  EXPECT_EQ(out->velocities[0].linear.x, 0.0f);
}

TEST(PhysicalResponse, FrictionBoundsFollowTheReferencedBatchSum) {
  // Body 0 on the ground: a normal row along z, then friction along x referencing it.
  const auto solve = [](float normal_target) {
    std::vector<Row> rows{ground_row(0, 2, normal_target, 0.0f, big), ground_row(0, 0, 5.0f, -0.5f, 0.5f)};
    std::vector<Reference> refs{std::nullopt, 0};
    return iterate(std::move(rows), {0, 1, 1, 2}, refs, 1, 3);
  };
  // A normal row pulling away clamps to 0: both friction bounds are 0 and so is the impulse.
  auto out = solve(-1.0f);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->rows[0].batch_sum, 0.0f);
  EXPECT_EQ(out->rows[1].impulse, 0.0f);
  EXPECT_EQ(out->velocities[0].linear.x, 0.0f);
  // A normal impulse of 2 already in the first pass limits friction to 0.5 × 2.
  out = solve(2.0f);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->rows[0].batch_sum, 2.0f);
  EXPECT_EQ(out->rows[1].impulse, 1.0f);
  EXPECT_EQ(out->velocities[0].linear.x, 1.0f);
  // Friction rows keep the batch sum they were given.
  EXPECT_EQ(out->rows[1].batch_sum, 0.0f);
}

TEST(PhysicalResponse, EqualBoundsPinTheImpulse) {
  for (float target : {-10.0f, 0.0f, 10.0f}) {
    const auto out = iterate({ground_row(0, 1, target, 0.7f, 0.7f)}, {0, 1, 1, 1}, none(1), 1, 1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->rows[0].impulse, 0.7f);
    EXPECT_EQ(out->velocities[0].linear.y, 0.7f);
  }
}

TEST(PhysicalResponse, BatchesAccumulateAndSoftnessYields) {
  // Two normal rows on the same body form one batch: the batch sum runs over both.
  std::vector<Row> rows{ground_row(0, 2, 1.0f, 0.0f, big), ground_row(0, 1, 3.0f, 0.0f, big)};
  rows[0].batch_length = 2;
  rows[1].batch_length = 99;  // only the first row of a batch is read
  rows[1].softness = 1.0f;    // acts on the impulse already held: none in the first pass
  const auto out = iterate(std::move(rows), {0, 2, 2, 2}, none(2), 1, 1);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->rows[0].batch_sum, 1.0f);
  EXPECT_EQ(out->rows[1].impulse, 3.0f);
  EXPECT_EQ(out->rows[1].batch_sum, 4.0f);
}

TEST(PhysicalResponse, TwoBodyBatchOnOneBodyIsRefused) {
  // Both halves of the row would update the same body and one update would be lost.
  Row row = contact_row(0, 0, 1.0f);
  row.response(8) = 2.0f;
  EXPECT_EQ(error_of(iterate({row}, {1, 1, 1, 1}, none(1), 1, 1)), "invalid physical iteration batch/reference");
  EXPECT_EQ(error_of(calculate(Input{{row}, 1, 1, 1, 1.0f, false})), "invalid physical response batch");
  // The same body in a one-body batch is an ordinary row.
  EXPECT_TRUE(iterate({row}, {0, 1, 1, 1}, none(1), 1, 1).has_value());
}

TEST(PhysicalResponse, ZeroIterationsOnlyValidate) {
  std::vector<Row> rows{contact_row(0, 1, 2.0f), ground_row(1, 2, 1.0f, 0.0f, big)};
  rows[0].impulse = 0.25f;
  const auto out = iterate(rows, {1, 2, 2, 2}, none(2), 3, 0);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->rows[0].impulse, 0.25f);
  EXPECT_EQ(out->rows[1].batch_sum, 0.0f);
  ASSERT_EQ(out->velocities.size(), 3u);
  for (const auto& v : out->velocities) {
    EXPECT_TRUE(bits_equal(v.linear, Vec4{}));
    EXPECT_TRUE(bits_equal(v.angular, Vec4{}));
  }
  const auto empty = iterate({}, {0, 0, 0, 0}, {}, 5, 32);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->velocities.size(), 5u);
}

TEST(PhysicalResponse, SizeLimits) {
  // 40,000 one-body rows in batches of 40 over 1,000 bodies.
  std::vector<Row> rows;
  rows.reserve(max_rows + 1);
  for (std::size_t i = 0; i < max_rows; ++i) {
    Row row = ground_row(i / 40, i % 3, 0.01f, -1.0f, 1.0f);
    row.batch_length = 40;
    rows.push_back(row);
  }
  const SegmentEnds ends{0, max_rows, max_rows, max_rows};
  const auto out = iterate(rows, ends, none(max_rows), max_bodies, max_iterations);
  ASSERT_TRUE(out.has_value()) << out.error().text();

  EXPECT_EQ(error_of(iterate(rows, ends, none(max_rows), max_bodies + 1, 1)), "invalid physical iteration input");
  EXPECT_EQ(error_of(iterate(rows, ends, none(max_rows), max_bodies, max_iterations + 1)),
            "invalid physical iteration input");
  rows.push_back(rows.back());
  EXPECT_EQ(error_of(iterate(rows, {0, max_rows + 1, max_rows + 1, max_rows + 1}, none(max_rows + 1), max_bodies, 1)),
            "invalid physical iteration input");
}

TEST(PhysicalResponse, InputRefusals) {
  const std::string message = "invalid physical iteration input";
  const std::vector<Row> one{ground_row(0, 0, 1.0f, 0.0f, 1.0f)};
  EXPECT_EQ(error_of(iterate(one, {0, 0, 0, 0}, none(1), 1, 1)), message);  // e3 is not the row count
  EXPECT_EQ(error_of(iterate(one, {0, 1, 1, 1}, none(2), 1, 1)), message);  // references of another length
  EXPECT_EQ(error_of(iterate(one, {1, 0, 1, 1}, none(1), 1, 1)), message);  // ends out of order
  Row bad = one[0];
  bad.lower = 2.0f;
  EXPECT_EQ(error_of(iterate({bad}, {0, 1, 1, 1}, none(1), 1, 1)), message);
  bad = one[0];
  bad.diagonal = nan;
  EXPECT_EQ(error_of(iterate({bad}, {0, 1, 1, 1}, none(1), 1, 1)), message);
  bad = one[0];
  bad.response(15) = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(finite(bad));
  EXPECT_EQ(error_of(iterate({bad}, {0, 1, 1, 1}, none(1), 1, 1)), message);
}

TEST(PhysicalResponse, BatchAndReferenceRefusals) {
  const std::string message = "invalid physical iteration batch/reference";
  EXPECT_EQ(message.size(), 42u);
  struct Case {
    const char* what;
    std::vector<Row> rows;
    SegmentEnds ends;
    std::vector<Reference> refs;
  };
  Row zero_length = contact_row(0, 1, 0);
  zero_length.batch_length = 0;
  Row too_long = contact_row(0, 1, 0);
  too_long.batch_length = 2;
  const Row normal = ground_row(0, 2, 0, 0, big);
  const Row friction = ground_row(0, 0, 0, -1, 1);
  Row batch_of_two = normal;
  batch_of_two.batch_length = 2;
  Row zero_normal = normal;
  zero_normal.batch_length = 0;
  Row two_rows = contact_row(0, 1, 0);
  two_rows.batch_length = 2;
  const Case cases[] = {
      {"zero length", {zero_length}, {1, 1, 1, 1}, none(1)},
      {"past the segment end", {too_long, normal}, {1, 2, 2, 2}, none(2)},
      {"body a out of range", {contact_row(2, 1, 0)}, {1, 1, 1, 1}, none(1)},
      {"body b out of range", {contact_row(0, 2, 0)}, {1, 1, 1, 1}, none(1)},
      {"another body in the batch", {batch_of_two, ground_row(1, 2, 0, 0, big)}, {0, 2, 2, 2}, none(2)},
      {"reference on a normal row", {normal, normal}, {0, 2, 2, 2}, {std::nullopt, 0}},
      {"friction without reference", {normal, friction}, {0, 1, 1, 2}, none(2)},
      {"reference to a friction row", {normal, friction, friction}, {0, 1, 1, 3}, {std::nullopt, 0, 1}},
      {"zero length on the last row, after its body's batch", {batch_of_two, normal, zero_normal}, {0, 3, 3, 3},
       none(3)},
      {"a pair's second body changing inside its batch", {two_rows, contact_row(0, 0, 0)}, {2, 2, 2, 2}, none(2)},
      {"a length reaching into the next segment", {batch_of_two, friction}, {0, 1, 1, 2}, {std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(iterate(c.rows, c.ends, c.refs, 2, 1)), message);
  }
  // A one-body row does not care about body b.
  Row lone = normal;
  lone.body_b = 77;
  EXPECT_TRUE(iterate({lone}, {0, 1, 1, 1}, none(1), 1, 1).has_value());

  Row huge = normal;
  huge.batch_length = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(error_of(iterate({normal, huge}, {0, 2, 2, 2}, none(2), 1, 1)), "batch overflow");
  // On the first row the same length does not overflow, and only runs past the segment.
  EXPECT_EQ(error_of(iterate({huge, normal}, {0, 2, 2, 2}, none(2), 1, 1)), message);
  // A batch may end exactly at its segment's end, and a friction row may reference the last
  // normal row.
  const std::vector<Reference> last_normal{std::nullopt, std::nullopt, std::nullopt, 2};
  EXPECT_TRUE(iterate({normal, batch_of_two, normal, friction}, {0, 3, 3, 4}, last_normal, 1, 1).has_value());
}

// The batches, bodies and references of random rows, most of them sound and some spoiled in one
// word, judged by check_batches as a plain walk of the rules judges them: a batch opens on a row
// whose length lies in [1, rows left in its segment], every row of it has the first row's bodies,
// in range (and two apart on two-body rows), normal rows have no reference and friction rows one
// to a normal row. A length past the largest value a row index can reach is an overflow.
TEST(PhysicalResponse, BatchChecksMatchTheirRules) {
  std::mt19937 random(20270102u);
  const auto model = [](const std::vector<Row>& rows, const SegmentEnds& ends, const std::vector<Reference>& refs,
                        std::uint64_t bodies) -> std::string {
    std::uint64_t begin = 0;
    for (std::size_t segment = 0; segment < 4; ++segment) {
      const bool two = segment == 0 || segment == 2;
      const bool friction = segment >= 2;
      for (std::uint64_t r = begin; r < ends[segment];) {
        const Row& first = rows[r];
        if (first.batch_length > std::numeric_limits<std::uint64_t>::max() - r) return "batch overflow";
        if (first.batch_length == 0 || first.batch_length > ends[segment] - r) return "bad";
        for (std::uint64_t i = r; i < r + first.batch_length; ++i) {
          const Row& row = rows[i];
          const bool bodies_ok = row.body_a == first.body_a && row.body_a < bodies &&
                                 (!two || (row.body_b == first.body_b && row.body_b < bodies && row.body_b != row.body_a));
          const bool reference_ok = friction ? refs[i].has_value() && *refs[i] < ends[1] : !refs[i].has_value();
          if (!bodies_ok || !reference_ok) return "bad";
        }
        r += first.batch_length;
      }
      begin = ends[segment];
    }
    return "accepted";
  };
  std::size_t accepted = 0;
  std::size_t refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::uint64_t bodies = 2 + random() % 3;
    std::vector<Row> rows;
    std::vector<Reference> refs;
    SegmentEnds ends{};
    for (std::size_t segment = 0; segment < 4; ++segment) {
      const bool two = segment == 0 || segment == 2;
      const std::size_t batches = segment >= 2 && rows.empty() ? 0 : random() % 3;
      for (std::size_t k = 0; k < batches; ++k) {
        const std::uint64_t a = random() % bodies;
        const std::uint64_t b = two ? (a + 1 + random() % (bodies - 1)) % bodies : random() % 7;
        const std::uint64_t length = 1 + random() % 3;
        for (std::uint64_t i = 0; i < length; ++i) {
          Row row = two ? contact_row(a, b, 0) : ground_row(a, 0, 0, 0, big);
          if (!two) row.body_b = b;
          row.batch_length = i == 0 ? length : random() % 4;
          rows.push_back(row);
          refs.push_back(segment >= 2 ? Reference(random() % std::max<std::uint64_t>(ends[1], 1)) : std::nullopt);
        }
      }
      ends[segment] = rows.size();
    }
    if (rows.empty()) continue;
    if (random() % 2 == 0) {
      const std::size_t i = random() % rows.size();
      switch (random() % 7) {
        case 0: rows[i].batch_length = random() % 5; break;
        case 1: rows[i].batch_length = std::numeric_limits<std::uint64_t>::max() - random() % 3; break;
        case 2: rows[i].body_a = random() % (bodies + 1); break;
        case 3: rows[i].body_b = random() % (bodies + 1); break;
        case 4: refs[i] = std::nullopt; break;
        case 5: refs[i] = random() % (rows.size() + 1); break;
        default: rows[i].body_b = rows[i].body_a; break;
      }
    }
    const std::string expected = model(rows, ends, refs, bodies);
    const auto result = check_batches(rows, ends, refs, bodies);
    const std::string got = result ? "accepted" : result.error().text() == "batch overflow" ? "batch overflow" : "bad";
    ASSERT_EQ(got, expected) << "round " << round;
    if (!result && got == "bad") {
      EXPECT_EQ(result.error().text(), "invalid physical iteration batch/reference");
    }
    (result ? accepted : refused) += 1;
  }
  EXPECT_GT(accepted, 300u);
  EXPECT_GT(refused, 300u);
}

TEST(PhysicalResponse, ArithmeticRefusals) {
  Row row = ground_row(0, 0, 3e38f, -3e38f, 3e38f);
  row.impulse = 3e38f;
  EXPECT_EQ(error_of(iterate({row}, {0, 1, 1, 1}, none(1), 1, 1)), "nonfinite physical impulse");

  Row normal = ground_row(0, 2, 1e30f, 0.0f, 3e38f);
  Row friction = ground_row(0, 0, 1.0f, -1e30f, 1e30f);
  EXPECT_EQ(error_of(iterate({normal, friction}, {0, 1, 1, 2}, std::vector<Reference>{std::nullopt, 0}, 1, 1)),
            "nonfinite physical friction bounds");

  row = ground_row(0, 0, 1e10f, 0.0f, big);
  row.response(0) = 1e30f;
  EXPECT_EQ(error_of(iterate({row}, {0, 1, 1, 1}, none(1), 1, 1)), "nonfinite physical response");
}

// A fault inside a batch is refused as the row that made it, whichever row of the batch shows
// it first.
TEST(PhysicalResponse, FaultsInsideABatchKeepTheirRowsRefusal) {
  auto batch = [](std::vector<Row> rows) {
    rows[0].batch_length = rows.size();
    for (std::size_t i = 1; i < rows.size(); ++i) rows[i].batch_length = 0;
    return rows;
  };
  // Row 0 throws body a's velocity past the float range; row 1 moves along another lane.
  Row flinging = ground_row(0, 0, 1e10f, 0.0f, big);
  flinging.response(0) = 1e30f;
  // The same on body b's side of a two-body row.
  Row pair_flinging = contact_row(0, 1, 1e10f);
  pair_flinging.response(8) = 1e30f;
  Row pair_next = contact_row(0, 1, 0.0f);
  pair_next.a.jacobian = {};
  pair_next.b.jacobian = {};
  pair_next.jacobian(9) = 1.0f;
  // Two impulses each near the top of the float range: their batch sum is not.
  const Row heavy_x = ground_row(0, 0, 3e38f, 0.0f, 3.4e38f);
  const Row heavy_y = ground_row(0, 1, 3e38f, 0.0f, 3.4e38f);
  // Row 1's own update leaves the range while the velocities stay finite.
  Row runaway = ground_row(0, 1, 3e38f, -3e38f, 3e38f);
  runaway.impulse = 3e38f;
  struct Case {
    const char* what;
    std::vector<Row> rows;
    SegmentEnds ends;
    std::uint64_t bodies;
    const char* message;
  };
  const Case cases[] = {
      {"one-body velocity", batch({flinging, ground_row(0, 1, 0.0f, 0.0f, big)}), {0, 2, 2, 2}, 1,
       "nonfinite physical response"},
      {"two-body velocity", batch({pair_flinging, pair_next}), {2, 2, 2, 2}, 2, "nonfinite physical response"},
      {"batch sum", batch({heavy_x, heavy_y}), {0, 2, 2, 2}, 1, "nonfinite physical response"},
      {"impulse", batch({ground_row(0, 0, 1.0f, 0.0f, big), runaway}), {0, 2, 2, 2}, 1,
       "nonfinite physical impulse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(iterate(c.rows, c.ends, none(c.rows.size()), c.bodies, 1)), c.message);
  }
}

TEST(PhysicalResponseCalculate, Renormalisation) {
  // A row already normalised by 4 ends up carrying exactly g = s / (diagonal + compliance).
  Row row = contact_row(0, 1, 8.0f);
  for (Half* h : {&row.a, &row.b}) {
    for (float& j : h->jacobian) j *= 4.0f;
  }
  row.scale = 4.0f;
  row.compliance = 2.0f;  // t = 4, g = 0.5 with s = 2
  row.impulse = 9.0f;
  const auto out = calculate(Input{{row}, 1, 2, 0, 2.0f, true});
  ASSERT_TRUE(out.has_value());
  const Row& got = out->rows[0];
  EXPECT_EQ(got.jacobian(0), -0.5f);
  EXPECT_EQ(got.jacobian(8), 0.5f);
  EXPECT_EQ(got.target, 4.0f);
  EXPECT_EQ(got.softness, 1.0f);
  EXPECT_EQ(got.impulse, 0.0f);
  EXPECT_EQ(got.scale, 4.0f);

  // One-body rows scale only body A's half.
  Row ground = ground_row(0, 0, 1.0f, 0.0f, big);
  ground.jacobian(8) = 3.0f;
  const auto one = calculate(Input{{ground}, 0, 1, 0, 0.5f, true});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->rows[0].jacobian(0), 0.5f);
  EXPECT_EQ(one->rows[0].jacobian(8), 3.0f);

  // Without the flag the rows go in as they are.
  const auto raw = calculate(Input{{row}, 1, 2, 0, 2.0f, false});
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->rows[0].impulse, 9.0f);
}

// The in-place form is `calculate` on the caller's arrays: the same rows and velocity changes to
// the bit, the same refusals, whatever the velocities held before.
TEST(PhysicalResponseCalculate, InPlaceIsTheCalculationOnTheCallersArrays) {
  Row pre = contact_row(0, 1, 8.0f);
  pre.scale = 4.0f;
  pre.compliance = 2.0f;
  Row ground = ground_row(1, 1, 0.5f, 0.0f, big);
  ground.jacobian(8) = 3.0f;
  Row singular = contact_row(0, 1, 1.0f);
  singular.scale = -0.0f;
  std::vector<Input> inputs{
      Input{{pre}, 1, 2, 0, 2.0f, true},
      Input{{pre, contact_row(1, 2, 3.0f), ground, ground_row(2, 0, 1.0f, -1.0f, 1.0f)}, 2, 3, 12, 1.0f, true},
      Input{{contact_row(0, 1, 2.0f), ground}, 1, 2, 5, 0.7f, false},
      Input{{contact_row(0, 1, 1.0f)}, 1, 2, 33, 1.0f, true},
      Input{{singular}, 1, 2, 1, 1.0f, true},
  };
  std::vector<VelocityPair> velocities(7, VelocityPair{{1, 2, 3, 4}, {5, 6, 7, 8}});
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const Input& in = inputs[k];
    const auto expected = calculate(in);
    std::vector<Row> rows = in.rows;
    const auto done = calculate_in_place(rows, in.two_body, in.body_count, in.iterations, in.numerator, in.normalize,
                                         velocities);
    ASSERT_EQ(done.has_value(), expected.has_value()) << k;
    if (!expected) {
      EXPECT_EQ(done.error().text(), expected.error().text()) << k;
      continue;
    }
    ASSERT_EQ(rows.size(), expected->rows.size()) << k;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t j = 0; j < 16; ++j) EXPECT_EQ(bits(rows[i].jacobian(j)), bits(expected->rows[i].jacobian(j)));
      EXPECT_EQ(bits(rows[i].target), bits(expected->rows[i].target)) << k << " " << i;
      EXPECT_EQ(bits(rows[i].impulse), bits(expected->rows[i].impulse)) << k << " " << i;
      EXPECT_EQ(bits(rows[i].softness), bits(expected->rows[i].softness)) << k << " " << i;
    }
    ASSERT_EQ(velocities.size(), expected->velocities.size()) << k;
    for (std::size_t i = 0; i < velocities.size(); ++i) {
      EXPECT_TRUE(bits_equal(velocities[i].linear, expected->velocities[i].linear)) << k << " " << i;
      EXPECT_TRUE(bits_equal(velocities[i].angular, expected->velocities[i].angular)) << k << " " << i;
    }
  }
}

TEST(PhysicalResponseCalculate, Refusals) {
  const Row two = contact_row(0, 1, 1.0f);
  const std::string input = "invalid physical response input";
  EXPECT_EQ(error_of(calculate(Input{{two}, 2, 2, 1, 1.0f, true})), input);
  EXPECT_EQ(error_of(calculate(Input{{two}, 1, 2, 33, 1.0f, true})), input);
  EXPECT_EQ(error_of(calculate(Input{{two}, 1, 1001, 1, 1.0f, true})), input);
  EXPECT_EQ(error_of(calculate(Input{{two}, 1, 2, 1, nan, true})), input);
  EXPECT_EQ(error_of(calculate(Input{{two}, 1, 1, 1, 1.0f, true})), "invalid physical response batch");
  Row zero = two;
  zero.batch_length = 0;
  EXPECT_EQ(error_of(calculate(Input{{zero}, 1, 2, 1, 1.0f, true})), "invalid physical response batch");
  Row huge = two;
  huge.batch_length = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(error_of(calculate(Input{{two, huge}, 2, 2, 1, 1.0f, true})), "batch overflow");

  Row singular = two;
  singular.diagonal = -1.0f;
  singular.compliance = 1.0f;
  EXPECT_EQ(error_of(calculate(Input{{singular}, 1, 2, 1, 1.0f, true})), "singular physical normalization");
  singular = two;
  singular.scale = -0.0f;
  EXPECT_EQ(error_of(calculate(Input{{singular}, 1, 2, 1, 1.0f, true})), "singular physical normalization");
  EXPECT_EQ(error_of(calculate(Input{{singular}, 1, 2, 1, 1.0f, false})), "accepted");
  Row tiny = two;
  tiny.diagonal = 1e-30f;
  EXPECT_EQ(error_of(calculate(Input{{tiny}, 1, 2, 1, 3e38f, true})), "nonfinite physical normalization");
  Row steep = two;
  steep.jacobian(0) = 1e30f;
  steep.diagonal = 1e-20f;
  EXPECT_EQ(error_of(calculate(Input{{steep}, 1, 2, 1, 1.0f, true})), "nonfinite normalized constraint");
}

}  // namespace
}  // namespace quor_world::physical_response

namespace quor_world::physical_response {
namespace {

// An island of every kind of row: a two-body normal batch on bodies 0 and 1, a one-body normal
// batch on body 2, a two-body friction row bounded by row 0 and a one-body friction batch
// bounded by row 2. `seed` varies the numbers, not the shape.
struct Island {
  std::vector<Row> rows;
  SegmentEnds ends{2, 4, 5, 7};
  std::vector<Reference> references{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 2, 2};
  std::vector<VelocityPair> velocities = std::vector<VelocityPair>(3);
};

Island island(float seed) {
  Island out;
  Row pair = contact_row(0, 1, 0.5f * seed);
  pair.batch_length = 2;
  pair.jacobian(5) = 0.25f * seed;
  pair.response(5) = 0.5f;
  Row pair_second = contact_row(0, 1, 0.1f + 0.2f * seed);
  pair_second.batch_length = 0;
  Row ground = ground_row(2, 1, 1.0f + seed, 0.0f, big);
  ground.batch_length = 2;
  ground.softness = 0.01f * seed;
  Row ground_second = ground_row(2, 4, 0.3f * seed, 0.0f, big);
  ground_second.batch_length = 0;
  Row pair_friction = contact_row(0, 1, 0.2f * seed);
  pair_friction.lower = -0.8f;
  pair_friction.upper = 0.8f;
  Row slide = ground_row(2, 0, 0.7f * seed, -0.6f, 0.6f);
  slide.batch_length = 2;
  Row slide_second = ground_row(2, 2, -0.4f * seed, -0.6f, 0.6f);
  slide_second.batch_length = 0;
  out.rows = {pair, pair_second, ground, ground_second, pair_friction, slide, slide_second};
  return out;
}

struct Alone {
  std::vector<Row> rows;
  std::vector<VelocityPair> velocities;
  std::string result;
};

Alone alone(Island copy, std::uint64_t iterations) {
  auto r = iterate_checked(copy.rows, copy.ends, copy.references, copy.velocities, iterations);
  return {copy.rows, copy.velocities, r ? "passed" : r.error().text()};
}

void expect_bits(const Alone& expected, const Island& got, const std::string& result) {
  EXPECT_EQ(result, expected.result);
  ASSERT_EQ(got.rows.size(), expected.rows.size());
  for (std::size_t i = 0; i < got.rows.size(); ++i) {
    EXPECT_EQ(bits(got.rows[i].impulse), bits(expected.rows[i].impulse)) << "row " << i;
    EXPECT_EQ(bits(got.rows[i].batch_sum), bits(expected.rows[i].batch_sum)) << "row " << i;
  }
  for (std::size_t b = 0; b < got.velocities.size(); ++b) {
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(bits(got.velocities[b].linear[k]), bits(expected.velocities[b].linear[k])) << "body " << b;
      EXPECT_EQ(bits(got.velocities[b].angular[k]), bits(expected.velocities[b].angular[k])) << "body " << b;
    }
  }
}

std::string text_of(const Result<void>& r) { return r ? "passed" : r.error().text(); }

// The islands run side by side, four and eight to a register, end as `expected` (each alone).
void expect_as_alone(const std::vector<Island>& islands, const std::vector<Alone>& expected, std::uint64_t iterations) {
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    std::vector<Island> lanes_of = islands;
    std::vector<Lane> lanes;
    for (Island& i : lanes_of) lanes.push_back(Lane{i.rows, i.ends, i.references, i.velocities, {}});
    LaneScratch saved;
    saved.wide = wide;
    // Packs are reused as they were left, never cleared: the fill must write every value the
    // passes read, so storage left not a number would show any value it misses.
    saved.rows.assign(std::size_t{1} << 16, std::numeric_limits<float>::quiet_NaN());
    iterate_side_by_side(lanes, iterations, saved);
    for (std::size_t k = 0; k < islands.size(); ++k) {
      SCOPED_TRACE(k);
      expect_bits(expected[k], lanes_of[k], text_of(lanes[k].result));
    }
  }
}

// Room for the rows and bodies of the islands side by side holds every group they make: two to
// twelve islands of one shape, four or eight to a register, work in the room made for them without
// growing it (two lanes fill a four-lane pack, five an eight-lane one), and end as each alone.
TEST(PhysicalResponseSideBySide, RoomForTheIslandsRowsAndBodiesHoldsEveryGroup) {
  for (const bool wide : {true, false}) {
    for (std::size_t count = 2; count <= 12; ++count) {
      SCOPED_TRACE(std::string(wide ? "wide, " : "narrow, ") + std::to_string(count) + " islands");
      std::vector<Island> islands;
      for (std::size_t k = 0; k < count; ++k) islands.push_back(island(1.0f + 0.37f * static_cast<float>(k)));
      std::vector<Alone> expected;
      for (const Island& i : islands) expected.push_back(alone(i, 5));
      std::vector<Lane> lanes;
      for (Island& i : islands) lanes.push_back(Lane{i.rows, i.ends, i.references, i.velocities, {}});
      LaneScratch scratch;
      scratch.wide = wide;
      lane_room(scratch, count * islands[0].rows.size(), count * islands[0].velocities.size());
      const float* rows = scratch.rows.data();
      const float* velocities = scratch.velocities.data();
      iterate_side_by_side(lanes, 5, scratch);
      EXPECT_EQ(scratch.rows.data(), rows);
      EXPECT_EQ(scratch.velocities.data(), velocities);
      for (std::size_t k = 0; k < count; ++k) expect_bits(expected[k], islands[k], text_of(lanes[k].result));
    }
  }
}

// Islands run side by side end bit for bit as each run alone: more islands of one shape than a
// group holds, an island of another shape between them, and islands that fault among good ones,
// which keep the refusal and the part-way rows they give alone.
TEST(PhysicalResponseSideBySide, EveryLaneEndsAsItWouldAlone) {
  std::vector<Island> islands;
  for (int k = 0; k < 23; ++k) islands.push_back(island(1.0f + 0.37f * static_cast<float>(k)));
  // Another shape: the one-body rows only.
  Island ground_only;
  ground_only.rows = {ground_row(0, 1, 2.0f, 0.0f, big), ground_row(0, 0, 0.5f, -0.3f, 0.3f)};
  ground_only.ends = {0, 1, 1, 2};
  ground_only.references = {std::nullopt, 0};
  ground_only.velocities = std::vector<VelocityPair>(1);
  islands.insert(islands.begin() + 4, ground_only);
  // Faults of each kind in islands of the common shape.
  islands[2].rows[2].response(1) = 1e30f;  // one-body velocity out of range
  islands[2].rows[2].target = 1e10f;
  islands[6].rows[0].response(8) = 1e30f;  // two-body velocity out of range
  islands[6].rows[0].target = 1e10f;
  islands[9].rows[2].target = 3e38f;  // the batch sum leaves the range
  islands[9].rows[2].upper = 3.4e38f;
  islands[9].rows[3].target = 3e38f;
  islands[9].rows[3].upper = 3.4e38f;
  islands[10].rows[5].lower = -1e30f;  // friction bounds from a large batch sum
  islands[10].rows[5].upper = 1e30f;
  islands[10].rows[2].target = 1e30f;
  islands[10].rows[2].upper = 3e38f;
  // An unclamped impulse past the range on a one-body row that its clamp brings back within
  // bounds, every other value finite: only that impulse shows the fault.
  islands[12].rows[2].target = 3e38f;  // clamped to 1, which moves the body by 1e38
  islands[12].rows[2].upper = 1.0f;
  islands[12].rows[2].response(1) = 1e38f;
  islands[12].rows[3].jacobian(1) = -3.0f;  // 3e38 - (-3e38) leaves the range
  islands[12].rows[3].target = 3e38f;
  islands[12].rows[3].upper = 1.0f;

  for (const std::uint64_t iterations : {1u, 16u}) {
    SCOPED_TRACE(iterations);
    for (const Island& i : islands) {
      ASSERT_TRUE(check(i.rows, i.ends, i.references, i.velocities.size(), iterations).has_value());
    }
    std::vector<Alone> expected;
    for (const Island& i : islands) expected.push_back(alone(i, iterations));
    expect_as_alone(islands, expected, iterations);
    // The faults above are faults alone too.
    for (const std::size_t k : {2u, 6u, 9u, 10u}) EXPECT_NE(expected[k].result, "passed") << k;
    EXPECT_EQ(expected[12].result, "nonfinite physical impulse");
    EXPECT_EQ(expected.back().result, "passed");
    EXPECT_EQ(expected[0].result, "passed");
  }
}

// Lanes that differ from their neighbours in one word of their shape only, a reference, a body or
// a batch's length, are not run as one shape: each ends as alone, among lanes of another shape
// spread through a group, or where one lane differs in the four-lane pack run beside eight lanes
// (or in its first lane, or in the eight's last).
TEST(PhysicalResponseSideBySide, LanesOfAnotherShapeInOneWordEndAsAlone) {
  struct Case {
    const char* what;
    void (*change)(Island&);
  };
  const Case cases[] = {
      {"a friction row's reference", [](Island& i) { i.references[5] = 3; }},
      {"a one-body batch's body", [](Island& i) { i.rows[2].body_a = i.rows[3].body_a = 0; }},
      {"a pair's second body", [](Island& i) { i.rows[0].body_b = i.rows[1].body_b = 2; }},
      {"a batch split in two", [](Island& i) { i.rows[2].batch_length = i.rows[3].batch_length = 1; }},
      {"a reference to row 0 of a pair", [](Island& i) { i.references[6] = 0; }},
      {"the first friction row's reference", [](Island& i) { i.references[4] = 2; }},
      {"the last batch's body", [](Island& i) { i.rows[5].body_a = i.rows[6].body_a = 0; }},
  };
  struct Layout {
    std::size_t lanes;
    std::vector<std::size_t> changed;
  };
  const Layout layouts[] = {
      {12, {2, 5, 7, 8, 11}}, {12, {10}}, {12, {8}}, {12, {7}}, {20, {17}}, {11, {9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(testing::Message() << layout.lanes << " lanes, first changed " << layout.changed.front());
      std::vector<Island> islands;
      for (std::size_t k = 0; k < layout.lanes; ++k) islands.push_back(island(0.6f + 0.23f * static_cast<float>(k)));
      for (const std::size_t k : layout.changed) c.change(islands[k]);
      for (const Island& i : islands) {
        ASSERT_TRUE(check(i.rows, i.ends, i.references, i.velocities.size(), 16).has_value());
      }
      std::vector<Alone> expected;
      for (const Island& i : islands) expected.push_back(alone(i, 16));
      expect_as_alone(islands, expected, 16);
    }
  }
}

// Groups of every size a register width splits differently (part-filled registers, one to four
// registers interleaved, a four-lane register beside an eight-lane one for a frame's last nine to
// twelve lanes), each lane ending as alone whichever width runs it: a faulting lane first, last or
// alone in its register keeps its own refusal, and the lanes beside it theirs.
TEST(PhysicalResponseSideBySide, EveryGroupSizeEndsAsAlone) {
  struct Case {
    std::size_t lanes;
    std::vector<std::size_t> faulting;
  };
  const Case cases[] = {{2, {1}}, {3, {}}, {4, {0}}, {5, {4}}, {7, {}}, {8, {7}}, {9, {8}}, {12, {3, 11}}, {13, {}},
                        {15, {0, 14}}, {16, {5}}, {17, {16}}, {33, {}},
                        {10, {9}}, {11, {8, 10}}, {12, {0, 7, 8}}, {20, {9, 18}}, {21, {}}, {24, {19}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lanes);
    std::vector<Island> islands;
    for (std::size_t k = 0; k < c.lanes; ++k) islands.push_back(island(0.5f + 0.29f * static_cast<float>(k)));
    for (const std::size_t k : c.faulting) {
      islands[k].rows[2].response(1) = 1e30f;
      islands[k].rows[2].target = 1e10f;
    }
    std::vector<Alone> expected;
    for (const Island& i : islands) expected.push_back(alone(i, 16));
    for (const std::size_t k : c.faulting) EXPECT_NE(expected[k].result, "passed") << k;
    expect_as_alone(islands, expected, 16);
  }
}

// The fourth value of each half of a velocity change: rows whose responses are zero there, of
// either sign, under Jacobians of any value there, end as alone; so do groups where one lane's
// response is not zero there, on a one-body or a two-body row, and a lane that faults with it.
TEST(PhysicalResponseSideBySide, FourthValuesEndAsAlone) {
  struct Change {
    std::size_t lane;  // every lane where it is past the last
    std::size_t row;
    std::size_t value;  // index into the Jacobian, or 16 + index into the response
    float to;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<std::size_t> faulting;
  };
  constexpr std::size_t every = 99;
  const Case cases[] = {
      {"Jacobians only", {{every, 0, 3, 0.5f}, {every, 1, 15, -0.0f}, {every, 2, 7, -1.0f}, {every, 3, 3, 2.0f},
                          {every, 5, 7, -0.25f}, {every, 2, 16 + 3, -0.0f}, {every, 0, 16 + 15, -0.0f}}, {}},
      {"one lane's one-body response", {{every, 2, 3, 0.5f}, {6, 2, 16 + 3, 0.25f}, {6, 3, 16 + 7, -0.5f}}, {}},
      {"every lane's two-body response", {{every, 0, 11, 1.0f}, {every, 0, 16 + 11, 0.5f}, {every, 4, 16 + 15, 0.1f}},
       {}},
      {"a fault beside it", {{3, 5, 16 + 7, 0.5f}, {8, 2, 16 + 1, 1e30f}, {8, 2, 16 + 3, -0.0f}, {8, 2, 32 + 0, 1e10f}},
       {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Island> islands;
    for (std::size_t k = 0; k < 11; ++k) islands.push_back(island(0.75f + 0.31f * static_cast<float>(k)));
    for (const Change& change : c.changes) {
      for (std::size_t k = 0; k < islands.size(); ++k) {
        if (change.lane != every && change.lane != k) continue;
        Row& row = islands[k].rows[change.row];
        if (change.value < 16) {
          row.jacobian(change.value) = change.to;
        } else if (change.value < 32) {
          row.response(change.value - 16) = change.to;
        } else {
          row.target = change.to;
        }
      }
    }
    for (const Island& i : islands) {
      ASSERT_TRUE(check(i.rows, i.ends, i.references, i.velocities.size(), 16).has_value());
    }
    std::vector<Alone> expected;
    for (const Island& i : islands) expected.push_back(alone(i, 16));
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const bool faults = std::find(c.faulting.begin(), c.faulting.end(), k) != c.faulting.end();
      EXPECT_EQ(expected[k].result != "passed", faults) << k;
    }
    expect_as_alone(islands, expected, 16);
  }
  // Zeros whose signs reach the impulse: with every Jacobian value -1 and the velocity change
  // zero, the products are all -0 and only a -0 in the fourth place keeps the sums -0.
  for (const bool two_body : {false, true}) {
    SCOPED_TRACE(two_body ? "two-body" : "one-body");
    Row zeros = two_body ? contact_row(0, 1, -0.0f) : ground_row(0, 0, -0.0f, -1.0f, 1.0f);
    zeros.a.jacobian.fill(-1.0f);
    zeros.b.jacobian.fill(-1.0f);
    zeros.a.response.fill(0.0f);
    zeros.b.response.fill(0.0f);
    zeros.response(3) = -0.0f;
    zeros.impulse = -0.0f;
    zeros.softness = -1.0f;
    zeros.lower = -1.0f;
    zeros.upper = 1.0f;
    Island one;
    one.rows = {zeros, zeros};
    one.ends = two_body ? SegmentEnds{2, 2, 2, 2} : SegmentEnds{0, 2, 2, 2};
    one.references = {std::nullopt, std::nullopt};
    one.velocities = std::vector<VelocityPair>(two_body ? 2 : 1);
    const std::vector<Island> islands(5, one);
    const std::vector<Alone> expected(5, alone(one, 3));
    EXPECT_EQ(bits(expected[0].rows[0].impulse), bits(0.0f));
    expect_as_alone(islands, expected, 3);
  }
}

// Batches that go from body to body in every way a pass can take them up: a pair and the same
// pair swapped, a one-body batch on the pair's first body and then on its second, two batches on
// one body in a row, and friction rows back on each. `coefficient` sizes the friction bounds.
Island shuffled(float seed, float coefficient) {
  Island out;
  const auto coupled = [&](Row r, std::size_t k) {
    r.jacobian(4 + k % 3) = 0.25f * seed;
    r.response(4 + k % 3) = 0.5f;
    r.response((k + 1) % 3) = -0.125f;
    r.softness = 0.01f * static_cast<float>(k + 1);
    return r;
  };
  const auto friction = [&](Row r) {
    r.lower = -coefficient;
    r.upper = coefficient;
    return r;
  };
  Row normal_first = coupled(ground_row(0, 1, 0.4f * seed, 0.0f, big), 2);
  normal_first.batch_length = 2;
  Row normal_second = coupled(ground_row(0, 2, 0.2f * seed, 0.0f, big), 3);
  normal_second.batch_length = 0;
  out.rows = {coupled(contact_row(0, 1, 0.5f * seed), 0),
              coupled(contact_row(1, 0, 0.3f * seed), 1),
              normal_first,
              normal_second,
              coupled(ground_row(1, 1, 0.6f * seed, 0.0f, big), 4),
              coupled(ground_row(1, 0, 0.1f * seed, 0.0f, big), 5),
              friction(coupled(contact_row(0, 1, 0.2f * seed), 6)),
              friction(coupled(ground_row(1, 0, 0.7f * seed, 0.0f, 0.0f), 7)),
              friction(coupled(ground_row(1, 2, -0.3f * seed, 0.0f, 0.0f), 8)),
              friction(coupled(ground_row(0, 0, -0.5f * seed, 0.0f, 0.0f), 9))};
  out.ends = {2, 6, 7, 10};
  out.references = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 4, 5, 2};
  out.velocities = std::vector<VelocityPair>(2);
  return out;
}

// Velocity changes held from batch to batch, and friction bounds left untested where their
// coefficients cannot take them out of range, end as alone: islands whose batches move between
// bodies in every order, with coefficients at, below and just above 1, and batch sums near the
// top of the range that only bounds past 1 carry out of it.
TEST(PhysicalResponseSideBySide, HeldBodiesAndUntestedBoundsEndAsAlone) {
  struct Case {
    const char* what;
    float coefficient;
    bool huge_sum;  // the batch sum friction row 7 scales its bounds by is near the top
    std::string alone;
  };
  const Case cases[] = {
      {"below 1", 0.8f, false, "passed"},
      {"exactly 1", 1.0f, false, "passed"},
      {"exactly 1 with a huge sum", 1.0f, true, "passed"},
      {"just past 1", 1.0000001f, false, "passed"},
      {"just past 1 with a huge sum", 1.0000001f, true, "nonfinite physical friction bounds"},
      {"past 1 with a huge sum", 2.0f, true, "nonfinite physical friction bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t at : {0u, 5u, 8u}) {
      SCOPED_TRACE(at);
      std::vector<Island> islands;
      for (std::size_t k = 0; k < 9; ++k) islands.push_back(shuffled(0.8f + 0.17f * static_cast<float>(k), 0.8f));
      Island& odd = islands[at];
      odd = shuffled(1.3f, c.coefficient);
      if (c.huge_sum) {
        // A lone row whose impulse comes to the largest finite value pass after pass (its
        // softness takes back the impulse it had), with no response to carry it into the
        // velocities.
        odd.rows[4].target = std::numeric_limits<float>::max();
        odd.rows[4].upper = std::numeric_limits<float>::max();
        odd.rows[4].softness = 1.0f;
        odd.rows[4].a.response.fill(0.0f);
        odd.rows[4].b.response.fill(0.0f);
      }
      for (const Island& i : islands) {
        ASSERT_TRUE(check(i.rows, i.ends, i.references, i.velocities.size(), 16).has_value());
      }
      std::vector<Alone> expected;
      for (const Island& i : islands) expected.push_back(alone(i, 16));
      EXPECT_EQ(expected[at].result, c.alone);
      for (std::size_t k = 0; k < expected.size(); ++k) {
        if (k != at) {
          EXPECT_EQ(expected[k].result, "passed") << k;
        }
      }
      expect_as_alone(islands, expected, 16);
    }
  }
}

// With no passes nothing changes but the velocity changes, zero as alone.
TEST(PhysicalResponseSideBySide, NoPassesLeaveTheRows) {
  std::vector<Island> islands;
  for (int k = 0; k < 6; ++k) islands.push_back(island(1.0f + static_cast<float>(k)));
  for (Island& i : islands) {
    for (Row& row : i.rows) row.batch_sum = 0.125f;
  }
  std::vector<Alone> expected;
  for (const Island& i : islands) expected.push_back(alone(i, 0));
  expect_as_alone(islands, expected, 0);
}

// The passes on vector registers end bit for bit as the scalar ones: islands of one-body rows,
// of two-body rows and of both on shared bodies, clean, clamped at either bound, on bodies and
// pairs taken up again after other batches, and with a fault in each place a pass checks, with
// the rows and velocities the fault leaves part-way.
TEST(PhysicalResponse, VectorRegistersEndAsScalarOnes) {
  // Row k of a batch on `body`, or on the pair `body`, `other`, coupling linear and angular lanes
  // so that every lane of each velocity change takes part.
  auto row = [](std::uint64_t body, std::size_t k, float target, float lower, float upper) {
    Row r = ground_row(body, k % 3, target, lower, upper);
    r.jacobian(4 + (k + 1) % 3) = 0.5f - 0.25f * static_cast<float>(k);
    r.response(4 + (k + 1) % 3) = 0.75f;
    r.response((k + 2) % 3) = -0.125f;
    r.softness = 0.01f * static_cast<float>(k + 1);
    r.impulse = 0.05f * static_cast<float>(k);
    return r;
  };
  auto pair = [&](std::uint64_t a, std::uint64_t b, std::size_t k, float target, float lower, float upper) {
    Row r = row(a, k, target, lower, upper);
    r.body_b = b;
    r.jacobian(8 + (k + 1) % 3) = -1.0f;
    r.response(8 + (k + 1) % 3) = -0.5f;
    r.jacobian(12 + k % 3) = 0.25f * static_cast<float>(k) - 0.5f;
    r.response(12 + k % 3) = 0.625f;
    return r;
  };
  auto batch = [](std::vector<Row> rows) {
    rows[0].batch_length = rows.size();
    for (std::size_t i = 1; i < rows.size(); ++i) rows[i].batch_length = 0;
    return rows;
  };
  auto join = [](std::initializer_list<std::span<const Row>> parts) {
    std::vector<Row> out;
    for (const auto& part : parts) {
      for (const Row& r : part) out.push_back(r);
    }
    return out;
  };
  const std::vector<Row> resting = batch({row(0, 0, 0.4f, 0.0f, big), row(0, 1, 0.3f, 0.0f, big), row(0, 2, -0.2f, 0.0f, big)});
  const std::vector<Row> other = batch({row(1, 0, 0.6f, 0.0f, big), row(1, 1, 0.1f, 0.0f, big)});
  const std::vector<Row> sliding = batch({row(0, 3, 2.0f, -0.5f, 0.5f), row(0, 4, -2.0f, -0.5f, 0.5f)});
  const std::vector<Row> sliding_other = batch({row(1, 5, 0.05f, -0.5f, 0.5f)});
  const std::vector<Row> touching = batch({pair(0, 1, 0, 0.5f, 0.0f, big), pair(0, 1, 1, -0.3f, 0.0f, big)});
  const std::vector<Row> touching_next = batch({pair(1, 2, 2, 0.8f, 0.0f, big), pair(1, 2, 3, 0.2f, 0.0f, big)});
  const std::vector<Row> rubbing = batch({pair(0, 1, 4, 1.5f, -0.4f, 0.4f), pair(0, 1, 5, -0.1f, -0.4f, 0.4f)});
  Row flinging = row(0, 0, 1e10f, 0.0f, big);
  flinging.response(0) = 1e30f;
  // The same on an angular value, in the last batch of the passes, where only the batch's own
  // test can find it.
  Row spinning = row(0, 0, 1e10f, 0.0f, big);
  spinning.response(5) = 1e30f;
  Row pair_flinging = pair(0, 1, 0, 1e10f, 0.0f, big);
  pair_flinging.response(9) = 1e30f;
  Row runaway = row(0, 1, 3e38f, -3e38f, 3e38f);
  runaway.impulse = 3e38f;
  Row pair_runaway = pair(0, 1, 1, 3e38f, -3e38f, 3e38f);
  pair_runaway.impulse = 3e38f;
  const Row heavy_x = ground_row(0, 0, 3e38f, 0.0f, 3.4e38f);
  const Row heavy_y = ground_row(0, 1, 3e38f, 0.0f, 3.4e38f);
  Row pair_heavy_x = contact_row(0, 1, 3e38f);
  pair_heavy_x.upper = 3.4e38f;
  Row pair_heavy_y = pair_heavy_x;
  pair_heavy_y.a.jacobian = {};
  pair_heavy_y.b.jacobian = {};
  pair_heavy_y.jacobian(1) = 1.0f;
  Row hurled = row(1, 0, 2e30f, 0.0f, 3e38f);
  Row unbounded = row(1, 2, 0.1f, -1e30f, 1e30f);
  // Friction rows whose own update leaves the range, within bounds of coefficients at most 1 in
  // size and within bounds that are not finite either.
  Row sliding_runaway = row(0, 3, 3e38f, -0.5f, 0.5f);
  sliding_runaway.impulse = 3e38f;
  Row unbounded_runaway = row(0, 4, 3e38f, -1e30f, 1e30f);
  unbounded_runaway.impulse = 3e38f;
  Row pair_unbounded = pair(0, 1, 2, 0.1f, -1e30f, 1e30f);
  // Every product -0, so that only a -0 in the fourth place keeps the sums -0 up to the impulse.
  Row zeros = ground_row(0, 0, -0.0f, -1.0f, 1.0f);
  zeros.a.jacobian.fill(-1.0f);
  zeros.b.jacobian.fill(-1.0f);
  zeros.a.response.fill(0.0f);
  zeros.b.response.fill(0.0f);
  zeros.response(3) = -0.0f;
  zeros.impulse = -0.0f;
  zeros.softness = -1.0f;
  const std::optional<std::uint64_t> n;
  struct Case {
    const char* what;
    std::vector<Row> rows;
    SegmentEnds ends;
    std::vector<Reference> references;
    std::uint64_t bodies;
    const char* result;
  };
  const Case cases[] = {
      {"one-body, bodies taken up again", join({resting, other, sliding, sliding_other, batch({row(0, 6, 0.3f, -0.2f, 0.2f)})}),
       {0, 5, 5, 9}, {n, n, n, n, n, 2, 2, 4, 0}, 2, "passed"},
      {"two-body, pairs taken up again", join({touching, touching_next, touching, rubbing}), {6, 6, 8, 8},
       {n, n, n, n, n, n, 1, 3}, 3, "passed"},
      {"both on shared bodies", join({touching, resting, other, rubbing, sliding}), {2, 7, 9, 11},
       {n, n, n, n, n, n, n, 0, 1, 4, 6}, 2, "passed"},
      {"one-body velocity", join({other, batch({flinging, row(0, 1, 0.0f, 0.0f, big)})}), {0, 4, 4, 4}, none(4), 2,
       "nonfinite physical response"},
      {"one-body velocity at a batch's end", join({other, batch({flinging}), batch({row(0, 1, 0.0f, 0.0f, big)})}),
       {0, 4, 4, 4}, none(4), 2, "nonfinite physical response"},
      {"one-body angular velocity in the last batch", join({other, batch({spinning})}), {0, 3, 3, 3}, none(3), 2,
       "nonfinite physical response"},
      {"one-body impulse", join({resting, batch({row(0, 0, 1.0f, 0.0f, big), runaway})}), {0, 5, 5, 5}, none(5), 2,
       "nonfinite physical impulse"},
      {"one-body batch sum", join({other, batch({heavy_x, heavy_y})}), {0, 4, 4, 4}, none(4), 2,
       "nonfinite physical response"},
      {"one-body bounds", join({resting, batch({hurled}), sliding_other, batch({unbounded})}), {0, 4, 4, 6},
       {n, n, n, n, 0, 3}, 2, "nonfinite physical friction bounds"},
      {"one-body friction impulse", join({resting, batch({sliding_runaway})}), {0, 3, 3, 4}, {n, n, n, 2}, 1,
       "nonfinite physical impulse"},
      {"one-body friction impulse beside its bounds",
       join({batch({row(0, 0, 2e30f, 0.0f, 3e38f)}), batch({unbounded_runaway})}), {0, 1, 1, 2}, {n, 0}, 1,
       "nonfinite physical impulse"},
      {"two-body velocity", join({touching, batch({pair_flinging, pair(0, 1, 3, 0.0f, 0.0f, big)})}), {4, 4, 4, 4},
       none(4), 2, "nonfinite physical response"},
      {"two-body velocity at a batch's end", join({touching, batch({pair_flinging}), touching}), {5, 5, 5, 5}, none(5), 2,
       "nonfinite physical response"},
      {"two-body impulse", join({touching, batch({pair(0, 1, 0, 1.0f, 0.0f, big), pair_runaway})}), {4, 4, 4, 4},
       none(4), 2, "nonfinite physical impulse"},
      {"two-body batch sum", batch({pair_heavy_x, pair_heavy_y}), {2, 2, 2, 2}, none(2), 2, "nonfinite physical response"},
      {"two-body bounds", join({resting, batch({hurled}), rubbing, batch({pair_unbounded})}), {0, 4, 7, 7},
       {n, n, n, n, 0, 0, 3}, 2, "nonfinite physical friction bounds"},
      {"signed zeros", batch({zeros, zeros}), {0, 2, 2, 2}, none(2), 1, "passed"},
  };
  auto text = [](const Result<void>& r) { return r ? std::string("passed") : r.error().text(); };
  // Each case as it stands, with Jacobians that are not zero in the fourth value of a half, and
  // with responses that are not: the vector registers hold a body's fourth values only for these.
  enum class Fourth { as_given, jacobian, response };
  for (const Fourth fourth : {Fourth::as_given, Fourth::jacobian, Fourth::response}) {
    SCOPED_TRACE(static_cast<int>(fourth));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<Row> given = c.rows;
      for (Row& r : given) {
        if (fourth == Fourth::jacobian) {
          r.jacobian(3) = 0.5f;
          r.jacobian(7) = -0.0f;
        } else if (fourth == Fourth::response) {
          r.response(3) = 0.03125f;
          r.response(7) = -0.0625f;
        }
      }
      ASSERT_EQ(text(check(given, c.ends, c.references, c.bodies, 6)), "passed");
      std::vector<Row> rows(given.begin(), given.end());
      std::vector<VelocityPair> velocities(c.bodies);
      EXPECT_EQ(text(iterate_checked(rows, c.ends, c.references, velocities, 6)), c.result);
      std::vector<Row> scalar_rows(given.begin(), given.end());
      std::vector<VelocityPair> scalar_velocities(c.bodies);
      EXPECT_EQ(text(iterate_checked(scalar_rows, c.ends, c.references, scalar_velocities, 6, Registers::scalar)), c.result);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(bits(rows[i].impulse), bits(scalar_rows[i].impulse)) << "row " << i;
        EXPECT_EQ(bits(rows[i].batch_sum), bits(scalar_rows[i].batch_sum)) << "row " << i;
      }
      for (std::size_t b = 0; b < c.bodies; ++b) {
        for (std::size_t k = 0; k < 4; ++k) {
          EXPECT_EQ(bits(velocities[b].linear[k]), bits(scalar_velocities[b].linear[k])) << "body " << b;
          EXPECT_EQ(bits(velocities[b].angular[k]), bits(scalar_velocities[b].angular[k])) << "body " << b;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quor_world::physical_response
