/*
 * Merges the still parts of each car into shared meshes, so that many parts are drawn as a few
 * batch entities that follow the car. Parts are registered once into groups that share a car,
 * level of detail, material and vertex layout, and their meshes are merged in car space. On each
 * run refresh recovers every car's pose from one anchor part, checks which members still sit where
 * that pose puts them, moves members in and out of batches and rebuilds the groups that changed.
 * The CarBatches resource holds the state between runs, and the steps of refresh depend on their
 * order because later ones read the poses, eligibility and exclusions found earlier. install
 * schedules refresh ahead of transform and visibility propagation, with restore after it.
 */
#include "quor_app/cars/car_batch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/car_reflection_overlay.hpp"
#include "quor_app/cars/car_reflections.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/effects/sidewall_filter.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/ornament_lod/switches.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/assets/events.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::car_batch {
namespace {

namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::assets::AssetEvent;
using quor_engine::assets::EventKind;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::gpu::VertexFormat;
using quor_engine::math::Affine;
using quor_engine::math::Vec3;
using quor_engine::render::material::AlphaMode;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::shadow::NotShadowCaster;
using quor_engine::transform::Transform;
using Clock = std::chrono::steady_clock;

// Takes the matrix as columns, with the translation in the fourth. The w components are dropped,
// so the input has to be affine with a bottom row of 0, 0, 0, 1.
Affine affine_of(const quor_world::Mat4& m) {
  Affine a;
  for (std::size_t i = 0; i < 3; ++i) a.columns[i] = Vec3{m[i].x, m[i].y, m[i].z};
  a.translation = Vec3{m[3].x, m[3].y, m[3].z};
  return a;
}

// Writes the columns out one after another with 0, 0, 0, 1 as the bottom row, then lets matrix4
// split the result into a Transform.
Transform transform_of(const Affine& a) {
  const auto& c = a.columns;
  const auto& t = a.translation;
  return matrix4::transform_of(
      Matrix4{c[0].x, c[0].y, c[0].z, 0.0f, c[1].x, c[1].y, c[1].z, 0.0f, c[2].x, c[2].y, c[2].z, 0.0f, t.x, t.y, t.z, 1.0f});
}

// Cofactor expansion of the three axis columns. A result near zero means the placement flattens
// the part and has no usable inverse, which register_part relies on.
float determinant(const Affine& a) {
  const auto& c = a.columns;
  return c[0].x * (c[1].y * c[2].z - c[2].y * c[1].z) - c[1].x * (c[0].y * c[2].z - c[2].y * c[0].z) +
         c[2].x * (c[0].y * c[1].z - c[1].y * c[0].z);
}

// Whether a part stands where the car pose puts it. Its transform went through a rotation and
// scale split, so it is compared to a small tolerance rather than bit for bit.
bool near(const Affine& a, const Affine& b) {
  // The limit grows with the scale but stays at 1e-4 or more. A NaN in either vector fails the
  // comparison and so counts as not close.
  const auto close = [](Vec3 x, Vec3 y, float scale) {
    const float limit = 1e-4f * std::max(1.0f, scale);
    return std::abs(x.x - y.x) <= limit && std::abs(x.y - y.y) <= limit && std::abs(x.z - y.z) <= limit;
  };
  // Float steps widen away from the origin, so the translation limit follows the largest
  // coordinate: at 500 units it is 0.05, while the axes keep 1e-4.
  const float reach = std::max({std::abs(b.translation.x), std::abs(b.translation.y), std::abs(b.translation.z)});
  return close(a.columns[0], b.columns[0], 1.0f) && close(a.columns[1], b.columns[1], 1.0f) &&
         close(a.columns[2], b.columns[2], 1.0f) && close(a.translation, b.translation, reach);
}

// Asks for exactly the hidden mask. An entity without RenderLayers, or with further layers in its
// mask, does not count as hidden.
bool on_hidden_layer(const World& world, Entity e) {
  const auto* layers = world.get<view::RenderLayers>(e);
  return layers != nullptr && layers->mask == hidden_layer;
}

// Looks at the entity's own component alone; a missing one counts as not hidden, and a hidden
// parent is not noticed.
bool hidden(const World& world, Entity e) {
  const auto* visibility = world.get<view::Visibility>(e);
  return visibility != nullptr && *visibility == view::Visibility::hidden;
}

// Returns the vertex layout a part must share with its group, or nothing when its mesh cannot be
// merged. The mesh has to be an indexed triangle list with its data still held, and small enough
// to fit into one chunk.
std::optional<static_batch::Layout> batch_layout(const mesh::Mesh& m) {
  if (m.topology != quor_engine::gpu::Topology::triangle_list || std::holds_alternative<std::monostate>(m.indices) ||
      m.data_dropped || m.vertex_count() >= chunk_vertices) {
    return std::nullopt;
  }
  static_batch::Layout layout;
  for (const auto& [id, attribute] : m.attributes) {
    // One attribute beyond colour, or one that is not two to four floats, keeps the whole mesh
    // out. Leaving just that attribute out would change how the part is drawn.
    if (id > mesh::attribute::colour) return std::nullopt;
    if (attribute.format != VertexFormat::f32x2 && attribute.format != VertexFormat::f32x3 &&
        attribute.format != VertexFormat::f32x4) {
      return std::nullopt;
    }
    layout.emplace_back(id, attribute.format);
  }
  return layout;
}

// Gives log lines something to call an entity that has no Name.
std::string name_of(const World& world, Entity e) {
  const auto* name = world.get<quor_engine::ecs::Name>(e);
  return name != nullptr ? name->value : "entity " + std::to_string(e.index);
}

// A part as the registration finds it.
struct Candidate {
  Entity entity;
  // Car number as the game counts it, where 0 is the player's own. It is not the slot index used
  // in the CarBatches arrays.
  std::size_t car = 0;
  // Placement of the part relative to the car, as authored.
  quor_world::Mat4 local = quor_world::Mat4::identity();
  // Decides whether a refused part of a coarser level is kept as an extra.
  bool opponent = true;
  bool turns = false;  // turns with a wheel
};

// Finds the car's slot or appends one. The vectors anchors, shown, target and fades run parallel
// to cars and must grow together here, so that one slot index is valid in all of them.
std::size_t slot_of(CarBatches& b, std::size_t car) {
  const auto at = std::ranges::find(b.cars, car);
  if (at != b.cars.end()) return static_cast<std::size_t>(at - b.cars.begin());
  b.cars.push_back(car);
  b.anchors.emplace_back(0, 0);
  b.shown.push_back(0);
  b.target.push_back(0);
  b.fades.push_back(Fade{});
  return b.cars.size() - 1;
}

// Registers one new part; returns whether it became a member.
bool register_part(World& world, CarBatches& b, const Candidate& c) {
  const Entity e = c.entity;
  const auto* lod = world.get<LodPart>(e);
  const std::uint8_t level = lod != nullptr ? lod->level : 0;
  if (level >= 8) {
    // The level tables hold eight levels; such a part is drawn on its own, never hidden by level.
    quor_base::trace::error_line("Warning: car part " + name_of(world, e) + " has level of detail " +
                                 std::to_string(level) + ", above 7; it is drawn on its own");
    return false;
  }
  // Needs shadow_cars to be filled before registration. The parts of such a car stop casting
  // shadows even if they are refused for batching further down.
  const bool shadowed = b.shadow_cars.contains(c.car);
  if (shadowed && !world.has<NotShadowCaster>(e)) world.commands().entity(e).insert(NotShadowCaster{});
  // Coarser levels start out unposed; refresh lifts the mark when their level is picked as the
  // target.
  if (level > 0) world.commands().entity(e).insert(Unposed{});
  // A refused part of a coarser level still has to appear and vanish with that level, so for
  // opponents it is remembered as an extra. Refused base parts are not recorded.
  const auto refuse = [&] {
    if (c.opponent && level > 0) b.extras.push_back(Extra{c.car, level, e});
    return false;
  };
  // A part turning with a wheel never sits still relative to the car.
  if (c.turns || world.has<view::VisibilityRange>(e) || world.has<quor_engine::ecs::Parent>(e)) return refuse();
  // Reflection overlays are the one kind of child that does not keep a part out of the batch.
  if (const auto* children = world.get<quor_engine::ecs::Children>(e)) {
    for (const Entity child : children->entities) {
      if (!world.has<car_reflection_overlay::OverlayOf>(child)) return refuse();
    }
  }
  if (world.has<sidewall_filter::Sidewall>(e)) return refuse();
  const auto* material_ref = world.get<MeshMaterial3d>(e);
  const auto* mesh_ref = world.get<mesh::Mesh3d>(e);
  if (material_ref == nullptr || mesh_ref == nullptr) return refuse();
  const auto* material = world.resource<Assets<StandardMaterial>>();
  // Registration looks at newly added parts, so a part whose material or mesh is not available now
  // is refused and not tried again on later runs.
  const StandardMaterial* m = material != nullptr ? material->get(material_ref->material) : nullptr;
  // Blended surfaces depend on the order in which they are drawn, which a merged mesh could not
  // adapt to the camera.
  if (m == nullptr || (m->alpha_mode != AlphaMode::opaque && m->alpha_mode != AlphaMode::mask)) return refuse();
  const auto* meshes = world.resource<Assets<mesh::Mesh>>();
  const mesh::Mesh* part_mesh = meshes != nullptr ? meshes->get(mesh_ref->mesh) : nullptr;
  if (part_mesh == nullptr) return refuse();
  auto layout = batch_layout(*part_mesh);
  const Affine local = affine_of(c.local);
  // The test is written as a negated >= so that a NaN determinant is refused along with one near
  // zero. The inverse taken below depends on this.
  if (!layout || !(std::abs(determinant(local)) >= 1e-12f)) return refuse();

  std::size_t g = 0;
  // Linear search for a group with the same car, level, material and layout; g ends at the group
  // count when there is none.
  for (; g < b.groups.size(); ++g) {
    const Group& group = b.groups[g];
    if (group.car == c.car && group.level == level && group.material == material_ref->material && group.layout == *layout) break;
  }
  if (g == b.groups.size()) {
    // Has to be read before slot_of, which adds the car to the list.
    const bool new_car = std::ranges::find(b.cars, c.car) == b.cars.end();
    Group group;
    group.layout = std::move(*layout);
    group.material = material_ref->material;
    group.car = c.car;
    group.slot = slot_of(b, c.car);
    group.level = level;
    b.groups.push_back(std::move(group));
    // A new car starts with the first member of this group as its anchor, which is the one pushed
    // below. choose_anchors replaces it with a better one where it can.
    if (new_car) b.anchors[b.groups.back().slot] = {g, 0};
  }
  Group& group = b.groups[g];
  // One shadowed part marks the whole group, and batches spawned for the group later take the mark
  // over.
  if (shadowed) group.shadowed = true;
  Member member;
  member.local = local;
  // Kept so that refresh can work back from the anchor's transform to the car's pose.
  member.inverse_local = quor_engine::math::inverse(local);
  member.vertex_count = part_mesh->vertex_count();
  member.entity = e;
  member.mesh = mesh_ref->mesh;
  group.members.push_back(member);
  // Stores the part's place as two indices. They hold because groups are not erased and members
  // are appended or cleared as a whole; refresh still checks the entity behind them.
  world.commands().entity(e).insert(Batchable{g, group.members.size() - 1});
  world.commands().entity(e).insert(view::NoAutoAabb{});
  return true;
}

// Picks for each car the base level member with the most vertices, the first one winning a tie. A
// car without base members keeps the anchor it had.
void choose_anchors(CarBatches& b) {
  for (std::size_t s = 0; s < b.cars.size(); ++s) {
    std::optional<std::pair<std::size_t, std::size_t>> best;
    std::uint32_t most = 0;
    for (std::size_t g = 0; g < b.groups.size(); ++g) {
      const Group& group = b.groups[g];
      if (group.slot != s || group.level != 0) continue;
      for (std::size_t m = 0; m < group.members.size(); ++m) {
        if (!best || group.members[m].vertex_count > most) {
          best = {g, m};
          most = group.members[m].vertex_count;
        }
      }
    }
    if (best) b.anchors[s] = *best;
  }
}

// Returns null when the indices no longer fit, as happens once a group's members have been
// cleared.
const Member* member_at(const CarBatches& b, std::pair<std::size_t, std::size_t> at) {
  if (at.first >= b.groups.size() || at.second >= b.groups[at.first].members.size()) return nullptr;
  return &b.groups[at.first].members[at.second];
}

// Moves on to the next member of the same group, or else to the first member of the car's next
// group that is not empty, wrapping round.
void advance_anchor(CarBatches& b, std::size_t slot) {
  auto [g, m] = b.anchors[slot];
  if (g >= b.groups.size()) return;
  if (m + 1 < b.groups[g].members.size()) {
    b.anchors[slot] = {g, m + 1};
    return;
  }
  const std::size_t car = b.groups[g].car;
  // The last step comes back to the starting group, so a car with a single group begins again at
  // its first member. With three groups, of which 0 and 2 belong to the car, the end of group 2
  // leads to (2 + 1) % 3 = 0.
  for (std::size_t step = 1; step <= b.groups.size(); ++step) {
    const std::size_t next = (g + step) % b.groups.size();
    if (b.groups[next].car == car && !b.groups[next].members.empty()) {
      b.anchors[slot] = {next, 0};
      return;
    }
  }
}

// Taking the component away puts the entity back on the default layers. Like the helpers below, it
// issues a command just when something would change.
void show(World& world, Entity e) {
  if (world.has<view::RenderLayers>(e)) world.commands().entity(e).remove<view::RenderLayers>();
}
void hide(World& world, Entity e) {
  if (!on_hidden_layer(world, e)) world.commands().entity(e).insert(view::RenderLayers{hidden_layer});
}
void drop_range(World& world, Entity e) {
  if (world.has<view::VisibilityRange>(e)) world.commands().entity(e).remove<view::VisibilityRange>();
}
// Compares both margins first, so an unchanged range is not written again.
void set_range(World& world, Entity e, view::VisibilityRange range) {
  const auto* now = world.get<view::VisibilityRange>(e);
  if (now == nullptr || now->start_margin != range.start_margin || now->end_margin != range.end_margin) {
    world.commands().entity(e).insert(range);
  }
}

// What a level change or a fade step touches of one car: every group's batches and the members
// drawn on their own, and the extras.
template <class F>
void for_each_shown_piece(CarBatches& b, std::size_t slot, F&& fn) {
  // The third argument given to fn marks pieces that are drawn on their own at a coarser level.
  // Those are the ones that get Unposed back when they are hidden.
  for (Group& group : b.groups) {
    if (group.slot != slot) continue;
    for (const Entity batch : group.batches) fn(batch, group.level, false);
    for (const Member& member : group.members) {
      if (!member.in_batch) fn(member.entity, group.level, group.level > 0);
    }
  }
  for (const Extra& extra : b.extras) {
    // Extras store the car number, not the slot, so the slot is translated first.
    if (extra.car == b.cars[slot]) fn(extra.entity, extra.level, true);
  }
}

// The camera as level selection sees it. perspective stays empty for any other kind of projection,
// and no levels are selected then.
struct Viewer {
  Entity entity;
  Affine transform;
  std::optional<car_lod::Viewer> perspective;
};

// Uses the first entity that has both ViewerCamera and a Transform, and returns nothing when there
// is none.
std::optional<Viewer> viewer_camera(World& world) {
  const auto cameras = world.query<const ViewerCamera, const Transform>().entities();
  if (cameras.empty()) return std::nullopt;
  const Entity e = cameras.front();
  Viewer v{e, world.get<Transform>(e)->affine(), std::nullopt};
  // This runs before transform propagation: a root camera's own transform is this frame's, its
  // global one last frame's.
  if (const auto* global = world.get<quor_engine::transform::GlobalTransform>(e);
      global != nullptr && world.has<quor_engine::ecs::Parent>(e)) {
    // The own transform of a camera with a parent is relative to that parent, so last frame's
    // global one is the closest world placement at hand.
    v.transform = global->affine;
  }
  const auto* projection = world.get<view::Projection>(e);
  // A camera without a Projection gets the default lens. One that is not perspective gets a field
  // of view of -1, which the next test turns into no perspective.
  const view::Perspective lens =
      projection == nullptr ? view::Perspective{} : std::get_if<view::Perspective>(&projection->kind) ? *std::get_if<view::Perspective>(&projection->kind) : view::Perspective{-1.0f};
  if (lens.fov_y > 0.0f) {
    // Stands in until the camera has a target with a height, which also avoids dividing by zero.
    float aspect = 16.0f / 9.0f;
    if (const auto* seen = world.get<view::CameraView>(e); seen != nullptr && seen->target_height > 0) {
      aspect = static_cast<float>(seen->target_width) / static_cast<float>(seen->target_height);
    }
    v.perspective = car_lod::Viewer{v.transform, lens.fov_y, aspect};
  }
  return v;
}

// Nanoseconds as milliseconds with one decimal: 2,500,000 becomes 2.5.
std::string ms(std::uint64_t ns) { return quor_base::text::fixed(static_cast<double>(ns) / 1e6, 1); }

}  // namespace

// parts counts the registered members, batched those now drawn through a batch, and batches the
// batch entities, including spare ones that are hidden.
std::string trace_line(const CarBatches& b) {
  std::size_t parts = 0;
  std::size_t batched = 0;
  std::size_t batches = 0;
  for (const Group& group : b.groups) {
    parts += group.members.size();
    batched += static_cast<std::size_t>(std::ranges::count_if(group.members, [](const Member& m) { return m.in_batch; }));
    batches += group.batches.size();
  }
  const Counters& c = b.counters;
  return "car_batch version=2 frame=" + std::to_string(c.frames) + " cars=" + std::to_string(b.cars.size()) +
         " groups=" + std::to_string(b.groups.size()) + " parts=" + std::to_string(parts) + " batched=" +
         std::to_string(batched) + " batches=" + std::to_string(batches) + " extras=" + std::to_string(b.extras.size()) +
         " rebuilds=" + std::to_string(c.rebuilds) + " reshaped=" + std::to_string(c.reshaped) + " rebuild_ms=" +
         ms(c.rebuild_ns) + " refresh_ms=" + ms(c.refresh_ns) + " level_changes=" + std::to_string(c.level_changes) +
         " level_car_frames=" + quor_base::text::list(b.level_frames) + "\n";
}

void refresh(World& world) {
  const auto started = Clock::now();
  auto* batches = world.resource_mut<CarBatches>();
  if (batches == nullptr) return;
  CarBatches& b = *batches;

  // 1. The player's own car, when the view hides it.
  const bool own_hidden =
      camera::own_car(world.resource<camera::Cameras>(), world.resource<replay::Replay>(), false) != camera::OwnCar::exterior;
  std::optional<std::size_t> own_slot;
  if (own_hidden) {
    for (const Group& group : b.groups) {
      // All groups of a car share one slot, so the first match is enough.
      if (group.car == 0) {
        own_slot = group.slot;
        break;
      }
    }
  }

  // 2. Cars with a shadow body.
  for (const Entity e : world.query<const ShadowBody>().entities()) {
    if (world.is_added<ShadowBody>(e)) b.shadow_cars.insert(world.get<ShadowBody>(e)->car);
  }

  // 3. Registration.
  std::vector<Candidate> candidates;
  for (const Entity e : world.query<const OpponentPart>().entities()) {
    if (world.is_added<OpponentPart>(e)) {
      const OpponentPart& part = *world.get<OpponentPart>(e);
      candidates.push_back({e, part.car, part.placement, true, part.wheel.has_value()});
    }
  }
  for (const Entity e : world.query<const MovingPart>().entities()) {
    // A part with both components was already collected as an opponent part above.
    if (!world.is_added<MovingPart>(e) || world.has<OpponentPart>(e)) continue;
    // The player's own parts carry no source name, or one under "car0/": they are drawn alone.
    const auto* source = world.get<track_surface::SourcePart>(e);
    if (source == nullptr || source->name.starts_with("car0/")) continue;
    const MovingPart& part = *world.get<MovingPart>(e);
    candidates.push_back({e, 0, part.placement, false, part.wheel.has_value()});
  }
  bool registered = false;
  // register_part stands on the left of the || so that it runs for every candidate; the other way
  // round, the first success would skip the rest.
  for (const Candidate& c : candidates) registered = register_part(world, b, c) || registered;

  // 4. A car that just arrived waits a frame, with its anchor chosen among its base parts.
  if (registered) {
    choose_anchors(b);
    return;
  }

  // 5. Meshes modified since the last run.
  std::vector<quor_engine::assets::Handle<mesh::Mesh>> modified_handles;
  // Modified handles are gathered once here and serve both the frozen and the active groups in
  // step 10.
  world.messages<AssetEvent<mesh::Mesh>>().read(b.mesh_events, [&](const AssetEvent<mesh::Mesh>& event) {
    if (event.kind == EventKind::modified) modified_handles.push_back(event.handle);
  });
  const auto was_modified = [&](const quor_engine::assets::Handle<mesh::Mesh>& h) {
    return std::ranges::find(modified_handles, h) != modified_handles.end();
  };

  // 6. Car poses from the anchors.
  std::vector<std::optional<Affine>> poses(b.cars.size());
  for (std::size_t s = 0; s < b.cars.size(); ++s) {
    const Member* anchor = member_at(b, b.anchors[s]);
    // With its anchor gone or hidden the car has no pose this run. Step 14 then moves to another
    // part.
    if (anchor == nullptr || !world.alive(anchor->entity) || hidden(world, anchor->entity)) continue;
    const auto* t = world.get<Transform>(anchor->entity);
    if (t == nullptr) continue;
    // The part's transform is pose * local, so multiplying by the inverse of local leaves the
    // pose. Without rotation, a part 2 units along x from the car and seen at x = 102 puts the car
    // at x = 100.
    poses[s] = t->affine() * anchor->inverse_local;
  }

  // 7. Eligibility.
  for (Group& group : b.groups) {
    for (Member& member : group.members) {
      // Cleared first, so a member whose entity no longer turns up in the query below stays unseen
      // and ineligible and leaves its batch.
      member.seen = false;
      member.eligible = false;
    }
  }
  for (const Entity e : world.query<const Batchable, const Transform>().entities()) {
    const Batchable at = *world.get<Batchable>(e);
    // The part can outlive its entry, since step 10 clears the members of a group.
    if (at.group >= b.groups.size() || at.member >= b.groups[at.group].members.size()) continue;
    Group& group = b.groups[at.group];
    Member& member = group.members[at.member];
    // After a clear, newly registered parts may take over the same indices, so the entity itself
    // must match.
    if (!(member.entity == e)) continue;
    member.seen = true;
    const auto* layers = world.get<view::RenderLayers>(e);
    // Batched members sit on the hidden layer by this module's own doing. Without accepting it
    // they would lose their place in the run after they joined.
    const bool layers_ok = car_reflections::default_layers(layers ? std::optional(*layers) : std::nullopt) ||
                           (layers != nullptr && layers->mask == hidden_layer);
    // The car spawn and a shadow body make parts non-casters themselves; only a part someone
    // else took out of the shadows stops qualifying.
    const bool shadow_ok =
        group.shadowed || group.level > 0 || !world.has<NotShadowCaster>(e) || on_hidden_layer(world, e);
    // The range of a fade this module runs is its own doing, not a reason to leave the batch.
    const bool range_ok = !world.has<view::VisibilityRange>(e) || b.fades[group.slot].active;
    const auto* mesh_ref = world.get<mesh::Mesh3d>(e);
    const auto* material_ref = world.get<MeshMaterial3d>(e);
    const auto& pose = poses[group.slot];
    // An empty own_slot is unequal to every slot. When the view hides the player's car, all its
    // members become ineligible here and leave their batches.
    bool ok = own_slot != group.slot && !hidden(world, e) && layers_ok && shadow_ok &&
              range_ok && mesh_ref != nullptr && mesh_ref->mesh == member.mesh &&
              material_ref != nullptr && material_ref->material == group.material && pose.has_value();
    // Base parts alone are compared with the pose, so one that is moved relative to its car drops
    // out. Coarser parts are not kept in place while their level is hidden, so their transforms
    // prove nothing.
    if (ok && group.level == 0) ok = near(world.get<Transform>(e)->affine(), *pose * member.local);
    member.eligible = ok;
  }

  // 8. Cars left out this frame.
  std::vector<bool> excluded(b.cars.size(), false);
  std::vector<std::pair<std::size_t, std::size_t>> base(b.cars.size());  // eligible, not eligible
  for (const Group& group : b.groups) {
    if (group.level != 0) continue;
    for (const Member& member : group.members) {
      // Parts that no longer exist vote on neither side.
      if (!member.seen) continue;
      (member.eligible ? base[group.slot].first : base[group.slot].second) += 1;
    }
  }
  for (std::size_t s = 0; s < b.cars.size(); ++s) {
    // If more base parts disagree with the pose than agree, the anchor has probably moved and not
    // the rest of the car: 5 eligible against 7 leaves the car out, 6 against 6 does not. The
    // player's hidden car is exempt so that its members can leave their batches.
    excluded[s] = own_slot != s && (!poses[s] || base[s].first < base[s].second);
  }

  // Level switching: the change chosen last frame, then the fades' progress.
  const auto viewer = viewer_camera(world);
  bool snap = !ornament_lod::fades_on();
  const Vec3 camera_position = viewer ? viewer->transform.translation : Vec3{};
  // With no earlier view to blend from, or after the camera jumped more than 20 units, levels
  // switch at once instead of fading.
  if (!viewer || !b.camera_seen || quor_engine::math::length(camera_position - b.camera_position) > 20.0f) snap = true;
  b.camera_seen = viewer.has_value();
  b.camera_position = camera_position;
  for (std::size_t s = 0; s < b.cars.size(); ++s) {
    // The change waits while the car has no pose, because the new level's members are placed from
    // it below.
    if (!poses[s] || b.target[s] == b.shown[s]) continue;
    b.counters.level_changes += 1;
    const std::uint8_t from = b.shown[s];
    const std::uint8_t to = b.target[s];
    b.shown[s] = to;
    // Steps run from 0 to 16, so 255 cannot match one and the first fade step is sure to be
    // applied.
    b.fades[s] = snap ? Fade{} : Fade{true, 0.0f, from, 255};
    if (ornament_lod::trace_enabled()) {
      float depth = 0.0f;
      float ndc_x = 0.0f;
      float ndc_y = 0.0f;
      if (viewer) {
        const Vec3 v = quor_engine::math::inverse(viewer->transform).transform_point(poses[s]->translation);
        // The camera looks along its negative z axis, so depth is positive for a car in front of
        // it.
        depth = -v.z;
        if (viewer->perspective) {
          const float t = std::tan(viewer->perspective->fov_y / 2.0f);
          // Divides by half the view's width at that depth. With a 90 degree field of view and an
          // aspect of 2, x = 5 at depth 10 gives 5 / (10 * 1 * 2) = 0.25.
          ndc_x = v.x / (depth * t * viewer->perspective->aspect);
          ndc_y = v.y / (depth * t);
        }
      }
      quor_base::trace::line("car_level_change frame=" + std::to_string(b.counters.frames) + " slot=" + std::to_string(s) +
                             " from=" + std::to_string(from) + " to=" + std::to_string(to) +
                             " faded=" + (snap ? "false" : "true") + " distance=" + quor_base::text::fixed(depth, 1) +
                             " ndc=" + quor_base::text::fixed(ndc_x, 2) + "," + quor_base::text::fixed(ndc_y, 2));
    }
    for_each_shown_piece(b, s, [&](Entity e, std::uint8_t level, bool extra) {
      // In a fade the outgoing level stays visible for now; the fade loop below hides it at the
      // end.
      if (!snap && level == from) return;
      if (level == to) {
        show(world, e);
      } else {
        hide(world, e);
        if (extra) world.commands().entity(e).insert(Unposed{});
      }
      // Clears a range left behind by an earlier fade that this change cuts short.
      drop_range(world, e);
    });
    for (Group& group : b.groups) {
      if (group.slot != s || group.level != to) continue;
      for (const Member& member : group.members) {
        // A coarser level may carry an old position from when it was last shown, so its members
        // are placed before they are seen.
        world.set_if_neq(member.entity, transform_of(*poses[s] * member.local));
      }
    }
  }
  const auto* time = world.resource<quor_engine::time::Time>();
  // A fade takes 0.4 seconds. At 60 frames a second each frame adds about 0.042, which makes 24
  // frames.
  const float rate = time != nullptr ? time->delta_secs() / 0.4f : 0.0f;
  for (std::size_t s = 0; s < b.cars.size(); ++s) {
    Fade& fade = b.fades[s];
    if (!fade.active) continue;
    fade.progress = snap ? 1.0f : std::min(fade.progress + rate, 1.0f);
    // Progress is rounded to sixteenths so that ranges are rewritten a few times per fade and not
    // on every frame: 0.30 * 16 = 4.8 becomes step 5, and p is 0.3125.
    const auto step = static_cast<std::uint8_t>(std::min(std::lround(fade.progress * 16.0f), 255L));
    const bool done = fade.progress >= 1.0f;
    // The final step must run even if the rounded value has already reached 16, since it is the
    // one that hides the old level.
    if (!done && step == fade.last_step) continue;
    fade.last_step = step;
    const float p = static_cast<float>(std::min<int>(step, 16)) / 16.0f;
    for_each_shown_piece(b, s, [&](Entity e, std::uint8_t level, bool extra) {
      if (level == fade.from) {
        if (done) {
          hide(world, e);
          drop_range(world, e);
          if (extra) world.commands().entity(e).insert(Unposed{});
        } else {
          // The margins are a million units wide, so the distance to the camera hardly counts and
          // p alone sets the blend. At p = 0.25 the end margin runs from -250,000 to 750,000, and
          // a distance near zero lies a quarter of the way through it.
          set_range(world, e, view::VisibilityRange{{-3'000'000.0f, -2'000'000.0f}, {-p * 1'000'000.0f, (1.0f - p) * 1'000'000.0f}});
        }
      } else if (level == b.shown[s]) {
        if (done) {
          drop_range(world, e);
        } else {
          // The start margin equals the end margin of the outgoing level, so one fades in by as
          // much as the other fades out. The far end margin keeps this level from fading out by
          // distance.
          set_range(world, e, view::VisibilityRange{{-p * 1'000'000.0f, (1.0f - p) * 1'000'000.0f}, {10'000'000.0f, 11'000'000.0f}});
        }
      }
    });
    if (done) fade.active = false;
  }

  // 9. This frame's levels of detail.
  std::vector<std::uint8_t> chosen(b.cars.size(), 0);
  // Where nothing is selected, chosen stays 0, so cars go back to their base parts when there is
  // no perspective camera or no level setting.
  if (viewer && viewer->perspective && car_lod::setting()) {
    const car_lod::Setting& setting = *car_lod::setting();
    std::vector<car_lod::Car> cars;
    std::vector<std::size_t> slots;
    for (std::size_t s = 0; s < b.cars.size(); ++s) {
      if (!poses[s] || excluded[s]) continue;
      std::optional<std::size_t> lowest;
      std::size_t highest = 0;
      bool complete = true;
      for (const Group& group : b.groups) {
        if (group.slot != s) continue;
        if (group.level > 0) {
          lowest = std::min<std::size_t>(lowest.value_or(group.level), group.level);
          // A car with a shadow body keeps its base level until all its registered base members
          // are in batches.
          highest = std::max<std::size_t>(highest, group.level);
        } else if (b.shadow_cars.contains(group.car) &&
                   !std::ranges::all_of(group.members, [](const Member& m) { return m.in_batch; })) {
          complete = false;
        }
      }
      // Without a coarser group there is no level to choose for the car.
      if (!lowest || !complete) continue;
      const car_lod::Placement placed = car_lod::place(*poses[s], *viewer->perspective);
      cars.push_back({*lowest, highest, placed.distance, placed.priority});
      slots.push_back(s);
    }
    const auto levels = car_lod::select(setting, cars);
    // The levels come back in the order of cars, and slots maps them to the car slots again, since
    // some cars were skipped.
    for (std::size_t i = 0; i < slots.size(); ++i) chosen[slots[i]] = levels[i];
  }
  for (std::size_t s = 0; s < b.cars.size(); ++s) {
    // Level 5 and anything above it share the last counter.
    b.level_frames[std::min<std::size_t>(b.shown[s], 5)] += 1;
    if (chosen[s] == b.target[s]) continue;
    // Only the target changes here; shown follows in the next run. The gap gives parts released
    // from Unposed below a chance to be posed before they appear.
    b.target[s] = chosen[s];
    for (const Extra& extra : b.extras) {
      if (extra.car == b.cars[s] && extra.level == chosen[s] && world.alive(extra.entity)) {
        world.commands().entity(extra.entity).remove<Unposed>();
      }
    }
    // Parts of a coarser level drawn on their own are posed like the extras while shown.
    for (const Group& group : b.groups) {
      if (group.slot != s || group.level == 0 || group.level != chosen[s]) continue;
      for (const Member& member : group.members) {
        if (!member.in_batch && world.alive(member.entity)) world.commands().entity(member.entity).remove<Unposed>();
      }
    }
  }

  // 10. Members join and leave their batches.
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  for (Group& group : b.groups) {
    // The batches of a car left out stay as they are, and its members keep their eligible count. A
    // modified mesh is still noted, because the list of modified handles does not last beyond this
    // run.
    if (excluded[group.slot]) {
      for (const Member& member : group.members) {
        if (member.in_batch && was_modified(member.mesh)) group.dirty = true;
      }
      continue;
    }
    // None of the parts exists any more, so the batches go too. The emptied group stays in the
    // list, which keeps the indices of the groups after it valid.
    if (!group.members.empty() && std::ranges::none_of(group.members, [](const Member& m) { return m.seen; })) {
      for (const Entity batch : group.batches) world.commands().entity(batch).despawn();
      group.batches.clear();
      group.members.clear();
      continue;
    }
    for (Member& member : group.members) {
      if (member.eligible) {
        // Stops at the maximum, since wrapping round to 0 would make a long settled part look new.
        if (member.eligible_frames < UINT32_MAX) member.eligible_frames += 1;
        if (member.in_batch && was_modified(member.mesh)) {
          group.dirty = true;
          b.counters.reshaped += 1;
        } else if (!member.in_batch && member.eligible_frames >= join_frames) {
          member.in_batch = true;
          // The batch draws the part from now on. The part's own entity stays alive but is taken
          // off the visible layers and out of the shadows, or it would be drawn twice.
          world.commands().entity(member.entity).insert(view::RenderLayers{hidden_layer}).insert(NotShadowCaster{});
          group.dirty = true;
        }
      } else {
        member.eligible_frames = 0;
        if (!member.in_batch) continue;
        member.in_batch = false;
        group.dirty = true;
        // Back on its own, drawn only while its level is the one shown.
        if (group.level == b.shown[group.slot] && world.alive(member.entity) && on_hidden_layer(world, member.entity)) {
          world.commands().entity(member.entity).remove<view::RenderLayers>();
          // Undoes the mark set on joining. Parts of shadowed cars and of coarser levels keep it.
          if (!group.shadowed && group.level == 0) world.commands().entity(member.entity).remove<NotShadowCaster>();
        }
      }
    }
  }

  // 11. Rebuilds.
  for (std::size_t g = 0; g < b.groups.size(); ++g) {
    Group& group = b.groups[g];
    // The mark stays set while there is no mesh store, so the rebuild is made up for in a later
    // run.
    if (!group.dirty || meshes == nullptr) continue;
    group.dirty = false;
    const auto rebuild_started = Clock::now();
    std::vector<std::vector<static_batch::Part>> chunks;
    std::uint32_t filled = 0;
    for (const Member& member : group.members) {
      if (!member.in_batch) continue;
      // Members fill a chunk in order until the next would overflow it. With a limit of 100, parts
      // of 60, 30 and 20 vertices would give one chunk of 90 and one of 20.
      if (chunks.empty() || filled + member.vertex_count > chunk_vertices) {
        chunks.emplace_back();
        filled = 0;
      }
      static_batch::Part part;
      // Using the placement within the car bakes the mesh in car space, so a moving car needs a
      // new batch transform but no rebuild.
      part.transform = member.local;
      part.vertices = member.vertex_count;
      part.material = group.material;
      part.mesh = member.mesh;
      chunks.back().push_back(part);
      filled += member.vertex_count;
    }
    const auto& pose = poses[group.slot];
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      auto built = static_batch::build(chunks[k], *meshes, {}, group.layout);
      auto merged = built ? Result<mesh::Mesh>(std::move(built->mesh)) : std::unexpected(built.error());
      if (!merged) {
        quor_base::trace::error_line("Warning: car batch " + std::to_string(group.car) + "/" + std::to_string(k) +
                                     " not rebuilt: " + merged.error());
        continue;
      }
      // Batches carry NoAutoAabb, so their bounds have to be set here with each new mesh.
      const auto box = merged->aabb().value_or(quor_engine::math::Aabb{});
      // A living batch is reused: its mesh is replaced behind the same handle. Visibility is set
      // again because an earlier rebuild may have hidden this batch as a spare.
      if (k < group.batches.size() && world.alive(group.batches[k])) {
        const Entity batch = group.batches[k];
        const auto handle = world.get<mesh::Mesh3d>(batch)->mesh;
        if (mesh::Mesh* target = meshes->get_mut(handle)) *target = std::move(*merged);
        world.commands().entity(batch).insert(view::Aabb{box}).insert(view::Visibility::inherited);
        continue;
      }
      const auto handle = meshes->add(std::move(*merged));
      auto spawned = world.commands().spawn(
          quor_engine::ecs::Name{"car_batch/" + std::to_string(group.car) + "/" + std::to_string(k)}, mesh::Mesh3d{handle},
          MeshMaterial3d{group.material}, pose ? transform_of(*pose) : Transform{}, view::Aabb{box}, Batch{group.car},
          view::NoAutoAabb{}, view::Visibility::inherited);
      if (group.shadowed) spawned.insert(NotShadowCaster{});
      // A batch for a level that is not shown starts on the hidden layer, and the level switch
      // reveals it.
      if (group.level != b.shown[group.slot]) spawned.insert(view::RenderLayers{hidden_layer});
      if (k < group.batches.size()) {
        group.batches[k] = spawned.id();
      } else {
        group.batches.push_back(spawned.id());
      }
    }
    // Batches beyond the chunk count are hidden and not despawned, so a later rebuild can use them
    // again. If no member is left in the group, this hides all of them.
    for (std::size_t k = chunks.size(); k < group.batches.size(); ++k) {
      if (world.alive(group.batches[k])) world.commands().entity(group.batches[k]).insert(view::Visibility::hidden);
    }
    b.counters.rebuilds += 1;
    b.counters.rebuild_ns += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - rebuild_started).count());
  }

  // 12. Batches follow their car.
  for (Group& group : b.groups) {
    const auto& pose = poses[group.slot];
    // Without a pose the batches stay where they were last placed.
    if (!pose) continue;
    const Fade& fade = b.fades[group.slot];
    // Besides the shown level, the one fading out has to follow the car until its fade ends.
    if (group.level != b.shown[group.slot] && !(fade.active && group.level == fade.from)) continue;
    const Transform placed = transform_of(*pose);
    for (const Entity batch : group.batches) world.set_if_neq(batch, placed);
  }

  // 13. Shadow bodies.
  for (const Entity e : world.query<const ShadowBody, const Transform>().entities()) {
    const std::size_t car = world.get<ShadowBody>(e)->car;
    const auto at = std::ranges::find(b.cars, car);
    // Equals the slot count when the car is unknown, so it may be used as an index only behind the
    // check below.
    const std::size_t s = static_cast<std::size_t>(at - b.cars.begin());
    bool visible = false;
    if (at != b.cars.end()) {
      if (poses[s]) world.set_if_neq(e, transform_of(*poses[s]));
      for (const Group& group : b.groups) {
        // The shadow body shows while at least one base member is eligible. It is therefore hidden
        // for a car that is not registered and for the player's car when the view hides it.
        if (group.slot == s && group.level == 0 &&
            std::ranges::any_of(group.members, [](const Member& m) { return m.eligible; })) {
          visible = true;
        }
      }
    }
    const auto state = visible ? view::Visibility::inherited : view::Visibility::hidden;
    if (const auto* now = world.get<view::Visibility>(e); now == nullptr || *now != state) {
      world.commands().entity(e).insert(state);
    }
  }

  // 14. A car without a pose tries its next part as the anchor.
  for (std::size_t s = 0; s < b.cars.size(); ++s) {
    // This also covers a car whose base parts outvoted the pose. Trying one part per run, the
    // search goes on until an anchor agrees with enough of the others.
    if (excluded[s]) advance_anchor(b, s);
  }

  // 15. Counters.
  b.counters.frames += 1;
  // Includes the time already counted in rebuild_ns. Runs that end early after a registration are
  // not counted.
  b.counters.refresh_ns += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
  // Writes the line on frames 1, 1801, 3601 and so on.
  if (b.counters.frames == 1 || b.counters.frames % 1800 == 1) quor_base::trace::line(trace_line(b));
}

// Goes through the parts listed in Demoted and drops those that are gone or drawn on their own
// again. Parts still on the hidden layer stay listed for a later run.
void restore(World& world) {
  auto* demoted = world.resource_mut<Demoted>();
  if (demoted == nullptr || demoted->entries.empty()) return;
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  std::erase_if(demoted->entries, [&](const auto& entry) {
    const auto& [entity, handle] = entry;
    if (!world.alive(entity)) return true;
    if (on_hidden_layer(world, entity)) return false;
    if (meshes != nullptr) meshes->get_mut(handle);  // reported modified: prepared again for drawing
    return true;
  });
}

void install(quor_engine::App& app) {
  // When switched off, neither the resources nor the systems are added, so all parts are drawn on
  // their own.
  if (!enabled()) {
    quor_base::trace::line("car_batch version=1 enabled=false\n");
    return;
  }
  World& world = app.world();
  world.insert_resource_if_absent<CarBatches>();
  world.insert_resource_if_absent<Demoted>();
  quor_engine::assets::add_asset_events<mesh::Mesh>(app);
  // Runs after the asset events so that modified meshes are noticed, and before propagation so
  // that the transforms and visibility set here take effect in the same frame.
  app.add_system(quor_engine::Stage::post_update, "car_batch::refresh", [](World& w) { refresh(w); })
      .after(quor_engine::assets::events_label)
      .before(quor_engine::labels::transform_propagation)
      .before(view::labels::visibility_propagate);
  // Comes after refresh, which decides whether a part is on the hidden layer.
  app.add_system(quor_engine::Stage::post_update, "car_batch::restore", [](World& w) { restore(w); })
      .after("car_batch::refresh")
      .before(quor_engine::labels::transform_propagation)
      .before(view::labels::visibility_propagate);
}

// Batching is on by default: an unset variable or any text other than exactly 0 enables it, even
// the word false.
bool enabled_from(const std::optional<std::string>& value) { return value != std::optional<std::string>("0"); }

bool enabled() {
  // The variable is read at the first call and the answer is kept, so later changes to the
  // environment have no effect.
  static const bool on = enabled_from(quor_base::env::var("QUOR_CAR_BATCH"));
  return on;
}

}  // namespace quor_app::car_batch
