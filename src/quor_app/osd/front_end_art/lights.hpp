#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/osd/front_end_art/fe3d.hpp"

// The lights, reflection settings and glow pulse of a front-end scene, kept by the game in
// "frontend/fe_paramcontrol.xml" as named parameter groups with optional zones. A small scanner
// (not an XML reader: only what these files use is honoured) picks one group and zone; the
// record becomes the front-end material's light block.
namespace quor_app::fe3d {

using Params = std::map<std::string, std::vector<float>, std::less<>>;

// The value of attribute `name` in an element's text: after " {name}=\"", up to the next
// double quote; none when either is missing.
std::optional<std::string_view> attr(std::string_view element, std::string_view name);

// Adds every "<Param .../>" of the text to the map (a later one of a name replaces an earlier):
// "value" gives one value ("true" 1, "false" 0, else a float, white space trimmed), else
// "valueR/G/B" or "valueX/Y/Z" give three. Elements without a name or with values that do not
// read are skipped.
void read_params(std::string_view text, Params& params);

// A light given by elevation (half turns) and bearing (whole turns).
struct Directional {
  std::array<float, 3> colour{};  // 0..255
  float elevation = 0.0f;
  float bearing = 0.0f;
  float diff_scale = 0.0f;
  float spec_scale = 0.0f;
  bool locked = false;  // turns with the camera
  friend bool operator==(const Directional&, const Directional&) = default;
};

// The third light's direction: elevation 76 degrees, bearing a quarter turn.
inline constexpr std::array<float, 3> third_light = {0.24192190f, 0.97029573f, -1.0574742e-8f};

// A column-major 3x3 (the first three columns of the camera's transform).
using CameraMatrix = std::array<std::array<float, 3>, 3>;

struct Lights {
  std::array<float, 3> ambient{};    // 0..255
  std::array<float, 3> d3_colour{};  // 0..255
  std::array<float, 3> r_min{};
  std::array<float, 3> r_max{};
  float r_gamma = 0.0f;
  float r_scale = 0.0f;
  float dirt_Level = 1.0f;
  float pattern_Level = 1.0f;
  float g_swing = 0.25f;
  float g_rate = 1.0f;
  float g_level = 1.0f;
  float g_variance = 0.0f;
  Directional d1;
  Directional d2;
  bool d3_locked = false;  // read, but the third light never turns
  friend bool operator==(const Lights&, const Lights&) = default;

  // Group `group` of the file's text and, when named, its zone `zone`: the zone's parameters
  // override the group's. None when the group or the zone (or its end) is missing.
  static std::optional<Lights> read(std::string_view text, std::string_view group,
                                    std::optional<std::string_view> zone);
  static Lights from_params(const Params& params);
  static Directional directional(const Params& params, std::string_view prefix);

  // The light block under a camera (none: no camera; locked lights then keep their world
  // direction) at the glow pulse `pulse`.
  Constants constants(const std::optional<CameraMatrix>& camera, float pulse) const;
};

// A light's world direction: (sin b cos e, sin e, cos b cos e) with e the elevation in radians
// and b the bearing; turned by the camera when it is locked and a camera is given (a result
// that cannot be normalised is zero).
std::array<float, 3> direction(const Directional& light, const std::optional<CameraMatrix>& camera);

// The glow pulse: a phase that advances by seconds times the rate, wrapping past 1 (1 itself
// stays), rising to 1 over the first `swing` of a cycle and falling back over the rest.
struct Pulse {
  float phase = 0.0f;
  // Advances and returns the pulse.
  float advance(float seconds, float rate, float swing);
  // The pulse at a phase. With the swing at 1 and the phase exactly 1 the fall has no length;
  // the pulse is then 1, its peak, rather than 0 / 0.
  static float at(float phase, float swing);
};

}  // namespace quor_app::fe3d
