#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "quor_world/solver/main_contact_response.hpp"

namespace {

using namespace quor_world;
using namespace quor_world::main_contact_response;

void put(CompactRow& row, std::size_t at, float value) { row[at] = bits(value); }

// One island of the response as the impact step gives it: a box resting on the ground (one body,
// four corner contacts: a batch of four one-body normal rows, then a batch of eight one-body
// friction rows bounded by the last normal row), or with `stacked` a box resting on another (the
// same rows coupling the two bodies).
struct Island {
  std::vector<CompactRow> given;
  std::vector<CompactRow> rows;
  std::vector<physical_response::Reference> references;
  std::vector<Body> bodies;
  physical_response::SegmentEnds ends{};
};

Island island(bool stacked, std::size_t n) {
  Island is;
  const float offset = 0.001f * static_cast<float>(n % 7);
  const Vec4 normal{0, 1, 0, 0};
  const std::array<Vec4, 2> tangents{Vec4{1, 0, 0, 0}, Vec4{0, 0, 1, 0}};
  const std::array<std::pair<float, float>, 4> corners{std::pair{0.5f, 0.5f}, {-0.5f, 0.5f}, {-0.5f, -0.5f},
                                                       {0.5f, -0.5f}};
  const auto row = [&](Vec4 direction, std::pair<float, float> corner, float lower, float upper) {
    CompactRow c{};
    const Vec4 arm{corner.first + offset, -0.5f, corner.second, 0};
    const Vec4 turn = cross(arm, direction);
    for (std::size_t k = 0; k < 3; ++k) {
      put(c, word::linear_a.word() + k, direction[k]);
      put(c, word::angular_a.word() + k, turn[k]);
      if (stacked) {
        put(c, word::linear_b.word() + k, -direction[k]);
        put(c, word::angular_b.word() + k, turn[k]);
      }
    }
    put(c, word::bias, 0.01f + offset);
    put(c, word::lower, lower);
    put(c, word::upper, upper);
    c[word::body_a] = 0;
    c[word::body_b] = stacked ? 1u : 0xFFFFFFFFu;
    return c;
  };
  for (const auto& corner : corners) is.given.push_back(row(normal, corner, 0.0f, 1e30f));
  for (const auto& corner : corners) {
    for (const Vec4& t : tangents) is.given.push_back(row(t, corner, -0.8f, 0.8f));
  }
  is.given[0][word::batch_length] = 4;
  is.given[4][word::batch_length] = 8;
  is.references.assign(4, std::nullopt);
  is.references.resize(12, std::uint64_t{3});
  is.ends = stacked ? physical_response::SegmentEnds{4, 4, 12, 12} : physical_response::SegmentEnds{0, 4, 4, 12};
  Mat4 inertia = Mat4::identity();
  inertia[0][0] = 6.0f;
  inertia[1][1] = 6.0f;
  inertia[2][2] = 6.0f;
  const Body box{inertia, Vec4{0.01f, -0.2f + offset, 0, 0}, Vec4{0, 0.02f, 0.01f, 0}, 1.0f};
  is.bodies.assign(stacked ? 2 : 1, box);
  is.rows = is.given;
  return is;
}

// Every island's response up to the kernel's passes and back, as a frame of resting boxes takes
// it island by island with one scratch; each island's rows are put back as given first (the
// response writes its prepared values over them), a copy of 12 rows that the figure includes.
void respond_islands(benchmark::State& state, bool stacked, Checked checked = Checked::contact_rows_filled) {
  std::vector<Island> islands;
  for (std::int64_t i = 0; i < state.range(0); ++i) islands.push_back(island(stacked, static_cast<std::size_t>(i)));
  Scratch scratch;
  for (auto _ : state) {
    for (Island& is : islands) {
      is.rows = is.given;
      auto done = prepare(is.rows, is.references, is.bodies, is.ends, 8, 0.5f, 30.0f, 1.0f, scratch, checked);
      benchmark::DoNotOptimize(done);
      store(is.rows, scratch);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 12);
}

void BM_RestingBoxes(benchmark::State& state) { respond_islands(state, false); }
void BM_StackedBoxes(benchmark::State& state) { respond_islands(state, true); }
// As a caller that found every word of its rows finite takes it.
void BM_RestingBoxesAllFinite(benchmark::State& state) { respond_islands(state, false, Checked::all_words_finite); }
void BM_StackedBoxesAllFinite(benchmark::State& state) { respond_islands(state, true, Checked::all_words_finite); }

BENCHMARK(BM_RestingBoxes)->Arg(1)->Arg(200);
BENCHMARK(BM_StackedBoxes)->Arg(1)->Arg(200);
BENCHMARK(BM_RestingBoxesAllFinite)->Arg(1)->Arg(200);
BENCHMARK(BM_StackedBoxesAllFinite)->Arg(1)->Arg(200);

}  // namespace
