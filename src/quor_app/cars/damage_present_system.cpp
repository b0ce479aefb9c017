// The damage on screen in the running program: the world's part entities, the drive's runtimes
// and the replay fed to the presentation functions once a frame.
#include <bit>
#include <cmath>
#include <sstream>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/collision_sound.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/cars/damage_present.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/pose_motion.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_tools/runtime/perf.hpp"
#include "quor_tools/vehicle/body_deformation.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

namespace quor_app::damage_parts {
namespace {

using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::render::view::Visibility;
using quor_engine::transform::Transform;
using quor_tools::source_vehicle::Runtime;
namespace view = quor_engine::render::view;

// A handle as the damaged-material cache keys it.
std::pair<std::size_t, std::uint64_t> handle_key(const Handle<StandardMaterial>& h) {
  // The first number of the pair tells the two handle kinds apart, so an index handle and an id
  // handle with equal bits get different keys. The generation fills the upper 32 bits: generation
  // 2 with index 5 gives 2 * 2^32 + 5 = 8589934597, so a reused slot gets a new key.
  if (const auto* index = std::get_if<Handle<StandardMaterial>::Index>(&h.address)) {
    return {0, std::uint64_t{index->generation} << 32 | index->index};
  }
  return {1, std::get<Handle<StandardMaterial>::Id>(h.address).value};
}

// Every part entity of the drive's cars.
std::vector<Entity> part_entities(World& world) {
  // The result is a list of entities taken once per frame; code that walks it while changing the
  // world has to check that an entity still lives.
  return world.query<const Mesh3d, const Joint, const view::Aabb, const Transform>()
      .without<Shard>()
      .without<ViewerCamera>()
      .entities();
}

// The car a part entity belongs to: 0 for the player's, an opponent's index, none for neither.
std::optional<std::size_t> car_of(const World& world, Entity e) {
  // The player test comes first, so an entity carrying both components counts as car 0.
  if (world.has<MovingPart>(e)) return 0;
  if (const auto* p = world.get<OpponentPart>(e)) return p->car;
  return std::nullopt;
}

// The entity must carry MovingPart or OpponentPart: the second lookup is dereferenced without a
// check. Both callers have filtered their entities before they come here.
Matrix4 rest_of(const World& world, Entity e) {
  if (const auto* p = world.get<MovingPart>(e)) return matrix4::from_rows(p->placement.row);
  return matrix4::from_rows(world.get<OpponentPart>(e)->placement.row);
}

// Lays out every model still without a layout from the parts of its first car (car 0 for a
// model no car uses).
void build_layouts(World& world, DamageParts& dp, const std::vector<Entity>& parts) {
  const auto* meshes = world.resource<Assets<Mesh>>();
  for (std::size_t m = 0; m < dp.models.size(); ++m) {
    // A layout is taken once. Parts spawned after that do not change it.
    if (dp.models[m].layout) continue;
    std::size_t car = 0;
    for (std::size_t c = 0; c < dp.car_models.size(); ++c) {
      if (dp.car_models[c] == m) {
        car = c;
        break;
      }
    }
    std::vector<LayoutSource> sources;
    std::vector<std::vector<Vec3>> vertices;  // kept alive for the sources' spans
    // At most one vertex list is added per part, so this reserve keeps the outer vector from
    // reallocating while the sources' spans point into its elements.
    vertices.reserve(parts.size());
    std::size_t found = 0;
    for (const Entity e : parts) {
      const bool player = world.has<MovingPart>(e) && !world.has<OpponentPart>(e);
      const auto* opponent = world.get<OpponentPart>(e);
      // For car 0 only a player part that is not also an opponent's counts; for any other car the
      // opponent index has to match. With car 2, a part of opponent 1 and a player part are both
      // skipped.
      if (car == 0 ? !player : (opponent == nullptr || opponent->car != car)) continue;
      ++found;
      const auto& box = world.get<view::Aabb>(e)->box;
      LayoutSource s{world.get<Joint>(e)->key, Box{box.min(), box.max()}, rest_of(world, e), std::nullopt, {}};
      const DeformingPart* deforming = nullptr;
      // The player's deforming data sits directly on the entity, an opponent's is wrapped in its
      // own component. Both lead to the same DeformingPart; a rigid part leaves the pointer null.
      if (car == 0) {
        deforming = world.get<DeformingPart>(e);
      } else if (const auto* d = world.get<OpponentDeforming>(e)) {
        deforming = &d->part;
      }
      if (deforming != nullptr) {
        const Mesh* mesh = meshes != nullptr ? meshes->get(deforming->rest_mesh) : nullptr;
        if (mesh == nullptr || mesh->data_dropped) {
          // Its mesh has left main memory: the part's box alone stands for it.
          if (!dp.layout_warned) {
            // The flag is shared by all models, so only the first part met without a mesh copy is
            // named.
            assembly::warn("damage layout: the deforming mesh of " + s.name + " has no copy in memory");
            dp.layout_warned = true;
          }
        } else {
          // The copy is stored before the span is taken, since the span has to point at the stored
          // vertices and not at a temporary.
          vertices.push_back(mesh->positions());
          s.deforming = std::span<const Vec3>(vertices.back());
          s.deforming_matrix = matrix4::from_rows(deforming->bind.row);
        }
      }
      sources.push_back(std::move(s));
    }
    // The car's parts are not spawned yet: lay the model out in a later frame. A run that spawns
    // no car parts at all (nothing is drawn) lays it out empty, so that the tick need not wait.
    if (found == 0 && !parts.empty()) continue;
    dp.models[m].layout = layout(sources);
  }
}

// The replay record of each car for the frame shown, when damage is replayed.
std::vector<ReplayRecord> replay_records(const replay::Replay& replay) {
  // Records are in snapshot order, so the record at index i belongs to car i. A car without
  // recorded parts still adds an empty record, which keeps the later indices right.
  std::vector<ReplayRecord> out;
  if (!replay.showing) return out;
  for (const replay::frame::Car& car : replay.showing->snapshot.cars) {
    ReplayRecord record;
    for (const replay::frame::Part& part : car.parts) {
      ReplayPart p;
      p.id = part.id;
      if (const auto* pose = std::get_if<replay::frame::Pose>(&part.state)) {
        p.detached = true;
        p.values = pose->v;
      } else {
        // A part that is not flying is recorded as one raw word holding the bits of its hinge
        // angle: 0x3F800000 becomes 1.0. The other eleven values stay zero.
        p.values[0] = std::bit_cast<float>(std::get<replay::frame::Word>(part.state));
      }
      record.push_back(p);
    }
    out.push_back(std::move(record));
  }
  return out;
}

// Glass and lamps of every car with a deformation field; the smashed windows and messages go to
// `outcome`.
void read_deformation(DamageParts& dp, const std::vector<const Runtime*>& cars,
                      const replay::Replay* replay, GlassOutcome& outcome) {
  std::ostringstream trace;
  const std::size_t count = std::min(cars.size(), dp.cars.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Runtime& runtime = *cars[i];
    // A car needs deformation switched on and at least one finished tick before its field is read.
    // Skipped cars keep the glass and lamp state they had.
    if (!runtime.deformation_enabled() || runtime.ticks() < 1) continue;
    auto field = quor_tools::body_deformation::Field::read(runtime.world().outer.image);
    if (!field) continue;
    // In a replay the recorded positions replace the field's current ones. A car the snapshot does
    // not cover, or one without a recorded deformation, is read from its live field.
    if (dp.replaying && replay != nullptr && replay->showing && i < replay->showing->snapshot.cars.size()) {
      if (const auto& recorded = replay->showing->snapshot.cars[i].deformation) {
        std::vector<quor_world::Vec4> positions;
        positions.reserve(recorded->entries.size());
        for (const auto& e : recorded->entries) positions.push_back({e[0], e[1], e[2], e[3]});
        auto replayed = field->with_current(positions, recorded->tag);
        // When the recorded positions do not fit the field, the car is left out for this frame
        // instead of falling back to its live deformation.
        if (!replayed) continue;
        field = std::move(replayed);
      }
    }
    const std::size_t m = i < dp.car_models.size() ? dp.car_models[i] : 0;
    const quor_tools::body_deformation::Field& f = *field;
    // Points go in with w = 1 and the returned offset is added to each: (1, 0, 0) with offset (0,
    // -0.25, 0) gives (1, -0.25, 0). A failed query or a wrong count gives none. The lambda refers
    // to this iteration's field and must not be kept beyond it.
    const Displaced displaced = [&f](std::span<const Vec3> points) -> std::optional<std::vector<Vec3>> {
      std::vector<quor_world::Vec4> queries;
      queries.reserve(points.size());
      for (const Vec3& p : points) queries.push_back({p.x, p.y, p.z, 1.0f});
      const auto d = f.displacements(queries);
      if (!d || d->size() != points.size()) return std::nullopt;
      std::vector<Vec3> out(points.size());
      for (std::size_t k = 0; k < points.size(); ++k) out[k] = points[k] + Vec3{(*d)[k][0], (*d)[k][1], (*d)[k][2]};
      return out;
    };
    glass_and_lamps(dp.cars[i], i, dp.models[m], f.key(), displaced, dp.replaying, runtime.ticks(), outcome, trace);
  }
  emit(trace.str());
}

// Puts every part's spawned material back and clears the shards.
void restore_looks(World& world, DamageParts& dp) {
  for (const Entity e : world.query<const Original>().entities()) {
    // The handle is copied out because the component it comes from is removed below.
    const Handle<StandardMaterial> original = world.get<Original>(e)->material;
    if (auto* m = world.get_mut<MeshMaterial3d>(e); m != nullptr && !(m->material == original)) m->material = original;
    // Without Original the part counts as undamaged again, so damage_material can swap its
    // material anew, even later in the same frame.
    world.remove<Original>(e);
  }
  // This also ends shards still in flight. Shards of windows smashed in this frame are spawned
  // after the restore and so are kept.
  for (const Entity e : world.query<const Shard>().entities()) world.despawn(e);
  dp.rewound = false;
}

// Loads each model's two damage textures once from the player car package.
void load_textures(World& world, DamageParts& dp) {
  const Car* package = world.resource<Car>();
  auto* images = world.resource_mut<Assets<Image>>();
  for (ModelDamage& model : dp.models) {
    if (model.textures_loaded) continue;
    // The flag is set before loading, so a texture that cannot be had is not looked for again
    // every frame; its image stays none and damage_material then leaves the parts alone.
    model.textures_loaded = true;
    const auto load = [&](const std::string& key) -> std::optional<Handle<Image>> {
      if (package == nullptr || images == nullptr) return std::nullopt;
      // The first bank holding the key decides. If its image cannot be converted, the later banks
      // are not tried.
      for (const TextureBank& bank : package->texture_banks) {
        const auto found = bank.find(key);
        if (found == bank.end()) continue;
        auto image = texture_upload::image_with_color_space(found->second, {}, true);
        if (!image) return std::nullopt;
        image->keep_cpu_copy = true;
        return images->add(std::move(*image));
      }
      return std::nullopt;
    };
    model.glass_image = load(model.glass_texture);
    model.light_image = load(model.light_texture);
  }
}

// The damaged look of a part: a copy of its material with the damage texture, shared per
// (material, kind).
void damage_material(World& world, DamageParts& dp, Entity e, const ModelDamage& model, const CarDamage& car,
                     std::string_view name) {
  const std::optional<bool> lamp = damage_texture_kind(model, car, name);
  // A part that carries Original already wears its damaged look. Swapping again would record the
  // damaged material as the original, and a restore could no longer bring the paint back.
  if (!lamp || world.has<Original>(e)) return;
  const auto* current = world.get<MeshMaterial3d>(e);
  if (current == nullptr) return;
  const auto& texture = *lamp ? model.light_image : model.glass_image;
  if (!texture) return;
  auto* materials = world.resource_mut<Assets<StandardMaterial>>();
  if (materials == nullptr) return;
  const auto [kind, bits] = handle_key(current->material);
  // The key is the undamaged material plus the damage kind: two cracked windows with the same
  // paint share one copy, while a broken lamp with that paint gets another.
  const auto key = std::tuple{kind, bits, *lamp};
  auto cached = dp.damaged_materials.find(key);
  if (cached == dp.damaged_materials.end()) {
    const StandardMaterial* source = materials->get(current->material);
    StandardMaterial damaged = source != nullptr ? *source : StandardMaterial{};
    damaged.base_colour_texture = *texture;
    cached = dp.damaged_materials.emplace(key, materials->add(std::move(damaged))).first;
  }
  // This copy has to be taken before the next line, which overwrites the component that current
  // points into.
  const Handle<StandardMaterial> previous = current->material;
  world.get_mut<MeshMaterial3d>(e)->material = cached->second;
  world.insert(e, Original{previous});
}

}  // namespace

void spawn_shards(World& world, DamageParts& dp, std::span<const std::pair<std::size_t, std::string>> smashed,
                  std::span<const Matrix4> poses) {
  if (smashed.empty()) return;
  // The mesh and material are made when the first window smashes and shared by every later shard.
  // If either asset store is missing, nothing is spawned and no window joins a shattered list.
  if (!dp.shard_assets) {
    auto* meshes = world.resource_mut<Assets<Mesh>>();
    auto* materials = world.resource_mut<Assets<StandardMaterial>>();
    if (meshes == nullptr || materials == nullptr) return;
    Mesh mesh;
    mesh.set_f32x3(quor_engine::render::mesh::attribute::position, shard_triangle);
    // The triangle lies in the plane z = 0 and its corners run counter-clockwise seen from +Z,
    // hence the three equal normals.
    const std::array<Vec3, 3> normals{Vec3{0, 0, 1}, Vec3{0, 0, 1}, Vec3{0, 0, 1}};
    mesh.set_f32x3(quor_engine::render::mesh::attribute::normal, normals);
    mesh.indices = std::vector<std::uint16_t>{0, 1, 2};
    StandardMaterial glass;
    using quor_engine::ui::node::srgb_to_linear;
    glass.base_colour = {srgb_to_linear(0.75f), srgb_to_linear(0.85f), srgb_to_linear(0.9f), 0.7f};
    glass.alpha_mode = quor_engine::render::material::AlphaMode::blend;
    // With culling off and both sides lit, a shard stays visible from behind as it turns.
    glass.cull.reset();
    glass.double_sided = true;
    dp.shard_assets = std::pair{meshes->add(std::move(mesh)), materials->add(std::move(glass))};
  }
  for (const auto& [car, window] : smashed) {
    if (car >= dp.cars.size() || car >= poses.size()) continue;
    const std::size_t m = car < dp.car_models.size() ? dp.car_models[car] : 0;
    for (ShardSpawn& s : shards_for(dp.cars[car], car, dp.models[m], window, poses[car])) {
      world.spawn_with(quor_engine::ecs::Name{std::move(s.name)}, Mesh3d{dp.shard_assets->first},
                       MeshMaterial3d{dp.shard_assets->second},
                       Transform{s.translation, s.rotation, {1.0f, 1.0f, 1.0f}}, s.shard);
    }
  }
}

// The order of the steps matters. Layouts and car records must exist before glass is read, the
// restore must come before parts get damaged materials, and poses must be known before parts,
// shards and the damage camera are placed.
void present(World& world) {
  // 1.
  const auto timer = quor_tools::perf::Timer::start(quor_tools::perf::Stage::DamageParts);
  const auto* driving = world.resource<Driving>();
  auto* dp = world.resource_mut<DamageParts>();
  if (driving == nullptr || dp == nullptr) return;
  // 2.
  const auto* replay = world.resource<replay::Replay>();
  const auto* cockpit = world.resource<cockpit::Cockpit>();
  const camera::OwnCar own = camera::own_car(world.resource<camera::Cameras>(), replay, cockpit != nullptr);
  // The empty list is static so that the reference below can bind to it without a copy and stay
  // valid.
  static const std::vector<std::string> no_names;
  const std::vector<std::string>& cockpit_visible = cockpit != nullptr ? cockpit->visible_exterior : no_names;
  // 3.
  const std::vector<Entity> parts = part_entities(world);
  build_layouts(world, *dp, parts);
  // 4.
  const std::vector<const Runtime*> runtimes = cars(*driving);
  // New cars start with a default record, and records beyond the drive's car count are dropped.
  // Later steps index by car and rely on this size.
  dp->cars.resize(runtimes.size());
  // 5.
  const bool replayed = replay != nullptr && replay->showing.has_value();
  if (replayed && !dp->replaying) {
    dp->replaying = true;
    // Clearing the keys forces a fresh reading on the first replay frame, even where the recorded
    // deformation has the key last read live.
    for (CarDamage& car : dp->cars) car.deformation_key.reset();
  } else if (!replayed && dp->replaying) {
    leave_replay(*dp);
  }
  // Outside a replay the list is empty, so each part below gets a null record and is posed from
  // its live state.
  const std::vector<ReplayRecord> records = replayed ? replay_records(*replay) : std::vector<ReplayRecord>{};
  // 6.
  GlassOutcome outcome;
  read_deformation(*dp, runtimes, replayed ? replay : nullptr, outcome);
  if (auto* breaks = world.resource_mut<collision_sound::GlassBreaks>(); breaks != nullptr && !outcome.breaks.empty()) {
    for (const GlassBreakMessage& b : outcome.breaks) {
      breaks->breaks.push_back(collision_sound::GlassBreak{static_cast<unsigned>(b.window), b.smashed, b.car});
    }
  }
  // 7.
  if (dp->rewound || outcome.restore) restore_looks(world, *dp);
  // 8.
  load_textures(world, *dp);
  // 9.
  std::vector<Matrix4> poses;
  for (std::size_t i = 0; i < runtimes.size(); ++i) {
    const auto shown = driving->shown_pose(i);
    // A car without a shown pose uses its runtime's pose, so the list has one entry per car and
    // its indices match the car numbers.
    poses.push_back(shown ? matrix4::from_rows(shown->row) : matrix4::from_rows(runtimes[i]->pose()));
  }
  // 10.
  const Blend blend = [](const Matrix4& from, const Matrix4& to, float fraction) {
    return matrix4::from_rows(between_poses(matrix4::to_mat4(from), matrix4::to_mat4(to), fraction).row);
  };
  std::vector<Entity> detached;
  for (const Entity e : parts) {
    if (!world.alive(e)) continue;
    const std::optional<std::size_t> car = car_of(world, e);
    if (!car || *car >= dp->cars.size() || *car >= poses.size()) continue;
    // The name is an own copy because the visit holds only a view of it, and it is used again
    // after components have been inserted.
    const std::string name = world.get<Joint>(e)->key;
    const ReplayRecord* record = *car < records.size() ? &records[*car] : nullptr;
    const PartVisit visiting{*car, name, rest_of(world, e), world.has<cockpit::InteriorPart>(e)};
    const VisitResult r = visit(*dp, visiting, record, poses[*car], driving->alpha, own, cockpit_visible, blend);
    if (r.pose) world.set_if_neq(e, matrix4::transform_of(*r.pose));
    if (r.detached) detached.push_back(e);
    const Visibility wanted = r.hidden ? Visibility::hidden : Visibility::inherited;
    const auto* shown = world.get<Visibility>(e);
    // A missing Visibility counts as inherited, so a part that was never hidden gets no component.
    // A hidden window that is whole again goes from hidden to inherited here.
    if (shown == nullptr ? wanted != Visibility::inherited : *shown != wanted) world.insert(e, wanted);
    const std::size_t m = *car < dp->car_models.size() ? dp->car_models[*car] : 0;
    damage_material(world, *dp, e, dp->models[m], dp->cars[*car], name);
  }
  // 11.
  dp->detached = std::move(detached);
  // 12.
  spawn_shards(world, *dp, outcome.smashed, poses);
  // 13.
  if (dp->camera) {
    if (const auto place = damage_camera(*dp->camera, poses)) {
      for (const Entity e : world.query<const ViewerCamera, const Transform>().entities()) {
        world.set_if_neq(e, Transform{place->translation, place->rotation, {1.0f, 1.0f, 1.0f}});
      }
    }
  }
  // 14.
  const auto* time = world.resource<quor_engine::time::Time>();
  // Without a clock the step is zero, so shards neither move nor age.
  const float delta = time != nullptr ? time->delta_secs() : 0.0f;
  for (const Entity e : world.query<Shard, Transform>().entities()) {
    // Shard and transform are changed as copies and written back only if the shard lives on.
    // Shards spawned earlier in this frame take their first step here too.
    Shard shard = *world.get<Shard>(e);
    Transform t = *world.get<Transform>(e);
    if (!move_shard(shard, t.translation, t.rotation, delta)) {
      world.despawn(e);
      continue;
    }
    *world.get_mut<Shard>(e) = shard;
    world.set_if_neq(e, t);
  }
}

}  // namespace quor_app::damage_parts
