/*
 * Times two placement readers, each over a large file generated in memory, and pairs each with a
 * plain memcpy of the same buffer. A file is built on first use and then kept for the whole
 * process, so the read and copy benchmarks of a pair share identical bytes. Both report bytes per
 * second, which makes the two rates directly comparable.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quor_fixtures/scene/crowd_placements_writer.hpp"
#include "quor_fixtures/scene/tree_placements_writer.hpp"
#include "quor_formats/scene/crowd_placements.hpp"
#include "quor_formats/scene/tree_placements.hpp"

// The placement readers check every record in one pass; beside a copy of the same bytes they
// show what those checks cost over touching the file once.
namespace {

// 1,000,000 standing cells on a 1,000 x 1,000 grid of 1 m squares, one fan in each: about 68 MB.
const std::vector<std::uint8_t>& crowd_file() {
  static const std::vector<std::uint8_t> bytes = [] {
    namespace cw = quor_fixtures::crowd_placements;
    constexpr std::uint32_t side = 1'000;
    cw::File f;
    f.columns = side;
    f.rows = side;
    cw::Group fans{"fans", false, 0, {}, {}};
    f.cells.reserve(side * side);
    fans.standing.reserve(side * side);
    for (std::uint32_t k = 0; k < side * side; ++k) {
      const float c = static_cast<float>(k % side);
      const float r = static_cast<float>(k / side);
      // The cell and its fan are pushed in the same pass, so k indexes both lists. For k = 2005, c
      // is 5 and r is 2, giving a box from (5, 0, 2) to (6, 1, 3).
      f.cells.push_back({{c, 0, r, c + 1, 1, r + 1}, k, 1, 0});
      fans.standing.push_back({{0.6f, 0.8f}, {c + 0.5f, 0.5f, r + 0.5f}, 0, k});
    }
    f.groups.push_back(std::move(fans));
    return cw::write(f);
  }();
  return bytes;
}

// 1,000,000 trees of ten prototypes: about 52 MB.
const std::vector<std::uint8_t>& tree_file() {
  static const std::vector<std::uint8_t> bytes = [] {
    namespace tw = quor_fixtures::tree_placements;
    tw::File f{{0, 0, 0, 1000, 30, 1000}, {}};
    for (int p = 0; p < 10; ++p) {
      tw::Prototype prototype{"tree_" + std::to_string(p), {-2, 0, -2, 2, 20, 2}, 0, {}};
      prototype.instances.reserve(100'000);
      for (int i = 0; i < 100'000; ++i) {
        // Integer division keeps z between 0 and 999: i = 12,345 lands at x 345, z 123. Every
        // prototype repeats the same 100,000 positions.
        prototype.instances.push_back(tw::placed(static_cast<float>(i % 1000), 0, static_cast<float>(i / 100), 0.5f));
      }
      f.prototypes.push_back(std::move(prototype));
    }
    return tw::write(f);
  }();
  return bytes;
}

template <class Read>
void read(benchmark::State& state, const std::vector<std::uint8_t>& bytes, Read reader) {
  for (auto _ : state) {
    // The result lives inside the loop body, so destroying it is timed along with the parse.
    auto result = reader(bytes);
    if (!result) state.SkipWithError(result.error().text().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void copy(benchmark::State& state, const std::vector<std::uint8_t>& source) {
  // Allocated and zeroed once before the loop, so neither the allocation nor the first touch of
  // its pages is timed.
  std::vector<std::uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void crowd_read_million_cells(benchmark::State& state) {
  read(state, crowd_file(), [](const auto& b) { return quor_formats::crowd_placements::read(b); });
}
void crowd_copy_same_size(benchmark::State& state) { copy(state, crowd_file()); }
// The file argument is evaluated before the timed loop starts, so building it on first use does
// not count.
void trees_read_million_instances(benchmark::State& state) {
  read(state, tree_file(), [](const auto& b) { return quor_formats::tree_placements::read(b); });
}
void trees_copy_same_size(benchmark::State& state) { copy(state, tree_file()); }

}  // namespace

BENCHMARK(crowd_read_million_cells)->Unit(benchmark::kMillisecond);
BENCHMARK(crowd_copy_same_size)->Unit(benchmark::kMillisecond);
BENCHMARK(trees_read_million_instances)->Unit(benchmark::kMillisecond);
BENCHMARK(trees_copy_same_size)->Unit(benchmark::kMillisecond);
