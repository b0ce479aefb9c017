#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_engine {
class App;
}

// A diagnostic of QUOR_ASSET_COUNTS (set, any value): every 600th frame, the main world's entity
// and asset counts and the mesh entities by category as the renderer takes them.
namespace quor_app::asset_counts {

// The number of assets of type T, 0 without their store.
template <class T>
std::size_t len(const quor_engine::ecs::World& world) {
  const auto* store = world.resource<quor_engine::assets::Assets<T>>();
  return store == nullptr ? 0 : store->size();
}

// A report's own frame counter: counts first, reports on multiples of 600 (and wraps at 2^32).
struct Every600 {
  std::uint32_t frame = 0;
  bool next() noexcept { return ++frame % 600 == 0; }
};

// "asset_counts world=main frame={frame} entities={} meshes={} standard_materials={} images={}".
std::string main_record(const quor_engine::ecs::World& world, std::uint32_t frame);

// "mesh_entities frame={frame} kind=all/disabled/drawn/meshes {categories} meshes_on_entities={n}
// meshes_without_entity={m}" over the main world's mesh entities: each in the first of the
// categories batch, car_batch, intact, piece, foliage, player, opponent, track, other whose
// marker it carries, with all, hidden ("disabled"), taken by the renderer ("drawn") and distinct
// meshes each.
std::string mesh_record(const quor_engine::ecs::World& world, std::uint32_t frame);

// Returns at once without QUOR_ASSET_COUNTS; otherwise adds `main_report` to the main world's
// last stage and `render_report` to the render world's extraction.
void install(quor_engine::App& app);

}  // namespace quor_app::asset_counts
