/*
 * Puts drivers into the cars as seen from outside. Loading runs through prepare, which reads the
 * model, the level caps and a neutral pose per car into a Pending; spawn consumes that once and
 * leaves a Drivers resource of seats and their parts. From then on present runs every update,
 * moving seats with their cars, choosing a detail level by distance and fading between levels. The
 * player's driver stays skinned and follows the steering wheel, while opponents use meshes baked
 * in one pose. Seats, distances, chosen levels and fades are matched by index, and the player's
 * seat, when there is one, comes first.
 */
#include "quor_app/drivers/exterior_driver.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/driver/driver_pose.hpp"
#include "quor_app/cockpit/wheel.hpp"
#include "quor_app/drivers/bake.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/jpk.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::exterior_driver {

namespace {

namespace fs = std::filesystem;
namespace engine_mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace view = quor_engine::render::view;
namespace math = quor_engine::math;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

constexpr std::string_view spawn_label = "quor_app::exterior_driver::spawn";
constexpr std::string_view present_label = "quor_app::exterior_driver::present";
constexpr std::uint32_t top_level = 4;  // levels above it are never drawn

// A car's pose (rows: the axes, then the origin) as a column-major matrix.
Matrix4 matrix_of(const quor_world::Mat4& pose) {
  // Each row of the pose becomes one column, so the origin lands in elements 12 to 14, where
  // present reads a seat's position.
  Matrix4 out{};
  for (std::size_t axis = 0; axis < 4; ++axis) {
    out[4 * axis] = pose[axis].x;
    out[4 * axis + 1] = pose[axis].y;
    out[4 * axis + 2] = pose[axis].z;
    out[4 * axis + 3] = pose[axis].w;
  }
  return out;
}

// A car without a shown pose is placed by the identity, so its driver sits at the seat matrix
// alone.
Matrix4 car_pose(const Driving& d, std::size_t car) {
  const auto pose = d.shown_pose(car);
  return pose ? matrix_of(*pose) : quor_formats::scene::identity;
}

// The materials of a driver: the model's texture of each instance, tinted by a car's suit, made
// once per texture and suit.
class Materials {
 public:
  // Keeps references to the world and the model, so it must not outlive either; spawn uses it as a
  // local.
  Materials(World& world, const driver::Model& model) : world_(world), model_(model) {}

  // The key joins the diffuse name, the mask name and the nine tint values, so cars in the same
  // suit share a material and any differing value makes a new one.
  Handle<material::StandardMaterial> of(const driver::Instance& instance, const std::optional<suit::Tints>& tints) {
    const std::string key = instance.diffuse.value_or("") + "|" + instance.mask.value_or("") + "|" +
                            (tints ? quor_base::text::list(std::vector<int>{(*tints)[0][0], (*tints)[0][1], (*tints)[0][2],
                                                                            (*tints)[1][0], (*tints)[1][1], (*tints)[1][2],
                                                                            (*tints)[2][0], (*tints)[2][1], (*tints)[2][2]})
                                   : std::string());
    const auto found = made_.find(key);
    if (found != made_.end()) return found->second;
    material::StandardMaterial m;
    m.perceptual_roughness = 0.7f;
    std::optional<std::vector<std::uint8_t>> dds;
    if (tints) dds = model_.tinted(instance, *tints);
    // The plain diffuse texture is the fallback both for a car without a suit and for an instance
    // the model could not tint.
    if (!dds && instance.diffuse) {
      const auto texture = model_.textures.find(*instance.diffuse);
      if (texture != model_.textures.end()) dds = texture->second;
    }
    if (dds) {
      auto image = texture_upload::image_with_color_space(*dds, {}, true);
      // A texture that cannot be decoded leaves the material untextured rather than stopping the
      // spawn. The handle is cached either way, so the decoding is not tried again for that key.
      if (image) m.base_colour_texture = world_.insert_resource_if_absent<Assets<quor_engine::image::Image>>().add(std::move(*image));
    }
    const auto handle = world_.insert_resource_if_absent<Assets<material::StandardMaterial>>().add(std::move(m));
    made_.emplace(key, handle);
    return handle;
  }

 private:
  World& world_;
  const driver::Model& model_;
  std::map<std::string, Handle<material::StandardMaterial>> made_;
};

Handle<engine_mesh::Mesh> add_mesh(World& world, engine_mesh::Mesh mesh) {
  return world.insert_resource_if_absent<Assets<engine_mesh::Mesh>>().add(std::move(mesh));
}

// Writes only when the value differs, since present calls it for every part on every update.
void set_visibility(World& world, Entity e, view::Visibility v) {
  const auto* now = world.get<view::Visibility>(e);
  if (now == nullptr || *now != v) world.insert(e, v);
}

}  // namespace

Result<Caps> read_caps(const fs::path& game_root) {
  QUOR_TRY(const auto archive, quor_app::read(game_root / "raceload.jpk"));
  QUOR_TRY(const auto index, reader(quor_formats::jpk::inspect(archive)));
  const auto entry = std::ranges::find_if(index.entries, [](const auto& e) { return e.name == lod_file; });
  if (entry == index.entries.end()) return fail("raceload.jpk lacks characterlodsettings.xml");
  // The bytes are read in place from the archive, which works only for an entry stored
  // uncompressed, so a stored length other than the declared size is refused.
  if (entry->end - entry->start != entry->declared_size) return fail("compressed characterlodsettings.xml unsupported");
  const auto bytes = std::span(archive).subspan(entry->start, entry->end - entry->start);
  QUOR_TRY(const auto document, reader(quor_formats::binxml::read(bytes)));
  const auto set = std::ranges::find_if(document.elements, [](const quor_formats::binxml::Element& e) {
    return e.name == "lod_setting" && e.attribute("name") == lod_set;
  });
  if (set == document.elements.end()) return fail("characterlodsettings.xml lacks the set " + std::string(lod_set));
  // Caps begin at zero and an absent attribute leaves its slot so. A value that is present but not
  // an integer fails the whole read.
  Caps caps{};
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const auto value = set->attribute("lod_cap_" + std::to_string(i));
    if (!value) continue;
    const auto n = quor_base::parse::integer<std::int32_t>(quor_base::unicode::trim(*value));
    if (!n) return fail(std::string(n.error().message()));
    caps[i] = *n;
  }
  return caps;
}

Result<std::optional<Pending>> prepare(const fs::path& game_root, std::span<const std::string> stems,
                                       std::span<const Matrix4> seats, std::vector<std::optional<suit::Tints>> suits) {
  // Switching the feature off is a success with nothing pending, which callers must tell apart
  // from an error.
  if (quor_base::env::var("QUOR_EXTERIOR_DRIVERS") == "0") return std::optional<Pending>();
  Pending out;
  QUOR_TRY(out.model, driver::Model::read(game_root));
  QUOR_TRY(out.caps, read_caps(game_root));
  // One pose per stem, shared by pointer. Spawn bakes once per distinct pointer, so opponents with
  // the same stem also share their meshes.
  std::map<std::string, std::shared_ptr<const std::vector<Matrix4>>> poses;
  std::size_t posed = 0;
  for (std::size_t i = 0; i < std::min(stems.size(), seats.size()); ++i) {
    auto found = poses.find(stems[i]);
    if (found == poses.end()) {
      QUOR_TRY(auto neutral, out.model.neutral(game_root, stems[i]));
      std::shared_ptr<const std::vector<Matrix4>> shared;
      // A stem without a neutral pose is remembered as a null pointer, so it is not read again.
      // Its item is still added and counted among the opponents, but spawn gives it no seat.
      if (neutral) shared = std::make_shared<const std::vector<Matrix4>>(std::move(*neutral));
      found = poses.emplace(stems[i], std::move(shared)).first;
    }
    // Car 0 is the player, so the first stem and seat belong to car 1. If the two lists differ in
    // length, the extra entries of the longer one are ignored.
    out.items.push_back({seats[i], i + 1, found->second});
    if (found->second) ++posed;
  }
  // Suits are indexed by car number, with the player's at 0, unlike the stems and seats.
  out.suits = std::move(suits);
  quor_base::trace::line("exterior_drivers version=1 set=" + std::string(lod_set) +
                         " caps=" + quor_base::text::list(std::vector<std::int32_t>(out.caps.begin(), out.caps.end())) +
                         " opponents=" + std::to_string(out.items.size()) + " posed=" + std::to_string(posed));
  return std::optional<Pending>(std::move(out));
}

// Runs on every update but does nothing until both Driving and Pending exist. Removing Pending
// makes the work happen once per preparation.
void spawn(World& world) {
  const Driving* driving = world.resource<Driving>();
  if (driving == nullptr || !world.contains_resource<Pending>()) return;
  // Moved out before the resource is removed and kept to the end of the function: the materials,
  // the instance pointers and the pose keys below all refer into it.
  const Pending pending = std::move(*world.resource_mut<Pending>());
  world.remove_resource<Pending>();
  const driver::Model& model = pending.model;
  Drivers drivers;
  drivers.caps = pending.caps;
  // Collects the distinct drawable levels in ascending order, so instances at 2, 0, 2 and 5 give 0
  // and 2. Present resolves a chosen level against this list.
  for (const driver::Instance& instance : model.instances) {
    if (instance.level <= top_level) drivers.levels.push_back(instance.level);
  }
  std::ranges::sort(drivers.levels);
  drivers.levels.erase(std::unique(drivers.levels.begin(), drivers.levels.end()), drivers.levels.end());
  Materials materials(world, model);
  // Cars beyond the end of the suit list go untinted.
  const auto suit_of = [&](std::size_t car) { return car < pending.suits.size() ? pending.suits[car] : std::nullopt; };

  // The player's driver, skinned like the cockpit's and posed from its exterior pose.
  const cockpit::Cockpit* cockpit = world.resource<cockpit::Cockpit>();
  // The player's seat is added before any opponent's, because present recognises it by looking for
  // car 0 at the front.
  if (cockpit != nullptr && cockpit->driver) {
    const driver::Driver& d = *cockpit->driver;
    Seat seat;
    seat.matrix = d.root;
    seat.car = 0;
    seat.root = world.spawn_with(quor_engine::ecs::Name{"driver/exterior"},
                                 matrix4::transform_of(matrix4::multiply(car_pose(*driving, 0), d.root)),
                                 quor_engine::transform::GlobalTransform{}, view::Visibility::inherited);
    // The pose with the wheel at zero is only a starting point; present replaces it with the
    // wheel's shown angle while the driver is visible.
    const std::vector<Matrix4> pose = driver::exterior_pose(d, 0.0f);
    std::vector<Entity> joints;
    // Joint entities are created in skin order, so they line up with the inverse binds below. Each
    // hangs directly from the seat's root, not from its parent joint, because the pose matrices
    // are already in model space. The pair kept in drivers.joints remembers which pose entry moves
    // which entity.
    for (const std::size_t joint : d.skin_joints) {
      const Matrix4& at = joint < pose.size() ? pose[joint] : quor_formats::scene::identity;
      const Entity e = world.spawn_with(matrix4::transform_of(at), quor_engine::transform::GlobalTransform{});
      quor_engine::ecs::set_parent(world, e, seat.root);
      joints.push_back(e);
      drivers.joints.emplace_back(e, joint);
    }
    std::vector<math::Mat4> inverse;
    for (const Matrix4& m : d.inverse_binds) inverse.push_back(math::Mat4::from_affine(matrix4::transform_of(m).affine()));
    const auto binds = world.insert_resource_if_absent<Assets<engine_mesh::InverseBindPoses>>().add(
        engine_mesh::InverseBindPoses{std::move(inverse)});
    for (const driver::Instance& instance : model.instances) {
      if (instance.level > top_level) continue;
      // Parts start hidden, and present reveals the right level once it has a camera to measure
      // from. All parts share the same joints and inverse binds, so moving the joints poses every
      // level together.
      const Entity part = world.spawn_with(
          quor_engine::ecs::Name{"driver/exterior/" + instance.name}, PlayerDriver{}, view::NoFrustumCulling{},
          engine_mesh::Mesh3d{add_mesh(world, instance.mesh)}, material::MeshMaterial3d{materials.of(instance, suit_of(0))},
          engine_mesh::SkinnedMesh{binds, joints}, quor_engine::transform::Transform{},
          quor_engine::transform::GlobalTransform{}, view::Visibility::hidden);
      quor_engine::ecs::set_parent(world, part, seat.root);
      seat.parts.emplace_back(instance.level, part);
    }
    drivers.seats.push_back(std::move(seat));
  }

  // The opponents', baked once per pose.
  const bool field = driving->opponents && driving->opponents->world;
  if (field && !pending.items.empty()) {
    const std::size_t cars = driving->opponents->world->cars();
    // Keyed by the pose's address, which is stable because pending owns the poses for the whole
    // function. Only meshes are shared here; materials are looked up per car, so suits can still
    // differ.
    std::map<const std::vector<Matrix4>*, std::vector<std::pair<const driver::Instance*, Handle<engine_mesh::Mesh>>>> baked;
    for (const Item& item : pending.items) {
      // Skips an opponent without a pose and one whose car number the running world does not have,
      // which may happen when fewer cars start than were prepared.
      if (!item.neutral || item.car >= cars) continue;
      auto found = baked.find(item.neutral.get());
      if (found == baked.end()) {
        std::vector<std::pair<const driver::Instance*, Handle<engine_mesh::Mesh>>> meshes;
        const auto skin = palette(model.skin_joints, model.inverse_binds, *item.neutral);
        for (const driver::Instance& instance : model.instances) {
          if (instance.level > top_level) continue;
          auto mesh = bake(instance.mesh, skin);
          // An instance that cannot be baked is left out for every car with this pose, and its
          // other instances still appear.
          if (mesh) meshes.emplace_back(&instance, add_mesh(world, std::move(*mesh)));
        }
        found = baked.emplace(item.neutral.get(), std::move(meshes)).first;
      }
      Seat seat;
      seat.matrix = item.seat;
      seat.car = item.car;
      seat.root = world.spawn_with(quor_engine::ecs::Name{"driver/car" + std::to_string(item.car)},
                                   matrix4::transform_of(matrix4::multiply(car_pose(*driving, item.car), item.seat)),
                                   quor_engine::transform::GlobalTransform{}, view::Visibility::inherited);
      for (const auto& [instance, mesh] : found->second) {
        // The meshes are already posed, so these parts need no joints. Unlike the player's, they
        // are marked as casting no shadow.
        const Entity part = world.spawn_with(engine_mesh::Mesh3d{mesh}, material::MeshMaterial3d{materials.of(*instance, suit_of(item.car))},
                                             quor_engine::render::shadow::NotShadowCaster{}, quor_engine::transform::Transform{},
                                             quor_engine::transform::GlobalTransform{}, view::Visibility::hidden);
        quor_engine::ecs::set_parent(world, part, seat.root);
        seat.parts.emplace_back(instance->level, part);
      }
      drivers.seats.push_back(std::move(seat));
    }
  }
  const bool player = !drivers.seats.empty() && drivers.seats.front().car == 0;
  quor_base::trace::line("exterior_drivers event=spawn seats=" + std::to_string(drivers.seats.size()) +
                         " player=" + (player ? "true" : "false") + " slots=" + quor_base::text::list(drivers.levels));
  // Inserted even when no seat was made; present then has nothing to place or show.
  world.insert_resource(std::move(drivers));
}

// The state carries each seat's fade and the last camera position from one update to the next, so
// every call must receive the same object.
void present(World& world, PresentState& state) {
  const Driving* driving = world.resource<Driving>();
  const Drivers* drivers = world.resource<Drivers>();
  if (driving == nullptr || drivers == nullptr) return;
  // The view camera: exactly one, with a perspective projection.
  const auto viewers = world.query<const ::quor_app::ViewerCamera, const quor_engine::transform::GlobalTransform>().entities();
  // Leaving here, or at the projection check below, touches neither seats nor state, so the next
  // full run compares against the camera position from before the gap.
  if (viewers.size() != 1) return;
  const auto* projection = world.get<view::Projection>(viewers.front());
  const auto* perspective = projection != nullptr ? std::get_if<view::Perspective>(&projection->kind) : nullptr;
  if (perspective == nullptr) return;
  const math::Vec3 eye = world.get<quor_engine::transform::GlobalTransform>(viewers.front())->translation();

  // 1. Seats placed with their cars, and their distances.
  std::vector<float> distances;
  for (const Seat& seat : drivers->seats) {
    const Matrix4 placed = matrix4::multiply(car_pose(*driving, seat.car), seat.matrix);
    // The root has no parent, so its local transform is also its place in the world; the parts and
    // joints beneath follow it.
    if (auto* t = world.get_mut<quor_engine::transform::Transform>(seat.root)) *t = matrix4::transform_of(placed);
    const math::Vec3 at{placed[12], placed[13], placed[14]};
    // Exactly one distance is pushed per seat to keep the indices aligned. The player's counts as
    // zero, so the camera's distance never lowers that driver's detail.
    distances.push_back(seat.car == 0 ? 0.0f : counted_distance(math::length(at - eye), perspective->fov_y));
  }
  // 2. to 4. Levels, and what each seat shows.
  const auto chosen = levels(distances, drivers->caps);
  const ::quor_app::camera::Cameras* cameras = world.resource<::quor_app::camera::Cameras>();
  bool player_hidden = false;
  // The player's driver is hidden in the two bumper views and wherever the car is shown from its
  // interior. Without a camera resource or a shown view it stays visible.
  if (cameras != nullptr && cameras->shown()) {
    const ::quor_app::camera::View& shown = cameras->views().at(*cameras->shown());
    player_hidden = shown.name == "bumper" || shown.name == "bumper_reverse" ||
                    ::quor_app::camera::own_car(cameras, world.resource<replay::Replay>(), true) == ::quor_app::camera::OwnCar::interior;
  }
  // 5. Fades.
  const auto* time = world.resource<quor_engine::time::Time>();
  // The part of a full fade covered by this frame; without a clock it is zero and fades stand
  // still.
  const float step = (time != nullptr ? time->delta_secs() : 0.0f) / fade_seconds;
  // Fades are skipped when switched off, on the first run, and when the camera has moved more than
  // 20 units since the last one, as on a cut to another view, where blending from the old level
  // would show.
  const bool snap_all = quor_base::env::var("QUOR_ORNAMENT_FADE") == "0" || !state.camera ||
                        math::length(eye - *state.camera) > 20.0f;
  // Stored only after the jump test above, which would otherwise compare the camera with itself.
  state.camera = eye;
  // Only grows, so fades in progress keep their values.
  if (state.fades.size() < drivers->seats.size()) state.fades.resize(drivers->seats.size());
  for (std::size_t s = 0; s < drivers->seats.size(); ++s) {
    const Seat& seat = drivers->seats[s];
    std::optional<std::uint32_t> shown;
    // A seat shows nothing when no level was chosen for its distance or when it is the hidden
    // player's. Otherwise the choice is resolved to a level that the model really has.
    if (chosen[s] && !(seat.car == 0 && player_hidden)) shown = shown_level(*chosen[s], drivers->levels);
    const std::uint8_t target = shown ? static_cast<std::uint8_t>(*shown) : no_level;
    Fade& fade = state.fades[s];
    // The player's driver and every snapped seat get a finished fade with the same level at both
    // ends; the others move one step towards the target.
    fade = seat.car == 0 || snap_all ? Fade{1.0f, target, target} : advance(fade, target, step);
    // 6. Each part's kind and band.
    for (const auto& [level, part] : seat.parts) {
      // A part may have been despawned since spawn recorded it.
      if (!world.alive(part)) continue;
      const PartLook l = look(fade, level);
      set_visibility(world, part, l.kind == Kind::hidden ? view::Visibility::hidden : view::Visibility::inherited);
      // A part has a visibility range only while its look calls for one. Removing it afterwards
      // matters, because a leftover range would go on limiting a fully shown part.
      if (const auto range = band(l)) {
        world.insert(part, *range);
      } else if (world.has<view::VisibilityRange>(part)) {
        world.remove<view::VisibilityRange>(part);
      }
    }
  }
  // 7. The player's joints in the cockpit driver's exterior pose.
  const cockpit::Cockpit* cockpit = world.resource<cockpit::Cockpit>();
  // Tests the level the fade is heading for, so the joints are posed as soon as the driver is due
  // to appear and are left alone while hidden.
  const bool player_shown = !drivers->seats.empty() && drivers->seats.front().car == 0 && !state.fades.empty() &&
                            state.fades.front().to != no_level;
  if (cockpit != nullptr && cockpit->driver && player_shown && !drivers->joints.empty()) {
    const cockpit::Wheel* wheel = world.resource<cockpit::Wheel>();
    const auto pose = driver::exterior_pose(*cockpit->driver, wheel != nullptr ? wheel->shown : 0.0f);
    for (const auto& [e, joint] : drivers->joints) {
      // A joint beyond the end of the pose keeps the transform it already has.
      if (joint >= pose.size()) continue;
      if (auto* t = world.get_mut<quor_engine::transform::Transform>(e)) *t = matrix4::transform_of(pose[joint]);
    }
  }
}

// Spawn follows the drive's own presentation and present follows spawn, so drivers made in an
// update are placed and given a level in that same update. The state lives inside the mutable
// lambda, which is what makes it last between updates.
void install(quor_engine::App& app) {
  app.add_system(quor_engine::Stage::update, std::string(spawn_label), spawn).after(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, std::string(present_label),
                 [state = PresentState{}](World& w) mutable { present(w, state); })
      .after(spawn_label);
}

}  // namespace quor_app::exterior_driver
