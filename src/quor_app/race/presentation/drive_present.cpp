/*
 * Turns the state of the running drive into what one frame shows. The system that
 * `drive_present_system` returns poses the player's parts, gathers the opponents' poses, places
 * the headlights, applies body dents, moves the camera, records the frame for pacing, and last
 * writes the window title and driving text. It reads the simulation through `Driving` and writes
 * to the ECS world, mostly only where a value differs from the one already there. What must
 * outlast a frame is kept in the system's own memory or in the `DeformationPresentation` resource,
 * whose keys tell which dents have already been handled.
 */
#include "quor_app/race/presentation/drive_present.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "quor_app/audio/engine_sound.hpp"
#include "quor_app/camera/free_look.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/body_damage.hpp"
#include "quor_app/cars/car_batch.hpp"
#include "quor_app/frame/frame_pacing.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/lamps/headlight_pilot.hpp"
#include "quor_app/race/tick/pose_motion.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/race/presentation/wheel_presentation.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/dent_rebuild.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/scene/track_label.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_tools/vehicle/body_deformation.hpp"
#include "quor_tools/vehicle/loose/loose_wheel.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app {

namespace {

namespace math = quor_engine::math;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_world::Mat4;

constexpr float half_pi = 1.5707964f;
constexpr float default_near = 0.1f;

math::Vec3 v3(quor_world::Vec4 v) { return {v.x, v.y, v.z}; }

void refused(std::uint64_t tick, std::string_view error) {
  quor_base::trace::line(fmt::format(
      "drive_body_projection event=refused tick={} error={} policy=keep-previous-mesh", tick, error));
}

std::string floats(math::Vec3 v) {
  const std::array<float, 3> values{v.x, v.y, v.z};
  return quor_base::text::list(values, [](float f) { return quor_base::text::plain(f); });
}

// Writes a camera record once per event, view and tick.
void announce(ShownShots& shots, std::string_view event, std::size_t view, std::uint64_t tick, const std::string& line) {
  // Several frames can be presented within one tick, so the insertion into the set decides: a key
  // that is already there makes `second` false and nothing is written.
  if (shots.written.emplace(std::string(event), view, tick).second) quor_base::trace::line(line);
}

bool free_look_allowed(const camera::View& view) {
  // The two bumper views are excluded by name, so renaming them in the view table would let free
  // look turn them.
  if (view.name == "bumper" || view.name == "bumper_reverse") return false;
  // The cockpit view has a look of its own.
  return view.kind() != camera::Rig::head;
}

std::optional<driving_text::Lap> lap_of(const quor_tools::source_vehicle::Runtime& runtime) {
  const auto& state = runtime.lap_timing();
  const auto sample = lap_sample(runtime);
  // Both the runtime's timing state and a sample are needed; if either is missing the text gets no
  // lap at all rather than one filled with zeros.
  if (!state || !sample) return std::nullopt;
  driving_text::Lap lap;
  lap.started = sample->started;
  lap.invalid = !sample->valid;
  lap.counter = state->laps;
  // A lap with no elapsed time yet reads as 0 seconds.
  lap.current = sample->elapsed.value_or(0.0);
  lap.passed = sample->passed_gates;
  lap.required = sample->required_gates;
  if (state->last) {
    lap.last = state->last->seconds;
    lap.last_invalid = !state->last->valid;
  }
  lap.best = sample->best;
  return lap;
}

std::string trial_status(const time_trial::Trial& trial) {
  const auto& s = trial.state;
  if (std::holds_alternative<quor_world::time_trial::Countdown>(s.phase)) {
    return driving_text::ready_status(s.countdown_label().value_or(1));
  }
  if (const auto* done = std::get_if<quor_world::time_trial::Complete>(&s.phase)) {
    return driving_text::finished_status(done->results.event_time);
  }
  // The running lap is one more than the laps completed, capped at the target: with 3 target laps,
  // 2 completed give lap 3, and 3 completed still give lap 3 instead of 4. The time shown next to
  // it is the tick count times the length of a tick.
  const auto laps = static_cast<std::uint32_t>(std::min<std::size_t>(s.laps.size() + 1, s.target_laps));
  return driving_text::running_status(laps, s.target_laps, static_cast<double>(s.ticks) * s.tick);
}

}  // namespace

// Splits a matrix into translation, scale and rotation. Elements 0 to 2 of the pose are the axes
// and element 3 is the translation; the length of each axis becomes its scale. Shear has no place
// in the result and is lost.
quor_engine::transform::Transform transform_of(const Mat4& pose) {
  const math::Vec3 x = v3(pose[0]), y = v3(pose[1]), z = v3(pose[2]);
  quor_engine::transform::Transform t;
  t.translation = v3(pose[3]);
  // A quaternion cannot hold a reflection, so a mirrored basis puts its sign into the x scale.
  // With x = (-2, 0, 0) and y and z the unit axes, the triple product is -2, the scale is (-2, 1,
  // 1), and dividing x by -2 gives (1, 0, 0), a proper rotation basis.
  const float handed = math::dot(x, math::cross(y, z)) < 0.0f ? -1.0f : 1.0f;
  t.scale = {math::length(x) * handed, math::length(y), math::length(z)};
  // An axis of length 0 cannot be normalised; the rotation then keeps its default instead of
  // dividing by zero.
  if (t.scale.x != 0.0f && t.scale.y != 0.0f && t.scale.z != 0.0f) {
    t.rotation = math::Quat::from_basis(x * (1.0f / t.scale.x), y * (1.0f / t.scale.y), z * (1.0f / t.scale.z));
  }
  return t;
}

// A pose as the headlight frame takes it: column-major, translation in elements 12 to 14.
quor_app::headlight_frame::Matrix lamp_matrix(const Mat4& pose) {
  quor_app::headlight_frame::Matrix m{};
  for (std::size_t c = 0; c < 4; ++c) {
    m[4 * c] = pose[c].x;
    m[4 * c + 1] = pose[c].y;
    m[4 * c + 2] = pose[c].z;
    m[4 * c + 3] = pose[c].w;
  }
  return m;
}

Mat4 part_matrix(const Mat4& shown, const std::array<Mat4, 4>& wheels, std::optional<std::size_t> wheel,
                 const Mat4& placement) {
  using quor_tools::loose_wheel::product;
  // The factors are combined in the order placement, wheel motion, car pose, and the order matters
  // because matrix products do not commute. A part without a wheel, or with an index past the four
  // wheels, skips the middle factor and follows the body alone.
  const Mat4 turned = wheel && *wheel < wheels.size() ? product(placement, wheels[*wheel]) : placement;
  return product(turned, shown);
}

// Gives the time since the last fixed tick, in seconds, by which the wheels are carried on between
// ticks. It is 0 when wheel motion is switched off, when the settings or the clock are missing, or
// while the drive does not advance.
float wheel_time(const Driving& driving, const World& world) {
  const auto* graphics = world.resource<graphics::Settings>();
  const auto* clock = world.resource<quor_engine::time::FixedTime>();
  if (graphics == nullptr || clock == nullptr || !graphics->wheel_motion) return 0.0f;
  // The overstep must not reach the wheels of a drive that stands still. A script counts as
  // running only below its limit: with a limit of 600, tick 599 still uses the overstep and tick
  // 600 gives 0.
  const bool running = !driving.paused && !driving.stop_message &&
                       (!driving.script || driving.ticks() < driving.script->tick_limit);
  if (!running) return 0.0f;
  return static_cast<float>(quor_engine::time::seconds(clock->overstep));
}

void pose_player_parts(World& world, const Mat4& shown, const std::array<Mat4, 4>& wheels) {
  for (const Entity e : world.query<const MovingPart, const quor_engine::transform::Transform>().entities()) {
    const MovingPart& part = *world.get<MovingPart>(e);
    world.set_if_neq(e, transform_of(part_matrix(shown, wheels, part.wheel, part.placement)));
  }
}

void pose_opponent_parts(World& world, std::span<const std::pair<Mat4, std::array<Mat4, 4>>> cars) {
  // A level of detail that is not shown stays where it is until its level is chosen.
  auto parts = world.query<const OpponentPart, const quor_engine::transform::Transform>();
  for (const Entity e : parts.without<car_batch::Unposed>().entities()) {
    const OpponentPart& part = *world.get<OpponentPart>(e);
    // Car 0 is the player, whose parts are posed separately, and `cars` starts with car 1. With
    // two opponents, a part of car 2 reads cars[1], while a part of car 3 is skipped.
    if (part.car == 0 || part.car > cars.size()) continue;
    const auto& [shown, wheels] = cars[part.car - 1];
    world.set_if_neq(e, transform_of(part_matrix(shown, wheels, part.wheel, part.placement)));
  }
}

// Rebuilds the player's dented meshes from the deformation field in the car's image. Each part is
// projected afresh from its rest mesh and never from the mesh now shown, so repeated updates do
// not add up. A part that fails keeps its previous mesh while the others are still updated.
void present_player_dents(World& world, std::span<const std::uint32_t> image, std::uint64_t tick,
                          DeformationPresentation& shown) {
  const auto field = quor_tools::body_deformation::Field::read(image);
  if (!field) {
    refused(tick, field.error());
    return;
  }
  std::vector<std::uint32_t> key = field->key();
  // The key stands for the content of the field, so an unchanged field ends the call before any
  // mesh is touched.
  if (shown.player == key) return;
  // The key is stored before the parts are projected, so a part that fails below is reported for
  // this field once and tried again only after the field changes.
  shown.player = std::move(key);
  auto* meshes = world.resource_mut<Assets<Mesh>>();
  std::size_t parts = 0;
  std::size_t changed = 0;
  bool failed = false;
  for (const Entity e : world.query<const MovingPart, const DeformingPart, const Mesh3d>().entities()) {
    ++parts;
    const DeformingPart& part = *world.get<DeformingPart>(e);
    const auto fail = [&](std::string_view error) {
      failed = true;
      refused(tick, error);
    };
    // The result is written into part.mesh, so the entity must really be drawing that mesh;
    // otherwise the dents would go into a mesh this entity does not show.
    if (!(world.get<Mesh3d>(e)->mesh == part.mesh)) {
      fail("body damage mesh ownership differs");
      continue;
    }
    const Mesh* rest = meshes != nullptr ? meshes->get(part.rest_mesh) : nullptr;
    if (rest == nullptr) {
      fail("missing body damage source positions");
      continue;
    }
    auto projected = body_damage::project(*rest, part.bind, *field);
    if (!projected) {
      fail(projected.error());
      continue;
    }
    // The positions and the box are taken from the projection now because it is moved into the
    // asset further down.
    const auto moved = body_damage::positions(*projected);
    const auto box = moved ? body_damage::bounds(*moved) : std::nullopt;
    if (!box) {
      fail("invalid projected body bounds");
      continue;
    }
    const Mesh* current = meshes->get(part.mesh);
    // Mutable access to the asset is taken only when the positions differ or the mesh is missing,
    // and `changed` counts just the meshes that were replaced.
    if (current == nullptr || body_damage::positions(*current) != moved) {
      if (Mesh* target = meshes->get_mut(part.mesh)) {
        *target = std::move(*projected);
        ++changed;
      }
    }
    const quor_engine::render::view::Aabb bounds{*box};
    // The bounds are checked apart from the mesh, so an entity that has no box yet gets one even
    // when its positions did not change.
    if (const auto* old = world.get<quor_engine::render::view::Aabb>(e); old == nullptr || !(old->box == box)) {
      world.insert(e, bounds);
    }
  }
  // One failed part suppresses the update record for the whole call, though parts that succeeded
  // keep their new meshes.
  if (failed) return;
  quor_base::trace::line(fmt::format(
      "drive_body_projection event=update tick={} meshes={} changed_meshes={} policy=independent-current-minus-rest",
      tick, parts, changed));
}

// Collects the opponents whose dents differ from those last handed out. `cars` and `fields` run in
// parallel, so fields[i] belongs to cars[i]. The new key is stored here, so the caller has to use
// the result: the next call does not report the same dents again.
ChangedDents changed_opponent_dents(const Driving& driving, DeformationPresentation& shown) {
  ChangedDents changed;
  const std::size_t cars = driving.cars();
  // The keys are indexed by car number, which leaves slot 0 unused since the player has a key of
  // its own. The list only grows, so keys already stored are kept.
  if (shown.opponents.size() < cars) shown.opponents.resize(cars);
  if (!driving.opponents || !driving.opponents->world) return changed;
  const auto& world = *driving.opponents->world;
  for (std::size_t car = 1; car < world.cars(); ++car) {
    const auto& runtime = world.runtime(car);
    if (!runtime.deformation_enabled()) continue;
    auto field = quor_tools::body_deformation::Field::read(runtime.world().outer.image);
    // An unreadable field leaves the stored key alone, so this car is read again on the next call.
    if (!field) continue;
    std::vector<std::uint32_t> key = field->key();
    if (shown.opponents[car] == key) continue;
    shown.opponents[car] = std::move(key);
    changed.cars.push_back(car);
    changed.fields.push_back(*std::move(field));
  }
  return changed;
}

// Advances the cameras by the frame time, adds the free look, writes the camera's transform and
// projection, and returns the shot for the pacing record. The free look changes only the rotation;
// the eye stays where the view put it.
std::optional<camera::Shot> present_camera(World& world, Entity camera_entity, camera::Cameras& cameras,
                                           const camera::Sample& sample, std::uint64_t tick, ShownShots& shots) {
  camera::FrameEvents events;
  const auto* time = world.resource<quor_engine::time::Time>();
  camera::Shot shot = cameras.frame(sample, events, time != nullptr ? time->delta_secs() : 0.0f);
  const camera::View& view = cameras.current();
  if (const auto* look = world.resource<free_look::FreeLook>(); look != nullptr && free_look_allowed(view)) {
    free_look::FreeLook turned = *look;
    turned.yaw = std::clamp(turned.yaw, -half_pi, half_pi);
    // The limit of a quarter turn to either side is written back, so input past it does not pile
    // up and have to be unwound first. The resource is opened for writing only when the clamp
    // changed something.
    if (turned.yaw != look->yaw) world.resource_mut<free_look::FreeLook>()->yaw = turned.yaw;
    if (turned.yaw != 0.0f || turned.pitch != 0.0f) {
      const math::Vec3 up = math::normalize(v3(sample.pose[1]));
      // Yaw turns about the car's up axis and comes first. The side axis is then taken from the
      // turned rotation, so that pitch tilts about the camera's own horizontal; taken before the
      // yaw, it would roll the picture when looking sideways.
      shot.rotation = math::Quat::from_axis_angle(up, turned.yaw) * shot.rotation;
      const math::Vec3 side = shot.rotation * math::Vec3{1.0f, 0.0f, 0.0f};
      shot.rotation = math::Quat::from_axis_angle(side, -turned.pitch) * shot.rotation;
    }
  }
  const auto& views = cameras.views();
  if (events.change) {
    const auto& t = *events.change;
    announce(shots, "change", t.target, tick,
             fmt::format("drive_camera event=change view={} from={} duration={} lift={} tick={}", views[t.target].name,
                         views[t.previous].name, quor_base::text::plain(t.duration), quor_base::text::plain(t.lift),
                         tick));
  }
  if (events.commit) {
    announce(shots, "commit", *events.commit, tick,
             fmt::format("drive_camera event=commit view={} tick={}", views[*events.commit].name, tick));
  }
  if (events.start) {
    announce(shots, "start", *events.start, tick,
             fmt::format("drive_camera event=start view={} tick={} eye={} model_origin={}", views[*events.start].name,
                         tick, floats(events.eye), floats(v3(sample.pose[3]))));
  }
  quor_engine::transform::Transform placed;
  placed.translation = shot.translation;
  placed.rotation = shot.rotation;
  if (world.has<quor_engine::transform::Transform>(camera_entity)) {
    world.set_if_neq(camera_entity, placed);
  } else {
    world.insert(camera_entity, placed);
  }
  if (shot.perspective) {
    quor_engine::render::view::Perspective perspective;
    perspective.fov_y = shot.fov;
    perspective.near = shot.near_plane.value_or(default_near);
    const auto* current = world.get<quor_engine::render::view::Projection>(camera_entity);
    const auto* was = current ? std::get_if<quor_engine::render::view::Perspective>(&current->kind) : nullptr;
    // Only the field of view and the near plane decide whether the projection is written again.
    // The far plane is carried over from the current perspective, since a fresh one would reset it
    // to its default.
    if (was == nullptr || was->fov_y != perspective.fov_y || was->near != perspective.near) {
      if (was != nullptr) perspective.far = was->far;
      world.insert(camera_entity, quor_engine::render::view::Projection{perspective});
    }
  }
  return shot;
}

driving_text::Drive describe(const World& world, const Driving& driving) {
  const auto& runtime = driving.car();
  driving_text::Drive d;
  if (const auto* field = world.resource<Field>()) {
    d.car = field->player.label();
    d.track = track_label(field->route);
  } else {
    d.car = runtime.car();
  }
  const auto* trial = world.resource<time_trial::Trial>();
  // A drift event takes precedence over a trial when both resources exist; with neither, the event
  // keeps its default.
  if (const auto* drift = world.resource<drift_event::DriftEvent>()) {
    d.event = drift->single_car() ? driving_text::Event::drift : driving_text::Event::drift_battle;
  } else if (trial != nullptr) {
    d.event = trial->race ? driving_text::Event::race : driving_text::Event::time_trial;
  }
  const auto v = runtime.velocity();
  // Speed is the length of the first three velocity components, so (3, 4, 0) gives 5; the fourth
  // is left out.
  d.speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const CarSample car = car_sample(runtime);
  d.gear = car.gear;
  d.handbrake = driving.last_controls.handbrake;
  d.lap = lap_of(runtime);
  // Race details exist only with standings. Index 0 in the standings calls is the player, and a
  // gap stays empty when there is no car on that side.
  if (driving.opponents && driving.opponents->standings) {
    const auto& standings = *driving.opponents->standings;
    driving_text::Race race;
    race.before_start = trial != nullptr && std::holds_alternative<time_trial::Countdown>(trial->phase());
    race.position = standings.position(0);
    const auto& names = driving.opponents->names;
    race.cars = names.empty() ? driving.cars() : names.size();
    // The standings give the gaps in metres; the text shows them in seconds at the field's pace.
    const auto [ahead, behind] = standings.neighbour_gaps(0);
    if (ahead) race.ahead = standings.gap_seconds(*ahead);
    if (behind) race.behind = standings.gap_seconds(*behind);
    race.chequered = standings.leader_flag();
    race.yellow = driving.opponents->yellow;
    race.over = standings.over();
    if (race.over) race.classification = standings.classification(driving.opponents->names);
    // The race can be decided while the car still drives: only a stop message ends that state.
    race.racing_on = race.over && !driving.stop_message;
    d.race = std::move(race);
  }
  if (trial != nullptr) {
    if (std::string text = trial->hud(); !text.empty()) d.trial = std::move(text);
    d.trial_status = trial_status(*trial);
  }
  // Only the low byte of the word names the wheel, so 0x0103 gives wheel 3. It is used only if the
  // status is one of the two wheel states tested below.
  const std::size_t wheel = car.terminal_wheel_word & 0xFFu;
  if (car.status == wheel_damaged_status) d.damage = std::pair{driving_text::Damage::terminal, wheel};
  if (car.status == wheel_off_status) d.damage = std::pair{driving_text::Damage::lost, wheel};
  if (const auto* menu = world.resource<pause_menu::PauseMenu>()) d.miles = menu->miles;
  d.race_hud = world.contains_resource<race_hud::Active>();
  if (const auto* sound = world.resource<engine_sound::EngineSound>()) d.engine_muted = sound->muted;
  d.stop_message = driving.stop_message;
  d.messages = driving.messages;
  d.paused = driving.paused;
  d.tick = runtime.ticks();
  if (driving.body_geometry) d.body_count = runtime.body_contacts();
  d.body_events = runtime.body_events();
  d.deforms = runtime.deformation_enabled();
  return d;
}

quor_engine::SystemFn drive_present_system() {
  // The returned closure owns this memory, so it lives as long as the system and carries the
  // camera, the records already written and the dent totals from frame to frame.
  struct Memory {
    std::optional<camera::Cameras> fallback;  // used while no Cameras resource exists
    ShownShots shots;
    std::string help{driving_text::first_help};
    std::optional<bool> fast;  // the dent rebuild's switch, read on the first frame that needs it
    DentTotals dent_totals;
  };
  return [memory = Memory{}](World& world) mutable -> quor_engine::SystemResult {
    const Driving* driving = world.resource<Driving>();
    if (driving == nullptr) return {};
    // The frame is presented through the one viewer camera; a run without one (a window-less
    // drive, whose scene is never spawned) has no frame to present.
    const auto viewers = world.query<const ViewerCamera>().entities();
    if (viewers.size() != 1) return {};
    const Entity viewer = viewers.front();
    const auto& runtime = driving->car();

    // The player's car and wheels.
    const Mat4 shown = driving->shown_pose(0).value_or(matrix(runtime.pose()));
    // One time serves every car, so all wheels in the frame are shown at the same moment.
    const float time = wheel_time(*driving, world);
    pose_player_parts(world, shown, wheel_motions(wheel_presentation::wheels(runtime, time)));

    // The opponents, in runtime order.
    std::vector<std::pair<Mat4, std::array<Mat4, 4>>> cars;
    if (driving->opponents && driving->opponents->world) {
      const auto& field = *driving->opponents->world;
      // The loop starts at 1 because car 0 is already posed above. Opponent n therefore sits at
      // cars[n - 1], the offset that `pose_opponent_parts` undoes, and the lights below add 1 to
      // get the car number back.
      for (std::size_t car = 1; car < field.cars(); ++car) {
        const Mat4 pose = driving->shown_pose(car).value_or(matrix(field.runtime(car).pose()));
        cars.emplace_back(pose, wheel_motions(wheel_presentation::wheels(field.runtime(car), time)));
      }
    }

    // The headlight pilot's lights, on every car in field order (a failure leaves that car dark
    // and is reported by the pilot).
    headlight_pilot::begin(world);
    if (world.contains_resource<headlight_pilot::Pilot>()) {
      (void)headlight_pilot::present(world, 0, lamp_matrix(shown));
      for (std::size_t car = 0; car < cars.size(); ++car) {
        (void)headlight_pilot::present(world, car + 1, lamp_matrix(cars[car].first));
      }
    }

    auto& shown_dents = world.insert_resource_if_absent<DeformationPresentation>();
    // Once a stop message is set, the player's meshes stay as last shown.
    if (runtime.deformation_enabled() && !driving->stop_message) {
      present_player_dents(world, runtime.world().outer.image, runtime.ticks(), shown_dents);
    }
    if (!memory.fast) memory.fast = dent_fast();
    pose_opponent_parts(world, cars);
    // This call marks the dents as handled, so its result goes straight into the rebuild below, in
    // the same frame.
    const auto changed = changed_opponent_dents(*driving, *world.resource_mut<DeformationPresentation>());
    if (!changed.cars.empty()) {
      const auto work = opponent_dent_work(world, changed.cars);
      rebuild_opponent_dents(world, work, changed.fields, *memory.fast, memory.dent_totals);
    }

    // The camera.
    std::optional<quor_tools::body_geometry::CarBox> box;
    if (driving->body_geometry) {
      if (auto b = driving->body_geometry->car_box(runtime.world().outer.head)) box = *b;
    }
    const auto v = runtime.velocity();
    const auto w = runtime.angular_velocity();
    const auto sample = camera::Sample::from(shown, {v[0], v[1], v[2], v[3]}, {w[0], w[1], w[2], w[3]}, box);
    camera::Cameras* cameras = world.resource_mut<camera::Cameras>();
    if (cameras == nullptr) {
      // The fallback is made once and then kept, since a new set each frame would lose the current
      // view and its motion.
      if (!memory.fallback) memory.fallback = camera::Cameras::make(camera::Views::fallback(), "", std::nullopt);
      cameras = &*memory.fallback;
    }
    // While a replay shows, its own camera follows the replayed car instead.
    const auto* replay = world.resource<replay::Replay>();
    const bool replaying = replay != nullptr && replay->showing.has_value();
    // While a replay shows, the cameras are not advanced and the viewer's transform is not
    // touched, so this system does not overwrite the replay's camera.
    const auto shot = replaying ? std::nullopt
                                : present_camera(world, viewer, *cameras, sample, runtime.ticks(), memory.shots);

    if (auto* drawn = world.resource_mut<frame_pacing::Drawn>()) {
      frame_pacing::Frame frame;
      frame.pose = shown;
      frame.tick = runtime.ticks();
      frame.alpha = driving->alpha;
      if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
        frame.t_ms = quor_engine::time::milliseconds(real->elapsed);
        frame.dt_ms = quor_engine::time::milliseconds(real->delta);
      }
      frame.view = cameras->current().name;
      // Without a shot the record keeps its default camera values, though the view's name is still
      // filled in.
      if (shot) {
        frame.camera_rotation = shot->rotation;
        frame.camera_translation = shot->translation;
      }
      frame_pacing::drawn(*drawn, frame);
    }

    // The title and the driving text.
    const driving_text::Drive described = describe(world, *driving);
    const std::string title = driving_text::title(described, memory.help);
    for (const Entity e : world.query<const quor_engine::window::Window>().entities()) {
      // The title is compared through read access first, and the window is opened for writing only
      // when the text differs.
      if (world.get<quor_engine::window::Window>(e)->settings.title != title) {
        world.get_mut<quor_engine::window::Window>(e)->settings.title = title;
      }
    }
    const std::string hud = driving_text::hud(described);
    for (const Entity e : world.query<const DrivingHud, const quor_engine::ui::text::Text>().entities()) {
      world.set_if_neq(e, quor_engine::ui::text::Text{hud});
    }
    return {};
  };
}

}  // namespace quor_app
