#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/render/track_objects.hpp"

// Track packages whose road is drawn with the layered track surface shaders: surface instances
// of a group with their constants and texture inputs, beside plain object instances, over
// meshes that carry a second UV set and packed colours.
namespace quor_fixtures::pssg {

// One constant input: its values as big-endian floats, or `raw` bytes in their place (an empty
// `raw` writes no payload); `parameter` overrides the index of its definition.
struct SurfaceConstant {
  std::string name{};
  std::vector<float> values{};
  std::optional<std::vector<std::uint8_t>> raw{};
  std::optional<std::uint32_t> parameter{};
};

// A surface instance: its group (without "#"), constants and texture inputs (parameter name,
// reference as written: "#name" or "container.pssg#name").
struct SurfaceShader {
  std::string id{};
  std::string group = "track_surface.fx";
  std::vector<SurfaceConstant> constants{};
  std::vector<std::pair<std::string, std::string>> textures{};
};

// The constants of a family instance (phong, skid scales and offsets, both skid colours) with
// the given diffuse layers and optional macro and skid maps, all of the same package.
SurfaceShader family_shader(std::string id, std::string first, std::string second,
                            std::optional<std::string> macro = std::nullopt,
                            std::optional<std::string> skids = std::nullopt);

struct SurfacePackage {
  std::vector<MeshDescription> meshes{};
  std::vector<SurfaceShader> surfaces{};
  std::vector<ObjectShader> plain{};  // instances of other groups
  std::vector<ObjectDraw> draws{};
  std::vector<TextureDescription> textures{};
  // Groups left out of the package (instances still name them).
  std::set<std::string> omit_groups{};
  // Further scene nodes under the root, after the draws (markers without a draw).
  std::vector<Element> nodes{};
};

// Each group written once, its definitions every constant and texture its instances name, in
// the order first named.
Element surface_database(const SurfacePackage& package);
std::vector<std::uint8_t> surface_package(const SurfacePackage& package);

}  // namespace quor_fixtures::pssg
