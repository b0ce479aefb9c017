#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quor_app/cars/car_lod.hpp"
#include "quor_app/scene/static_batch/static_batch.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/ecs/messages.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/math.hpp"

// Opponent cars drawn through a few merged meshes: per car, the parts that share a material, a
// vertex layout and a level of detail are merged into batches drawn in their place while they
// sit still relative to the car; a part that moves, hides or changes falls back to being drawn
// on its own. The same bookkeeping carries each car's level of detail and fades between levels.
namespace quor_app::car_batch {

// A part of a coarser level of detail (1 to 7; 0 is a base part shown at every level).
struct LodPart {
  std::uint8_t level = 0;
};

// On a registered part: its group and its place in the group's members.
struct Batchable {
  std::size_t group = 0;
  std::size_t member = 0;
};

// On an entity drawing a merged batch of a car's parts.
struct Batch {
  std::size_t car = 0;  // the car's key
};

// The simplified shadow-casting body of one car.
struct ShadowBody {
  std::size_t car = 0;  // the car's key: its place in the field
};

// On a level-of-detail part whose level is not shown: the frame presentation leaves it unposed.
struct Unposed {};

// Parts whose mesh the frame presentation changed while they were hidden on the batch layer,
// with that mesh; it is prepared for drawing again once the part leaves the layer.
struct Demoted {
  std::map<quor_engine::ecs::Entity, quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>> entries;
};

// The layer no camera draws: parts drawn through a batch, and levels that are not shown.
inline constexpr std::uint64_t hidden_layer = std::uint64_t{1} << 30;
// Consecutive eligible frames before a part joins its batch.
inline constexpr std::uint32_t join_frames = 30;
// The most vertices of one batch, so that its indices stay 16-bit.
inline constexpr std::uint32_t chunk_vertices = 65536;

struct Member {
  quor_engine::math::Affine local;  // the part relative to the car, at registration
  quor_engine::math::Affine inverse_local;
  std::uint32_t vertex_count = 0;
  quor_engine::ecs::Entity entity;
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> mesh;
  std::uint32_t eligible_frames = 0;
  bool in_batch = false;
  bool eligible = false;
  bool seen = false;
};

struct Group {
  static_batch::Layout layout;
  std::vector<Member> members;
  std::vector<quor_engine::ecs::Entity> batches;  // one per chunk
  quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial> material;
  std::size_t car = 0;
  std::size_t slot = 0;
  bool dirty = false;
  bool shadowed = false;
  std::uint8_t level = 0;
};

struct Extra {
  std::size_t car = 0;
  std::uint8_t level = 0;
  quor_engine::ecs::Entity entity;
};

struct Fade {
  bool active = false;
  float progress = 0.0f;
  std::uint8_t from = 0;
  std::uint8_t last_step = 255;  // none yet
};

struct Counters {
  std::uint64_t level_changes = 0;
  std::uint64_t frames = 0;
  std::uint64_t refresh_ns = 0;
  std::uint64_t rebuilds = 0;
  std::uint64_t reshaped = 0;
  std::uint64_t rebuild_ns = 0;
};

struct CarBatches {
  std::vector<Group> groups;
  // Per car slot.
  std::vector<std::size_t> cars;  // the slot's car key
  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  std::vector<std::uint8_t> shown;
  std::vector<std::uint8_t> target;
  std::vector<Fade> fades;
  std::vector<Extra> extras;
  bool camera_seen = false;
  quor_engine::math::Vec3 camera_position{};
  std::set<std::size_t> shadow_cars;
  std::array<std::uint64_t, 6> level_frames{};
  Counters counters;
  quor_engine::ecs::MessageCursor mesh_events;
};

// Unless `QUOR_CAR_BATCH` is exactly "0" (which prints "car_batch version=1 enabled=false"):
// the resources and the refresh and restore systems, in the post-update stage after the asset
// events and before transform and visibility propagation.
void install(quor_engine::App& app);

// The two systems, once a frame in this order.
void refresh(quor_engine::ecs::World& world);
void restore(quor_engine::ecs::World& world);

// The "car_batch version=2 frame=..." record of the counters.
std::string trace_line(const CarBatches& batches);

// Whether opponents are batched: on unless `QUOR_CAR_BATCH` is exactly "0". Read once.
bool enabled();
bool enabled_from(const std::optional<std::string>& value);

}  // namespace quor_app::car_batch
