/*
 * Turns a parsed package tree into a Sky: it takes the single draw, moves that draw's vertices
 * into world space, then resolves the textures its shader instance binds. Geometry is checked
 * before materials, so a package wrong in both reports the geometry error. The slot ids and the
 * loaded textures stay separate lists, which Sky::texture joins by id.
 */
#include "quor_formats/render/sky.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/container/node_query.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_formats::sky {

namespace {

constexpr std::array<std::string_view, 6> night_maps = {"TFirstMap", "TSecondMap", "TThirdMap",
                                                        "TFourthMap", "TFifthMap", "TSixthMap"};

}  // namespace

const texture::Texture& Sky::texture(std::size_t slot) const {
  QUOR_ASSERT(slot < slots.size() && "validated slot texture");
  // Matched by id because textures follows node order while slots follows map order, and one
  // texture may serve several slots.
  const auto found = std::find_if(textures.begin(), textures.end(), [&](const texture::Texture& t) { return t.id == slots[slot]; });
  QUOR_ASSERT(found != textures.end() && "validated slot texture");
  return *found;
}

std::expected<std::vector<std::string_view>, Error> slots(std::span<const material::TextureBinding> bindings,
                                                          std::string_view instance) {
  const auto fragment = [&](std::string_view parameter) -> std::optional<std::string_view> {
    for (const material::TextureBinding& b : bindings) {
      if (b.instance == instance && b.parameter == parameter) return b.fragment;
    }
    return std::nullopt;
  };
  // A diffuse binding ends the search even when night maps are bound too; without it, one absent
  // night map refuses the whole set.
  if (const auto diffuse = fragment("TDiffuseAlphaMap")) return std::vector<std::string_view>{*diffuse};
  std::vector<std::string_view> out;
  for (const std::string_view map : night_maps) {
    const auto night = fragment(map);
    if (!night) return fail(0, "sky material has neither TDiffuseAlphaMap nor six night maps");
    out.push_back(*night);
  }
  return out;
}

std::expected<Sky, Error> read(const pssg::Tree& tree) {
  QUOR_TRY(const std::vector<mesh::Mesh> meshes, mesh::read_meshes_retaining_skin(tree, mesh::Kind::Plain, std::nullopt, nullptr));
  QUOR_TRY(const std::vector<scene::Draw> draws, scene::read_scene_draws(tree, meshes, scene::Mode::Static));
  if (draws.size() != 1) return fail(0, "expected one sky draw");
  const scene::Draw& draw = draws.front();
  const mesh::Mesh& m = meshes[draw.mesh];
  if (m.uvs.size() != m.positions.size()) return fail(0, "sky UV count mismatch");

  Sky sky;
  const auto finite = [](const auto& v) { return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }); };
  for (std::size_t v = draw.vertex_range.start; v < draw.vertex_range.end && v < m.positions.size(); ++v) {
    const scene::Point p = scene::transform_point(draw.transform, m.positions[v]);
    if (!finite(p) || !finite(m.uvs[v])) return fail(0, "nonfinite sky vertex");
    sky.positions.push_back(p);
    sky.uvs.push_back(m.uvs[v]);
  }
  // Indices are tested against the copied vertices, so they count from vertex_range.start: a range
  // of 10 to 14 copies four vertices, and index 3 passes while 4 is refused.
  if (draw.indices.empty() || draw.indices.size() % 3 != 0 ||
      std::any_of(draw.indices.begin(), draw.indices.end(), [&](std::uint16_t i) { return i >= sky.positions.size(); })) {
    return fail(0, "sky indices invalid");
  }
  sky.indices = draw.indices;

  QUOR_TRY(const std::vector<material::TextureBinding> bindings, material::read_texture_bindings(tree));
  QUOR_TRY(sky.slots, slots(bindings, draw.shader));
  // Works on a copy, since sky.slots must keep its order and repeats for lookup by slot number.
  std::vector<std::string_view> distinct = sky.slots;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  QUOR_TRY(sky.textures, texture::read_named(tree, distinct));
  // read_named leaves out an id it does not find without failing, so the gap shows up only in this
  // count.
  if (sky.textures.size() != distinct.size()) return fail(0, "sky texture missing");
  return sky;
}

}  // namespace quor_formats::sky
