/*
 * Gives car materials fixed surface values by name and builds the tangent frames that tyre treads
 * need for their normal map. The two jobs share no state: apply goes through the lookup in
 * surface, and tread_tangents works on mesh data alone. Tangents are all or nothing, so one
 * unusable vertex ends the work for the whole range.
 */
#include "quor_app/cars/car_materials.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace quor_app::car_materials {

namespace {

constexpr std::optional<float> none = std::nullopt;

// Values follow the field order of Surface: roughness, metallic, reflectance, refraction, clear
// coat, coat roughness. A `none` means that apply keeps the material's own value. The array size
// is written out, so a new row needs it raised.
const std::array<std::pair<std::string_view, Surface>, 13> surfaces{{
    {"Car Body Paint", {0.30f, 0.0f, none, none, 0.20f, 0.18f}},
    {"Wheel", {0.32f, 0.15f, none, none, 0.10f, 0.20f}},
    {"Discs", {0.48f, 0.95f, none, none, none, none}},
    {"Bare Metal", {0.35f, 0.95f, none, none, none, none}},
    {"Shiny Metal", {0.22f, 0.95f, none, none, none, none}},
    {"Tyre Wall", {0.82f, 0.0f, 0.30f, none, none, none}},
    {"Tyre Tread", {0.90f, 0.0f, 0.30f, none, none, none}},
    {"Window Glass", {0.08f, 0.0f, none, 1.5f, none, none}},
    {"Head Lights Glass", {0.08f, 0.0f, none, 1.5f, none, none}},
    {"Rear Lights Glass", {0.08f, 0.0f, none, 1.5f, none, none}},
    {"Matt", {0.85f, 0.0f, none, none, none, none}},
    {"Cabin", {0.85f, 0.0f, none, none, none, none}},
    {"Aerials", {0.85f, 0.0f, none, none, none, none}},
}};

}  // namespace

std::optional<Surface> surface(std::string_view material_name) {
  for (const auto& [name, s] : surfaces) {
    if (name == material_name) return s;
  }
  return std::nullopt;
}

void apply(std::string_view material_name, quor_engine::render::material::StandardMaterial& material) {
  const auto s = surface(material_name);
  if (!s) return;
  material.perceptual_roughness = s->roughness;
  material.metallic = s->metallic;
  if (s->reflectance) material.reflectance = *s->reflectance;
  if (s->index_of_refraction) material.ior = *s->index_of_refraction;
  if (s->clear_coat) material.clear_coat = *s->clear_coat;
  if (s->clear_coat_roughness) material.clear_coat_perceptual_roughness = *s->clear_coat_roughness;
}

namespace {

using Vec3 = quor_formats::mesh::Vec3;

// The colour the source meshes give their tread vertices: the bytes FF 00 FF FF in stored order.
constexpr quor_formats::mesh::Byte4 tread_marker{0xff, 0x00, 0xff, 0xff};

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The vector scaled by its reciprocal length; none when that reciprocal is not a finite positive
// number (a zero, huge or non-finite vector).
std::optional<Vec3> unit(const Vec3& v) {
  // A zero vector gives an infinite reciprocal; one whose squared length overflows gives a
  // reciprocal of 0. The test below has to catch both ends.
  const float inverse = 1.0f / std::sqrt(dot(v, v));
  if (!std::isfinite(inverse) || !(inverse > 0.0f)) return std::nullopt;
  return Vec3{v[0] * inverse, v[1] * inverse, v[2] * inverse};
}

}  // namespace

std::optional<std::vector<std::array<float, 4>>> tread_tangents(const quor_formats::mesh::Mesh& mesh,
                                                                const quor_formats::scene::VertexRange& range) {
  std::vector<std::array<float, 4>> out;
  // A reversed range counts as empty, and leaving here keeps the subtraction below from going
  // under zero.
  if (range.end <= range.start) return out;
  out.reserve(range.end - range.start);
  for (std::size_t v = range.start; v < range.end; ++v) {
    if (v >= mesh.colors.size() || mesh.colors[v] != tread_marker) return std::nullopt;
    if (v >= mesh.normals.size() || v >= mesh.tangents.size() || v >= mesh.binormals.size()) return std::nullopt;
    const auto n = unit(mesh.normals[v]);
    if (!n) return std::nullopt;
    const Vec3& source = mesh.tangents[v];
    // Taking away the part of the tangent along the normal leaves it perpendicular: normal (0, 0,
    // 1) and source (3, 0, 1) give 1 here, then (3, 0, 0), then (1, 0, 0).
    const float along = dot(*n, source);
    const auto t = unit({source[0] - (*n)[0] * along, source[1] - (*n)[1] * along, source[2] - (*n)[2] * along});
    if (!t) return std::nullopt;
    const auto b = unit(mesh.binormals[v]);
    if (!b) return std::nullopt;
    const Vec3 cross{(*n)[1] * (*t)[2] - (*n)[2] * (*t)[1], (*n)[2] * (*t)[0] - (*n)[0] * (*t)[2],
                     (*n)[0] * (*t)[1] - (*n)[1] * (*t)[0]};
    // A frame far from orthonormal gives the normal map nothing sound to light with.
    const float handedness = dot(cross, *b);
    // Both vectors have unit length, so this is the cosine of the angle between the computed and
    // the stored binormal. 0.95 allows about 18 degrees either way; a mirrored frame near -1
    // passes and gets w = -1.
    if (!std::isfinite(handedness) || std::abs(handedness) < 0.95f) return std::nullopt;
    out.push_back({(*t)[0], (*t)[1], (*t)[2], handedness < 0.0f ? -1.0f : 1.0f});
  }
  return out;
}

}  // namespace quor_app::car_materials
