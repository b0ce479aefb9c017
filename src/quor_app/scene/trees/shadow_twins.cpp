/*
 * Builds sun-facing meshes for shadow-casting sheets and puts them into the shadow lists.
 * ShadowTwins::run reads the sun, makes twins for new sheets and rebuilds the others after a sun
 * step; swap_shadow_twins then edits the cascade lists in place. The two meet only through
 * components: ShadowTwin leads from sheet to twin, and TwinOf marks an entity as a twin. Lists
 * must be swapped once per filling, because a second pass would take the twins just put in for
 * strays and drop them.
 */
#include "quor_app/scene/trees/shadow_twins.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::source_trees {
namespace {

namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::math::Vec3;

// The negated test also catches NaN and the second one infinity, so neither reaches the division.
Vec3 unit_or(Vec3 v, Vec3 fallback) {
  const float l = quor_engine::math::length(v);
  if (!(l > 0.0f) || !std::isfinite(l)) return fallback;
  return v * (1.0f / l);
}

struct Sun {
  Vec3 right, up, forward;
};

// The first directional light, in query order, that casts shadows.
std::optional<Sun> shadowing_sun(quor_engine::ecs::World& world) {
  std::optional<Sun> sun;
  world.query<const quor_engine::render::light::DirectionalLight, const quor_engine::transform::GlobalTransform>().for_each(
      [&](Entity, const quor_engine::render::light::DirectionalLight& light, const quor_engine::transform::GlobalTransform& g) {
        if (sun || !light.shadows_enabled) return;
        const auto& c = g.affine.columns;
        sun = Sun{unit_or(c[0], {1, 0, 0}), unit_or(c[1], {0, 1, 0}), unit_or(c[2] * -1.0f, {0, 0, -1})};
      });
  return sun;
}

}  // namespace

std::size_t ShadowTwins::run(quor_engine::ecs::World& world) {
  const auto sun = shadowing_sun(world);
  if (!sun) return 0;
  // Frame to frame: a sun turning slowly in small steps never re-turns the twins.
  const bool moved = !last_ || quor_engine::math::dot(sun->forward, *last_) < sun_still;
  last_ = sun->forward;
  auto* meshes = world.resource_mut<quor_engine::assets::Assets<mesh::Mesh>>();
  if (meshes == nullptr) return 0;

  struct New {
    Entity sheet;
    mesh::Mesh mesh;
  };
  // New sheets are only noted during the query and get their twins after it, so no entity or
  // component is added while it is being walked.
  std::vector<New> created;
  std::size_t rebuilt = 0;
  world.query<const Facing, const mesh::Mesh3d>().for_each([&](Entity e, const Facing& facing, const mesh::Mesh3d& target) {
    if (!facing.shadow_twin) return;
    const auto* twin = world.get<ShadowTwin>(e);
    if (twin != nullptr && !moved) return;
    // The loop below reads the material unchecked, so a sheet without one must not get through.
    if (twin == nullptr && !world.has<quor_engine::render::material::MeshMaterial3d>(e)) return;
    const mesh::Mesh* source = meshes->get(target.mesh);
    if (source == nullptr) return;  // not loaded yet: tried again next frame
    mesh::Mesh turned = sun_faced(facing, *source, sun->right, sun->up, sun->forward);
    if (twin == nullptr) {
      created.push_back({e, std::move(turned)});
    } else if (mesh::Mesh* held = meshes->get_mut(twin->mesh)) {
      *held = std::move(turned);
      ++rebuilt;
    }
  });

  for (New& n : created) {
    const auto handle = meshes->add(std::move(n.mesh));
    // Sheets stand still: the twin takes the sheet's place once.
    const auto* local = world.get<quor_engine::transform::Transform>(n.sheet);
    const quor_engine::transform::Transform transform = local ? *local : quor_engine::transform::Transform{};
    const auto material = *world.get<quor_engine::render::material::MeshMaterial3d>(n.sheet);
    const Entity twin = world.spawn_with(
        quor_engine::ecs::Name{"shadow twin"}, TwinOf{n.sheet}, mesh::Mesh3d{handle}, transform,
        quor_engine::transform::GlobalTransform{transform.affine()}, view::NoAutoAabb{},
        view::RenderLayers{std::uint64_t{1} << twin_layer}, material);
    if (const auto* box = world.get<view::Aabb>(n.sheet)) world.insert(twin, *box);
    // Without this link the next run would make a second twin.
    world.insert(n.sheet, ShadowTwin{handle, twin});
  }
  return created.size() + rebuilt;
}

Swapped swap_shadow_twins(quor_engine::ecs::World& world) {
  Swapped out;
  std::vector<Entity> lights = world.query<quor_engine::render::shadow::CascadesVisibleEntities>().entities();
  std::vector<Entity> marked;
  for (const Entity light : lights) {
    auto* lists = world.get_mut<quor_engine::render::shadow::CascadesVisibleEntities>(light);
    if (lists == nullptr) continue;
    for (auto& [camera, cascades] : lists->by_view) {
      for (auto& list : cascades) {
        // Compacts in place: kept never passes i, so nothing unread is overwritten and no entry
        // just written is read again. For example, {a, twin_b, c} becomes {twin_a, c} with kept =
        // 2.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
          const Entity e = list[i];
          if (world.has<TwinOf>(e) && world.has<view::ViewVisibility>(e)) {
            ++out.dropped;
            continue;
          }
          Entity entry = e;
          // A despawned twin has no ViewVisibility, and the sheet then stays in the list itself.
          if (const auto* twin = world.get<ShadowTwin>(e); twin != nullptr && world.has<view::ViewVisibility>(twin->twin)) {
            entry = twin->twin;
            ++out.replaced;
            const auto* seen = world.get<view::ViewVisibility>(entry);
            // replaced counts list entries, marked counts twins: a twin not yet visible that
            // enters two cascades adds 2 and 1.
            if (!seen->visible) {
              world.get_mut<view::ViewVisibility>(entry)->visible = true;
              ++out.marked;
            }
          }
          list[kept++] = entry;
        }
        list.resize(kept);
      }
    }
  }
  return out;
}

void install_shadow_twins(quor_engine::App& app) {
  // The system's copy of the pointer keeps the last sun direction alive between frames; the swap
  // needs no state of its own.
  auto twins = std::make_shared<ShadowTwins>();
  app.add_system(quor_engine::Stage::update, std::string(shadow_twins_label),
                 [twins](quor_engine::ecs::World& world) { twins->run(world); });
  app.add_system(quor_engine::Stage::post_update, std::string(swap_shadow_twins_label),
                 [](quor_engine::ecs::World& world) { swap_shadow_twins(world); })
      .after(quor_engine::render::shadow::labels::check_light_visibility)
      .before("quor_app::shadow_cull::cull");
}

}  // namespace quor_app::source_trees
