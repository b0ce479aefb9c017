/*
 * Passes arbitrary bytes through the binary XML reader and then the street-light reader, and
 * checks the numbers of the lights that come out. Refused input ends the run quietly.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/track/street_lights_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/track/street_lights.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  // The second direction has length 5e30, but its squares, near 1e61, overflow a float. Scaled to
  // unit length it is (0.6, 0, 0.8), so the seed exercises normalising of very large vectors.
  return {quor_fixtures::binxml::write(quor_fixtures::street_lights::tree(
      {{{"position", "1 2 3"}, {"direction", "0 -1 0"}, {"brightness", "0.3"}},
       {{"name", "pit"}, {"position", "0 0 0"}, {"direction", "3e30 0 4e30"}, {"range", "12"}}}))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes read as binary XML, then as street lights: no crash; the tables' sizes hold, every
// number is finite and every direction is of unit length or zero.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sl = quor_formats::street_lights;
  const auto document = quor_formats::binxml::read(std::span(data, size));
  if (!document) return 0;
  const auto lights = sl::read(*document);
  if (!lights) return 0;
  // Only the sum of the two limits is checked, not the named and unnamed counts apart.
  if (lights->size() > sl::max_named + sl::max_unnamed) __builtin_trap();
  for (const sl::Light& light : *lights) {
    const auto& d = light.direction;
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A NaN or infinite component makes both tests false and traps, which is why direction is left
    // out of the finite check below.
    if (!(length == 0.0f || std::abs(length - 1.0f) < 1e-4f)) __builtin_trap();
    for (const float v : {light.position[0], light.position[1], light.position[2], light.range, light.brightness,
                          light.map_range_multiple}) {
      if (!std::isfinite(v)) __builtin_trap();
    }
  }
  return 0;
}
