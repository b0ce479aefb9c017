#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"

// The materials of a PSSG package: shader instances filling the parameters of a shader group
// with constant float vectors or texture references. Texts are views into the package.
namespace quor_formats::material {

struct ShaderConstants {
  std::string_view id;     // the instance's id
  std::string_view group;  // the group it fills, without "#"
  std::map<std::string_view, std::vector<float>> constants;  // parameter name -> one to four floats
};

struct TextureBinding {
  std::string_view instance;
  std::string_view parameter;
  std::string_view fragment;            // the texture node's id
  std::optional<std::string_view> file;  // absent for a texture of the same package
};

// The constant inputs of every shader instance, in node order.
[[nodiscard]] Result<std::vector<ShaderConstants>> read_constants(const pssg::Tree& tree);

// The texture inputs of every shader instance, checked strictly against their groups.
[[nodiscard]] Result<std::vector<TextureBinding>> read_texture_bindings(const pssg::Tree& tree);

}  // namespace quor_formats::material
