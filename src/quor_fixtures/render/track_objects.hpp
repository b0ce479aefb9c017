#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

// Route packages around the track's own: the object library ("objects.pssg") with its ornament
// prototypes and entity renderables, texture containers, plain static packages (a route split,
// a land) and the placeholder of an empty optional package.
namespace quor_fixtures::pssg {

// A shader instance of a group; with `diffuse`, its "TDiffuseAlphaMap" is that reference
// ("container.pssg#texture", or a bare "#texture" of the same package).
struct ObjectShader {
  std::string id{};
  std::string group = "object_simple.fx";
  std::optional<std::string> diffuse{};
  std::uint32_t copies = 1;  // how many times the binding is written
  // Shader constants (name, one to four floats), defined in the group after the diffuse map by
  // the first instance of the group that names them.
  std::vector<std::pair<std::string, std::vector<float>>> constants{};
  std::optional<std::string> normal{};  // a "TNormalMap" binding, after the diffuse map
  std::optional<std::string> emissive{};  // a "TEmissiveMap" binding, after the normal map
};

// A draw of a whole mesh with a shader, at a transform.
struct ObjectDraw {
  std::string id{};
  std::string mesh{};
  std::string shader{};
  Matrix transform = identity;
  std::uint8_t level = 0;  // above 0: drawn from the level's instance list
};

// An ornament prototype ("{name} Root") with its library draws.
struct ObjectPrototype {
  std::string name{};
  std::vector<ObjectDraw> draws{};
  bool rooted = true;  // false: under a plain node, so its draws name no prototype
};

// An entity renderable: a node of that name whose render nodes hold the draws, inside a root
// "{name} Root" (unless not `rooted`) that may also hold library draws of its own.
struct ObjectRenderable {
  std::string name{};
  std::vector<ObjectDraw> draws{};
  bool rooted = true;
  std::vector<ObjectDraw> root_draws{};
};

struct ObjectLibrary {
  std::vector<MeshDescription> meshes{};
  std::vector<ObjectShader> shaders{};
  std::vector<ObjectPrototype> prototypes{};
  std::vector<ObjectRenderable> renderables{};
  std::vector<TextureDescription> textures{};
  // Elements written as they stand, for what the descriptions above do not say (skins): more
  // render data sources with their data blocks, skeletons, and scene nodes after the others.
  std::vector<Element> extra_sources{};
  std::vector<Element> skeletons{};
  std::vector<Element> extra_nodes{};
};
std::vector<std::uint8_t> object_library(const ObjectLibrary& library);

// A static package: each draw under a render node of one root node, then `extra_nodes` in that
// root as they stand (nodes grouping draws of their own, built with `static_draw_node`).
struct StaticPackage {
  std::vector<MeshDescription> meshes{};
  std::vector<ObjectShader> shaders{};
  std::vector<ObjectDraw> draws{};
  std::vector<TextureDescription> textures{};
  std::vector<Element> extra_nodes{};
};
std::vector<std::uint8_t> static_package(const StaticPackage& package);
// The render node "{id}_node" of a static draw, at the draw's transform.
Element static_draw_node(const ObjectDraw& draw);

// A valid placeholder of an optional static package: a root with its transform and bounds only.
std::vector<std::uint8_t> empty_optional_package();

// A tree library ("trees.pssg"): each prototype a root "{name} Root" holding its level nodes
// (ids such as "{name}_x0", "{name}_x2"), each level's draws under render nodes of their own.
struct TreeLevel {
  std::string id{};
  std::vector<ObjectDraw> draws{};
};
struct TreePrototype {
  std::string name{};
  std::vector<TreeLevel> levels{};
  bool rooted = true;  // false: under a plain node, so its draws name no prototype
};
struct TreeLibrary {
  std::vector<MeshDescription> meshes{};
  std::vector<ObjectShader> shaders{};
  std::vector<TreePrototype> prototypes{};
};
std::vector<std::uint8_t> tree_library(const TreeLibrary& library);

// A triangle mesh of that id, three vertices with texture coordinates.
MeshDescription triangle_mesh(std::string id, float size = 1.0f);

}  // namespace quor_fixtures::pssg
