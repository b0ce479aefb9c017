/*
 * Prints two diagnostic lines now and then: how many entities and assets the main world holds, and
 * how its mesh entities divide into categories. install hooks the first report into the main app's
 * last stage and the second into the render app's extraction, where the main world is reached
 * through a resource. The reports share no state, as each system carries its own frame counter.
 */
#include "quor_app/frame/asset_counts.hpp"

#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::asset_counts {

namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;

// The categories in the order an entity is given the first that fits. The static batches, the
// batched opponents, the props and the tree cards are not spawned by this build, so their rows
// stay at zero.
constexpr std::array<std::string_view, 9> categories{"batch",  "car_batch", "intact", "piece", "foliage",
                                                      "player", "opponent",  "track",  "other"};

// The numbers are positions in the categories array, so reordering that array without changing
// them puts counts under the wrong names. The order of the tests decides for an entity with
// several markers: one with both MovingPart and OpponentPart counts as player.
std::size_t category(const World& world, Entity e) {
  if (world.has<MovingPart>(e)) return 5;
  if (world.has<OpponentPart>(e)) return 6;
  if (world.has<track_surface::SourcePart>(e)) return 7;
  return 8;
}

std::string key(const quor_engine::assets::Handle<mesh::Mesh>& handle) {
  return quor_engine::render::app::handle_key(handle);
}

}  // namespace

std::string main_record(const World& world, std::uint32_t frame) {
  return "asset_counts world=main frame=" + std::to_string(frame) + " entities=" + std::to_string(world.entities().size()) +
         " meshes=" + std::to_string(len<mesh::Mesh>(world)) +
         " standard_materials=" + std::to_string(len<quor_engine::render::material::StandardMaterial>(world)) +
         " images=" + std::to_string(len<quor_engine::image::Image>(world));
}

std::string mesh_record(const World& world, std::uint32_t frame) {
  struct Row {
    std::size_t all = 0;
    std::size_t disabled = 0;
    std::size_t drawn = 0;
    std::set<std::string> meshes;
  };
  // Left without an initializer, yet the counts start at zero through the defaults of Row's
  // members.
  std::array<Row, categories.size()> rows;
  std::set<std::string> used;
  auto& w = const_cast<World&>(world);  // the query reads only: nothing is marked changed
  for (const Entity e : w.query<const mesh::Mesh3d>().entities()) {
    Row& row = rows[category(world, e)];
    const std::string k = key(world.get<mesh::Mesh3d>(e)->mesh);
    ++row.all;
    // Either component may be missing. Without InheritedVisibility an entity is not counted as
    // disabled; without ViewVisibility it can still count as drawn.
    const auto* inherited = world.get<view::InheritedVisibility>(e);
    const auto* seen = world.get<view::ViewVisibility>(e);
    if (inherited != nullptr && !inherited->visible) ++row.disabled;
    // What the renderer's extraction takes: a material, a world transform and not unseen.
    if (world.has<quor_engine::render::material::MeshMaterial3d>(e) &&
        world.has<quor_engine::transform::GlobalTransform>(e) && (seen == nullptr || seen->visible)) {
      ++row.drawn;
    }
    // Sets, so shared meshes count once: ten entities on one mesh add 10 to all and 1 to meshes. A
    // mesh used in two categories is in both rows but once in the total.
    row.meshes.insert(k);
    used.insert(k);
  }
  std::string out = "mesh_entities frame=" + std::to_string(frame) + " kind=all/disabled/drawn/meshes";
  for (std::size_t i = 0; i < categories.size(); ++i) {
    out += " " + std::string(categories[i]) + "=" + std::to_string(rows[i].all) + "/" + std::to_string(rows[i].disabled) +
           "/" + std::to_string(rows[i].drawn) + "/" + std::to_string(rows[i].meshes.size());
  }
  // The count of used keys can exceed the store, as when the store is absent, and the unsigned
  // subtraction would then wrap; 12 stored and 9 used give 3, 3 stored and 5 used give 0.
  const std::size_t stored = len<mesh::Mesh>(world);
  out += " meshes_on_entities=" + std::to_string(used.size()) +
         " meshes_without_entity=" + std::to_string(stored > used.size() ? stored - used.size() : 0);
  return out;
}

void install(quor_engine::App& app) {
  // The variable is read once, here, so setting it later has no effect.
  if (!quor_base::env::var("QUOR_ASSET_COUNTS")) return;
  // The counter lives inside the lambda, which is mutable because next() advances it.
  app.add_system(quor_engine::Stage::last, "quor_app::asset_counts::main_report", [every = Every600{}](World& w) mutable {
    if (every.next()) quor_base::trace::line(main_record(w, every.frame));
  });
  // Without a render app the main report still runs alone.
  if (auto* render = quor_engine::render::app::render_app(app)) {
    render->add_system(quor_engine::render::app::Stage::extract, "quor_app::asset_counts::render_report",
                       [every = Every600{}](World& w) mutable {
                         // Counts the frame before looking for the main world, so the numbering
                         // goes on even when there is nothing to report.
                         if (!every.next()) return;
                         if (const auto* main = w.resource<quor_engine::render::app::MainWorld>()) {
                           quor_base::trace::line(mesh_record(main->get(), every.frame));
                         }
                       });
  }
}

}  // namespace quor_app::asset_counts
