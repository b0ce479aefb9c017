// The grass scatter over 10,000 triangles of one cover patch: instances made per second, against
// a pass that only reads every triangle's three weights (the least any scatter must do).

#include <benchmark/benchmark.h>

#include <vector>

#include "quor_app/scene/ground_detail/ground_detail.hpp"
#include "quor_base/result.hpp"
#include "ratio.hpp"

namespace {

namespace gc = quor_formats::ground_cover;

// A gently rolling 71 x 71 vertex grid of 1 m squares: 9,800 triangles and 200 more along one
// edge, covered by two types with falling weights.
gc::Patch rolling() {
  constexpr std::uint16_t side = 71;
  gc::Patch p;
  for (std::uint16_t i = 0; i < side; ++i) {
    for (std::uint16_t j = 0; j < side; ++j) {
      p.positions.push_back({float(i), 0.1f * float((i * 7 + j * 3) % 5), float(j)});
      p.weights.push_back({float(i % 16) / 15.0f, float(j % 16) / 15.0f});
    }
  }
  for (std::uint16_t i = 0; i + 1 < side; ++i) {
    for (std::uint16_t j = 0; j + 1 < side; ++j) {
      const auto a = static_cast<std::uint16_t>(i * side + j);
      p.triangles.push_back({a, static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(a + side)});
      p.triangles.push_back(
          {static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(a + side + 1), static_cast<std::uint16_t>(a + side)});
    }
  }
  for (std::uint16_t j = 0; j < 100; ++j) {
    p.triangles.push_back({j, static_cast<std::uint16_t>(j + 1), static_cast<std::uint16_t>(j + side)});
    p.triangles.push_back({static_cast<std::uint16_t>(j + side), static_cast<std::uint16_t>(j + 1), j});
  }
  p.triangles.resize(10'000);
  return p;
}

gc::Sprite sprite(float weight) {
  gc::Sprite s;
  s.user = {weight, 0.5f, 1.0f, 0.8f, 1.2f};
  return s;
}

void ground_cover_scatter(benchmark::State& state) {
  const std::vector<gc::Patch> patches{rolling()};
  const std::vector<gc::CoverType> types{{{sprite(2), sprite(1)}, 1, 0}, {{sprite(1)}, 2, 0}};
  std::size_t instances = 0;
  const auto totals = quor_bench::time_against(
      state,
      [&] {
        const auto out = quor_base::must(quor_app::ground_detail::scatter(patches, types));
        instances = out.instances.size();
        benchmark::DoNotOptimize(out.instances.data());
      },
      [&] {
        float sum = 0.0f;
        for (const auto& t : patches[0].triangles) {
          for (const std::uint16_t v : t) sum += patches[0].weights[v][0] + patches[0].weights[v][1];
        }
        benchmark::DoNotOptimize(sum);
      });
  state.counters["triangles"] = static_cast<double>(patches[0].triangles.size());
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["instances_per_second"] =
      totals.measured > 0.0 ? static_cast<double>(instances) * static_cast<double>(state.iterations()) / totals.measured : 0.0;
  // How many times longer the scatter takes than reading the weights alone.
  state.counters["scatter_over_read"] = totals.reference > 0.0 ? totals.measured / totals.reference : 0.0;
}
BENCHMARK(ground_cover_scatter)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
