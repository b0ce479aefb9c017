#pragma once

// Seeds shared by the interior display fuzz targets: one configuration document with every
// section and one simple-font document, from which each target's reader takes its part.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quor_fuzz {

inline std::vector<std::vector<std::uint8_t>> interior_seeds() {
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

}  // namespace quor_fuzz
