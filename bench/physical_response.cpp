#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quor_world/solver/main_contact_response.hpp"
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
        row.jacobian(k) = random.next();
        row.response(k) = row.jacobian(k) * 0.5f;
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

// The same with the velocity changes one value to a register, as on processors without AVX2:
// the gain of the vector registers is the ratio of the two.
void kernel_rows_per_second_scalar(benchmark::State& state) {
  const Problem p = largest();
  const std::uint64_t iterations = quor_world::physical_response::max_iterations;
  const std::uint64_t bodies = quor_world::physical_response::max_bodies;
  for (auto _ : state) {
    std::vector<Row> rows = p.rows;
    std::vector<quor_world::physical_response::VelocityPair> velocities(bodies);
    auto done = quor_world::physical_response::check(rows, p.ends, p.references, bodies, iterations);
    if (done) {
      done = quor_world::physical_response::iterate_checked(rows, p.ends, p.references, velocities, iterations,
                                                            quor_world::physical_response::Registers::scalar);
    }
    if (!done) {
      state.SkipWithError(std::string(done.error().message).c_str());
      break;
    }
    benchmark::DoNotOptimize(velocities.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(p.rows.size() * iterations));
}

}  // namespace

BENCHMARK(kernel_rows_per_second)->Unit(benchmark::kMillisecond);
BENCHMARK(kernel_rows_per_second_scalar)->Unit(benchmark::kMillisecond);

namespace {

namespace mcr = quor_world::main_contact_response;
namespace word = quor_world::main_contact_response::word;

// The rows of a box resting on the ground, as the contact rows lay them out: four one-body normal
// rows at its corners, then three friction rows bounded by the last normal row.
std::vector<mcr::CompactRow> resting_box_rows() {
  std::vector<mcr::CompactRow> rows(7);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    mcr::CompactRow& row = rows[k];
    const float x = (k & 1) != 0 ? 0.5f : -0.5f;
    const float z = (k & 2) != 0 ? 0.5f : -0.5f;
    if (k < 4) {
      const float jacobian[8] = {0.0f, 1.0f, 0.0f, 0.0f, z, 0.0f, -x, 0.0f};
      for (std::size_t i = 0; i < 8; ++i) quor_world::word_record::set(row, word::jacobian[i], jacobian[i]);
      quor_world::word_record::set(row, word::upper, 3.4028235e38f);
      quor_world::word_record::set(row, word::bias, 0.02f);
    } else {
      quor_world::word_record::set(row, word::jacobian[k - 4], 1.0f);
      quor_world::word_record::set(row, word::lower, -0.8f);
      quor_world::word_record::set(row, word::upper, 0.8f);
    }
    quor_world::word_record::set(row, word::compliance, 0.001f);
    row[word::body_b] = 0xFFFFFFFFu;
    row[word::batch_length] = k == 0 ? 4 : (k == 4 ? 3 : 0);
  }
  return rows;
}

// The response's preparation and the store of its rows, island by island, on 200 resting boxes.
// Each island starts from the rows as the contact rows gave them (preparing twice would compound
// the scales), so the copy is timed too.
void response_prepare_and_store(benchmark::State& state) {
  const std::vector<mcr::CompactRow> box = resting_box_rows();
  constexpr std::size_t islands = 200;
  std::vector<mcr::CompactRow> given;
  for (std::size_t i = 0; i < islands; ++i) given.insert(given.end(), box.begin(), box.end());
  std::vector<mcr::CompactRow> rows = given;
  const std::vector<Reference> references{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3, 3, 3};
  const std::vector<mcr::Body> bodies{
      mcr::Body{quor_world::Mat4::identity(), quor_world::Vec4{0.0f, -0.1f, 0.0f, 0.0f}, {}, 1.0f}};
  const quor_world::physical_response::SegmentEnds ends{0, 4, 4, 7};
  mcr::Scratch scratch;
  for (auto _ : state) {
    rows = given;
    for (std::size_t i = 0; i < islands; ++i) {
      const std::span<mcr::CompactRow> island = std::span(rows).subspan(7 * i, 7);
      auto ready = mcr::prepare(island, references, bodies, ends, 16, 60.0f, 6.0f, 1.0f, scratch);
      if (!ready) {
        state.SkipWithError(std::string(ready.error().message).c_str());
        return;
      }
      mcr::store(island, scratch);
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(islands));
}

}  // namespace

BENCHMARK(response_prepare_and_store)->Unit(benchmark::kMicrosecond);

namespace {

namespace pr = quor_world::physical_response;

// One resting box's rows, as the world gives the kernel: four one-body normal rows at its corners
// (x, z) and three friction rows, along x, along z and about y, bounded by the last normal row.
// Unit mass spread as a quarter on the linear half, an inertia of 1/1.5 on the angular one.
std::vector<Row> resting_box_kernel_rows(float seed) {
  constexpr float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  constexpr std::size_t friction_lanes[3] = {0, 2, 5};
  constexpr float inverse_mass[8] = {0.25f, 0.25f, 0.25f, 0.25f, 1.5f, 1.5f, 1.5f, 1.5f};
  Row base;
  base.scale = 1.0f;
  base.softness = 0.01f;
  std::vector<Row> rows(7, base);
  rows[0].batch_length = 4;
  rows[4].batch_length = 3;
  for (std::size_t k = 0; k < 4; ++k) {
    rows[k].jacobian(1) = 1.0f;
    rows[k].jacobian(4) = corners[k][1];
    rows[k].jacobian(6) = -corners[k][0];
    rows[k].upper = 3.4028235e38f;
    rows[k].target = 0.16f * seed;
  }
  for (std::size_t k = 0; k < 3; ++k) {
    rows[4 + k].jacobian(friction_lanes[k]) = 1.0f;
    rows[4 + k].lower = -0.8f;
    rows[4 + k].upper = 0.8f;
  }
  for (Row& r : rows) {
    for (std::size_t i = 0; i < 8; ++i) r.response(i) = r.jacobian(i) * inverse_mass[i];
  }
  return rows;
}

// 192 resting boxes' islands, 16 passes, handed to the side-by-side kernel `range(0)` islands a
// call: what a caller gains by flushing more islands at a time. Items are islands.
void side_by_side_islands_per_call(benchmark::State& state) {
  constexpr std::size_t islands = 192;
  const std::size_t per_call = static_cast<std::size_t>(state.range(0));
  std::vector<Row> given;
  for (std::size_t i = 0; i < islands; ++i) {
    const std::vector<Row> box = resting_box_kernel_rows(1.0f + 0.001f * static_cast<float>(i));
    given.insert(given.end(), box.begin(), box.end());
  }
  std::vector<Row> rows = given;
  const std::vector<Reference> references{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3, 3, 3};
  const pr::SegmentEnds ends{0, 4, 4, 7};
  std::vector<pr::VelocityPair> velocities(islands);
  std::vector<pr::Lane> lanes(islands);
  pr::LaneScratch scratch;
  for (auto _ : state) {
    rows = given;
    for (std::size_t i = 0; i < islands; ++i) {
      velocities[i] = {};
      lanes[i] = pr::Lane{std::span(rows).subspan(7 * i, 7), ends, references, std::span(&velocities[i], 1), {}};
    }
    for (std::size_t first = 0; first < islands; first += per_call) {
      pr::iterate_side_by_side(std::span(lanes).subspan(first, std::min(per_call, islands - first)), 16, scratch);
    }
    for (const pr::Lane& lane : lanes) {
      if (!lane.result) {
        state.SkipWithError(std::string(lane.result.error().message).c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(velocities.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(islands));
}

}  // namespace

BENCHMARK(side_by_side_islands_per_call)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);
