#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/cockpit/dash/font.hpp"
#include "quor_app/cockpit/dash/texture.hpp"
#include "quor_formats/display/interior.hpp"

// The cockpit dash's instruments as prepared from the interior: digital readouts, bar ("motec")
// displays, indicator lamps and needles, and the backlight shaders that glow at night.
namespace quor_app::dash {

using Matrix4 = std::array<float, 16>;

enum class Kind : std::uint8_t { Digital = 0, Motec = 1, IndicatorLight = 2, Analog = 3 };

struct Display {
  quor_formats::interior::Display source;
  Kind kind = Kind::Digital;
  bool lcd = false;    // a digital readout drawn as the base colour of an "lcd_text.fx" material
  bool dummy = false;  // a needle that swings by itself
  float sweep = 0.0f;  // a needle's full sweep, radians
  // Digital: the characters shown and the font.
  std::uint32_t digits = 0;
  std::optional<Font> font;
  // Motec: the unlit and lit faces (RGBA) and the mask (one byte a texel), all of `unlit`'s size.
  Pixels unlit;
  Pixels lit;
  Pixels mask;
  // IndicatorLight: the lamp's emissive map, when its material has one.
  std::optional<Pixels> image;
  // Analog: the needle node's placement and each part's placement relative to it.
  Matrix4 needle{};
  std::map<std::string, Matrix4> parts;
  // "interior/" and the name of each draw below the display's node.
  std::vector<std::string> names;
};

// A material of the interior that lights up at night.
struct Backlit {
  std::vector<std::string> names;
  Pixels image;  // its emissive map, RGBA
  float scale = 0.0f;  // its own "EmissiveMapScale"; 0 without one
};

struct Dash {
  std::vector<Display> displays;
  std::vector<Backlit> backlit;
  float emissive_scale = 0.15f;
};

}  // namespace quor_app::dash
