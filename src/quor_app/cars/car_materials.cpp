#include "quor_app/cars/car_materials.hpp"

#include <array>
#include <utility>

namespace quor_app::car_materials {

namespace {

constexpr std::optional<float> none = std::nullopt;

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
}

std::optional<std::vector<std::array<float, 4>>> tread_tangents(const quor_formats::mesh::Mesh& mesh,
                                                                const quor_formats::scene::VertexRange& range) {
  if (range.start > range.end || range.end > mesh.tangents.size()) return std::nullopt;
  const bool sided = mesh.binormals.size() >= range.end && mesh.normals.size() >= range.end;
  std::vector<std::array<float, 4>> out;
  out.reserve(range.end - range.start);
  for (std::size_t v = range.start; v < range.end; ++v) {
    const auto& t = mesh.tangents[v];
    float w = 1.0f;
    if (sided) {
      const auto& n = mesh.normals[v];
      const auto& b = mesh.binormals[v];
      const float cx = n[1] * t[2] - n[2] * t[1];
      const float cy = n[2] * t[0] - n[0] * t[2];
      const float cz = n[0] * t[1] - n[1] * t[0];
      if (cx * b[0] + cy * b[1] + cz * b[2] < 0.0f) w = -1.0f;
    }
    out.push_back({t[0], t[1], t[2], w});
  }
  return out;
}

}  // namespace quor_app::car_materials
