/*
 * Gives the same bytes to five separate readers of track lighting and checks the range of whatever
 * each accepts. The readers do not depend on one another here, so a file refused as fog can still
 * be checked as a sun or a particle light.
 */
#include "bounds.hpp"
#include "quor_formats/track/track_lighting.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  const std::string full =
      quor_fixtures::xml::write(quor_fixtures::track_environment::lighting({{"heightangle", "30"},
                                                                            {"rotationangle", "-120"},
                                                                            {"backlight_suncolour", "2 1 0.5"},
                                                                            {"fogColour", "1 1 1"},
                                                                            {"fogBaseLevel", "0"},
                                                                            {"fogTopLevel", "10"},
                                                                            {"fogDistance", "100"},
                                                                            {"fogDensityCap", "0.5"},
                                                                            {"fogColourBrightness", "1"},
                                                                            {"pfx_ambient", "1 1 1"}}));
  // This text has only the two angles, one parameter closed by an end tag and the other closing
  // itself.
  const std::string loose = "<lighting><param heightangle=\"1\"></param><param rotationangle=\"2\"/></lighting>";
  return {std::vector<std::uint8_t>(full.begin(), full.end()), std::vector<std::uint8_t>(loose.begin(), loose.end())};
}

// Both ends are included, so 0 and 1 pass for the range 0 to 1; NaN and the infinities fail.
bool in(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::track_lighting::max_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash, and every accepted value keeps its range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tl = quor_formats::track_lighting;
  const std::span<const std::uint8_t> bytes(data, size);
  // Exactly max_parameters entries are allowed, and a refused input is not a failure.
  if (const auto params = tl::parameters(bytes); params && params->size() > tl::max_parameters) __builtin_trap();
  if (const auto sun = tl::read_sun(bytes)) {
    // The limit is 100 full turns either way, so an accepted angle need not lie within one turn;
    // the seed's -120 is in range.
    if (!in(sun->height_degrees, -36000, 36000) || !in(sun->rotation_degrees, -36000, 36000)) __builtin_trap();
  }
  if (const auto rgb = tl::read_sun_colour(bytes)) {
    for (const float c : *rgb) {
      // An accepted channel must lie within 0 to 1, although the first seed's backlight_suncolour
      // has a 2.
      if (!in(c, 0, 1)) __builtin_trap();
    }
  }
  if (const auto fog = tl::read_fog(bytes)) {
    // The comparison of levels is strict: equal levels trap, as does a NaN in either. The seed's 0
    // and 10 pass. The distance has a lower bound above zero.
    if (!(fog->base_level < fog->top_level) || !in(fog->distance, 0.01f, 1e6f) || !in(fog->density_cap, 0, 1)) {
      __builtin_trap();
    }
  }
  if (const auto light = tl::read_particle_light(bytes)) {
    // The list holds pointers, so the three colours are checked in place; they must share one type
    // for it to compile.
    for (const auto* rgb : {&light->sun, &light->ambient, &light->unlit_ambient}) {
      for (const float c : *rgb) {
        if (!in(c, 0, 32)) __builtin_trap();
      }
    }
  }
  return 0;
}
