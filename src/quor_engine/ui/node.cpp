/*
 * Converts sRGB channels to the linear values `Colour` stores; alpha is coverage, not light, so it
 * passes through unchanged.
 */
#include "quor_engine/ui/node.hpp"

#include <cmath>

namespace quor_engine::ui::node {

float srgb_to_linear(float c) noexcept {
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Colour Colour::srgb(float r, float g, float b, float a) noexcept {
  return {{srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a}};
}

}  // namespace quor_engine::ui::node
