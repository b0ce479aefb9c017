#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/instructions.hpp"
#include "quor_world/solver/compact_row.hpp"
#include "quor_world/solver/physical_response.hpp"
#include "quor_world/core/vector.hpp"

// The velocity solve of an island's contacts and joints: compact rows are biased against the
// bodies' current velocities, normalised with their exact diagonal and iterated by the row kernel.
namespace quor_world::main_contact_response {

// The row table's rows (quor_world/solver/compact_row.hpp).
using CompactRow = compact_row::Record;
namespace word = compact_row;

struct Body {
  Mat4 inverse_inertia;  // world frame; rows 0-2 act, row 3 is only checked
  Vec4 linear_velocity;
  Vec4 angular_velocity;
  float inverse_mass = 0.0f;
};

struct Input {
  std::vector<CompactRow> rows;
  std::vector<physical_response::Reference> references;  // one per row
  std::vector<Body> bodies;
  physical_response::SegmentEnds ends{};
  std::uint64_t iterations = 0;
  float compliance_scale = 0.0f;  // g
  float bias_scale = 0.0f;        // h
  float numerator = 0.0f;         // l
};

struct Output {
  std::vector<CompactRow> biased;    // targets from the bias, compliances scaled
  std::vector<CompactRow> prepared;  // normalised, impulses zero
  std::vector<CompactRow> solved;    // prepared, with the solve's impulses and batch sums
  std::vector<physical_response::VelocityPair> velocities;  // change per body
};

// The row as the kernel takes it; body indices and the batch length are widened.
physical_response::Row typed(const CompactRow& row) noexcept;

// The Jacobian dotted with a 16-value velocity record (A linear, A angular, B linear, B angular),
// summed as the kernel sums it; one-body rows use only A.
float projection(const CompactRow& row, const std::array<float, 16>& velocities, bool two_body) noexcept;

[[nodiscard]] Result<Output> calculate(const Input& input);

// Working arrays the response reuses from solve to solve; after a solve `velocities` holds the
// change per body.
struct Scratch {
  std::vector<physical_response::Row> rows;
  std::vector<physical_response::VelocityPair> velocities;
  std::vector<Vec4> body_terms;  // each body's inverse inertia, velocities and mass as the rows read them
  physical_response::SegmentEnds ends{};  // of the rows prepared
  // Whether prepare wrote the prepared values into the compact rows too, as every row given
  // passed its checks of the words given.
  bool written = false;
};

// The response as `calculate` gives its solved rows, on the rows in place. The rows are left
// part-way when it fails.
[[nodiscard]] Result<void> solve(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                                 std::span<const Body> bodies, const physical_response::SegmentEnds& ends,
                                 std::uint64_t iterations, float compliance_scale, float bias_scale, float numerator,
                                 Scratch& scratch);

// What the caller of `prepare` has found valid already in the rows it gives.
enum class Checked : std::uint8_t {
  nothing,
  // Every row was written by the contact rows (contact_rows::calculate_into), which refused any
  // that was not finite in the Jacobian the row uses (both halves of a two-body row, body A's of a
  // one-body row) or in its provisional bias, compliance and bounds, and nothing has written those
  // words since. The rows' other words (the B half of a one-body row, the response terms and the
  // words after the bounds) are the table's (see `prepare`'s `kept`) and are still tested, as
  // are the bounds' order, the bodies and the batches.
  contact_rows_filled,
  // As contact_rows_filled, and every other word of the rows the response tests for finiteness
  // (words 0-39, the scale and the diagonal) is finite too. For rows in a window of a shared
  // table: the caller found those words finite in the table's rows the window takes, and every
  // write into them since (an island's store) wrote only finite words. Only the bounds' order,
  // the bodies, the batches and every value computed are still tested.
  all_words_finite,
};

// The instruction set the passes over the rows are compiled for.
using quor_world::Instructions;

// The response up to the kernel's passes: the checked, biased and normalised rows in typed form
// in `scratch.rows` and one zeroed velocity change per body in `scratch.velocities`. The passes
// (physical_response::iterate_checked on them, with the same ends and references) and `store`
// complete what `solve` does. The compact rows may hold their prepared values when it returns,
// and are left part-way when it fails.
// `kept`, when given (as many rows as `rows`), holds the words of each row the contact rows do not
// write: `rows` is then a window whose rows the contact rows have just written (their Jacobian
// half or halves, provisional bias, compliance, bounds, impulse, bodies, reference and batch
// length), and every other word (body B's half of a one-body row, the response terms, target,
// batch sum, softness, scale and diagonal) is read and tested where it lies in `kept`, as if it
// had been copied into the window first. After a prepare that passed, the window holds every word the
// response and `store` write, and no other of its words is read.
[[nodiscard]] Result<void> prepare(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                                   std::span<const Body> bodies, const physical_response::SegmentEnds& ends,
                                   std::uint64_t iterations, float compliance_scale, float bias_scale, float numerator,
                                   Scratch& scratch, Checked checked = Checked::nothing,
                                   Instructions instructions = Instructions::widest,
                                   std::span<const CompactRow> kept = {});
// The typed rows of the scratch written back into the compact rows they were prepared from, and
// not written to since: after a prepare that passed, those hold the prepared values already
// (`Scratch::written`) but for the words the passes write, the impulses and batch sums.
void store(std::span<CompactRow> rows, const Scratch& scratch) noexcept;

}  // namespace quor_world::main_contact_response
