/*
 * Chooses which start-light image the scene shows and how far drawing stands between two fixed
 * ticks. One system turns the trial's phase into an image index and, when that index changes,
 * swaps the texture of the lights' material. The other writes the clock's progress through the
 * current tick into Driving. Both return without error when a resource they need is absent.
 */
#include "quor_app/race/start/start_lights.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/start/start_sequence.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_app {

namespace {

// How long the last image stays on once the race is running, measured in ticks times the step.
constexpr double go_seconds = 3.0;

// Seconds as whole seconds plus nanoseconds, in single precision.
float seconds_f32(quor_engine::time::Duration d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = d - whole;
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

}  // namespace

std::optional<std::size_t> wanted_stage(const std::optional<time_trial::Phase>& phase, std::size_t images,
                                        double sequence) {
  if (images == 0) return std::nullopt;
  const std::size_t last = images - 1;
  // The first image is the resting one and the last is for the go, so 5 images leave 3 countdown
  // stages. The floor of 1 keeps the division below valid with two images or fewer.
  const std::size_t stages = std::max<std::size_t>(images >= 2 ? images - 2 : 0, 1);
  std::size_t index = 0;
  if (phase) {
    if (const auto* countdown = std::get_if<time_trial::Countdown>(&*phase)) {
      const double elapsed = std::max(sequence - static_cast<double>(countdown->left) * fixed_step_seconds, 0.0);
      // With a sequence of 6 s and 3 stages, each lasts 2 s: 0 s elapsed gives stage 1, 2 s gives
      // 2 and 4 s gives 3.
      const double stage = std::floor(elapsed / (sequence / static_cast<double>(stages))) + 1.0;
      // At the full 6 s the formula gives 4, which would be the go image; the cap holds stage 3
      // until the phase changes.
      index = std::min(quor_base::saturating_cast<std::size_t>(stage), stages);
    } else if (const auto* running = std::get_if<time_trial::Running>(&*phase)) {
      index = static_cast<double>(running->ticks) * running->step < go_seconds ? last : 0;
    }
  }
  // One image has no countdown stage of its own.
  return std::min(index, last);
}

quor_engine::SystemFn update_start_lights_system() {
  return [](quor_engine::ecs::World& world) -> quor_engine::SystemResult {
    const auto* lights = world.resource<StartLights>();
    if (lights == nullptr) return {};
    const auto* sequence = world.resource<StartSequence>();
    const double length = sequence ? static_cast<double>(sequence->time) : default_sequence_seconds;
    std::optional<time_trial::Phase> phase;
    if (const auto* trial = world.resource<time_trial::Trial>()) phase = trial->phase();
    const auto wanted = wanted_stage(phase, lights->images.size(), length);
    // An unchanged stage leaves before any mutable access, so the material is touched only when
    // the image has to change.
    if (!wanted || *wanted == lights->shown) return {};
    auto& changed = *world.resource_mut<StartLights>();
    changed.shown = *wanted;
    if (!changed.material) return {};
    using quor_engine::render::material::StandardMaterial;
    auto* materials = world.resource_mut<quor_engine::assets::Assets<StandardMaterial>>();
    if (materials == nullptr || !materials->contains(*changed.material)) return {};
    materials->get_mut(*changed.material)->base_colour_texture = changed.images[*wanted];
    return {};
  };
}

float shown_alpha(const quor_engine::time::FixedTime& clock, bool interpolation) {
  if (!interpolation) return 1.0f;
  // An overstep of a quarter of the timestep gives 0.25; the cap keeps a longer one from running
  // past the tick.
  return std::min(seconds_f32(clock.overstep) / seconds_f32(clock.timestep), 1.0f);
}

quor_engine::SystemFn shown_alpha_system() {
  // The setting is read on the first run that finds both resources and then kept in the closure,
  // so later changes to it have no effect on this system.
  return [interpolation = std::optional<bool>()](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    const auto* clock = world.resource<quor_engine::time::FixedTime>();
    if (clock == nullptr || world.resource<Driving>() == nullptr) return {};
    if (!interpolation) interpolation = settings::diagnostics().tick_interpolation;
    const float alpha = shown_alpha(*clock, *interpolation);
    world.resource_mut<Driving>()->alpha = alpha;
    return {};
  };
}

}  // namespace quor_app
