#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

// A route's sky package: one textured dome, as world-space vertices, texture coordinates, a
// triangle list and the textures of its material's slots (one diffuse-with-alpha map, or six
// night maps).
namespace quor_formats::sky {

struct Sky {
  std::vector<std::array<float, 3>> positions;  // world space
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;  // three per triangle
  std::vector<std::string_view> slots;  // texture ids: one, or six from the first to the sixth map
  std::vector<texture::Texture> textures;  // each distinct slot texture once, in node order

  // The texture of slot number `slot`.
  const texture::Texture& texture(std::size_t slot) const;
};

[[nodiscard]] Result<Sky> read(const pssg::Tree& tree);

// The slot texture ids of shader instance `instance`.
[[nodiscard]] Result<std::vector<std::string_view>> slots(std::span<const material::TextureBinding> bindings,
                                                          std::string_view instance);

}  // namespace quor_formats::sky
