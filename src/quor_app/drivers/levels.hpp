#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_engine/render/view.hpp"

// The exterior drivers' levels of detail: which level each seat may use under the caps on how many
// drivers a level takes, which of the model's levels it then shows, and the screen-door
// cross-fade between two levels.
namespace quor_app::exterior_driver {

using Caps = std::array<std::int32_t, 5>;

// Per seat, in the order given, the level its distance earns under the caps: nearest seats first
// (ties in the given order), wanted level trunc(distance / 10); levels 0 to 3 fall to the first
// level up to 3 with room, else to level 4 while it has room, else none.
std::vector<std::optional<std::uint32_t>> levels(std::span<const float> distances, const Caps& caps);

// The level of the model shown for a level: for 2 and above, the first the model has going down
// to 2; then 0; then going up from the level to 5, never 1; none when the model has none of them.
std::optional<std::uint32_t> shown_level(std::uint32_t level, std::span<const std::uint32_t> model_levels);

inline constexpr std::uint8_t no_level = 255;
inline constexpr float fade_seconds = 0.4f;

// A seat's cross-fade: how far it has come from `from` to `to` (levels, or `no_level`).
struct Fade {
  float fraction = 1.0f;
  std::uint8_t from = no_level;
  std::uint8_t to = no_level;
  friend bool operator==(const Fade&, const Fade&) = default;
};

// The fade one frame later towards `target`, `step` being the frame time over the fade's length;
// a fade turned back before its end goes back from where it stands.
Fade advance(const Fade& fade, std::uint8_t target, float step);

// How a part of a seat is drawn during a fade.
enum class Kind : std::uint8_t { shown = 0, fading_in = 1, hidden = 2 };
struct PartLook {
  Kind kind = Kind::hidden;
  bool fading_out = false;  // a shown part of the level faded from
  std::uint8_t value = 16;  // the dither step, 0 to 16, of the fade
};
PartLook look(const Fade& fade, std::uint32_t part_level);

// The distance range that makes the renderer's dithering draw a fading part at the fade's share
// (fading in) or at the rest (fading out), at every real distance; none for a part that is not
// fading.
std::optional<quor_engine::render::view::VisibilityRange> band(const PartLook& look);

// The distance a seat counts at: its real distance scaled by tan(fov / 2) / tan(27.5 degrees).
float counted_distance(float distance, float fov_y);

}  // namespace quor_app::exterior_driver
