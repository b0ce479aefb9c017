// The sky's environment bake at the size the dome asks for (a 256-texel cube) over a dome of
// 2,048 triangles, its rows shared on the process's compute pool against the same bake on the
// calling thread alone. Both bakes must give the same bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ratio.hpp"
#include "quor_app/scene/sky/sky_environment.hpp"
#include "quor_engine/tasks/tasks.hpp"
#include "quor_formats/render/texture.hpp"

namespace {

namespace bake = quor_app::sky_environment;

// 32 rings of 32 quads from a little below the horizon to the zenith: 2,048 triangles, 6,144
// indices, 1,089 vertices.
struct Dome {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;
};
Dome dome() {
  constexpr int rings = 32;
  constexpr int segments = 32;
  Dome d;
  for (int r = 0; r <= rings; ++r) {
    const float elevation = (-8.0f + 98.0f * float(r) / float(rings)) * 3.14159265f / 180.0f;
    for (int s = 0; s <= segments; ++s) {
      const float azimuth = 2.0f * 3.14159265f * float(s) / float(segments);
      d.positions.push_back({20000.0f * std::cos(elevation) * std::cos(azimuth), 20000.0f * std::sin(elevation),
                             20000.0f * std::cos(elevation) * std::sin(azimuth)});
      d.uvs.push_back({float(s) / float(segments), 1.0f - float(r) / float(rings)});
    }
  }
  const auto at = [](int r, int s) { return static_cast<std::uint16_t>(r * (segments + 1) + s); };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      for (const std::uint16_t v : {at(r, s), at(r + 1, s), at(r, s + 1), at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)}) {
        d.indices.push_back(v);
      }
    }
  }
  return d;
}

void sky_environment_bake(benchmark::State& state) {
  auto& pool = quor_engine::tasks::init_compute_pool([] {
    return quor_engine::tasks::PoolSettings{quor_engine::tasks::available_parallelism().value_or(1), "Compute Task Pool",
                                            64u << 20};
  });
  const Dome d = dome();
  // A 64 x 64 DXT1 sky, every block of its own two colours.
  std::vector<std::uint8_t> blocks;
  for (std::uint32_t b = 0; b < 16 * 16; ++b) {
    const auto c0 = static_cast<std::uint16_t>(0x2a79 + 97 * b);
    const auto c1 = static_cast<std::uint16_t>(0x8d1c + 31 * b);
    blocks.insert(blocks.end(), {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8),
                                 static_cast<std::uint8_t>(c1), static_cast<std::uint8_t>(c1 >> 8), 0x1b, 0xe4,
                                 static_cast<std::uint8_t>(b), 0x4e});
  }
  quor_formats::texture::Texture texture;
  texture.width = texture.height = 64;
  texture.base = blocks;
  const bake::Tone tone{1.25f, 1.1f};
  const auto serial = bake::bake(d.positions, d.uvs, d.indices, texture, tone, 256, nullptr);
  const auto pooled = bake::bake(d.positions, d.uvs, d.indices, texture, tone, 256, &pool);
  if (!serial || !pooled) {
    state.SkipWithError("the bake refused its inputs");
    return;
  }
  if (serial->image.data != pooled->image.data || serial->hits != pooled->hits) {
    state.SkipWithError("the pool's bake differs from the serial one");
    return;
  }
  const auto totals = quor_bench::time_against(
      state, [&] { benchmark::DoNotOptimize(bake::bake(d.positions, d.uvs, d.indices, texture, tone, 256, &pool)); },
      [&] { benchmark::DoNotOptimize(bake::bake(d.positions, d.uvs, d.indices, texture, tone, 256, nullptr)); });
  state.counters["triangles"] = static_cast<double>(d.indices.size() / 3);
  state.counters["workers"] = static_cast<double>(pool.thread_count());
  state.counters["identical_bytes"] = 1.0;
  // How many times faster the pool's bake is than the serial one.
  state.counters["serial_over_pool"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}
BENCHMARK(sky_environment_bake)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
