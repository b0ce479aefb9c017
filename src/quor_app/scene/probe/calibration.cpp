// The scene probe's calibration sphere: a near-perfect mirror beside the probe point, seen by the
// viewer only, so the probe's reflection can be judged in the picture.

#include <cmath>
#include <numbers>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/start/grid_slot.hpp"
#include "quor_app/scene/probe/scene_probe.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::scene_probe {

namespace {

using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace view = quor_engine::render::view;

// With the offset of 3 the sphere's surface stays 2.35 from the probe point.
inline constexpr float sphere_radius = 0.65f;
inline constexpr std::uint32_t sphere_sectors = 128;
inline constexpr std::uint32_t sphere_stacks = 64;
inline constexpr float calibration_offset = 3.0f;  // metres along -X from the probe point

}  // namespace

// Builds rows from the top pole (phi = pi/2) down to the bottom one, (stacks + 1) * (sectors + 1)
// vertices in all: 65 * 129 = 8385 for the calibration sphere. Neither count may be zero, as both
// are divisors, and fewer than two stacks give no triangles.
mesh::Mesh uv_sphere(float radius, std::uint32_t sectors, std::uint32_t stacks) {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<std::array<float, 2>> uvs;
  const float pi = std::numbers::pi_v<float>;
  for (std::uint32_t i = 0; i <= stacks; ++i) {
    const float phi = pi / 2.0f - pi * static_cast<float>(i) / static_cast<float>(stacks);
    const float ring = std::cos(phi);
    const float y = std::sin(phi);
    // Inclusive, so the seam is stored twice, with u = 0 and u = 1. Sharing those vertices would
    // run the whole texture backwards across the last sector.
    for (std::uint32_t j = 0; j <= sectors; ++j) {
      const float theta = 2.0f * pi * static_cast<float>(j) / static_cast<float>(sectors);
      const Vec3 n{ring * std::cos(theta), y, ring * std::sin(theta)};
      normals.push_back(n);
      positions.push_back(Vec3{n.x * radius, n.y * radius, n.z * radius});
      uvs.push_back({static_cast<float>(j) / static_cast<float>(sectors), static_cast<float>(i) / static_cast<float>(stacks)});
    }
  }
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < stacks; ++i) {
    for (std::uint32_t j = 0; j < sectors; ++j) {
      // `b` lies straight below `a` in the next row: with 128 sectors, row 1, column 0 gives 129
      // and 258.
      const std::uint32_t a = i * (sectors + 1) + j;
      const std::uint32_t b = a + sectors + 1;
      // Counter-clockwise seen from outside.
      if (i != 0) indices.insert(indices.end(), {a, a + 1, b});
      // At a pole one edge of each quad shrinks to a point, so the first row keeps only this
      // triangle and the last row only the one above; the others would have no area.
      if (i + 1 != stacks) indices.insert(indices.end(), {a + 1, b + 1, b});
    }
  }
  mesh::Mesh out;
  out.set_f32x3(mesh::attribute::position, positions);
  out.set_f32x3(mesh::attribute::normal, normals);
  out.set_f32x2(mesh::attribute::uv0, uvs);
  out.indices = std::move(indices);
  return out;
}

// Only the centre is live; the rest is fixed text that has to be kept in step with the material
// and components set in `place_sphere`.
std::string calibration_line(Vec3 centre) {
  return "reflection_calibration sphere=true center=" + quor_base::text::list(std::array<float, 3>{centre.x, centre.y, centre.z}) +
         " metallic=1 roughness=0.02 excluded_from_probe=true casts_shadow=false physics=false";
}

Result<> install_calibration(quor_engine::App& app, const std::filesystem::path& game_root,
                             const quor_tools::route::Route& route) {
  QUOR_TRY(const auto slot, grid_slot(game_root, route, "slot_00"));
  Vec3 point = apply(slot, lift);
  // Taken off after the slot's transform, so the shift runs along the world's X whatever way the
  // slot faces: a probe point at x = 10 puts the sphere at x = 7.
  point.x -= calibration_offset;
  app.world().insert_resource(CalibrationPosition{point});
  app.add_system(quor_engine::Stage::post_startup, "quor_app::scene_probe::calibration", calibration);
  return {};
}

namespace {

void place_sphere(World& world, const CalibrationPosition& at, Assets<mesh::Mesh>& meshes,
                  Assets<material::StandardMaterial>& materials) {
  const Vec3 centre = at.point;
  std::vector<Entity> seeing;
  world.query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { seeing.push_back(e); });
  world.query<const quor_engine::render::light::DirectionalLight>().for_each(
      [&](Entity e, const quor_engine::render::light::DirectionalLight&) { seeing.push_back(e); });
  // The sphere is on 0b10 alone. Viewer and lights need that bit to reach it and 0b01 to keep the
  // rest of the scene; the capture cameras have only 0b01, so the sphere stays out of the probe's
  // faces. The entities are collected first so that nothing is inserted while a query is walking.
  for (const Entity e : seeing) world.insert(e, view::RenderLayers{0b11});
  const auto sphere = meshes.add(uv_sphere(sphere_radius, sphere_sectors, sphere_stacks));
  material::StandardMaterial mirror;
  mirror.base_colour = {0.9f, 0.9f, 0.9f, 1.0f};
  mirror.metallic = 1.0f;
  mirror.perceptual_roughness = 0.02f;
  const auto finish = materials.add(mirror);
  const auto placed = quor_engine::transform::Transform::from_translation(centre);
  // The global transform is filled from the same placement, so it is right even before propagation
  // has run.
  world.spawn_with(quor_engine::ecs::Name{"Reflection calibration sphere (diagnostic)"}, mesh::Mesh3d{sphere},
                   material::MeshMaterial3d{finish}, placed, quor_engine::transform::GlobalTransform{placed.affine()},
                   view::RenderLayers{0b10}, quor_engine::render::shadow::NotShadowCaster{},
                   view::Visibility::inherited);
  quor_base::trace::line(calibration_line(centre));
}

}  // namespace

quor_engine::SystemResult calibration(World& world) { return quor_engine::with_resources(place_sphere)(world); }

}  // namespace quor_app::scene_probe
