#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quor_world/solver/physical_response.hpp"

namespace {

using quor_world::physical_response::Reference;
using quor_world::physical_response::Row;

// A small deterministic generator, so every run solves the same problem.
struct Lcg {
  std::uint32_t state = 12345;
  float next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;  // [-0.5, 0.5)
  }
};

struct Problem {
  std::vector<Row> rows;
  std::vector<Reference> references;
  quor_world::physical_response::SegmentEnds ends{};
};

// The largest problem the kernel accepts: 1,000 bodies and 40,000 rows, a quarter in each segment,
// in batches of four rows per body pair (two normal rows with two friction rows each).
Problem largest() {
  constexpr std::uint64_t quarter = quor_world::physical_response::max_rows / 4;
  constexpr std::uint64_t bodies = quor_world::physical_response::max_bodies;
  constexpr std::uint64_t batch = 4;
  Problem p;
  p.ends = {quarter, 2 * quarter, 3 * quarter, 4 * quarter};
  Lcg random;
  for (std::uint64_t segment = 0; segment < 4; ++segment) {
    const bool two_body = segment == 0 || segment == 2;
    const bool friction = segment >= 2;
    for (std::uint64_t i = 0; i < quarter; ++i) {
      const std::uint64_t pair = i / batch;
      Row row;
      const std::size_t halves = two_body ? 16 : 8;
      for (std::size_t k = 0; k < halves; ++k) {
        if (k % 4 == 3) continue;  // the fourth lane is 0 in practice
        row.jacobian[k] = random.next();
        row.response[k] = row.jacobian[k] * 0.5f;
      }
      row.body_a = pair % bodies;
      row.body_b = (pair * 7 + 1) % bodies;
      row.batch_length = i % batch == 0 ? batch : 0;
      row.lower = friction ? -0.8f : 0.0f;
      row.upper = friction ? 0.8f : 1e30f;
      row.target = random.next();
      row.compliance = 0.01f;
      row.softness = 0.01f;
      row.scale = 1.0f;
      row.diagonal = 1.0f;
      p.rows.push_back(row);
      // Friction rows follow the normal row of the same place in the segment below.
      p.references.push_back(friction ? Reference{(segment - 2) * quarter + i} : Reference{});
    }
  }
  return p;
}

void kernel_rows_per_second(benchmark::State& state) {
  const Problem p = largest();
  const std::uint64_t iterations = quor_world::physical_response::max_iterations;
  for (auto _ : state) {
    auto out = quor_world::physical_response::iterate(p.rows, p.ends, p.references,
                                                      quor_world::physical_response::max_bodies, iterations);
    if (!out) {
      state.SkipWithError(std::string(out.error().message).c_str());
      break;
    }
    benchmark::DoNotOptimize(out->velocities.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.rows.size() * iterations));
}

}  // namespace

BENCHMARK(kernel_rows_per_second)->Unit(benchmark::kMillisecond);
