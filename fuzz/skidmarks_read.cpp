/*
 * Reads raw bytes as skidmark profiles and checks an accepted result: the surface count, the
 * common offset, and for each surface its wet lighting scale and three layers. The seed is text
 * from the fixture writer, copied into a byte buffer.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/scene/skidmarks_writer.hpp"
#include "quor_formats/scene/skidmarks.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  // The second surface has nothing but a name, so the seed also covers a surface with its other
  // attributes left out.
  const std::string text = quor_fixtures::skidmarks::write(
      {{"offset", "0.02"}},
      {{{"name", "ASPH"}, {"tread", "1"}, {"treadEndU", "0.25"}, {"skid", "0"}, {"skidWidthScale", "2"},
        {"sideSkidFadeUpperBound", "0.8"}, {"wetLightingScale", "0.5"}},
       {{"name", "GRAS"}}});
  return {std::vector<std::uint8_t>(text.begin(), text.end())};
}

bool finite(const quor_formats::skidmarks::SkidLayer& l) {
  // The fields are listed by hand, so a float added to SkidLayer goes unchecked until it is named
  // here.
  for (const float v : {l.start_u, l.end_u, l.normal_depth_lower_bound, l.normal_depth_upper_bound, l.fade_lower_bound,
                        l.fade_upper_bound, l.width_scale}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The extra byte leaves room for an input just over max_bytes.
  quor_fuzz::bound_input(argc, argv, quor_formats::skidmarks::max_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; accepted profiles hold at most 256 surfaces, every number finite.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sk = quor_formats::skidmarks;
  const auto profiles = sk::read(std::span(data, size));
  if (!profiles) return 0;
  if (profiles->surfaces.size() > sk::max_surfaces || !std::isfinite(profiles->offset)) __builtin_trap();
  for (const sk::Surface& s : profiles->surfaces) {
    if (!std::isfinite(s.wet_lighting_scale) || !finite(s.tread) || !finite(s.skid) || !finite(s.side_skid)) {
      __builtin_trap();
    }
  }
  return 0;
}
