#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quor_engine/scene/math.hpp"

// A slow, hand-held drift for a camera: two smooth value-noise signals turn it about the point it
// looks at. Also the plain-substring tag reader of the game's camera tweak text, which the
// driving camera's spring tweaks share.
namespace quor_app::camera_noise {

// The text inside "<camera_tweaks>", then inside "<{outer}>", then inside "<{inner}>", each up to
// its closing tag; nothing when any tag is missing. An opening tag must be written exactly, with
// ">" straight after the name.
std::optional<std::string_view> section(std::string_view text, std::string_view outer, std::string_view inner);

// The number in `name="..."` of the first element of `block` that begins with "<{element}" (up to
// its "/>"), trimmed; `fallback` when the element, the attribute, its closing quote or the number
// is missing.
float attribute(std::string_view block, std::string_view element, std::string_view name, float fallback);

struct Tweaks {
  float noise_rotation_x = 1.2f;  // radians per unit of noise, first angle
  float noise_rotation_y = 1.2f;  // radians per unit of noise, second angle
  float noise_rotation_z = 1.01f;  // read and carried; nothing turns by it
  float rotation_rate = 1.066f;   // noise steps per second

  // The camera's "noise_tweaks" block; nothing when it is missing.
  static std::optional<Tweaks> read(std::string_view text, std::string_view camera);
};

// The lattice value of index i, in (-1, 1].
float lattice(std::uint32_t i) noexcept;

struct Octave {
  std::array<float, 4> samples{};  // p0..p3, oldest first; the signal runs between p1 and p2
  float phase = 0.0f;
  std::uint32_t next_index = 0;

  void advance(float d) noexcept;
  float sample() const noexcept;
};

// Three octaves of frequency 1, 2 and 4, weighted 1, 0.5 and 0.25.
struct Generator {
  std::array<Octave, 3> octaves{};

  float eval(float step) noexcept;
};

struct CameraNoise {
  Tweaks tweaks;
  Generator pitch_noise;
  Generator yaw_noise;

  // Every CameraNoise starts from the same seed sequence.
  static CameraNoise make(const Tweaks& tweaks);
};

// `position` turned about `pivot`: by `second_angle` about the camera's up, then by `first_angle`
// about its right. Unchanged when the camera is on, straight above or straight below the pivot.
quor_engine::math::Vec3 orbit(quor_engine::math::Vec3 position, quor_engine::math::Vec3 pivot, float first_angle,
                              float second_angle);

}  // namespace quor_app::camera_noise
