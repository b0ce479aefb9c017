/*
 * Gives arbitrary bytes to two readers of an effects file and traps when a checked value in an
 * accepted result is outside its range. Both readers are asked for the same effect, and each
 * result is checked only if its own reader succeeded. The bytes go to them directly, since the
 * seed is text XML and needs no binary XML step first.
 */
#include "bounds.hpp"
#include "quor_formats/track/graphics_grade.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/track/graphics_grade_writer.hpp"
#include "seeds.hpp"

namespace {

namespace gw = quor_fixtures::graphics_grade;

std::vector<std::vector<std::uint8_t>> seeds() {
  // The effect name has to match the one asked for in the test function, or the seed no longer
  // leads to the effect it describes.
  const std::string text = quor_fixtures::xml::write(
      gw::effects({gw::effect("Effect_0000", {gw::group("ColourBalance", {{"tintColour", "255,128,0,255"},
                                                                          {"colour", "1"},
                                                                          {"contrast", "1"},
                                                                          {"brightness", "0"},
                                                                          {"gamma", "1"},
                                                                          {"maxbrightness", "32"},
                                                                          {"tintAmount", "0.5"},
                                                                          {"vignetteAmount", "0.5"}})})}));
  return {std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Both ends are included, so in(2, 0, 2) holds. NaN and infinities fail, so callers need no
// separate test for them.
bool in(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::graphics_grade::max_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash, and an accepted grade or balance keeps its bounds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gg = quor_formats::graphics_grade;
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto grade = gg::read(bytes, "Effect_0000")) {
    // Saturation may be 0, but gamma and maximum have lower bounds above zero, so a zero in either
    // one traps.
    if (!in(grade->saturation, 0, 2) || !in(grade->gamma, 0.1f, 4) || !in(grade->maximum, 0.001f, 32)) __builtin_trap();
    for (const float c : grade->tint_rgb) {
      if (!in(c, 0, 1)) __builtin_trap();
    }
  }
  if (const auto balance = gg::read_balance(bytes, "Effect_0000")) {
    // The rotation may be negative, down to -360, while the scale must stay at or above 0.01.
    if (!in(balance->vignette_scale[0], 0.01f, 16) || !in(balance->vignette_rotation, -360, 360)) __builtin_trap();
  }
  return 0;
}
