/*
 * Turns fresh key presses into a restart, a race result or an exit. The system first gives up when
 * a replay or the front end has the keys, then handles R, F and Escape in that order, all against
 * the world's current resources. The race result is timed by race_time from the drive's tick and
 * the trial's start tick.
 */
#include "quor_app/race/tick/drive_actions.hpp"

#include <optional>

#include "quor_app/input/actions.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/platform/input.hpp"

namespace quor_app {

double race_time(std::uint64_t tick, std::optional<std::uint64_t> start_tick) {
  if (!start_tick) return 0.0;
  // The ticks are unsigned, so a start later than the tick would wrap to a huge number; tick 100
  // with start 140 gives 0 instead.
  const std::uint64_t ran = tick > *start_tick ? tick - *start_tick : 0;
  return static_cast<double>(ran) * fixed_step_seconds;
}

quor_engine::SystemFn drive_actions_system() {
  // The drive is read afresh below: R may restart it before F is judged.
  return quor_engine::with_resources([](quor_engine::ecs::World& world, const Driving&) -> quor_engine::SystemResult {
    // Without a replay resource the keys count; with one, it must be plainly recording.
    if (const auto* replay = world.resource<replay::Replay>(); replay != nullptr && !replay->plainly_recording()) {
      return {};
    }
    if (const auto* front = world.resource<front_end::FrontEnd>(); front != nullptr && front->withhold_keys) return {};
    const auto* keys = world.resource<quor_engine::input::Keyboard>();
    if (keys == nullptr) return {};
    using quor_engine::input::KeyCode;

    if (keys->just_pressed(KeyCode::R)) {
      restart(*world.resource_mut<Driving>(), world.resource_mut<time_trial::Trial>());
    }

    // R goes first, so an F of the same frame is judged on the restarted drive.
    const auto* trial = world.resource<time_trial::Trial>();
    const Driving& driving = *world.resource<Driving>();
    // The over() test makes F work once per race, since finalizing closes the standings.
    if (keys->just_pressed(KeyCode::F) && trial != nullptr &&
        std::holds_alternative<time_trial::Complete>(trial->phase()) && driving.opponents &&
        driving.opponents->standings && !driving.opponents->standings->over()) {
      const double now = race_time(driving.ticks(), trial->start_tick);
      Opponents& opponents = *world.resource_mut<Driving>()->opponents;
      const std::vector<float> speeds = opponents.speeds();
      // The speeds come as floats and are widened to double for finalize.
      const std::vector<double> widened(speeds.begin(), speeds.end());
      // The player's car, by its place in the field; the others' finishes are estimated.
      const std::vector<std::size_t> players{0};
      opponents.standings->finalize(widened, players, now);
      for (const std::string& line : opponents.standings->classification(opponents.names)) {
        quor_base::trace::line("drive_race_result " + line);
      }
    }

    if (keys->just_pressed(KeyCode::Escape) && world.resource<input::Actions>() == nullptr) {
      world.send(quor_engine::AppExit::success());
    }
    return {};
  });
}

}  // namespace quor_app
