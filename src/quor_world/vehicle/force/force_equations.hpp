#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_world/core/error.hpp"

// The small linear system in which the force frame states, each substep, how one car's tyre
// forces, wheel torques and drivetrain torque depend on each other: at most 40 unknowns and 40
// equations of at most 8 terms. The frame fixes known unknowns, solves small groups wheel by
// wheel, solves the rest in one step, removes equations whose force would break a grip limit and
// solves again; at the end the system is written into a fixed-size equation image that travels
// with the car's state.
namespace quor_world::force_equations {

inline constexpr std::size_t max_variables = 40;
inline constexpr std::size_t max_rows = 40;
inline constexpr std::size_t max_terms = 8;
// The logical map's mark of a removed equation.
inline constexpr std::uint32_t removed_row = 0xFFFFFFFFu;

// The equation image: 884 little-endian words (3,536 bytes).
inline constexpr std::size_t image_words = 884;
using EquationImage = std::array<std::uint32_t, image_words>;

// Words of the equation image.
namespace image {
inline constexpr std::size_t logical_count = 0;
inline constexpr std::size_t built = 1;  // byte 0: 1 once a force frame built the system from it
inline constexpr std::size_t variable_count = 2;
inline constexpr std::size_t row_count = 3;
inline constexpr std::size_t variables = 4;  // 40 slots: value, flags (byte 0 fixed, byte 1 solved)
inline constexpr std::size_t variable_stride = 2;
inline constexpr std::size_t rows = 84;  // 40 slots of 19 words
inline constexpr std::size_t row_stride = 19;
inline constexpr std::size_t logical_map = 844;  // 40 slots
// The prepared frame marks the image as prepared (the built byte) and clears these three words
// (bytes 24..35) before the controls run.
inline constexpr std::size_t prepared_cleared = 6;
inline constexpr std::size_t prepared_cleared_count = 3;
// Words of a row slot.
inline constexpr std::size_t row_terms = 0;
inline constexpr std::size_t row_coefficients = 1;
inline constexpr std::size_t row_variables = 9;
inline constexpr std::size_t row_right_hand_side = 17;
inline constexpr std::size_t row_flags = 18;  // byte 0 used

static_assert(variables + variable_stride * max_variables == rows);
static_assert(rows + row_stride * max_rows == logical_map);
static_assert(logical_map + max_rows == image_words);
static_assert(row_coefficients + max_terms == row_variables && row_variables + max_terms == row_right_hand_side &&
              row_flags + 1 == row_stride);
}  // namespace image

struct Term {
  std::uint32_t variable = 0;
  float coefficient = 0.0f;
};

struct Variable {
  float value = 0.0f;
  bool fixed = false;   // a fixed variable appears in no row
  bool solved = false;  // set by a selection, cleared by `remaining`
};

// Sum of coefficient × variable = right-hand side.
struct Row {
  std::uint32_t term_count = 0;
  std::array<float, max_terms> coefficients{};
  std::array<std::uint32_t, max_terms> variables{};
  float right_hand_side = 0.0f;
  bool used = false;  // taken by a selection, cleared by `remaining`
};

// Solves the dense n × n system a · x = b in single precision by elimination with scaled partial
// pivoting; false (and x untouched) when a pivot is exactly zero. `a` and `b` are worked in place.
using Matrix = std::array<std::array<float, max_rows>, max_rows>;
bool eliminate(Matrix& a, std::array<float, max_rows>& b, std::span<float> x, std::size_t n);

class System {
 public:
  // An empty system whose snapshots start from `stored`.
  explicit System(const EquationImage& stored) noexcept : stored_(stored) {}

  // A new free variable with value 0; the 41st is refused.
  [[nodiscard]] Result<std::uint32_t> add_variable();
  // Appends an equation and returns its logical row id. Terms on fixed variables are folded into
  // the right-hand side, terms with a coefficient of exactly 0 are dropped.
  [[nodiscard]] Result<std::uint32_t> add(std::span<const Term> terms, float right_hand_side);
  // Folds the variable out of every row and gives it the value. Fixing twice only overwrites it.
  [[nodiscard]] Result<void> fix(std::uint32_t variable, float value);
  // Makes a fixed variable free again; the rows it was folded out of keep the folded value.
  [[nodiscard]] Result<void> release(std::uint32_t variable);
  // Overwrites a variable's value without fixing it (the frame's bounded forces).
  [[nodiscard]] Result<void> assign(std::uint32_t variable, float value);
  // Removes an equation by its logical id; the other ids keep their meaning.
  [[nodiscard]] Result<void> remove(std::uint32_t logical);
  // Solves the listed equations (logical ids) in the listed variables. True when solved.
  [[nodiscard]] Result<bool> select(std::span<const std::uint32_t> logical_rows,
                                    std::span<const std::uint32_t> variables);
  // The same with physical row positions. The selection must be square and closed.
  [[nodiscard]] Result<bool> select_physical(std::span<const std::uint32_t> rows,
                                             std::span<const std::uint32_t> variables);
  // Solves the free variables with the first open rows, then clears every used and solved flag.
  [[nodiscard]] Result<bool> remaining();
  // The stored image with the counts, the live slots and the logical map rewritten.
  EquationImage snapshot() const;

  std::size_t variable_count() const noexcept { return variable_count_; }
  const Variable& variable(std::size_t i) const;
  std::size_t row_count() const noexcept { return row_count_; }
  const Row& row(std::size_t i) const;
  std::uint32_t logical_count() const noexcept { return logical_count_; }
  // The physical position of a logical id, or the removed-row mark.
  std::uint32_t physical(std::uint32_t logical) const;
  const EquationImage& stored() const noexcept { return stored_; }

 private:
  std::array<Variable, max_variables> variables_{};
  std::size_t variable_count_ = 0;
  std::array<Row, max_rows> rows_{};
  std::size_t row_count_ = 0;
  std::array<std::uint32_t, max_rows> logical_map_{};
  std::uint32_t logical_count_ = 0;
  EquationImage stored_;
};

}  // namespace quor_world::force_equations
