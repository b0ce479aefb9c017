#include "quor_world/solver/main_contact_response.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace quor_world::main_contact_response {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

void put(CompactRow& row, std::size_t at, float value) { row[at] = bits(value); }
float get(const CompactRow& row, std::size_t at) { return from_bits(row[at]); }

Body unit_body(Vec4 velocity) {
  return Body{Mat4::identity(), velocity, Vec4{}, 1.0f};
}

// A contact normal along x from body a to body b, no friction.
CompactRow contact(std::uint32_t a, std::uint32_t b) {
  CompactRow row{};
  put(row, word::jacobian + 0, -1.0f);
  put(row, word::jacobian + 8, 1.0f);
  put(row, word::upper, 1e30f);
  row[word::body_a] = a;
  row[word::body_b] = b;
  row[word::batch_length] = 1;
  row[42] = 0xABCDEF01;  // carried untouched
  return row;
}

Input closing_pair() {
  Input in;
  in.rows = {contact(0, 1)};
  in.references.resize(1);
  in.bodies = {unit_body(Vec4{1, 0, 0, 0}), unit_body(Vec4{-1, 0, 0, 0})};
  in.ends = {1, 1, 1, 1};
  in.iterations = 4;
  in.compliance_scale = 1.0f;
  in.bias_scale = 1.0f;
  in.numerator = 1.0f;
  return in;
}

std::string error_of(const Result<Output>& result) { return result ? std::string("accepted") : result.error().text(); }

TEST(MainContactResponse, TypedWidensTheRow) {
  CompactRow row = contact(7, 9);
  put(row, word::compliance, 0.5f);
  put(row, word::scale, 2.0f);
  put(row, word::response + 15, 3.0f);
  row[word::batch_length] = 0xFFFFFFFF;
  const physical_response::Row typed_row = typed(row);
  EXPECT_EQ(typed_row.body_a, 7u);
  EXPECT_EQ(typed_row.body_b, 9u);
  EXPECT_EQ(typed_row.batch_length, 0xFFFFFFFFu);
  EXPECT_EQ(typed_row.jacobian(0), -1.0f);
  EXPECT_EQ(typed_row.response(15), 3.0f);
  EXPECT_EQ(typed_row.compliance, 0.5f);
  EXPECT_EQ(typed_row.scale, 2.0f);
  EXPECT_EQ(typed_row.upper, 1e30f);
}

TEST(MainContactResponse, ClosingPairStops) {
  const Input in = closing_pair();
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // Bias: the target cancels the separating velocity of -2.
  EXPECT_EQ(get(out->biased[0], word::target), 2.0f);
  // Prepared: normalised by 1 / (J·M⁻¹·Jᵀ) = 0.5.
  const CompactRow& prepared = out->prepared[0];
  EXPECT_EQ(get(prepared, word::scale), 0.5f);
  EXPECT_EQ(get(prepared, word::diagonal), 2.0f);
  EXPECT_EQ(get(prepared, word::target), 1.0f);
  EXPECT_EQ(get(prepared, word::jacobian), -0.5f);
  EXPECT_EQ(get(prepared, word::response), -1.0f);
  EXPECT_EQ(get(prepared, word::jacobian + 8), 0.5f);
  EXPECT_EQ(get(prepared, word::response + 8), 1.0f);
  EXPECT_EQ(get(prepared, word::impulse), 0.0f);
  EXPECT_EQ(prepared[42], 0xABCDEF01u);
  // Solved: one unit of impulse stops both bodies.
  EXPECT_EQ(get(out->solved[0], word::impulse), 1.0f);
  EXPECT_EQ(get(out->solved[0], word::batch_sum), 1.0f);
  EXPECT_EQ(get(out->solved[0], word::target), 1.0f);
  EXPECT_EQ(get(out->solved[0], word::jacobian + 8), 0.5f);
  EXPECT_EQ(get(out->solved[0], word::response + 8), 1.0f);
  const float relative = (in.bodies[1].linear_velocity.x + out->velocities[1].linear.x) -
                         (in.bodies[0].linear_velocity.x + out->velocities[0].linear.x);
  EXPECT_NEAR(relative, 0.0f, 1e-6f);
}

TEST(MainContactResponse, BiasAndComplianceScales) {
  Input in = closing_pair();
  put(in.rows[0], word::bias, 0.5f);
  put(in.rows[0], word::compliance, 2.0f);
  in.bias_scale = 4.0f;
  in.compliance_scale = 0.5f;
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(get(out->biased[0], word::target), 4.0f);  // 4 × 0.5 + 2
  EXPECT_EQ(get(out->biased[0], word::compliance), 1.0f);
  // sigma = 1 / (2 + 1)
  EXPECT_FLOAT_EQ(get(out->prepared[0], word::scale), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(get(out->prepared[0], word::softness), 1.0f / 3.0f);
}

TEST(MainContactResponse, AngularResponseUsesTheWorldInverseInertia) {
  Input in;
  CompactRow row{};
  put(row, word::jacobian + 1, 1.0f);   // linear y
  put(row, word::jacobian + 6, 2.0f);   // angular z, as at arm x
  put(row, word::jacobian + 7, 5.0f);   // the fourth lane takes part in the inertia rows
  put(row, word::response + 9, 7.0f);   // a one-body row keeps B's half as given
  put(row, word::jacobian + 10, 3.0f);
  put(row, word::lower, -1e30f);
  put(row, word::upper, 1e30f);
  row[word::batch_length] = 1;
  row[word::body_b] = 12345;  // not looked at
  in.rows = {row};
  in.references.resize(1);
  Body body = unit_body(Vec4{});
  body.inverse_mass = 0.5f;
  body.inverse_inertia = Mat4{{Vec4{2, 0, 0, 0}, Vec4{0, 3, 0, 0}, Vec4{0, 0, 4, 0.5f}, Vec4{0, 0, 0, 1}}};
  in.bodies = {body};
  in.ends = {0, 1, 1, 1};
  in.iterations = 1;
  in.compliance_scale = 1.0f;
  in.bias_scale = 1.0f;
  in.numerator = 1.0f;
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  const CompactRow& p = out->prepared[0];
  EXPECT_EQ(get(p, word::response + 1), 0.5f);
  EXPECT_EQ(get(p, word::response + 6), 10.5f);  // 4 × 2 + 0.5 × 5
  EXPECT_EQ(p[word::response + 7], 0u);
  EXPECT_EQ(get(p, word::response + 9), 7.0f);
  EXPECT_EQ(get(p, word::jacobian + 10), 3.0f);  // and is not normalised
  EXPECT_EQ(get(out->solved[0], word::response + 9), 7.0f);
  EXPECT_EQ(get(out->solved[0], word::jacobian + 10), 3.0f);
  EXPECT_EQ(get(p, word::diagonal), 21.5f);  // 1 × 0.5 + 2 × 10.5
  // The fourth response lane is a plain zero whatever the signs of the angular Jacobian.
  for (std::size_t k = 4; k < 8; ++k) put(in.rows[0], word::jacobian + k, -1.0f);
  const auto negative = calculate(in);
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->prepared[0][word::response + 7], 0u);
}

TEST(MainContactResponse, ZeroIterationsLeaveTheRowsAsPrepared) {
  Input in = closing_pair();
  in.iterations = 0;
  const auto out = calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->solved, out->prepared);
  for (const auto& v : out->velocities) {
    EXPECT_TRUE(bits_equal(v.linear, Vec4{}));
    EXPECT_TRUE(bits_equal(v.angular, Vec4{}));
  }
}

TEST(MainContactResponse, ZeroJacobianWithoutComplianceIsSingular) {
  Input in = closing_pair();
  put(in.rows[0], word::jacobian + 0, 0.0f);
  put(in.rows[0], word::jacobian + 8, 0.0f);
  EXPECT_EQ(error_of(calculate(in)), "singular main contact normalization");
  put(in.rows[0], word::compliance, 0.25f);
  EXPECT_EQ(error_of(calculate(in)), "accepted");
  in.numerator = 3e38f;
  put(in.rows[0], word::compliance, 1e-30f);
  EXPECT_EQ(error_of(calculate(in)), "singular main contact normalization");
}

TEST(MainContactResponse, Refusals) {
  const std::string input = "invalid main contact response input";
  const auto refused = [](auto&& spoil) {
    Input in = closing_pair();
    spoil(in);
    return error_of(calculate(in));
  };
  EXPECT_EQ(refused([](Input& in) { in.iterations = 33; }), input);
  EXPECT_EQ(refused([](Input& in) { in.references.clear(); }), input);
  EXPECT_EQ(refused([](Input& in) { in.ends = {1, 0, 1, 1}; }), input);
  EXPECT_EQ(refused([](Input& in) { in.ends = {0, 0, 0, 0}; }), input);
  EXPECT_EQ(refused([](Input& in) { in.bias_scale = nan; }), input);
  EXPECT_EQ(refused([](Input& in) { in.bodies[1].inverse_inertia[3][3] = nan; }), input);
  EXPECT_EQ(refused([](Input& in) { in.bodies.resize(1001, unit_body(Vec4{})); }), input);
  EXPECT_EQ(refused([](Input& in) { in.rows[0][word::body_b] = 2; }), "invalid physical iteration batch/reference");
  EXPECT_EQ(refused([](Input& in) { put(in.rows[0], word::lower, 2e30f); }), "invalid physical iteration input");
  EXPECT_EQ(refused([](Input& in) { put(in.rows[0], word::bias, nan); }), "nonfinite provisional bias");
  // With no bodies every row's are out of range; its values are still looked at first.
  EXPECT_EQ(refused([](Input& in) { in.bodies.clear(); }), "invalid physical iteration batch/reference");
  EXPECT_EQ(refused([](Input& in) {
              in.bodies.clear();
              put(in.rows[0], word::lower, 2e30f);
            }),
            "invalid physical iteration input");
  // Refusals change nothing of the input: it is taken by reference and copied.
  Input in = closing_pair();
  const auto before = in.rows;
  (void)calculate(in);
  EXPECT_EQ(in.rows, before);
}

// Every value of every body is tested, the fourth row of the inverse inertia too, which no row
// reads: one made infinite or NaN in either body of the pair is refused as input, at every level
// of what the caller checked.
TEST(MainContactResponse, EveryValueOfEveryBodyIsTested) {
  const float inf = std::numeric_limits<float>::infinity();
  for (std::size_t b = 0; b < 2; ++b) {
    for (std::size_t value = 0; value < 16 + 4 + 4 + 1; ++value) {
      for (const float bad : {inf, -inf, nan}) {
        SCOPED_TRACE(testing::Message() << "body " << b << " value " << value << " " << bad);
        Input in = closing_pair();
        Body& body = in.bodies[b];
        if (value < 16) {
          body.inverse_inertia[value / 4][value % 4] = bad;
        } else if (value < 20) {
          body.linear_velocity[value - 16] = bad;
        } else if (value < 24) {
          body.angular_velocity[value - 20] = bad;
        } else {
          body.inverse_mass = bad;
        }
        for (const Checked level : {Checked::nothing, Checked::contact_rows_filled, Checked::all_words_finite}) {
          std::vector<CompactRow> rows = in.rows;
          Scratch scratch;
          const auto r = prepare(rows, in.references, in.bodies, in.ends, in.iterations, in.compliance_scale,
                                 in.bias_scale, in.numerator, scratch, level);
          EXPECT_EQ(r ? std::string("accepted") : r.error().text(), "invalid main contact response input");
        }
      }
    }
  }
}

// Two rows of two faults each: the refusal is the one of the earlier stage, whichever row holds it:
// every row's values, then the batches, then every bias, then the normalisation row by row, then
// the normalised values.
TEST(MainContactResponse, FaultsAreFoundStageByStage) {
  const auto unordered = [](CompactRow& row) { put(row, word::lower, 2e30f); };
  const auto unbatched = [](CompactRow& row) { row[word::body_b] = 5; };
  const auto unbiased = [](CompactRow& row) { put(row, word::bias, nan); };
  const auto singular = [](CompactRow& row) {
    put(row, word::jacobian + 0, 0.0f);
    put(row, word::jacobian + 8, 0.0f);
  };
  // The diagonal overflows: normalising by it gives zeros, and the diagonal kept is infinite.
  const auto overflowing = [](CompactRow& row) {
    put(row, word::jacobian + 0, -1e30f);
    put(row, word::jacobian + 8, 1e30f);
  };
  // Only the normalised target overflows: a short Jacobian's large normalisation of a large bias.
  const auto overflowing_target = [](CompactRow& row) {
    put(row, word::jacobian + 0, -1e-3f);
    put(row, word::jacobian + 8, 1e-3f);
    put(row, word::bias, 1e36f);
  };
  // The diagonal and the compliance are finite, their sum is not: normalising by it gives zeros,
  // which are accepted.
  const auto overflowing_sum = [](CompactRow& row) {
    put(row, word::jacobian + 0, -1.3e19f);
    put(row, word::jacobian + 8, 1.3e19f);
    put(row, word::compliance, 3e38f);
  };
  const auto none = [](CompactRow&) {};
  struct Case {
    std::function<void(CompactRow&)> first;
    std::function<void(CompactRow&)> second;
    std::string error;
  };
  const std::string values = "invalid physical iteration input";
  const Case cases[] = {
      {unbatched, unordered, values},
      {unbiased, unbatched, "invalid physical iteration batch/reference"},
      {singular, unbiased, "nonfinite provisional bias"},
      {overflowing, singular, "singular main contact normalization"},
      {singular, overflowing, "singular main contact normalization"},
      {overflowing, none, values},
      {none, overflowing, values},
      {none, overflowing_target, values},
      {overflowing_target, singular, "singular main contact normalization"},
      {overflowing_sum, none, "accepted"},
      {overflowing_sum, unbiased, "nonfinite provisional bias"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Input in = closing_pair();
    in.rows = {contact(0, 1), contact(0, 1)};
    in.references.resize(2);
    in.ends = {2, 2, 2, 2};
    ASSERT_EQ(error_of(calculate(in)), "accepted");
    c.first(in.rows[0]);
    c.second(in.rows[1]);
    EXPECT_EQ(error_of(calculate(in)), c.error);
    // The same rows through the solve in place.
    Scratch scratch;
    const auto solved = solve(in.rows, in.references, in.bodies, in.ends, in.iterations, in.compliance_scale,
                              in.bias_scale, in.numerator, scratch);
    EXPECT_EQ(solved ? std::string("accepted") : solved.error().text(), c.error);
  }
}


// A response that overflows from finite bodies and a finite Jacobian, in a lane the Jacobian uses
// or in one where it is zero, is refused at every level of what the caller checked, as it is in
// stages: the diagonal it leaves infinite or NaN stands for it.
TEST(MainContactResponse, AResponseThatOverflowsIsRefusedAtEveryLevel) {
  const std::string values = "invalid physical iteration input";
  const std::string singular = "singular main contact normalization";
  struct Case {
    const char* name;
    std::function<void(Input&)> spoil;
    std::string error;
  };
  const Case cases[] = {
      {"linear, two-body",
       [](Input& in) {
         in.bodies[0].inverse_mass = 3e38f;
         put(in.rows[0], word::jacobian + 0, -10.0f);
       },
       values},
      // Column 0 of body B's inverse inertia times the angular Jacobian's x, read in lane y where
      // the Jacobian is zero: the diagonal is NaN.
      {"angular, off the Jacobian",
       [](Input& in) {
         in.bodies[1].inverse_inertia[1][0] = 3e38f;
         put(in.rows[0], word::jacobian + 12, 10.0f);
       },
       singular},
      {"angular, one-body",
       [](Input& in) {
         CompactRow row{};
         put(row, word::jacobian + 0, 1.0f);
         put(row, word::jacobian + 6, 10.0f);
         put(row, word::upper, 1e30f);
         row[word::body_a] = 1;
         row[word::body_b] = 0xFFFFFFFFu;
         row[word::batch_length] = 1;
         in.rows.push_back(row);
         in.references.resize(2);
         in.ends = {1, 2, 2, 2};
         in.bodies[1].inverse_inertia[2][2] = 3e38f;
       },
       values},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = closing_pair();
    c.spoil(in);
    EXPECT_EQ(error_of(calculate(in)), c.error);
    for (const Checked level : {Checked::nothing, Checked::contact_rows_filled, Checked::all_words_finite}) {
      std::vector<CompactRow> rows = in.rows;
      Scratch scratch;
      const auto r = prepare(rows, in.references, in.bodies, in.ends, in.iterations, in.compliance_scale,
                             in.bias_scale, in.numerator, scratch, level);
      EXPECT_EQ(r ? std::string("accepted") : r.error().text(), c.error) << static_cast<int>(level);
    }
  }
}

// The rows' words one at a time made infinite, for a caller that checked nothing and for one whose
// rows the contact rows filled: the second takes as tested only the Jacobian each row uses and its
// provisional bias, compliance and bounds. Every other word is refused alike, and so are unordered
// bounds, bodies out of range and bad batches; rows that pass give the same bits either way.
TEST(MainContactResponse, RowsTheContactRowsFilledAreStillTestedInTheWordsTheyDidNotTest) {
  Input in = closing_pair();
  CompactRow one_body{};
  put(one_body, word::jacobian + 0, 1.0f);
  put(one_body, word::jacobian + 4, 0.5f);
  put(one_body, word::upper, 1e30f);
  one_body[word::body_a] = 1;
  one_body[word::body_b] = 0xFFFFFFFFu;
  one_body[word::batch_length] = 1;
  in.rows = {contact(0, 1), one_body};
  in.references.resize(2);
  in.ends = {1, 2, 2, 2};
  const auto prepared = [&](const std::vector<CompactRow>& given, Checked checked, Scratch& scratch) {
    std::vector<CompactRow> rows = given;
    const auto r = prepare(rows, in.references, in.bodies, in.ends, in.iterations, in.compliance_scale,
                           in.bias_scale, in.numerator, scratch, checked);
    return r ? std::string("accepted") : r.error().text();
  };
  const auto same_bits = [](const physical_response::Row& a, const physical_response::Row& b) {
    bool same = std::memcmp(&a.a, &b.a, sizeof a.a) == 0 && std::memcmp(&a.b, &b.b, sizeof a.b) == 0 &&
                a.body_a == b.body_a && a.body_b == b.body_b && a.batch_length == b.batch_length;
    for (const auto field : {&physical_response::Row::compliance, &physical_response::Row::lower,
                             &physical_response::Row::upper, &physical_response::Row::target,
                             &physical_response::Row::impulse, &physical_response::Row::batch_sum,
                             &physical_response::Row::softness, &physical_response::Row::scale,
                             &physical_response::Row::diagonal}) {
      same = same && bits(a.*field) == bits(b.*field);
    }
    return same;
  };
  {
    Scratch plain;
    Scratch filled;
    ASSERT_EQ(prepared(in.rows, Checked::nothing, plain), "accepted");
    ASSERT_EQ(prepared(in.rows, Checked::contact_rows_filled, filled), "accepted");
    ASSERT_EQ(plain.rows.size(), 2u);
    ASSERT_EQ(filled.rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(same_bits(plain.rows[i], filled.rows[i])) << i;
  }
  const std::string values = "invalid physical iteration input";
  const float inf = std::numeric_limits<float>::infinity();
  for (std::size_t row = 0; row < 2; ++row) {
    const std::size_t own_end = row == 0 ? word::angular_b.word_end() : word::angular_a.word_end();
    for (std::size_t w = word::jacobian.word(); w < word::softness.word_end(); ++w) {
      SCOPED_TRACE(testing::Message() << "row " << row << " word " << w);
      std::vector<CompactRow> rows = in.rows;
      put(rows[row], w, inf);
      Scratch scratch;
      EXPECT_EQ(prepared(rows, Checked::nothing, scratch), w == word::bias.word() ? "nonfinite provisional bias" : values);
      const bool filled_tested = w < own_end || (w >= word::bias.word() && w <= word::upper.word());
      if (!filled_tested) {
        EXPECT_EQ(prepared(rows, Checked::contact_rows_filled, scratch), values);
      }
    }
  }
  const auto spoiled = [&](std::function<void(std::vector<CompactRow>&)> spoil) {
    std::vector<CompactRow> rows = in.rows;
    spoil(rows);
    Scratch scratch;
    const std::string plain = prepared(rows, Checked::nothing, scratch);
    EXPECT_EQ(prepared(rows, Checked::contact_rows_filled, scratch), plain);
    return plain;
  };
  EXPECT_EQ(spoiled([](auto& rows) { put(rows[1], word::lower, 2e30f); }), values);
  EXPECT_EQ(spoiled([](auto& rows) { rows[0][word::scale] = bits(nan); }), values);
  EXPECT_EQ(spoiled([&](auto& rows) { rows[1][word::diagonal] = bits(inf); }), values);
  const std::string batch = "invalid physical iteration batch/reference";
  EXPECT_EQ(spoiled([](auto& rows) { rows[1][word::body_a] = 2; }), batch);
  EXPECT_EQ(spoiled([](auto& rows) { rows[0][word::body_b] = 0; }), batch);
  EXPECT_EQ(spoiled([](auto& rows) { rows[1][word::batch_length] = 0; }), batch);
}

// Every way a row can leave its batch, its segment or its reference is refused as the kernel's
// batch check refuses it, at every level of what the caller checked, with every value sound.
TEST(MainContactResponse, RowsOutOfTheirBatchesAreRefused) {
  Input in = closing_pair();
  const auto one_body = [](std::uint32_t a) {
    CompactRow row{};
    put(row, word::jacobian + 0, 1.0f);
    put(row, word::jacobian + 5, 0.5f);
    put(row, word::upper, 1e30f);
    row[word::body_a] = a;
    row[word::body_b] = 0xFFFFFFFFu;
    row[word::batch_length] = 1;
    return row;
  };
  CompactRow friction_pair = contact(0, 1);
  put(friction_pair, word::lower, -0.5f);
  put(friction_pair, word::upper, 0.5f);
  CompactRow friction_one = one_body(1);
  put(friction_one, word::lower, -0.5f);
  put(friction_one, word::upper, 0.5f);
  // Two-body normal rows 0-1 in one batch, a one-body normal row 2, two-body friction rows 3-4 in
  // one batch bounded by row 0, a one-body friction row 5 bounded by row 2.
  in.rows = {contact(0, 1), contact(0, 1), one_body(1), friction_pair, friction_pair, friction_one};
  in.rows[0][word::batch_length] = 2;
  in.rows[1][word::batch_length] = 0;
  in.rows[3][word::batch_length] = 2;
  in.rows[4][word::batch_length] = 0;
  in.references = {std::nullopt, std::nullopt, std::nullopt, 0, 0, 2};
  in.ends = {2, 3, 5, 6};
  in.bodies.push_back(unit_body(Vec4{0, 1, 0, 0}));
  const auto prepared = [&](const Input& given, Checked checked) {
    std::vector<CompactRow> rows = given.rows;
    Scratch scratch;
    const auto r = prepare(rows, given.references, given.bodies, given.ends, given.iterations,
                           given.compliance_scale, given.bias_scale, given.numerator, scratch, checked);
    return r ? std::string("accepted") : r.error().text();
  };
  struct Case {
    const char* what;
    std::function<void(Input&)> spoil;
  };
  const Case cases[] = {
      {"a zero length", [](Input& i) { i.rows[2][word::batch_length] = 0; }},
      // Nothing follows to differ from the batch that never opened.
      {"a zero length on the last row", [](Input& i) { i.rows[5][word::batch_length] = 0; }},
      {"a batch past its segment", [](Input& i) { i.rows[0][word::batch_length] = 3; }},
      {"a batch past its segment onto a row of its body",
       [](Input& i) {
         i.rows[0][word::batch_length] = 3;
         i.rows[2][word::body_a] = 0;
       }},
      {"a batch past the rows", [](Input& i) { i.rows[5][word::batch_length] = 2; }},
      {"a batch short of its segment", [](Input& i) { i.rows[3][word::batch_length] = 1; }},
      {"a two-body batch on one body", [](Input& i) { i.rows[0][word::body_b] = i.rows[1][word::body_b] = 0; }},
      {"another body A in a batch", [](Input& i) { i.rows[1][word::body_a] = 2; }},
      {"another body B in a batch", [](Input& i) { i.rows[4][word::body_b] = 2; }},
      {"a normal row with a reference", [](Input& i) { i.references[2] = 0; }},
      {"a friction row without one", [](Input& i) { i.references[5] = std::nullopt; }},
      {"a friction row bounded by a friction row", [](Input& i) { i.references[4] = 3; }},
      {"a friction row bounded past the rows", [](Input& i) { i.references[5] = 9; }},
  };
  for (const Checked level : {Checked::nothing, Checked::contact_rows_filled, Checked::all_words_finite}) {
    ASSERT_EQ(prepared(in, level), "accepted");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Input spoiled = in;
      c.spoil(spoiled);
      EXPECT_EQ(prepared(spoiled, level), "invalid physical iteration batch/reference");
    }
  }
}

// A caller that found every word finite leaves the response only the bounds' order, the bodies,
// the batches and the values it computes to test: each of those faults is refused as a caller that
// checked nothing has it refused, and rows that pass give the same typed and stored rows.
TEST(MainContactResponse, RowsFoundAllFiniteAreStillTestedInOrderBodiesBatchesAndWhatIsComputed) {
  Input in = closing_pair();
  CompactRow one_body{};
  put(one_body, word::jacobian + 0, 1.0f);
  put(one_body, word::jacobian + 4, 0.5f);
  put(one_body, word::upper, 1e30f);
  put(one_body, word::jacobian + 9, 2.0f);     // body B's half of a one-body row: kept as given
  put(one_body, word::response + 12, -3.0f);
  one_body[word::body_a] = 1;
  one_body[word::body_b] = 0xFFFFFFFFu;
  one_body[word::batch_length] = 1;
  in.rows = {contact(0, 1), one_body};
  in.references.resize(2);
  in.ends = {1, 2, 2, 2};
  struct Outcome {
    std::string error;
    std::vector<physical_response::Row> typed;
    std::vector<CompactRow> stored;
  };
  const auto run = [&](const std::vector<CompactRow>& given, Checked checked) {
    Outcome o;
    std::vector<CompactRow> rows = given;
    Scratch scratch;
    const auto r = prepare(rows, in.references, in.bodies, in.ends, in.iterations, in.compliance_scale,
                           in.bias_scale, in.numerator, scratch, checked);
    o.error = r ? std::string("accepted") : r.error().text();
    if (!r) return o;
    EXPECT_TRUE(physical_response::iterate_checked(scratch.rows, in.ends, in.references, scratch.velocities,
                                                   in.iterations));
    o.typed = scratch.rows;
    store(rows, scratch);
    o.stored = rows;
    return o;
  };
  const std::string values = "invalid physical iteration input";
  const std::string batch = "invalid physical iteration batch/reference";
  struct Case {
    std::function<void(std::vector<CompactRow>&)> spoil;
    std::string error;
  };
  const Case cases[] = {
      {[](auto&) {}, "accepted"},
      {[](auto& rows) { put(rows[1], word::lower, 2e30f); }, values},
      {[](auto& rows) { rows[1][word::body_a] = 2; }, batch},
      {[](auto& rows) { rows[0][word::body_b] = 7; }, batch},
      {[](auto& rows) { rows[0][word::body_b] = 0; }, batch},
      {[](auto& rows) { rows[1][word::batch_length] = 0; }, batch},
      // Computed: a diagonal that overflows, and one that is zero with no compliance.
      {[](auto& rows) { put(rows[0], word::jacobian + 0, -1e30f); }, values},
      {[](auto& rows) {
         put(rows[1], word::jacobian + 0, 0.0f);
         put(rows[1], word::jacobian + 4, 0.0f);
       },
       "singular main contact normalization"},
      // A normalised target that overflows, behind an unordered row: the earlier stage refuses.
      {[](auto& rows) {
         put(rows[0], word::jacobian + 0, -1e-3f);
         put(rows[0], word::jacobian + 8, 1e-3f);
         put(rows[0], word::bias, 1e36f);
       },
       values},
      {[](auto& rows) {
         put(rows[0], word::jacobian + 0, 0.0f);
         put(rows[0], word::jacobian + 8, 0.0f);
         rows[1][word::body_a] = 3;
       },
       batch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<CompactRow> rows = in.rows;
    c.spoil(rows);
    const Outcome plain = run(rows, Checked::nothing);
    ASSERT_EQ(plain.error, c.error);
    for (const Checked level : {Checked::contact_rows_filled, Checked::all_words_finite}) {
      const Outcome o = run(rows, level);
      EXPECT_EQ(o.error, plain.error);
      EXPECT_EQ(o.stored, plain.stored);
      ASSERT_EQ(o.typed.size(), plain.typed.size());
      for (std::size_t i = 0; i < o.typed.size(); ++i) {
        EXPECT_EQ(std::memcmp(&o.typed[i], &plain.typed[i], sizeof o.typed[i]), 0) << i;
      }
    }
  }
  // The stored rows are the ones the typed rows give back whole.
  const Outcome passed = run(in.rows, Checked::all_words_finite);
  ASSERT_EQ(passed.error, "accepted");
  EXPECT_EQ(get(passed.stored[1], word::jacobian + 9), 2.0f);
  EXPECT_EQ(get(passed.stored[1], word::response + 12), -3.0f);
  for (std::size_t i = 0; i < 2; ++i) {
    CompactRow back = passed.stored[i];
    const physical_response::Row& t = passed.typed[i];
    const std::size_t halves = i == 0 ? 16 : 8;
    for (std::size_t k = 0; k < halves; ++k) {
      put(back, word::jacobian + k, t.jacobian(k));
      put(back, word::response + k, t.response(k));
    }
    const std::pair<std::size_t, float> fields[] = {{word::compliance, t.compliance}, {word::target, t.target},
                                                    {word::impulse, t.impulse},       {word::softness, t.softness},
                                                    {word::scale, t.scale},           {word::diagonal, t.diagonal}};
    for (const auto& [at, value] : fields) put(back, at, value);
    put(back, word::batch_sum, t.batch_sum);  // both are normal rows
    EXPECT_EQ(back, passed.stored[i]) << i;
  }
}

// A random island of every segment, some rows spoiled in a word, a body, a batch or a value that
// overflows.
struct Island {
  std::vector<CompactRow> rows;
  std::vector<physical_response::Reference> references;
  std::vector<Body> bodies;
  physical_response::SegmentEnds ends{};
};

Island random_island(std::mt19937& random) {
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  const auto chance = [&](unsigned in) { return random() % in == 0; };
  const float inf = std::numeric_limits<float>::infinity();
  const float extremes[] = {inf, -inf, nan, 0.0f, -0.0f, 3e38f, 1e-40f, 1e19f, 1e-19f};
  const auto extreme = [&] { return extremes[random() % std::size(extremes)]; };
  Island is;
  const std::uint32_t body_count = 2 + random() % 3;
  for (std::uint32_t b = 0; b < body_count; ++b) {
    Body body{Mat4::identity(), Vec4{uniform(-2, 2), uniform(-2, 2), uniform(-2, 2), 0},
              Vec4{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), 0}, uniform(0, 2)};
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t k = 0; k < 3; ++k) body.inverse_inertia[r][k] = uniform(-0.5f, 0.5f) + (r == k ? 2.0f : 0.0f);
    }
    is.bodies.push_back(body);
  }
  std::uint64_t last_normal = 0;
  bool any_normal = false;
  for (std::size_t segment = 0; segment < 4; ++segment) {
    const bool two_body = segment == 0 || segment == 2;
    const bool friction = segment >= 2;
    const std::size_t batches = friction && !any_normal ? 0 : random() % 3;
    for (std::size_t n = 0; n < batches; ++n) {
      const std::uint32_t a = random() % body_count;
      const std::uint32_t b = two_body ? (a + 1 + random() % (body_count - 1)) % body_count : 0xFFFFFFFFu;
      const std::uint32_t length = 1 + random() % 4;
      for (std::uint32_t k = 0; k < length; ++k) {
        CompactRow row{};
        for (std::size_t w = 0; w < (two_body ? 16u : 8u); ++w) {
          if (w % 4 != 3) put(row, word::jacobian + w, uniform(-2, 2));
        }
        put(row, word::bias, uniform(-1, 1));
        put(row, word::compliance, chance(2) ? uniform(0, 0.1f) : 0.0f);
        put(row, word::lower, friction ? -uniform(0, 1) : 0.0f);
        put(row, word::upper, friction ? uniform(0, 1) : 1e30f);
        row[word::body_a] = a;
        row[word::body_b] = b;
        row[word::batch_length] = k == 0 ? length : 0;
        is.rows.push_back(row);
        is.references.push_back(friction ? physical_response::Reference{last_normal} : std::nullopt);
      }
      if (!friction) {
        last_normal = is.rows.size() - 1;
        any_normal = true;
      }
    }
    is.ends[segment] = is.rows.size();
  }
  // Spoiled now and then: a word made extreme, a body out of range, a batch length, or a Jacobian
  // large enough that what is computed from it overflows.
  for (CompactRow& row : is.rows) {
    if (chance(25)) put(row, random() % (word::diagonal.word() + 1), extreme());
    if (chance(60)) row[word::body_a] = body_count + random() % 2;
    if (chance(60)) row[word::batch_length] = random() % 3;
    if (chance(40)) put(row, word::jacobian + random() % 8, uniform(-1e19f, 1e19f));
  }
  return is;
}

// The passes compiled for the widest instruction set and for the base set give the same bits: on
// random islands of every segment, some rows spoiled in a word, a body, a batch or a value that
// overflows, at every level of what the caller checked, the same refusal, the same typed rows and
// the same compact rows after the prepare and after the store.
TEST(MainContactResponse, EveryInstructionSetGivesTheSameBits) {
  std::mt19937 random(20270101u);
  struct Outcome {
    std::string error;
    std::vector<CompactRow> prepared;
    std::vector<physical_response::Row> typed;
    std::vector<CompactRow> stored;
  };
  const auto run = [](const Island& is, Checked checked, Instructions instructions) {
    Outcome o;
    std::vector<CompactRow> rows = is.rows;
    Scratch scratch;
    const auto r =
        prepare(rows, is.references, is.bodies, is.ends, 4, 0.5f, 30.0f, 1.0f, scratch, checked, instructions);
    o.error = r ? std::string("accepted") : r.error().text();
    o.prepared = rows;
    if (!r) return o;
    o.typed = scratch.rows;
    store(rows, scratch);
    o.stored = rows;
    return o;
  };
  std::size_t accepted = 0;
  std::size_t refused = 0;
  for (int n = 0; n < 400; ++n) {
    const Island is = random_island(random);
    for (const Checked level : {Checked::nothing, Checked::contact_rows_filled, Checked::all_words_finite}) {
      SCOPED_TRACE(testing::Message() << "island " << n << " level " << static_cast<int>(level));
      const Outcome widest = run(is, level, Instructions::widest);
      const Outcome base = run(is, level, Instructions::base);
      EXPECT_EQ(widest.error, base.error);
      EXPECT_EQ(widest.prepared, base.prepared);
      EXPECT_EQ(widest.stored, base.stored);
      ASSERT_EQ(widest.typed.size(), base.typed.size());
      for (std::size_t i = 0; i < widest.typed.size(); ++i) {
        EXPECT_EQ(std::memcmp(&widest.typed[i], &base.typed[i], sizeof widest.typed[i]), 0) << "row " << i;
      }
      (widest.error == "accepted" ? accepted : refused) += 1;
    }
  }
  // Both ways out are taken, and often.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 100u);
}

// Rows prepared in a window, the words the contact rows do not write read where they lie in the
// table's rows, give what the table's rows give prepared in place: on random islands, the window's
// other words random bits (often NaNs), at every level of what the caller checked, the same
// refusal and the same typed rows, and after the store the same words but for those the response
// leaves as the window had them (body B's half of a one-body row's Jacobian and response, and the
// carried words).
TEST(MainContactResponse, AWindowReadsTheTableAsTheRowsInPlace) {
  std::mt19937 random(20270102u);
  struct Outcome {
    std::string error;
    std::vector<physical_response::Row> typed;
    std::vector<CompactRow> stored;
  };
  const auto run = [](const Island& is, std::vector<CompactRow> rows, std::span<const CompactRow> kept,
                      Checked checked) {
    Outcome o;
    Scratch scratch;
    const auto r = prepare(rows, is.references, is.bodies, is.ends, 4, 0.5f, 30.0f, 1.0f, scratch, checked,
                           Instructions::widest, kept);
    o.error = r ? std::string("accepted") : r.error().text();
    if (!r) return o;
    o.typed = scratch.rows;
    store(rows, scratch);
    o.stored = std::move(rows);
    return o;
  };
  const auto in_b_half = [](std::size_t w) {
    return (w >= word::linear_b.word() && w < word::response_linear_a.word()) ||
           (w >= word::response_linear_b.word() && w < word::bias.word());
  };
  std::size_t accepted = 0;
  std::size_t refused = 0;
  for (int n = 0; n < 400; ++n) {
    const Island is = random_island(random);
    const auto one_body = [&](std::size_t i) { return (i >= is.ends[0] && i < is.ends[1]) || i >= is.ends[2]; };
    std::vector<CompactRow> window(is.rows.size());
    for (std::size_t i = 0; i < window.size(); ++i) {
      const CompactRow& row = is.rows[i];
      for (std::size_t w = 0; w < word::record_words; ++w) {
        const bool written = w < (one_body(i) ? word::angular_a.word_end() : word::angular_b.word_end()) ||
                             (w >= word::bias.word() && w < word::target.word()) || w == word::impulse.word() ||
                             w == word::body_a.word() || w == word::body_b.word() || w == word::reference.word() ||
                             w == word::batch_length.word();
        window[i][w] = written ? row[w] : (random() % 2 == 0 ? 0xffc00000u | static_cast<std::uint32_t>(random())
                                                             : static_cast<std::uint32_t>(random()));
      }
    }
    for (const Checked level : {Checked::nothing, Checked::contact_rows_filled, Checked::all_words_finite}) {
      SCOPED_TRACE(testing::Message() << "island " << n << " level " << static_cast<int>(level));
      const Outcome in_place = run(is, is.rows, {}, level);
      const Outcome windowed = run(is, window, is.rows, level);
      ASSERT_EQ(windowed.error, in_place.error);
      (in_place.error == "accepted" ? accepted : refused) += 1;
      if (in_place.error != "accepted") continue;
      ASSERT_EQ(windowed.typed.size(), in_place.typed.size());
      for (std::size_t i = 0; i < in_place.typed.size(); ++i) {
        EXPECT_EQ(std::memcmp(&windowed.typed[i], &in_place.typed[i], sizeof in_place.typed[i]), 0) << "row " << i;
        for (std::size_t w = 0; w < word::record_words; ++w) {
          const bool left = (one_body(i) && in_b_half(w)) || w >= word::carried.word();
          EXPECT_EQ(windowed.stored[i][w], left ? window[i][w] : in_place.stored[i][w]) << "row " << i << " word " << w;
        }
      }
    }
  }
  // Both ways out are taken, and often.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 100u);
}

// The response follows each row's batch and reference as it reads the row, and leaves the kernel's
// batch check to the islands where it finds a fault. On random islands whose values all pass, some
// spoiled in a batch length, a body or a reference, at every level of what the caller checked:
// the response takes its fast way exactly when the kernel's check accepts the rows (the prepared
// compact rows are `written`), and refuses with the kernel's message otherwise.
TEST(MainContactResponse, TheRowsBatchesAreFollowedAsTheKernelChecksThem) {
  std::mt19937 random(20270103u);
  std::size_t accepted = 0;
  std::size_t refused = 0;
  for (int n = 0; n < 2000; ++n) {
    Island is = random_island(random);
    const std::uint64_t rows = is.rows.size();
    const std::uint64_t normal_end = is.ends[1];
    for (std::uint64_t i = 0; i < rows; ++i) {
      CompactRow& row = is.rows[i];
      switch (random() % 24) {
        case 0:  // a two-body row on one body twice
          row[word::body_b] = row[word::body_a];
          break;
        case 1:  // a batch that runs past its segment, or one shorter than the rows on its bodies
          row[word::batch_length] = static_cast<std::uint32_t>(rows - i + random() % 2);
          break;
        case 2:
          row[word::body_b] = (row[word::body_b] + 1) % static_cast<std::uint32_t>(is.bodies.size());
          break;
        case 3:  // a reference beside the bounding normal rows, or none
          is.references[i] = random() % 3 == 0 ? physical_response::Reference{} : normal_end - 1 + random() % 3;
          break;
        default:
          break;
      }
    }
    // Only islands the staged checks pass in their first stages, the rows' values and biases: the
    // batches then decide whether any check fails before the response's own values.
    std::vector<physical_response::Row> typed_rows;
    bool values = true;
    for (const CompactRow& row : is.rows) {
      typed_rows.push_back(typed(row));
      values = values && physical_response::bounded(typed_rows.back()) && std::isfinite(get(row, word::bias));
    }
    if (!values) continue;
    const auto kernel = physical_response::check_batches(typed_rows, is.ends, is.references, is.bodies.size());
    for (const Checked level : {Checked::nothing, Checked::contact_rows_filled, Checked::all_words_finite}) {
      SCOPED_TRACE(testing::Message() << "island " << n << " level " << static_cast<int>(level));
      std::vector<CompactRow> prepared = is.rows;
      Scratch scratch;
      const auto r = prepare(prepared, is.references, is.bodies, is.ends, 4, 0.5f, 30.0f, 1.0f, scratch, level);
      EXPECT_EQ(scratch.written, kernel.has_value());
      if (!kernel) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), kernel.error().text());
      }
    }
    (kernel ? accepted : refused) += 1;
  }
  // Both ways out are taken, and often.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 100u);
}

// The response of an island written out value by value, as the stages define it: each row biased
// by its bodies' velocities, its response to each half of the Jacobian and its diagonal summed pair
// by pair, then normalised, and the refusal of the first stage that fails.
struct Staged {
  std::string error = "accepted";
  std::vector<physical_response::Row> typed;
};

Staged staged_response(const Island& is, float compliance_scale, float bias_scale, float numerator) {
  const auto dot = [](const float* x, const float* y) { return (x[0] * y[0] + x[1] * y[1]) + (x[2] * y[2] + x[3] * y[3]); };
  Staged out;
  bool values = true;
  bool biases = true;
  std::vector<physical_response::Row> given;
  for (const CompactRow& row : is.rows) {
    given.push_back(typed(row));
    values = values && physical_response::bounded(given.back());
    biases = biases && std::isfinite(get(row, word::bias));
  }
  if (!values) return {"invalid physical iteration input", {}};
  if (const auto batches = physical_response::check_batches(given, is.ends, is.references, is.bodies.size());
      !batches) {
    return {batches.error().text(), {}};
  }
  if (!biases) return {"nonfinite provisional bias", {}};
  for (std::size_t i = 0; i < is.rows.size(); ++i) {
    const CompactRow& c = is.rows[i];
    physical_response::Row row = given[i];
    const bool two_body = physical_response::two_body_row(is.ends, i);
    float projection = 0.0f;
    float diagonal = 0.0f;
    for (std::size_t body = 0; body < (two_body ? 2u : 1u); ++body) {
      const Body& b = is.bodies[body == 0 ? c[word::body_a] : c[word::body_b]];
      physical_response::Half& half = body == 0 ? row.a : row.b;
      const float* linear = half.jacobian.data();
      const float* angular = linear + 4;
      float* response_linear = half.response.data();
      float* response_angular = response_linear + 4;
      for (std::size_t k = 0; k < 4; ++k) response_linear[k] = linear[k] * b.inverse_mass;
      for (std::size_t r = 0; r < 3; ++r) {
        const Mat4& m = b.inverse_inertia;
        response_angular[r] = (m[r][0] * angular[0] + m[r][1] * angular[1]) + (m[r][2] * angular[2] + m[r][3] * angular[3]);
      }
      response_angular[3] = 0.0f;
      const float v_linear[4] = {b.linear_velocity.x, b.linear_velocity.y, b.linear_velocity.z, b.linear_velocity.w};
      const float v_angular[4] = {b.angular_velocity.x, b.angular_velocity.y, b.angular_velocity.z,
                                  b.angular_velocity.w};
      const float p_linear = dot(linear, v_linear);
      const float p_angular = dot(angular, v_angular);
      const float d_linear = dot(linear, response_linear);
      const float d_angular = dot(angular, response_angular);
      projection = body == 0 ? p_linear + p_angular : (projection + p_linear) + p_angular;
      diagonal = body == 0 ? d_linear + d_angular : (diagonal + d_linear) + d_angular;
    }
    const float biased = bias_scale * get(c, word::bias) - projection;
    row.compliance = compliance_scale * row.compliance;
    row.diagonal = diagonal;
    const float total = diagonal + row.compliance;
    if (total == 0.0f || !std::isfinite(numerator / total)) return {"singular main contact normalization", {}};
    const float sigma = numerator / total;
    for (std::size_t k = 0; k < (two_body ? 16u : 8u); ++k) row.jacobian(k) = row.jacobian(k) * sigma;
    row.target = biased * sigma;
    row.softness = sigma * row.compliance;
    row.scale = sigma;
    row.impulse = 0.0f;
    out.typed.push_back(row);
  }
  if (!physical_response::check_bounds(out.typed)) return {"invalid physical iteration input", {}};
  return out;
}

// The response's passes over the rows, with their or-ed marks, give what the stages give: on random
// islands of every segment, some rows spoiled in a word, a body, a batch or a value that overflows,
// at every level of what the caller checked that holds for the island and with either instruction
// set, the same refusal, the same bits in every typed row, and compact rows that hold the typed
// values after the store (body B's half of a one-body row as given).
TEST(MainContactResponse, TheResponseGivesWhatItsStagesGive) {
  std::mt19937 random(20270104u);
  std::size_t accepted = 0;
  std::size_t refused = 0;
  for (int n = 0; n < 600; ++n) {
    const Island is = random_island(random);
    const Staged expected = staged_response(is, 0.5f, 30.0f, 1.0f);
    (expected.error == "accepted" ? accepted : refused) += 1;
    // A level is given only where what it vouches for holds: the contact rows' words finite, or
    // every word the response tests.
    bool filled = true;
    bool all_finite = true;
    for (std::size_t i = 0; i < is.rows.size(); ++i) {
      const std::size_t own_end = physical_response::two_body_row(is.ends, i) ? word::angular_b.word_end()
                                                                               : word::angular_a.word_end();
      for (std::size_t w = 0; w <= word::diagonal.word(); ++w) {
        if (w > word::softness.word() && w < word::scale.word()) continue;
        const bool own = w < own_end || (w >= word::bias.word() && w <= word::upper.word());
        const bool finite = std::isfinite(get(is.rows[i], w));
        all_finite = all_finite && finite;
        filled = filled && (finite || !own);
      }
    }
    for (const Checked level : {Checked::nothing, Checked::contact_rows_filled, Checked::all_words_finite}) {
      if ((level == Checked::contact_rows_filled && !filled) || (level == Checked::all_words_finite && !all_finite)) {
        continue;
      }
      for (const Instructions instructions : {Instructions::widest, Instructions::base}) {
        SCOPED_TRACE(testing::Message() << "island " << n << " level " << static_cast<int>(level) << " base "
                                        << (instructions == Instructions::base));
        std::vector<CompactRow> rows = is.rows;
        Scratch scratch;
        const auto r = prepare(rows, is.references, is.bodies, is.ends, 4, 0.5f, 30.0f, 1.0f, scratch, level,
                               instructions);
        ASSERT_EQ(r ? std::string("accepted") : r.error().text(), expected.error);
        if (!r) continue;
        ASSERT_EQ(scratch.rows.size(), expected.typed.size());
        store(rows, scratch);
        for (std::size_t i = 0; i < rows.size(); ++i) {
          const physical_response::Row& t = expected.typed[i];
          EXPECT_EQ(std::memcmp(&scratch.rows[i], &t, sizeof t), 0) << "row " << i;
          CompactRow back = is.rows[i];
          const std::size_t halves = physical_response::two_body_row(is.ends, i) ? 16 : 8;
          for (std::size_t k = 0; k < halves; ++k) {
            put(back, word::jacobian + k, t.jacobian(k));
            put(back, word::response + k, t.response(k));
          }
          const std::pair<std::size_t, float> fields[] = {
              {word::compliance, t.compliance}, {word::target, t.target}, {word::impulse, t.impulse},
              {word::batch_sum, t.batch_sum},   {word::softness, t.softness}, {word::scale, t.scale},
              {word::diagonal, t.diagonal}};
          for (const auto& [at, value] : fields) put(back, at, value);
          EXPECT_EQ(rows[i], back) << "row " << i;
        }
      }
    }
  }
  // Both ways out are taken, and often.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 100u);
}

}  // namespace
}  // namespace quor_world::main_contact_response
