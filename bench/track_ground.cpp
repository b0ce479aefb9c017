#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "quor_fixtures/collision/packed_shapes.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_tools/race/reset_line_crossing.hpp"
#include "quor_tools/track/track.hpp"

// The track's ground as a race loads and uses it: reading a collision archive of 1,000,000
// triangles (1,953 chunks of 16 x 16 cells over a 1 km square, the last one padded), copying the
// track as every physics world does, and the reset-line crossing test of a 20-car field each
// tick. The archive is also copied with memcpy in the same run, the floor any reader stands on.
namespace {

constexpr unsigned chunk_count = 1953;
constexpr std::uint64_t triangle_target = 1'000'000;

const std::vector<std::uint8_t>& archive() {
  static const std::vector<std::uint8_t> bytes = [] {
    namespace ta = quor_fixtures::track_archive;
    std::vector<ta::Entry> entries;
    std::uint64_t triangles = 0;
    for (unsigned i = 0; i < chunk_count; ++i) {
      const unsigned x = i % 64, z = i / 64;
      const auto patch = quor_fixtures::packed_shapes::terrain(16.0f * float(x), 16.0f * float(z), 16.0f, 16, 4, 1.5f);
      entries.push_back({quor_fixtures::packed_shapes::chunk_name(6, x, z), ta::chunk(patch, 0x44414F52)});
      triangles += patch.triangles.size();
    }
    // Copies of a triangle that no leaf lists bring the total to the bound exactly.
    auto& last = entries.back().tree.triangles;
    for (; triangles < triangle_target; ++triangles) last.push_back(last.front());
    return ta::write(entries);
  }();
  return bytes;
}

void copy_archive(benchmark::State& state) {
  const auto& bytes = archive();
  std::vector<std::uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(copy_archive)->Unit(benchmark::kMillisecond);

void read_track(benchmark::State& state) {
  const auto& bytes = archive();
  for (auto _ : state) {
    auto track = quor_tools::track::Track::read(bytes);
    if (!track) state.SkipWithError(track.error().c_str());
    benchmark::DoNotOptimize(track);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["triangles"] = benchmark::Counter(double(triangle_target), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(read_track)->Unit(benchmark::kMillisecond);

void clone_track(benchmark::State& state) {
  const auto track = quor_tools::track::Track::read(archive());
  if (!track) {
    state.SkipWithError(track.error().c_str());
    return;
  }
  for (auto _ : state) {
    quor_tools::track::Track copy = *track;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(clone_track);

// Reset walls on both sides of a 3.9 km oval (straights of 1 km, ends of radius 300 m) in 10 m
// panels, and 20 cars spread round its centre line moving 0.5 m a tick.
struct Field {
  quor_tools::reset_line_crossing::ResetLines lines;
  std::vector<std::array<float, 3>> cars;
  std::vector<std::array<float, 3>> steps;
};

std::array<float, 2> oval(float s, float offset) {
  const float straight = 1000.0f, radius = 300.0f + offset, half = std::numbers::pi_v<float> * 300.0f;
  const float lap = 2.0f * straight + 2.0f * half;
  s = std::fmod(s, lap);
  if (s < straight) return {s - 500.0f, -radius};
  s -= straight;
  if (s < half) {
    const float a = -std::numbers::pi_v<float> / 2 + s / 300.0f;
    return {500.0f + radius * std::cos(a), radius * std::sin(a)};
  }
  s -= half;
  if (s < straight) return {500.0f - s, radius};
  s -= straight;
  const float a = std::numbers::pi_v<float> / 2 + s / 300.0f;
  return {-500.0f + radius * std::cos(a), radius * std::sin(a)};
}

Field field() {
  quor_formats::cqtc::Chunk walls;
  walls.materials = {0x54455352};
  const float lap = 2000.0f + 2.0f * std::numbers::pi_v<float> * 300.0f;
  for (const float offset : {-12.0f, 12.0f}) {
    const auto first = static_cast<std::uint16_t>(walls.vertices.size());
    const int panels = static_cast<int>(lap / 10.0f);
    for (int i = 0; i < panels; ++i) {
      const auto [x, z] = oval(10.0f * float(i), offset);
      walls.vertices.push_back({x, 0.0f, z});
      walls.vertices.push_back({x, 3.0f, z});
    }
    for (int i = 0; i < panels; ++i) {
      const auto b0 = static_cast<std::uint16_t>(first + 2 * i), b1 = static_cast<std::uint16_t>(first + 2 * ((i + 1) % panels));
      walls.triangles.push_back({b0, b1, static_cast<std::uint16_t>(b0 + 1), 0});
      walls.triangles.push_back({static_cast<std::uint16_t>(b0 + 1), b1, static_cast<std::uint16_t>(b1 + 1), 0});
    }
  }
  Field f{*quor_tools::reset_line_crossing::ResetLines::make(walls, {}), {}, {}};
  for (int car = 0; car < 20; ++car) {
    const float s = lap * float(car) / 20.0f;
    const auto [x, z] = oval(s, 0.0f);
    const auto [nx, nz] = oval(s + 0.5f, 0.0f);
    f.cars.push_back({x, 0.5f, z});
    f.steps.push_back({nx - x, 0.0f, nz - z});
  }
  return f;
}

void field_crossings(benchmark::State& state) {
  const Field f = field();
  for (auto _ : state) {
    for (std::size_t car = 0; car < f.cars.size(); ++car) {
      const auto& p = f.cars[car];
      const auto& d = f.steps[car];
      auto hit = f.lines.first_hit(p, {p[0] + d[0], p[1] + d[1], p[2] + d[2]});
      benchmark::DoNotOptimize(hit);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.cars.size()));
  state.counters["ticks"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(field_crossings);

}  // namespace
