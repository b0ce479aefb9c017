/*
 * Turns seat distances into levels of detail and the cross-fades between them. `levels` shares out
 * the capped levels, `shown_level` maps each to one the model has, `advance` moves a seat's `Fade`
 * towards it, and `look` and `band` turn that fade into what the renderer needs for a part.
 * Nothing is kept here between calls: the caller holds each `Fade` and passes it back.
 */
#include "quor_app/drivers/levels.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quor_app::exterior_driver {

namespace {

bool has(std::span<const std::uint32_t> levels, std::uint32_t level) { return std::ranges::find(levels, level) != levels.end(); }

}  // namespace

std::vector<std::optional<std::uint32_t>> levels(std::span<const float> distances, const Caps& caps) {
  std::vector<std::size_t> order(distances.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices, not distances, so that each result can be written back at its seat's own place.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return distances[a] < distances[b]; });
  Caps left = caps;
  std::vector<std::optional<std::uint32_t>> out(distances.size());
  for (const std::size_t seat : order) {
    // The bounds are tested before the cast, since converting a float too large for the integer
    // type is undefined. A distance of 39 gives 3.9 and level 3; from 40 on it is level 4.
    const float d = distances[seat] / 10.0f;
    // A distance that is not a number, or negative, counts as the nearest.
    const std::uint32_t wanted = d >= 4.0f ? 4u : d > 0.0f ? static_cast<std::uint32_t>(d) : 0u;
    std::optional<std::uint32_t> level;
    // With caps {1, 0, 1, 0, 2} a distance of 12 wants level 1, finds no room and takes 2. A
    // wanted 4 skips this loop, and a negative cap counts as no room.
    for (std::uint32_t l = wanted; l <= 3 && !level; ++l) {
      if (left[l] > 0) level = l;
    }
    if (!level && left[4] > 0) level = 4;
    if (level) --left[*level];
    out[seat] = level;
  }
  return out;
}

std::optional<std::uint32_t> shown_level(std::uint32_t level, std::span<const std::uint32_t> model_levels) {
  if (level >= 2) {
    // Tests before it decrements, so level 3 tries 3 and then 2, and stops there.
    for (std::uint32_t l = level + 1; l-- > 2;) {
      if (has(model_levels, l)) return l;
    }
  }
  if (has(model_levels, 0)) return 0;
  for (std::uint32_t l = level; l <= 5; ++l) {
    if (l != 1 && has(model_levels, l)) return l;
  }
  return std::nullopt;
}

Fade advance(const Fade& fade, std::uint8_t target, float step) {
  if (fade.to == target) return {std::min(fade.fraction + step, 1.0f), fade.from, fade.to};
  // Swapping the ends and taking the rest of the fraction keeps the picture continuous: 0.25 from
  // 2 to 3 becomes 0.75 from 3 to 2. A finished fade is left to the last case, which starts
  // afresh.
  if (fade.from == target && fade.fraction < 1.0f) return {std::min(1.0f - fade.fraction + step, 1.0f), fade.to, target};
  // Only two levels can be mixed, so a third target starts from whichever of the two is drawn
  // more.
  return {std::min(step, 1.0f), fade.fraction < 0.5f ? fade.from : fade.to, target};
}

PartLook look(const Fade& fade, std::uint32_t part_level) {
  PartLook out;
  const float scaled = std::round(16.0f * fade.fraction);
  out.value = static_cast<std::uint8_t>(std::clamp(std::isfinite(scaled) ? scaled : 0.0f, 0.0f, 16.0f));
  // Without the second test a fade from a level to itself would dither a part that should stay
  // whole.
  if (fade.fraction >= 1.0f || fade.from == fade.to) {
    out.kind = part_level == fade.to ? Kind::shown : Kind::hidden;
  } else if (part_level == fade.to) {
    out.kind = Kind::fading_in;
  } else if (part_level == fade.from) {
    out.kind = Kind::shown;
    out.fading_out = true;
  }
  return out;
}

std::optional<quor_engine::render::view::VisibilityRange> band(const PartLook& look) {
  const float f = static_cast<float>(look.value) / 16.0f;
  quor_engine::render::view::VisibilityRange range;
  if (look.kind == Kind::fading_in) {
    // The margin is so wide that real distances hardly count: at f = 0.25 it runs from -250,000 to
    // 750,000, and a distance of 300 shifts the share by only 0.0003.
    range.start_margin = {-f * 1'000'000.0f, (1.0f - f) * 1'000'000.0f};
    range.end_margin = {10'000'000.0f, 11'000'000.0f};
    return range;
  }
  // Only a part on its way out gets a band: a steady shown part stays as it is.
  if (look.kind == Kind::shown && look.fading_out && look.value > 0) {
    range.start_margin = {-3'000'000.0f, -2'000'000.0f};
    range.end_margin = {-f * 1'000'000.0f, (1.0f - f) * 1'000'000.0f};
    return range;
  }
  return std::nullopt;
}

float counted_distance(float distance, float fov_y) { return distance * std::tan(fov_y / 2.0f) / 0.520567f; }

}  // namespace quor_app::exterior_driver
