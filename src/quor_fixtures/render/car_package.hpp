#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

// A car's scene package as the car package loader reads it: level-of-detail bundles of rigid
// joints, each joint drawing one piece of its own render source (skinned wholly to that joint),
// the shader instances that bind the pieces' diffuse textures, and the texture packages (the
// liveries and general banks) those bindings name.
namespace quor_fixtures::car_package {

using Vec3 = std::array<float, 3>;
using pssg::identity;
using pssg::Matrix;

// One draw: a joint node (`joint`, e.g. "x_wheel_fl") holding one palette draw of its own source.
struct Piece {
  std::string joint;
  std::string draw;    // the draw's id
  std::string shader;  // the shader instance it uses
  std::vector<Vec3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<std::uint16_t> indices = {0, 1, 2};
  bool normals = false;   // writes +z normals; without them the loader computes its own
  bool tangents = false;  // writes +x tangents and +y binormals (and +z normals)
  bool tread_marker = false;  // writes the colour FF 00 FF FF on every vertex, as tyre treads carry
  // One vector a vertex in place of the fixed normals, tangents and binormals above (each written
  // when given, the normals alone too).
  std::vector<Vec3> normal_values{};
  std::vector<Vec3> tangent_values{};
  std::vector<Vec3> binormal_values{};
  // One texture coordinate a vertex in place of the default (each position's x and y).
  std::vector<std::array<float, 2>> uv_values{};
  Matrix transform = identity;
  std::optional<std::uint32_t> joint_id{};  // the joint's "jointID"; by default its place in the bundle, from 1
  // The joint's "BOUNDINGBOX" (min x, y, z then max x, y, z, in the joint's frame); none writes none.
  std::optional<std::array<float, 6>> bounds{};
};

struct Bundle {
  std::string id = "LOD0_";
  std::vector<Piece> pieces;
};

struct Shader {
  std::string id;
  // One "TDiffuseAlphaMap" input per reference ("#tex" in the package, "file.pssg#tex" in another).
  std::vector<std::string> diffuse;
  bool emissive = false;  // declares a "TEmissiveMap" texture input, as lamp materials do
  // The effect the instance runs (its group's name), "{id} group" when none is given, and
  // constant inputs (name, values) after the textures.
  std::optional<std::string> effect{};
  std::vector<std::pair<std::string, std::vector<float>>> constants{};
};

struct Package {
  std::vector<Bundle> bundles;
  std::vector<Shader> shaders;
  std::vector<pssg::TextureDescription> textures;  // the package's own
  // Further nodes of the root beside the bundles, such as a bundle of bare joint bounds.
  std::vector<pssg::Element> nodes{};
};

std::vector<std::uint8_t> write(const Package& package);

// A package holding only textures: a livery or a general bank.
std::vector<std::uint8_t> texture_package(const std::vector<pssg::TextureDescription>& textures);

// A 4 x 4 DXT1 texture of that id.
pssg::TextureDescription texture(std::string id);

// A `side` x `side` DXT1 texture of one opaque colour (8-bit channels, stored 5:6:5).
pssg::TextureDescription solid_texture(std::string id, std::array<std::uint8_t, 3> rgb, std::uint32_t side = 4);
// A 4 x 4 DXT5 texture of one colour with full alpha, such as a flat normal map (128, 128, 255).
pssg::TextureDescription solid_dxt5_texture(std::string id, std::array<std::uint8_t, 3> rgb);
// A `side` x `side` DXT5 texture with its full mip chain, opaque, whose green falls from 240 at
// u = 0 to 64 at u = 0.5 and rises again to u = 1 (red and blue 0), block by block in every level:
// a paint mask's baked shading, bright along the middle of a body whose u runs across it.
pssg::TextureDescription gradient_dxt5_texture(std::string id, std::uint32_t side);

}  // namespace quor_fixtures::car_package
