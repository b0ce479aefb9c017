#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/display/osd_animation.hpp"
#include "quor_formats/display/osd_attributes.hpp"
#include "quor_formats/display/osd_elements.hpp"
#include "quor_formats/display/osd_mesh.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

// On-screen display scenes (HUD dials and panels, front-end 3-D art, loading-screen
// decorations) read from a parsed PSSG package: nodes with transforms and bounds, materials,
// text layouts, cameras, textures, cube maps and animations. The scene owns everything except
// the texture and cube-map payloads, which stay views into the package buffer; the meshes'
// streams and the materials' constants sit in one arena the scene shares with them.
namespace quor_formats::osd {

using Matrix = std::array<float, 16>;  // four columns of four; translation in 12 to 14
using Bounds = std::array<float, 6>;   // minimum x, y, z, then maximum x, y, z

inline constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// parent times local, both read as four columns of four.
Matrix compose(const Matrix& parent, const Matrix& local);

struct TextLayout {
  std::string font_name;
  // The attributes' four bytes as stored, not interpreted.
  std::uint32_t height = 0;  // an IEEE single
  std::uint32_t depth = 0;
  std::uint32_t h_align = 0;
  std::uint32_t v_align = 0;
  std::uint32_t wrapping = 0;
  std::uint32_t line_spacing = 0;
  std::uint32_t tracking = 0;  // an IEEE single
  std::uint32_t case_ = 0;
  bool operator==(const TextLayout&) const = default;
};

struct Render {
  Mesh mesh;
  std::size_t material = 0;  // index into `Scene::materials`
};

struct Node {
  std::string id;
  std::optional<std::size_t> parent;  // index into `Scene::nodes`
  Matrix local = identity;
  Bounds bounds{};
  std::optional<Render> render;
  std::optional<TextLayout> text;

  // `id` up to its first "!".
  std::string_view name() const;
};

// A shader input: big-endian words of constants (read them as IEEE singles), or a texture id.
// The words are kept by the scene's arena, which the input shares.
struct Floats {
  Run<std::uint32_t> words;
  Storage storage;

  // Inputs holding a copy of `words` in an arena of their own.
  static Floats copy_of(std::span<const std::uint32_t> words);

  // The same words, wherever they are kept.
  bool operator==(const Floats& other) const { return words == other.words; }
};
struct TextureId {
  std::string id;
  bool operator==(const TextureId&) const = default;
};
using Param = std::variant<Floats, TextureId>;

// A material's inputs, in order, read like the list they are: a run of one list that a read
// scene keeps for all its materials (so a scene of many materials makes one list, not one a
// material), or a list of their own for inputs given as a braced list. Copies share the list,
// so a material taken out of its scene still reads its inputs.
class Params {
 public:
  using value_type = std::pair<std::string, Param>;
  using const_iterator = const value_type*;
  using iterator = const value_type*;

  Params() = default;
  Params(std::initializer_list<value_type> inputs)
      : list_(std::make_shared<const std::vector<value_type>>(inputs)), first_(list_->data()), size_(list_->size()) {}
  // `size` inputs of `list` from `first`.
  Params(std::shared_ptr<const std::vector<value_type>> list, std::size_t first, std::size_t size)
      : list_(std::move(list)), first_(list_->data() + first), size_(size) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const value_type* begin() const { return first_; }
  const value_type* end() const { return first_ + size_; }
  const value_type& operator[](std::size_t i) const { return first_[i]; }
  const value_type& at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("material input index out of range");
    return first_[i];
  }

 private:
  std::shared_ptr<const std::vector<value_type>> list_;
  const value_type* first_ = nullptr;
  std::size_t size_ = 0;
};

struct Material {
  std::string id;
  std::string shader_group;
  Params params;

  const Run<std::uint32_t>* floats(std::string_view name) const;
  const std::string* texture(std::string_view name) const;
};

struct Camera {
  std::size_t node = 0;
  Matrix world = identity;
  float fov = 0.0f;
  float near = 0.0f;
  float far = 0.0f;
};

struct Cubemap {
  std::string id;
  std::array<std::span<const std::uint8_t>, 6> faces;  // DXT1 top levels: +X, -X, +Y, -Y, +Z, -Z
  std::uint32_t size = 0;
};

struct Scene {
  std::vector<Node> nodes;
  std::vector<Material> materials;
  std::vector<texture::Texture> textures;
  std::vector<std::pair<texture::Wrap, texture::Wrap>> wraps;  // (S, T) of each texture
  std::vector<Cubemap> cubemaps;
  std::vector<Animation> animations;
  std::vector<Camera> cameras;
  std::optional<Camera> camera;  // the last of `cameras`
  // The arena of the meshes' streams and the materials' words, shared with each of them: a
  // scene moved or copied, or a mesh or material taken out of it, keeps it alive.
  Storage storage;

  // The first node whose id is exactly `name`.
  std::optional<std::size_t> node(std::string_view name) const;
  // The node's transform composed with those of its parents.
  Matrix world(std::size_t index) const;
};

[[nodiscard]] Result<Scene> read_scene(const pssg::Tree& tree);
[[nodiscard]] Result<std::vector<Cubemap>> read_cubemaps(const pssg::Tree& tree);

// The first "TRANSFORM" (identity when short or absent) and "BOUNDINGBOX" (zeros) of a node.
std::pair<Matrix, Bounds> matrix_and_bounds(const pssg::Tree& tree, std::size_t node);
// The same with the tree's elements already resolved.
std::pair<Matrix, Bounds> matrix_and_bounds(const Elements& elements, std::size_t node);

}  // namespace quor_formats::osd
