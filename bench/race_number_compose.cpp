// Painting a two-digit race number into a car's 4096 x 4096 body texture (uncompressed, opaque):
// the base decoded, the placements' rectangles composited in linear light and the image
// re-emitted with its whole mip chain, against re-emitting the same image alone in the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "quor_app/race/start/car_numbers.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "ratio.hpp"

namespace {

namespace cn = quor_app::car_numbers;
using quor_formats::car_decals::Number;
using quor_formats::car_decals::Placement;

constexpr std::uint32_t side = 4096;

// A body of graded paint, stored B, G, R, A.
std::vector<std::uint8_t> body_texels() {
  std::vector<std::uint8_t> texels(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::size_t at = (std::size_t{y} * side + x) * 4;
      texels[at] = static_cast<std::uint8_t>(y >> 4);
      texels[at + 1] = static_cast<std::uint8_t>(x >> 5);
      texels[at + 2] = 200;
      texels[at + 3] = 255;
    }
  }
  return texels;
}

// 64 x 64 glyphs, white, opaque inside a frame two texels in.
cn::Glyph glyph() {
  cn::Glyph g{std::vector<std::uint8_t>(64 * 64 * 4, 0), 64, 64};
  for (std::uint32_t y = 2; y < 62; ++y) {
    for (std::uint32_t x = 2; x < 62; ++x) {
      const std::size_t at = (std::size_t{y} * 64 + x) * 4;
      g.rgba[at] = g.rgba[at + 1] = g.rgba[at + 2] = g.rgba[at + 3] = 255;
    }
  }
  return g;
}

void compose_number(benchmark::State& state) {
  std::vector<std::uint8_t> base = quor_fixtures::dds::file({side, side, 1, std::nullopt}, body_texels());
  // The green, blue and alpha masks of 8:8:8:8 texels beside the writer's red one.
  for (const auto& [at, mask] : {std::pair{96u, 0x0000FF00u}, std::pair{100u, 0x000000FFu}, std::pair{104u, 0xFF000000u}}) {
    for (std::size_t i = 0; i < 4; ++i) base[at + i] = static_cast<std::uint8_t>(mask >> (8 * i));
  }
  // The number on both doors and the roof, as a car's decal file places it.
  const std::vector<Placement> placements{{0.25f, 0.5f, 0.2f, 0.15f, 0.0f, false},
                                          {0.75f, 0.5f, 0.2f, 0.15f, 0.0f, true},
                                          {0.5f, 0.8f, 0.25f, 0.2f, 90.0f, false}};
  const cn::Glyphs glyphs{{'4', glyph()}, {'2', glyph()}};
  const Number number = *Number::parse("42");
  // The image the composition re-emits, as RGBA.
  std::vector<std::uint8_t> rgba(base.begin() + 128, base.end());
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  const cn::LinearTable table = cn::linear_table();
  if (const auto tried = cn::compose(base, placements, glyphs, number); !tried) {
    state.SkipWithError(tried.error().c_str());
    return;
  }
  // "of_reemission": the whole composition as a fraction of its mip chain and DDS alone.
  const quor_bench::Totals totals = quor_bench::time_against(
      state,
      [&] {
        auto dds = cn::compose(base, placements, glyphs, number);
        benchmark::DoNotOptimize(dds);
      },
      [&] {
        auto dds = cn::mip_dds(rgba, side, side, table);
        benchmark::DoNotOptimize(dds);
      });
  state.counters["of_reemission"] = totals.measured > 0.0 ? totals.reference / totals.measured : 0.0;
}

}  // namespace

BENCHMARK(compose_number)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
