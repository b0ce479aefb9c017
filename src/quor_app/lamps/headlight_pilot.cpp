/*
 * Keeps one spot light entity per car slot and relights it each presented frame. `install` checks
 * the environment and activation resources, spawns dark lights and stores them in the `Pilot`
 * resource, which the other functions read. In a frame, `begin` darkens all the lights, then
 * `present` takes one car's brightness from `vehicle_lights::State` and its pose from the prepared
 * frames. `replay_guard` runs in the post-update stage and darkens the lights again during
 * playback. Without a `Pilot` resource these three do nothing, so callers need not know whether
 * the pilot was installed.
 */
#include "quor_app/lamps/headlight_pilot.hpp"

#include <cmath>
#include <string>

#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/lighting/environment.hpp"

namespace quor_app::headlight_pilot {
namespace {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::render::light::SpotLight;
using quor_engine::render::view::Visibility;
using quor_engine::transform::Transform;
namespace math = quor_engine::math;

// Slot 0 reaches 110 units and each later slot 60. Intensity starts at zero and is raised only by
// `present`.
SpotLight spot(std::size_t slot) {
  SpotLight s;
  s.colour = {1.0f, 1.0f, 1.0f};
  s.intensity = 0.0f;
  s.range = slot == 0 ? 110.0f : 60.0f;
  s.radius = 0.0f;
  s.shadows_enabled = false;
  s.soft_shadows_enabled = false;
  s.shadow_depth_bias = 0.02f;
  s.shadow_normal_bias = 1.8f;
  s.shadow_near_plane = 0.1f;
  s.outer_angle = outer_cone;
  s.inner_angle = inner_cone;
  s.affects_lightmapped_surfaces = true;
  return s;
}

// Each component is looked up separately and skipped when absent, so an entity that has lost one
// of them still has the other switched off.
void switch_off(World& world, Entity light) {
  if (auto* s = world.get_mut<SpotLight>(light)) s->intensity = 0.0f;
  if (auto* v = world.get_mut<Visibility>(light)) *v = Visibility::hidden;
}

void all_off(World& world) {
  const Pilot* pilot = world.resource<Pilot>();
  if (pilot == nullptr) return;
  for (const Entity light : pilot->lights) switch_off(world, light);
}

std::string point_text(const headlight_frame::Vec3& p) {
  return quor_base::text::plain(p[0]) + "," + quor_base::text::plain(p[1]) + "," + quor_base::text::plain(p[2]);
}

}  // namespace

Result<> install(quor_engine::App& app, const headlight_frame::Preparation& request, std::size_t cars, float lumens,
                 quor_tools::time_of_day::Mode mode) {
  World& world = app.world();
  const auto* environment = world.resource<quor_tools::environment::Environment>();
  // All checks come before the first spawn, so a refusal leaves no light entities and no `Pilot`
  // behind.
  if (environment == nullptr) return fail("requested headlight pilot: source TrackEnvironment unavailable (load failed)");
  const auto environment_mode = quor_tools::time_of_day::mode_of(
      {.headlights_on = environment->headlights_on, .supports_time_of_day = environment->supports_time_of_day,
       .vehicle_lights_on = environment->vehicle_lights_on});
  if (environment_mode != mode) return fail("requested headlight pilot: source environment mode mismatch");
  const auto* state = world.resource<vehicle_lights::State>();
  if (state == nullptr) return fail("requested headlight pilot: shared source activation State unavailable");
  if (state->environment == vehicle_lights::environment_unavailable) {
    return fail("requested headlight pilot: activation State was initialized without source environment");
  }
  // The flag is 1 only when vehicle lights are on while headlights are not. With `headlights_on`
  // true it is 0 whatever `vehicle_lights_on` says, and the activation state must have been built
  // with that same value.
  const std::uint8_t derived = environment->vehicle_lights_on && !environment->headlights_on ? 1 : 0;
  if (state->environment != derived || cars == 0 || cars != state->model.switch_on.size()) {
    return fail("requested headlight pilot: shared source activation context/actual slots mismatch");
  }
  // Finishing can still fail, so it too comes ahead of the spawning loop.
  QUOR_TRY(headlight_frame::Prepared frames, request.finish());

  Pilot pilot;
  for (std::size_t slot = 0; slot < frames.slots().size(); ++slot) {
    pilot.lights.push_back(world.spawn_with(Projector{}, spot(slot), Transform{},
                                            quor_engine::transform::GlobalTransform{}, Visibility::hidden));
  }
  for (std::size_t i = 0; i < frames.descriptors().size(); ++i) {
    const auto& d = frames.descriptors()[i];
    quor_base::trace::line("headlight_pilot model=" + std::to_string(i) + " point=" + point_text(d.point) +
                           " selection=" + d.source + " scope=canonical-LOD0 runtime8slot_parity=false\n");
  }
  quor_base::trace::line("headlight_pilot enabled=true lumens=" + quor_base::text::plain(lumens) +
                         " adapter=AUTHORED-neutral-PBR source_photometry=false live_only=true shadows=false "
                         "cookie=false range=source-number-engine-units cone=authored-circular-atan2-inner0.8\n");
  // Moved only now because the loops above still read the slots and descriptors.
  pilot.frames = std::move(frames);
  pilot.lumens = lumens;
  pilot.mode = mode;
  world.insert_resource(std::move(pilot));
  app.add_system(quor_engine::Stage::post_update, "quor_app::headlight_pilot::replay_guard", replay_guard);
  return {};
}

void begin(World& world) { all_off(world); }

Result<> present(World& world, std::size_t slot, const headlight_frame::Matrix& car) {
  const Pilot* pilot = world.resource<Pilot>();
  if (pilot == nullptr) return {};
  const auto* state = world.resource<vehicle_lights::State>();
  // These are caller contracts, not recoverable errors: the activation state must keep as many
  // slots as there were lights at install, and `slot` must be one of them.
  QUOR_ASSERT(state != nullptr && "pilot requires shared activation State");
  QUOR_ASSERT(pilot->lights.size() == state->model.switch_on.size() && "pilot actual activation slots changed");
  QUOR_ASSERT(slot < pilot->lights.size() && "pilot cannot use missing-slot activation fallback");
  const Entity light = pilot->lights[slot];
  QUOR_ASSERT(world.alive(light) && "pilot light entity exists");

  const auto [lit, factor] = state->car(slot);
  // Darkening first means that each early return below leaves this light off, even if it was lit
  // by an earlier call.
  switch_off(world, light);
  if (!lit || pilot->mode == quor_tools::time_of_day::Mode::none) return {};
  const auto frame = [&]() -> Result<std::optional<headlight_frame::Frame>> {
    // Only a lit car gets this far, so a zero factor on a dark car is no error. NaN and infinity
    // are refused along with values outside 0.001 to 1.0. The check sits in the lambda so that it
    // shares the logging and return path of a frame failure.
    if (!std::isfinite(factor) || factor < 0.001 || factor > 1.0) return fail("invalid headlight presentation domain");
    return pilot->frames.frame(slot, car, static_cast<std::uint8_t>(pilot->mode));
  }();
  if (!frame) {
    quor_base::trace::error_line("finite consumed headlight input: " + frame.error());
    return std::unexpected(frame.error());
  }
  // Success without a frame is not an error; the light just stays dark.
  if (!*frame) return {};
  const headlight_frame::Frame& f = **frame;
  const math::Vec3 forward{f.direction[0], f.direction[1], f.direction[2]};
  const math::Vec3 up{f.up[0], f.up[1], f.up[2]};
  // A spot light shines along its -Z axis, with +Y its up.
  const math::Vec3 z = forward * -1.0f;
  // The X axis is up cross Z, which keeps the basis right-handed. With forward (0,0,1) and up
  // (0,1,0), Z is (0,0,-1) and X is (-1,0,0).
  Transform t;
  t.translation = {f.origin[0], f.origin[1], f.origin[2]};
  t.rotation = math::Quat::from_basis(math::cross(up, z), up, z);
  if (auto* tr = world.get_mut<Transform>(light)) *tr = t;
  // For example, 1000 lumens at factor 0.5 give an intensity of 500.
  if (auto* s = world.get_mut<SpotLight>(light)) s->intensity = pilot->lumens * static_cast<float>(factor);
  if (auto* v = world.get_mut<Visibility>(light)) *v = Visibility::inherited;
  return {};
}

void replay_guard(World& world) {
  const auto* replay = world.resource<replay::Replay>();
  // A replay in another mode, such as one being recorded, leaves the lights as `present` set them.
  if (replay == nullptr || replay->mode != replay::Mode::playback) return;
  all_off(world);
}

}  // namespace quor_app::headlight_pilot
