/*
 * Gives arbitrary bytes to the backlight reader and traps unless an accepted result has one of two
 * fixed emissive scales. The start-up hook sets no input limit and only writes two XML seeds, an
 * interior configuration and a font.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "seeds.hpp"
#include "quor_formats/interior.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  constexpr std::string_view interior =
      "<?xml version=\"1.0\"?><interior_config><displays type=\"analog\"><display value=\"rpm\" node=\"n\" "
      "font=\"dash\" num_chars=\"4\" factor=\"0.5\"/></displays><backlight_parameters emissive_scale=\"1\"/>"
      "<backlight_shaders><shader name=\"dials &amp; needles\"/></backlight_shaders><active_nodes><node "
      "name=\"wheel\"/></active_nodes></interior_config>";
  constexpr std::string_view font =
      "<simple_font><font name=\"dash\" texture=\"t\" num_chars=\"+16\" char_size_x=\"8\" char_size_y=\"16\" "
      "translate=\"0123456789\"/></simple_font>";
  return {std::vector<std::uint8_t>(interior.begin(), interior.end()), std::vector<std::uint8_t>(font.begin(), font.end())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash, and an accepted record keeps its rules.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto result = quor_formats::interior::read_backlight(bytes);
  // The comparison is exact, so the reader has to yield these very float constants: a value one
  // rounding step away traps, and so does NaN, which is unequal to both.
  if (result && result->emissive_scale != 0.15f && result->emissive_scale != 0.3f) __builtin_trap();
  return 0;
}
