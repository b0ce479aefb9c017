#include "quor_world/vehicle/force/force_equations.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "quor_world/core/vector.hpp"

namespace quor_world::force_equations {
namespace {

// A system over `n` fresh variables.
System with_variables(std::size_t n, const EquationImage& stored = {}) {
  System system(stored);
  for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(system.add_variable());
  return system;
}

std::uint32_t add(System& system, std::vector<Term> terms, float rhs) {
  auto id = system.add(terms, rhs);
  EXPECT_TRUE(id) << id.error().text();
  return id.value_or(0);
}

TEST(ForceEquations, FixedTermsFoldIntoTheRightHandSideAndZeroCoefficientsDrop) {
  System system = with_variables(3);
  ASSERT_TRUE(system.fix(0, 2.0f));
  add(system, {{0, 3.0f}, {1, 0.0f}, {2, 4.0f}}, 10.0f);
  const Row& row = system.row(0);
  EXPECT_EQ(row.term_count, 1u);
  EXPECT_EQ(row.variables[0], 2u);
  EXPECT_EQ(row.coefficients[0], 4.0f);
  EXPECT_EQ(row.right_hand_side, 4.0f);  // 10 - 3 × 2

  // Fixing afterwards folds the first term on the variable and moves the last term into its place.
  add(system, {{1, 1.0f}, {2, 2.0f}, {1, 5.0f}}, 1.0f);
  ASSERT_TRUE(system.fix(1, 3.0f));
  const Row& second = system.row(1);
  EXPECT_EQ(second.term_count, 2u);
  EXPECT_EQ(second.variables[0], 1u);  // the second term on 1 stays
  EXPECT_EQ(second.coefficients[0], 5.0f);
  EXPECT_EQ(second.right_hand_side, -2.0f);  // 1 - 3 × 1

  // Once no row names a variable, fixing it again only overwrites its value.
  ASSERT_TRUE(system.fix(2, 1.0f));
  EXPECT_EQ(system.row(0).term_count, 0u);
  EXPECT_EQ(system.row(1).right_hand_side, -4.0f);
  ASSERT_TRUE(system.fix(2, 9.0f));
  EXPECT_EQ(system.variable(2).value, 9.0f);
  EXPECT_EQ(system.row(0).right_hand_side, 0.0f);
  EXPECT_EQ(system.row(1).right_hand_side, -4.0f);
}

TEST(ForceEquations, RefusesBadEquationsBeforeChangingAnything) {
  System system = with_variables(2);
  const std::vector<Term> nine(9, Term{0, 1.0f});
  EXPECT_EQ(system.add(nine, 0.0f).error().message, "invalid force equation");
  const std::vector<Term> bad_index{{2, 1.0f}};
  EXPECT_EQ(system.add(bad_index, 0.0f).error().message, "invalid force equation");
  const std::vector<Term> bad_coefficient{{0, from_bits(0x7FC00000u)}};
  EXPECT_EQ(system.add(bad_coefficient, 0.0f).error().message, "invalid force equation");
  const std::vector<Term> fine{{0, 1.0f}};
  EXPECT_EQ(system.add(fine, from_bits(0x7F800000u)).error().message, "invalid force equation");
  EXPECT_EQ(system.row_count(), 0u);
  EXPECT_EQ(system.logical_count(), 0u);

  for (int i = 0; i < 40; ++i) ASSERT_TRUE(system.add(fine, 0.0f));
  EXPECT_EQ(system.add(fine, 0.0f).error().message, "invalid force equation");

  EXPECT_EQ(system.fix(2, 1.0f).error().message, "invalid fixed force variable");
  EXPECT_EQ(system.fix(0, from_bits(0xFF800000u)).error().message, "invalid fixed force variable");
}

TEST(ForceEquations, TheFortyFirstVariableIsRefused) {
  System system = with_variables(40);
  EXPECT_EQ(system.add_variable().error().message, "too many force variables");
  EXPECT_EQ(system.variable_count(), 40u);
}

TEST(ForceEquations, RemovingAnIdTwiceIsRefusedAndLaterIdsKeepTheirRows) {
  System system = with_variables(3);
  add(system, {{0, 1.0f}}, 1.0f);
  const std::uint32_t k = add(system, {{1, 1.0f}}, 2.0f);
  const std::uint32_t later = add(system, {{2, 1.0f}}, 3.0f);
  ASSERT_TRUE(system.remove(k));
  EXPECT_EQ(system.remove(k).error().message, "removed force row");
  EXPECT_EQ(system.remove(3).error().message, "invalid logical force row");
  EXPECT_EQ(system.physical(k), removed_row);
  // The last row moved into the gap and its id follows it.
  EXPECT_EQ(system.physical(later), 1u);
  EXPECT_EQ(system.row(system.physical(later)).right_hand_side, 3.0f);
  EXPECT_EQ(system.row_count(), 2u);
}

TEST(ForceEquations, RemovingTheLastRowMarksOnlyItsId) {
  System system = with_variables(3);
  add(system, {{0, 1.0f}}, 1.0f);
  add(system, {{1, 1.0f}}, 2.0f);
  const std::uint32_t last = add(system, {{2, 1.0f}}, 3.0f);
  ASSERT_TRUE(system.remove(last));
  EXPECT_EQ(system.physical(0), 0u);
  EXPECT_EQ(system.physical(1), 1u);
  EXPECT_EQ(system.physical(last), removed_row);
  EXPECT_EQ(system.row_count(), 2u);
}

TEST(ForceEquations, SolvesASelectionAndTheRest) {
  System system = with_variables(3);
  const std::uint32_t a = add(system, {{0, 2.0f}, {1, 1.0f}}, 5.0f);   // 2x + y = 5
  const std::uint32_t b = add(system, {{0, 1.0f}, {1, -1.0f}}, 1.0f);  // x - y = 1
  add(system, {{2, 4.0f}, {0, 1.0f}}, 10.0f);                          // 4z + x = 10
  const std::uint32_t rows[] = {a, b};
  const std::uint32_t unknowns[] = {0, 1};
  auto solved = system.select(rows, unknowns);
  ASSERT_TRUE(solved && *solved);
  EXPECT_FLOAT_EQ(system.variable(0).value, 2.0f);
  EXPECT_FLOAT_EQ(system.variable(1).value, 1.0f);
  EXPECT_TRUE(system.variable(0).solved && system.row(0).used);

  // The remaining solve takes the free z with the first open row; it may name solved x only when
  // x is listed, so the third row is unclosed.
  EXPECT_EQ(system.remaining().error().message, "invalid or unclosed force selection");
  ASSERT_TRUE(system.fix(0, 2.0f));
  auto rest = system.remaining();
  ASSERT_TRUE(rest && *rest);
  EXPECT_FLOAT_EQ(system.variable(2).value, 2.0f);
  EXPECT_FALSE(system.variable(1).solved || system.row(0).used || system.row(2).used);
}

TEST(ForceEquations, SelectionsMustBeSquareClosedAndListEachRowOnce) {
  System system = with_variables(2);
  add(system, {{0, 1.0f}, {1, 1.0f}}, 1.0f);
  add(system, {{0, 1.0f}}, 1.0f);
  const std::uint32_t both[] = {0, 1};
  const std::uint32_t twice[] = {0, 0};
  const std::uint32_t first[] = {0};
  const std::uint32_t beyond[] = {2};
  const std::uint32_t none[] = {0};
  for (auto [rows, unknowns] : std::vector<std::pair<std::span<const std::uint32_t>, std::span<const std::uint32_t>>>{
           {first, first},  // row 0 names variable 1 too
           {both, first},   // not square
           {twice, both},   // a row twice
           {both, twice},   // a variable twice
           {beyond, none},  // no such row
           {std::span<const std::uint32_t>{}, std::span<const std::uint32_t>{}}}) {
    EXPECT_EQ(system.select_physical(rows, unknowns).error().message, "invalid or unclosed force selection");
  }
  EXPECT_EQ(system.select(beyond, none).error().message, "invalid logical force row");
  EXPECT_FALSE(system.row(0).used);
}

// A 2 x 2 selection whose first column is all zero, and one whose last pivot comes out zero (the
// second row is twice the first): both are unsolved, with the rows used and the variables as they were.
TEST(ForceEquations, SingularSelectionsAreUnsolvedAndLeaveTheVariables) {
  const std::vector<std::vector<Term>> zero_column{{{1, 1.0f}}, {{1, 2.0f}}};
  const std::vector<std::vector<Term>> zero_last_pivot{{{0, 1.0f}, {1, 1.0f}}, {{0, 2.0f}, {1, 2.0f}}};
  for (const auto& rows_of : {zero_column, zero_last_pivot}) {
    System system = with_variables(2);
    ASSERT_TRUE(system.assign(0, 7.0f));
    ASSERT_TRUE(system.assign(1, 8.0f));
    add(system, rows_of[0], 1.0f);
    add(system, rows_of[1], 3.0f);
    const std::uint32_t rows[] = {0, 1};
    const std::uint32_t unknowns[] = {0, 1};
    auto solved = system.select_physical(rows, unknowns);
    ASSERT_TRUE(solved);
    EXPECT_FALSE(*solved);
    EXPECT_EQ(system.variable(0).value, 7.0f);
    EXPECT_EQ(system.variable(1).value, 8.0f);
    EXPECT_FALSE(system.variable(0).solved);
    EXPECT_TRUE(system.row(0).used && system.row(1).used);
  }
}

TEST(ForceEquations, ARowOfFixedTermsOnlyIsNeverTakenByRemaining) {
  System system = with_variables(2);
  ASSERT_TRUE(system.fix(0, 2.0f));
  add(system, {{0, 3.0f}}, 1.0f);
  add(system, {{1, 2.0f}}, 4.0f);
  EXPECT_EQ(system.row(0).term_count, 0u);
  auto solved = system.remaining();
  ASSERT_TRUE(solved && *solved);
  EXPECT_EQ(system.variable(1).value, 2.0f);
}

TEST(ForceEquations, EqualPivotCandidatesKeepTheUpperRow) {
  // Both rows scale to the same candidate 0.7 × (0.7 / 0.58); eliminating with the lower row would
  // round x0 differently.
  const float a = 0.7f, c = 0.3f, b0 = 2.0f / 3.0f, b1 = 5.0f / 3.0f;
  auto by_pivot = [&](bool lower) {
    const float p0 = lower ? -a : a, q0 = c, r0 = lower ? b1 : b0;
    const float p1 = lower ? a : -a, q1 = c, r1 = lower ? b0 : b1;
    const float factor = (-1.0f / p0) * p1;
    const float x1 = (r1 + factor * r0) / (q1 + factor * q0);
    return (r0 - q0 * x1) / p0;
  };
  ASSERT_NE(bits(by_pivot(false)), bits(by_pivot(true)));

  System system = with_variables(2);
  add(system, {{0, a}, {1, c}}, b0);
  add(system, {{0, -a}, {1, c}}, b1);
  const std::uint32_t rows[] = {0, 1};
  const std::uint32_t unknowns[] = {0, 1};
  ASSERT_TRUE(system.select_physical(rows, unknowns).value_or(false));
  EXPECT_EQ(bits(system.variable(0).value), bits(by_pivot(false)));
}

TEST(ForceEquations, RemainingWithNoFreeVariableIsSolvedAndClearsTheFlags) {
  System system = with_variables(2);
  add(system, {{0, 1.0f}}, 1.0f);
  add(system, {{1, 1.0f}}, 2.0f);
  const std::uint32_t row[] = {0};
  const std::uint32_t unknown[] = {0};
  ASSERT_TRUE(system.select(row, unknown));
  ASSERT_TRUE(system.fix(1, 4.0f));
  auto solved = system.remaining();
  ASSERT_TRUE(solved && *solved);
  EXPECT_FALSE(system.row(0).used);
  EXPECT_FALSE(system.variable(0).solved);
}

TEST(ForceEquations, SnapshotRewritesCountsLiveSlotsAndTheMapAndKeepsTheRest) {
  EquationImage stored;
  stored.fill(0xAAAAAAAAu);
  System system = with_variables(3, stored);
  ASSERT_TRUE(system.fix(2, 1.5f));
  add(system, {{0, 2.0f}}, 4.0f);
  add(system, {{1, -1.0f}, {0, 1.0f}, {2, 2.0f}}, 0.5f);
  const std::uint32_t row[] = {0};
  const std::uint32_t unknown[] = {0};
  ASSERT_TRUE(system.select(row, unknown));

  const EquationImage out = system.snapshot();
  EXPECT_EQ(out[image::logical_count], 2u);
  EXPECT_EQ(out[image::built], 0xAAAAAAAAu);  // the built byte is the frame's to set
  EXPECT_EQ(out[image::variable_count], 3u);
  EXPECT_EQ(out[image::row_count], 2u);
  // Variable 0 solved (byte 1), variable 2 fixed (byte 0); bytes 2-3 carried.
  EXPECT_EQ(out[4], bits(2.0f));
  EXPECT_EQ(out[5], 0xAAAA0100u);
  EXPECT_EQ(out[9], 0xAAAA0001u);
  EXPECT_EQ(out[8], bits(1.5f));
  EXPECT_EQ(out[10], 0xAAAAAAAAu);  // slot 3 is not live
  // Row 1: two live terms, the folded right-hand side, not used; term positions beyond stay.
  const std::size_t r1 = image::rows + image::row_stride;
  EXPECT_EQ(out[r1 + image::row_terms], 2u);
  EXPECT_EQ(out[r1 + image::row_coefficients], bits(-1.0f));
  EXPECT_EQ(out[r1 + image::row_coefficients + 1], bits(1.0f));
  EXPECT_EQ(out[r1 + image::row_coefficients + 2], 0xAAAAAAAAu);
  EXPECT_EQ(out[r1 + image::row_variables], 1u);
  EXPECT_EQ(out[r1 + image::row_variables + 1], 0u);
  EXPECT_EQ(out[r1 + image::row_right_hand_side], bits(-2.5f));
  EXPECT_EQ(out[r1 + image::row_flags], 0xAAAAAA00u);
  EXPECT_EQ(out[image::rows + image::row_flags], 0xAAAAAA01u);  // row 0 used
  EXPECT_EQ(out[image::rows + 2 * image::row_stride], 0xAAAAAAAAu);
  // The logical map is written whole.
  EXPECT_EQ(out[image::logical_map], 0u);
  EXPECT_EQ(out[image::logical_map + 1], 1u);
  EXPECT_EQ(out[image::logical_map + 2], 0u);
  EXPECT_EQ(out[image::logical_map + 39], 0u);

  // A removal keeps the removed position's slot filled from the last one in the stored image.
  ASSERT_TRUE(system.remove(0));
  const EquationImage after = system.snapshot();
  EXPECT_EQ(after[image::logical_map], removed_row);
  EXPECT_EQ(after[image::logical_map + 1], 0u);
  EXPECT_EQ(after[image::rows + image::row_right_hand_side], bits(-2.5f));
  EXPECT_EQ(after[image::row_count], 1u);
}

}  // namespace
}  // namespace quor_world::force_equations
