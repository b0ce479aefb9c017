/*
 * Connects the drive and the driver's reach to the spawned interior, and schedules that work
 * within the frame. Newly added parts are tied to animated nodes by name; after that the wheel's
 * state, the drive's image and the reach become clip plays, then node poses, then part placements.
 * The systems pass their results through world resources, so the order set in `install` decides
 * whether a reader sees this frame's values or the last frame's. The camera layers are settled
 * apart from this chain, in the post-update stage.
 */
#include "quor_app/cockpit/install.hpp"

#include <string>
#include <utility>
#include <vector>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/dash/systems.hpp"
#include "quor_app/cockpit/driver/driver_systems.hpp"
#include "quor_app/cockpit/driver/lean.hpp"
#include "quor_app/cockpit/reach/reach.hpp"
#include "quor_app/cockpit/wheel.hpp"
#include "quor_app/mirror/mirror.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::cockpit {

namespace {

// From `smooth_wheel` on, a system in the update chain names the one before it by that system's
// constant. One put into the middle needs its own `.after`, and the next system's `.after` changed
// to match.
constexpr std::string_view attach_label = "quor_app::cockpit::attach_animated";
constexpr std::string_view wheel_label = "quor_app::cockpit::smooth_wheel";
constexpr std::string_view animate_label = "quor_app::cockpit::animate_interior";
constexpr std::string_view reach_label = "quor_app::reach::update";
constexpr std::string_view lean_label = "quor_app::lean::update";
constexpr std::string_view driver_attach_label = "quor_app::driver::attach";
constexpr std::string_view driver_pose_label = "quor_app::driver::pose";
constexpr std::string_view layers_label = "quor_app::cockpit::seat_view_layers";

// Null both without a cockpit and for a cockpit without an animated interior. The pointer goes
// into the `Cockpit` resource, so it must not be kept once that resource is replaced.
const interior_anim::Interior* interior_of(quor_engine::ecs::World& world) {
  const Cockpit* cockpit = world.resource<Cockpit>();
  return cockpit != nullptr && cockpit->interior ? &*cockpit->interior : nullptr;
}

}  // namespace

void attach_animated(quor_engine::ecs::World& world) {
  const interior_anim::Interior* interior = interior_of(world);
  if (interior == nullptr) return;
  std::vector<std::pair<quor_engine::ecs::Entity, AnimatedPart>> attached;
  for (const auto e : world.query<const InteriorPart>().entities()) {
    // Limits the name lookup to newly added parts, so it is not repeated for the whole interior on
    // later frames.
    if (!world.is_added<InteriorPart>(e)) continue;
    const auto* name = world.get<quor_engine::ecs::Name>(e);
    if (name == nullptr) continue;
    const auto found = interior->keyed.find(name->value);
    if (found == interior->keyed.end()) continue;
    // `keyed` holds (slot, relative) while `AnimatedPart` takes the matrix first, hence the
    // swapped halves.
    attached.push_back({e, AnimatedPart{found->second.second, found->second.first}});
  }
  for (auto& [e, part] : attached) world.insert(e, std::move(part));
}

void smooth_wheel(quor_engine::ecs::World& world, bool trace) {
  const Driving* d = world.resource<Driving>();
  if (d == nullptr) return;
  // Inserted after the check for a drive, so without one the world gains no `Wheel`.
  Wheel& wheel = world.insert_resource_if_absent<Wheel>();
  const WheelStep step = smooth(wheel, d->car().world().outer.image, d->segment, d->ticks(), trace);
  if (step.line) quor_base::trace::line(*step.line);
  wheel = step.wheel;
}

void animate_interior(quor_engine::ecs::World& world) {
  const Driving* d = world.resource<Driving>();
  const interior_anim::Interior* interior = interior_of(world);
  if (d == nullptr || interior == nullptr) return;
  const Wheel* wheel = world.resource<Wheel>();
  const float shown = wheel != nullptr ? wheel->shown : 0.0f;
  auto played = plays(*interior, shown, d->car().world().outer.image);
  std::optional<std::pair<std::size_t, Matrix4>> lever;
  // The dereference holds because `interior_of` has already found this resource.
  const Cockpit& cockpit = *world.resource<Cockpit>();
  const reach::Reaching* reaching = world.resource<reach::Reaching>();
  if (cockpit.lever && cockpit.reach_setup && reaching != nullptr && reaching->state) {
    reach::LeverPose lever_pose = reach::lever_play(*reaching->state, *cockpit.lever, *cockpit.reach_setup);
    // The lever's plays join the same list, so a node keyed by clips from both sources gets their
    // weighted sum in `pose`; `lever` then moves a single node on top of that.
    played.insert(played.end(), lever_pose.plays.begin(), lever_pose.plays.end());
    lever = lever_pose.part;
  }
  std::vector<Matrix4> poses = interior_anim::pose(*interior, played, lever);
  for (const auto e : world.query<const AnimatedPart>().entities()) {
    const AnimatedPart part = *world.get<AnimatedPart>(e);
    // A slot past the end, or a part without `MovingPart`, leaves the placement as it was.
    if (part.slot >= poses.size() || !world.has<MovingPart>(e)) continue;
    world.get_mut<MovingPart>(e)->placement = matrix4::to_mat4(matrix4::multiply(poses[part.slot], part.relative));
  }
  // Handed over last, because the loop above still reads `poses`.
  world.insert_resource_if_absent<InteriorPose>().poses = std::move(poses);
}

void seat_view_layers(quor_engine::ecs::World& world) {
  namespace view = quor_engine::render::view;
  const bool inside = camera::own_car(world.resource<camera::Cameras>(), world.resource<replay::Replay>(),
                                      world.resource<Cockpit>() != nullptr) == camera::OwnCar::interior;
  constexpr std::uint64_t interior = std::uint64_t{1} << interior_layer;
  std::vector<std::pair<quor_engine::ecs::Entity, view::RenderLayers>> changed;
  for (const auto e : world.query<const ViewerCamera>().entities()) {
    const auto* layers = world.get<view::RenderLayers>(e);
    // A camera without the component counts as having the default mask, and it is given a
    // component just when the wanted mask differs from that.
    const std::uint64_t mask = layers != nullptr ? layers->mask : view::RenderLayers{}.mask;
    // Touches the interior's bit alone: 0b11 becomes 0b11 | interior inside, and goes back to 0b11
    // outside. Equal masks are skipped below, so a settled camera is not rewritten.
    const std::uint64_t wanted = inside ? mask | interior : mask & ~interior;
    if (wanted != mask) changed.push_back({e, view::RenderLayers{wanted}});
  }
  for (const auto& [e, layers] : changed) world.insert(e, layers);
}

void install(quor_engine::App& app) {
  auto& world = app.world();
  world.insert_resource_if_absent<InteriorPose>();
  world.insert_resource_if_absent<Wheel>();
  world.insert_resource_if_absent<reach::Reaching>();
  world.insert_resource_if_absent<lean::Leaning>();
  // Read once here and captured by value; a later change of the variable does not reach the
  // running system.
  const bool trace = quor_base::env::var(trace_wheel_variable).has_value();
  // The reach and the lean of the driver run between the wheel and the interior's pose; the
  // mirror's systems follow the presentation.
  install_mirror(app);
  app.add_system(quor_engine::Stage::update, std::string(attach_label), attach_animated).before(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, std::string(wheel_label),
                 [trace](quor_engine::ecs::World& w) { smooth_wheel(w, trace); })
      .after(attach_label)
      .before(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, std::string(reach_label), reach::update)
      .after(wheel_label)
      .before(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, std::string(lean_label), lean::update)
      .after(reach_label)
      .before(assembly::drive_present_label);
  // Has to follow the wheel and the reach because it reads `Wheel` and `reach::Reaching`; run
  // earlier, it would pose the interior from the last frame's values.
  app.add_system(quor_engine::Stage::update, std::string(animate_label), animate_interior)
      .after(lean_label)
      .before(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, std::string(driver_attach_label), driver::attach)
      .after(animate_label)
      .before(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, std::string(driver_pose_label), driver::pose)
      .after(driver_attach_label)
      .before(assembly::drive_present_label);
  // Must come before the visibility check, or a change of view would show the interior's layer, or
  // hide it, one frame late.
  app.add_system(quor_engine::Stage::post_update, std::string(layers_label), seat_view_layers)
      .before(quor_engine::render::view::labels::check_visibility);
  dash::install(app);
}

}  // namespace quor_app::cockpit
