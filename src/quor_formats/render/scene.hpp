#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/container/pssg.hpp"

// The scene graph of a PSSG package as draws: which mesh, which part of its triangles, which
// shader instance and which transform. Transforms are 16 floats read as a column-major 4 x 4
// matrix with the translation in elements 12 to 14, composed from a node upward.
namespace quor_formats::scene {

using Matrix = std::array<float, 16>;
using Point = std::array<float, 3>;

inline constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct VertexRange {
  std::size_t start = 0;
  std::size_t end = 0;  // one past the last vertex
  bool operator==(const VertexRange&) const = default;
};

struct Draw {
  std::vector<std::uint16_t> indices;  // relative to `vertex_range.start`, three per triangle
  std::string_view instance;           // the instance node's id
  std::string_view node;               // the scene node the draw hangs on
  std::string_view shader;             // shader instance id, without "#"
  std::size_t mesh = 0;                // index into the reader's mesh list
  std::optional<std::string_view> root;  // the topmost "ROOTNODE" met on the way up
  VertexRange vertex_range;
  Matrix transform = identity;
};

// Mesh ids and shader instance ids of one package, built once per reader call.
struct Context {
  std::map<std::string_view, std::size_t> meshes;
  std::set<std::string_view> shaders;

  // "duplicate mesh source ID" at 0 when two meshes share an id.
  [[nodiscard]] static Result<Context> create(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes);
};

// How `instance_draw` treats the instance's parent.
enum class Mode : std::uint8_t {
  Static = 0,  // the parent must be a "RENDERNODE"
  Object = 1,  // only instances under a "LODVISIBLERENDERNODE" draw
  Levels = 2,  // as Object, and instances of a "LODRENDERINSTANCELIST" too
};

// Matrix operations.
[[nodiscard]] Result<Matrix> matrix(const pssg::Tree& tree, std::size_t node);  // the local transform
[[nodiscard]] Result<Matrix> decode_matrix(std::span<const std::uint8_t> bytes, std::uint64_t offset);
// Near-affine matrices are accepted and made exactly affine.
[[nodiscard]] Result<Matrix> decode_bind_matrix(std::span<const std::uint8_t> bytes, std::uint64_t offset);
// Applies `a` first, then `b`.
Matrix compose(const Matrix& a, const Matrix& b);
Point transform_point(const Matrix& m, const Point& p);
[[nodiscard]] Result<Matrix> node_matrix(const pssg::Tree& tree, std::size_t node);  // the world transform
std::optional<std::string_view> enclosing_root(const pssg::Tree& tree, std::string_view id);

// Draw readers.
[[nodiscard]] Result<std::vector<Draw>> read_static_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes);
[[nodiscard]] Result<std::vector<Draw>> read_object_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes);
[[nodiscard]] Result<std::vector<Draw>> read_scene_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes, Mode mode);
[[nodiscard]] Result<std::vector<std::pair<std::uint8_t, Draw>>> read_object_level_draws(const pssg::Tree& tree,
                                                                                         std::span<const mesh::Mesh> meshes);
// The rigid car parts of one level-of-detail bundle.
[[nodiscard]] Result<std::vector<Draw>> read_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes,
                                                   std::string_view bundle);
// One "RENDERSTREAMINSTANCE"; with `stop`, the transform runs up to and including that node.
[[nodiscard]] Result<std::optional<Draw>> instance_draw(const Context& context, const pssg::Tree& tree,
                                                        std::span<const mesh::Mesh> meshes, std::size_t instance, Mode mode,
                                                        std::optional<std::size_t> stop);

// Skinned and named objects.
struct SkinJoint {
  std::optional<std::size_t> anchor;  // index into the names given to `skins_in`
  std::string_view id;
  std::size_t node = 0;
  Matrix transform = identity;  // relative to the renderable root
  Matrix inverse_bind = identity;
};

struct RootSkin {
  std::vector<SkinJoint> joints;
  std::string_view id;
  std::string_view shader;
  std::size_t mesh = 0;
};

struct SkinDraw {
  std::string_view id;
  std::string_view shader;  // empty when the reference is not local
  std::size_t mesh = 0;
};

struct Skin {
  std::vector<std::size_t> joints;  // "JOINTNODE" node indices, in joint order
  std::vector<Matrix> inverse_binds;
  std::vector<SkinDraw> draws;
};

// The named nodes of a package, indexed once. Borrows the tree and the mesh list.
class Renderables {
 public:
  [[nodiscard]] static Result<Renderables> create(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes);

  [[nodiscard]] Result<std::size_t> root(std::string_view name) const;
  [[nodiscard]] Result<std::size_t> anchor(std::size_t root, std::string_view name) const;
  [[nodiscard]] Result<std::vector<Draw>> draws(std::string_view name) const;
  [[nodiscard]] Result<std::vector<Draw>> draws_in(std::string_view root_name, std::string_view node_name) const;
  [[nodiscard]] Result<std::vector<RootSkin>> skins_in(std::string_view root_name, std::span<const std::string_view> names) const;
  [[nodiscard]] Result<std::vector<RootSkin>> root_skins(std::size_t root) const;

  std::map<std::string_view, std::vector<std::size_t>> nodes;
  std::map<std::string_view, std::vector<std::size_t>> bundles;
  std::map<std::string_view, std::size_t> skeletons;
  // "base!12" and "base!" under "base".
  std::map<std::string_view, std::vector<std::size_t>> levels;
  Context context;

 private:
  Renderables(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes) : tree_(&tree), meshes_(meshes) {}
  [[nodiscard]] Result<std::vector<Draw>> subtree_draws(std::size_t below, std::size_t stop) const;

  const pssg::Tree* tree_;
  std::span<const mesh::Mesh> meshes_;
};

[[nodiscard]] Result<std::vector<Draw>> read_renderable_draws(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes,
                                                              std::string_view name);
[[nodiscard]] Result<Skin> read_skin(const pssg::Tree& tree, std::span<const mesh::Mesh> meshes, std::string_view skin);

// Whether the package is the placeholder of an optional static package: only a scene root
// with transforms and bounds. A malformed placeholder is an error.
[[nodiscard]] Result<bool> is_empty_optional_static_package(const pssg::Tree& tree);

}  // namespace quor_formats::scene
