/*
 * Holds a small system of linear equations in floats and solves square selections of it by
 * elimination. Variables are added before the rows that name them, and fixing a variable folds its
 * value into the right-hand sides. Callers name rows by logical numbers, which stay the same while
 * a removal moves the physical rows; the logical map joins the two. Each selection writes its
 * solution into the variables and marks what it used, and the closing call solves what is left and
 * clears those marks. A snapshot lays the whole state out as words.
 */
#include "quor_world/vehicle/force/force_equations.hpp"

#include <utility>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::force_equations {

namespace {

constexpr std::string_view bad_selection = "invalid or unclosed force selection";

bool listed(std::span<const std::uint32_t> list, std::uint32_t value) {
  for (const std::uint32_t v : list) {
    if (v == value) return true;
  }
  return false;
}

// A repeated row or variable would give the matrix two equal rows or columns, so the selection is
// refused before any solving. Each entry is compared with the ones after it, which covers every
// pair once.
bool has_repeats(std::span<const std::uint32_t> list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (listed(list.subspan(i + 1), list[i])) return true;
  }
  return false;
}

// Bits outside the mask keep their earlier content. The low value must lie within the mask, or it
// would spill into them.
void set_low_bytes(std::uint32_t& word, std::uint32_t low, std::uint32_t mask) { word = (word & ~mask) | low; }

}  // namespace

// Gaussian elimination with scaled row pivoting. It overwrites a and b, and writes the first n
// entries of x only on success; false means an exactly zero pivot.
bool eliminate(Matrix& a, std::array<float, max_rows>& b, std::span<float> x, std::size_t n) {
  QUOR_ASSERT(n >= 1 && n <= max_rows && x.size() >= n);
  std::array<float, max_rows> s{};
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (std::size_t j = 0; j < n; ++j) sum += a[i][j] * a[i][j];
    s[i] = sum;
  }

  for (std::size_t c = 0; c + 1 < n; ++c) {
    // The scale test divides before it multiplies; only a strictly larger candidate replaces the
    // current one, so the upper of equal rows stays the pivot.
    std::size_t pivot = c;
    // Squares are measured against the row's sum of squares, so a row does not win by being large
    // overall. With first entries of 1, the row {1, 100} scores 1/10001 and {1, 1} scores 1/2, so
    // the second becomes the pivot. A zero row scores NaN, which wins no comparison; standing at c
    // it keeps its zero pivot and ends the solve.
    float best = a[c][c] * (a[c][c] / s[c]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const float candidate = a[r][c] * (a[r][c] / s[r]);
      if (candidate > best) {
        best = candidate;
        pivot = r;
      }
    }
    if (pivot != c) {
      std::swap(a[pivot], a[c]);
      // The right-hand side must follow its row. Columns are not exchanged, so x needs no
      // reordering at the end.
      std::swap(b[pivot], b[c]);
      std::swap(s[pivot], s[c]);
    }
    if (a[c][c] == 0.0f) return false;
    for (std::size_t m = c + 1; m < n; ++m) {
      // A pivot of 2 above a 6 gives the factor -3, and 6 - 3 × 2 leaves 0. The scale is then
      // taken from the reduced row, so the next pivot choice compares current sizes.
      const float factor = (-1.0f / a[c][c]) * a[m][c];
      float sum = 0.0f;
      for (std::size_t k = c; k < n; ++k) a[m][k] += factor * a[c][k];
      for (std::size_t k = c; k < n; ++k) sum += a[m][k] * a[m][k];
      s[m] = sum;
      b[m] += factor * b[c];
    }
  }
  // The last pivot is tested like the others: dividing by an exact zero would hand infinities on
  // as a solution, where a singular selection must report itself unsolved.
  if (a[n - 1][n - 1] == 0.0f) return false;

  std::array<float, max_rows> out{};
  // Works upwards from the last row, where each sum needs only the unknowns already found. Testing
  // before the decrement lets the unsigned index stop after row 0.
  for (std::size_t i = n; i-- > 0;) {
    float sum = 0.0f;
    for (std::size_t k = i + 1; k < n; ++k) sum += a[i][k] * out[k];
    out[i] = (b[i] - sum) / a[i][i];
  }
  for (std::size_t i = 0; i < n; ++i) x[i] = out[i];
  return true;
}

Result<std::uint32_t> System::add_variable() {
  if (variable_count_ >= max_variables) return fail("too many force variables");
  variables_[variable_count_] = Variable{};
  return static_cast<std::uint32_t>(variable_count_++);
}

// Both counts are limited: a removal frees a physical row but not its logical number, so after
// max_rows additions no further row fits even if some were removed.
Result<std::uint32_t> System::add(std::span<const Term> terms, float right_hand_side) {
  if (row_count_ >= max_rows || logical_count_ >= max_rows || !finite(right_hand_side) || terms.size() > max_terms) {
    return fail("invalid force equation");
  }
  // All terms are checked before anything is stored, so a refused equation leaves the system
  // unchanged.
  for (const Term& term : terms) {
    if (term.variable >= variable_count_ || !finite(term.coefficient)) return fail("invalid force equation");
  }
  Row row;
  row.right_hand_side = right_hand_side;
  for (const Term& term : terms) {
    const Variable& v = variables_[term.variable];
    if (v.fixed) {
      // With x fixed at 4, 2x + 3y = 10 is stored as 3y = 2.
      row.right_hand_side = row.right_hand_side - term.coefficient * v.value;
    } else if (term.coefficient != 0.0f) {
      // Zero coefficients are dropped, so a row does not demand that a variable without influence
      // be part of its selection.
      row.coefficients[row.term_count] = term.coefficient;
      row.variables[row.term_count] = term.variable;
      ++row.term_count;
    }
  }
  const std::uint32_t id = logical_count_++;
  logical_map_[id] = static_cast<std::uint32_t>(row_count_);
  rows_[row_count_++] = row;
  return id;
}

// The value is folded into the existing rows once and the variable's terms disappear from them.
// Fixing it again with another value updates the variable but finds no terms left to adjust in
// those rows.
Result<void> System::fix(std::uint32_t variable, float value) {
  if (variable >= variable_count_ || !finite(value)) return fail("invalid fixed force variable");
  for (std::size_t r = 0; r < row_count_; ++r) {
    Row& row = rows_[r];
    for (std::uint32_t k = 0; k < row.term_count; ++k) {
      if (row.variables[k] != variable) continue;
      row.right_hand_side = row.right_hand_side - value * row.coefficients[k];
      // The last term fills the gap; the order of terms within a row carries no meaning.
      const std::uint32_t last = row.term_count - 1;
      row.coefficients[k] = row.coefficients[last];
      row.variables[k] = row.variables[last];
      row.term_count = last;
      break;
    }
  }
  variables_[variable].value = value;
  variables_[variable].fixed = true;
  return {};
}

// Terms already folded into rows do not come back. Rows added from now on treat the variable as
// unknown again.
Result<void> System::release(std::uint32_t variable) {
  if (variable >= variable_count_) return fail("invalid fixed force variable");
  variables_[variable].fixed = false;
  return {};
}

Result<void> System::assign(std::uint32_t variable, float value) {
  if (variable >= variable_count_) return fail("invalid force variable");
  variables_[variable].value = value;
  return {};
}

// The last row takes the place of the removed one, so physical positions change while logical
// numbers do not. Removing logical row 0 of three turns the map 0, 1, 2 into removed, 1, 0.
Result<void> System::remove(std::uint32_t logical) {
  if (logical >= logical_count_) return fail("invalid logical force row");
  const std::uint32_t position = logical_map_[logical];
  if (position == removed_row || position >= row_count_) return fail("removed force row");

  // The stored image keeps the slot layout of the removal: the last row's slot moves into the gap.
  const auto last = static_cast<std::uint32_t>(row_count_ - 1);
  // Taken before the rows change, while the last row still has its words to copy. Its old slot
  // keeps them afterwards, since later snapshots write only the rows still in use.
  stored_ = snapshot();
  for (std::size_t w = 0; w < image::row_stride; ++w) {
    stored_[image::rows + image::row_stride * position + w] = stored_[image::rows + image::row_stride * last + w];
  }
  // Marked before the loop, so that removing the last row itself does not map its number back to a
  // position.
  logical_map_[logical] = removed_row;
  for (std::uint32_t k = 0; k < logical_count_; ++k) {
    if (logical_map_[k] == last) logical_map_[k] = position;
  }
  rows_[position] = rows_[last];
  --row_count_;
  return {};
}

Result<bool> System::select(std::span<const std::uint32_t> logical_rows, std::span<const std::uint32_t> variables) {
  // Checked ahead of the copy below, which fills an array of max_rows entries.
  if (logical_rows.size() > max_rows) return fail(bad_selection);
  std::array<std::uint32_t, max_rows> physical_rows{};
  for (std::size_t i = 0; i < logical_rows.size(); ++i) {
    if (logical_rows[i] >= logical_count_) return fail("invalid logical force row");
    physical_rows[i] = logical_map_[logical_rows[i]];
  }
  return select_physical(std::span(physical_rows).first(logical_rows.size()), variables);
}

// An error means the selection is malformed; false means it is well formed but singular, and the
// variables then keep their values.
Result<bool> System::select_physical(std::span<const std::uint32_t> rows, std::span<const std::uint32_t> variables) {
  const std::size_t n = rows.size();
  if (n < 1 || n > max_rows || variables.size() != n || has_repeats(rows) || has_repeats(variables)) {
    return fail(bad_selection);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (rows[i] >= row_count_ || variables[i] >= variable_count_) return fail(bad_selection);
  }
  // Every variable with a term in a chosen row must be chosen too. One left out would silently
  // drop its term from the equation.
  for (const std::uint32_t r : rows) {
    const Row& row = rows_[r];
    for (std::uint32_t k = 0; k < row.term_count; ++k) {
      if (!listed(variables, row.variables[k])) return fail(bad_selection);
    }
  }

  Matrix a{};
  std::array<float, max_rows> b{};
  for (std::size_t i = 0; i < n; ++i) {
    Row& row = rows_[rows[i]];
    for (std::uint32_t k = 0; k < row.term_count; ++k) {
      for (std::size_t j = 0; j < n; ++j) {
        // Columns follow the order of the selection, not the variable numbers: for the selection
        // 7, 3 the coefficient of variable 3 goes into column 1.
        if (variables[j] == row.variables[k]) a[i][j] = row.coefficients[k];
      }
    }
    b[i] = row.right_hand_side;
    // Marked before the elimination, so a singular selection uses up its rows too, while its
    // variables stay unsolved.
    row.used = true;
  }
  std::array<float, max_rows> x{};
  if (!eliminate(a, b, x, n)) return false;
  for (std::size_t j = 0; j < n; ++j) {
    variables_[variables[j]].value = x[j];
    variables_[variables[j]].solved = true;
  }
  return true;
}

// Solves every variable neither fixed nor solved so far, and succeeds at once when there is none.
// Solved values are not folded into other rows, so an open row that still names a solved variable
// makes the selection unclosed.
Result<bool> System::remaining() {
  std::array<std::uint32_t, max_variables> free{};
  std::size_t free_count = 0;
  for (std::size_t i = 0; i < variable_count_; ++i) {
    if (!variables_[i].fixed && !variables_[i].solved) free[free_count++] = static_cast<std::uint32_t>(i);
  }
  bool solved = true;
  if (free_count > 0) {
    std::array<std::uint32_t, max_rows> open{};
    std::size_t open_count = 0;
    // Takes the first open rows in physical order, up to one per unknown. Rows beyond that are not
    // looked at; too few make the sizes differ and the selection fail.
    for (std::size_t r = 0; r < row_count_ && open_count < free_count; ++r) {
      if (!rows_[r].used && rows_[r].term_count > 0) open[open_count++] = static_cast<std::uint32_t>(r);
    }
    QUOR_TRY(solved, select_physical(std::span(open).first(open_count), std::span(free).first(free_count)));
  }
  // The marks are cleared for a singular result as well, so the next round of selections starts
  // with everything open.
  for (std::size_t r = 0; r < row_count_; ++r) rows_[r].used = false;
  for (std::size_t i = 0; i < variable_count_; ++i) variables_[i].solved = false;
  return solved;
}

// Starts from the stored image, so words not written here, such as unused slots and the upper flag
// bytes, keep what the last removal left in them.
EquationImage System::snapshot() const {
  EquationImage out = stored_;
  out[image::logical_count] = logical_count_;
  out[image::variable_count] = static_cast<std::uint32_t>(variable_count_);
  out[image::row_count] = static_cast<std::uint32_t>(row_count_);
  for (std::size_t i = 0; i < variable_count_; ++i) {
    const Variable& v = variables_[i];
    const std::size_t at = image::variables + image::variable_stride * i;
    out[at] = bits(v.value);
    // Fixed is the lowest byte and solved the one above it, so a variable with both reads 0x101.
    set_low_bytes(out[at + 1], (v.fixed ? 1u : 0u) | (v.solved ? 0x100u : 0u), 0xFFFFu);
  }
  for (std::size_t r = 0; r < row_count_; ++r) {
    const Row& row = rows_[r];
    const std::size_t at = image::rows + image::row_stride * r;
    out[at + image::row_terms] = row.term_count;
    for (std::uint32_t k = 0; k < row.term_count; ++k) {
      out[at + image::row_coefficients + k] = bits(row.coefficients[k]);
      out[at + image::row_variables + k] = row.variables[k];
    }
    out[at + image::row_right_hand_side] = bits(row.right_hand_side);
    set_low_bytes(out[at + image::row_flags], row.used ? 1u : 0u, 0xFFu);
  }
  for (std::size_t k = 0; k < max_rows; ++k) out[image::logical_map + k] = logical_map_[k];
  return out;
}

const Variable& System::variable(std::size_t i) const {
  QUOR_ASSERT(i < variable_count_);
  return variables_[i];
}

const Row& System::row(std::size_t i) const {
  QUOR_ASSERT(i < row_count_);
  return rows_[i];
}

// The position holds until the next removal, which may move the row; for a removed row the result
// is the removed_row marker.
std::uint32_t System::physical(std::uint32_t logical) const {
  QUOR_ASSERT(logical < logical_count_);
  return logical_map_[logical];
}

}  // namespace quor_world::force_equations
