#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// The projected Gauss-Seidel kernel of the solver: constraint rows coupling one or two bodies are
// iterated a fixed number of times into clamped accumulated impulses and per-body velocity
// changes. The velocity solve of contacts and joints and the pseudo-velocity solve of the position
// correction both run on it, and both also call it with zero iterations purely to check rows.
namespace quor_world::physical_response {

inline constexpr std::size_t max_rows = 40000;
inline constexpr std::size_t max_bodies = 1000;
inline constexpr std::size_t max_iterations = 32;

// One body's part of a constraint row: the Jacobian and the response, each the body's linear then
// its angular vector; the fourth value of each vector takes part in the sums.
struct Half {
  std::array<float, 8> jacobian{};
  std::array<float, 8> response{};  // velocity change per unit impulse
};

// One constraint row, on cache lines of its own: body A's half, then the bodies and scalars, then
// body B's half. The passes, the fill of side-by-side lanes and the store read body B's half of
// two-body rows only, so that a one-body row, as most are, is worked on two lines of its three;
// the row's storage starts on a line, as a row straddling lines would touch a fourth.
struct alignas(64) Row {
  Half a;
  std::uint64_t body_a = 0;
  std::uint64_t body_b = 0;        // ignored by one-body rows
  std::uint64_t batch_length = 0;  // read on the first row of a batch only
  float compliance = 0.0f;
  float lower = 0.0f;  // for friction rows a coefficient of the referenced batch sum
  float upper = 0.0f;
  float target = 0.0f;
  float impulse = 0.0f;    // accumulated
  float batch_sum = 0.0f;  // running sum of the batch's impulses, written by normal rows
  float softness = 0.0f;
  float scale = 0.0f;     // normalisation the Jacobian, target and softness carry
  float diagonal = 0.0f;  // Jacobian dotted with the response, before normalisation
  alignas(64) Half b;

  // Value k of the 16 of the Jacobian or the response in one run: body A linear, body A angular,
  // body B linear, body B angular.
  float& jacobian(std::size_t k) noexcept { return (k < 8 ? a : b).jacobian[k % 8]; }
  float jacobian(std::size_t k) const noexcept { return (k < 8 ? a : b).jacobian[k % 8]; }
  float& response(std::size_t k) noexcept { return (k < 8 ? a : b).response[k % 8]; }
  float response(std::size_t k) const noexcept { return (k < 8 ? a : b).response[k % 8]; }
};
static_assert(sizeof(Row) == 192 && offsetof(Row, body_a) == 64 && offsetof(Row, b) == 128,
              "a row's halves and scalars each fill one cache line");

// Where value k of the 16 of the Jacobian or the response lies in a row, in bytes.
constexpr std::size_t jacobian_offset(std::size_t k) noexcept {
  return (k < 8 ? offsetof(Row, a) : offsetof(Row, b)) + offsetof(Half, jacobian) + 4 * (k % 8);
}
constexpr std::size_t response_offset(std::size_t k) noexcept {
  return (k < 8 ? offsetof(Row, a) : offsetof(Row, b)) + offsetof(Half, response) + 4 * (k % 8);
}

struct VelocityPair {
  Vec4 linear;
  Vec4 angular;
};

struct Output {
  std::vector<Row> rows;
  std::vector<VelocityPair> velocities;  // the change of each body's velocity over the solve
};

// Segment ends e0 <= e1 <= e2 <= e3 = row count: two-body normal rows [0, e0), one-body normal rows
// [e0, e1), two-body friction rows [e1, e2), one-body friction rows [e2, e3).
using SegmentEnds = std::array<std::uint64_t, 4>;
// One optional row index per row: a normal row whose batch sum scales this row's bounds.
using Reference = std::optional<std::uint64_t>;
// Whether row i couples two bodies: it lies in segment 0 or 2.
bool two_body_row(const SegmentEnds& ends, std::uint64_t i) noexcept;

// All 32 Jacobian and response values and the nine values from `compliance` to `diagonal` are
// finite.
bool finite(const Row& row) noexcept;
// Finite, with `lower` <= `upper`: what `check` asks of each row's values.
bool bounded(const Row& row) noexcept;

// Iterates the rows, which it consumes. Every check runs before any arithmetic, so no index is
// used out of range.
[[nodiscard]] Result<Output> iterate(std::vector<Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                                     std::uint64_t body_count, std::uint64_t iterations);

// The checks `iterate` runs before its passes, as it runs them.
[[nodiscard]] Result<void> check(std::span<const Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                                 std::uint64_t body_count, std::uint64_t iterations);
// The part of `check` after the values: batches, bodies and references, for rows whose values are
// bounded and with the same limits on count, ends and bodies.
[[nodiscard]] Result<void> check_batches(std::span<const Row> rows, const SegmentEnds& ends,
                                         std::span<const Reference> references, std::uint64_t body_count);
// The per-row part of `check`: for rows that passed it and have changed only in values, not in
// bodies, batches or count, it gives what `check` would.
[[nodiscard]] Result<void> check_bounds(std::span<const Row> rows);
// How `iterate_checked` holds the velocity changes through a batch: where the processor has AVX2,
// laid out across vector registers so that each row's dependent chain is short (an island of
// one-body rows whose responses are zero in each half's fourth value holds its six other values
// one to a register, shorter still), or else one value to a register in the plain order.
// Every value and every refusal is the same either way.
enum class Registers : std::uint8_t { vector, scalar };
// The passes of `iterate` in place, on rows `check` accepted with the same ends, references and
// body count (`velocities` holds one zeroed pair per body).
[[nodiscard]] Result<void> iterate_checked(std::span<Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                                           std::span<VelocityPair> velocities, std::uint64_t iterations,
                                           Registers registers = Registers::vector);

// One island's rows for passes run side by side with other islands': rows `check` accepted with
// these ends and references, and one zeroed velocity change per body.
struct Lane {
  std::span<Row> rows;
  SegmentEnds ends{};
  std::span<const Reference> references;
  std::span<VelocityPair> velocities;
  Result<void> result;  // what `iterate_checked` gives on the lane, set by `iterate_side_by_side`
};

// Working arrays of `iterate_side_by_side`.
struct LaneScratch {
  std::vector<float> rows;        // the lanes' rows, value by value across the lanes of a register
  std::vector<float> velocities;  // the lanes' velocity changes, likewise
  // Eight lanes to a register where the processor has AVX2 and a group has more than four lanes
  // (and a frame's last nine to twelve lanes eight to one register and the rest four to another,
  // run together); false keeps four to an SSE register. Either way each lane ends exactly as it
  // would alone.
  bool wide = true;
};

// `iterate_checked` on every lane. Lanes of one shape (the same ends, references, bodies and
// batches, row by row) run their passes side by side, up to eight to one AVX register (`wide`,
// with up to four more in an SSE register beside it for the last lanes of a frame) or sixteen to
// four SSE registers interleaved, row i of each lane before row i + 1 of any, so that
// the updates of different islands overlap; every instruction is the scalar operation on each
// lane, so each lane ends exactly as it would alone. A lane that faults is run again by itself from its rows
// as they came, so its error and its rows are the ones `iterate_checked` gives.
void iterate_side_by_side(std::span<Lane> lanes, std::uint64_t iterations, LaneScratch& scratch);

// Room in `scratch` for any lanes side by side whose rows together are at most `rows` and whose
// bodies at most `bodies`, so that no group of them grows the arrays. A group's lanes have one
// shape, and its packs fill at most twice its lanes (two lanes fill a four-lane pack, five an
// eight-lane one), so the arrays hold at most twice the group's values. The room is address space
// until a group writes it.
void lane_room(LaneScratch& scratch, std::size_t rows, std::size_t bodies);

struct Input {
  std::vector<Row> rows;       // [0, two_body) two-body normal rows, the rest one-body normal rows
  std::uint64_t two_body = 0;
  std::uint64_t body_count = 0;
  std::uint64_t iterations = 0;
  float numerator = 0.0f;  // s: over- or under-relaxes the normalised rows
  bool normalize = false;
};

// The checks `calculate` runs before it touches the rows.
[[nodiscard]] Result<void> validate(std::span<const Row> rows, std::uint64_t two_body_rows, std::uint64_t body_count,
                                    std::uint64_t iterations, float numerator);

// Normalises copies of the rows when asked, then iterates them with no friction rows.
[[nodiscard]] Result<Output> calculate(const Input& input);
// The same, taking over the input's rows.
[[nodiscard]] Result<Output> calculate(Input&& input);
// The same on `rows` in place, the velocity changes written to `velocities`, which keeps its room
// from call to call. On failure the rows and velocities may be part done.
[[nodiscard]] Result<void> calculate_in_place(std::vector<Row>& rows, std::uint64_t two_body, std::uint64_t body_count,
                                              std::uint64_t iterations, float numerator, bool normalize,
                                              std::vector<VelocityPair>& velocities);

}  // namespace quor_world::physical_response
