#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_engine/scene/matrix.hpp"

// The text of the window phase audit's report: the snapshot of the main world's mesh entities
// taken when the target is reached, and one line per item of the main view's transparent phase
// in its sorted order, before batching.
namespace quor_app::window_phase_audit {

// A phase of more items than this is not listed.
inline constexpr std::size_t max_items = 50'000;

// What the main world says of one mesh entity.
struct Meta {
  std::string name;
  std::optional<std::string> source_part;
  std::optional<quor_engine::ecs::Entity> parent;
  std::string mesh;      // the handle's key
  std::string material;  // the handle's key
  quor_engine::math::Aabb local;
  quor_engine::math::Vec3 world_centre{};
  quor_engine::math::Affine world_from_local{};
  // "window:{alias} properties=...", "standard:{alias} properties=..." or "unmapped-typed-material".
  std::string description;
};

// The render world's snapshot (a render-world resource): armed once filled at the target.
struct Snapshot {
  bool armed = false;
  std::uint64_t frame = 0;
  std::uint64_t tick = 0;
  quor_engine::ecs::Entity main_camera;
  std::map<quor_engine::ecs::Entity, Meta> meta;
};

// One phase item as the sort left it, with what the pipeline cache says of its pipeline.
struct Item {
  std::uint64_t key = 0;
  quor_engine::ecs::Entity entity;
  quor_engine::ecs::Entity main;
  std::optional<quor_engine::math::Vec3> centre;  // where its distance was measured from
  float view_z = 0.0f;
  float sort_bias = 0.0f;
  float distance = 0.0f;
  std::uint32_t pipeline = 0;
  bool pipeline_ready = false;
  std::string raster;  // "label=... depth=..." when ready
  std::uint32_t draw_function = 0;
  bool indexed = false;
  std::uint32_t batch_start = 0;
  std::uint32_t batch_end = 0;
};

// "none" for the null entity, else "{index}:{generation}".
std::string entity_text(quor_engine::ecs::Entity entity);
// "[x, y, z]" in plain forms.
std::string point_text(quor_engine::math::Vec3 point);

// The whole report text after the pending line: the snapshot line, then the items (or the
// item-limit line when there are more than `max_items`), then the status line; each line ends
// with "\n".
std::string phase_text(const Snapshot& snapshot, quor_engine::ecs::Entity render_view, std::span<const Item> items);

}  // namespace quor_app::window_phase_audit
