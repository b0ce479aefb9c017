#include "quor_app/race/tick/drive_tick.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "quor_app/race/tick/field_tick.hpp"
#include "quor_app/race/run_end/lap_records.hpp"
#include "quor_app/race/tick/reset_records.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_tools/runtime/perf.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app {

using quor_base::text::plain;

std::string shift_text(const std::optional<input::Shift>& shift) {
  if (!shift) return "-";
  switch (shift->kind) {
    case input::Shift::Kind::up:
      return "up";
    case input::Shift::Kind::down:
      return "down";
    case input::Shift::Kind::gear:
      return "g" + std::to_string(static_cast<int>(shift->gear));
  }
  return "-";
}

Controls interactive_controls(const input::Actions& actions) {
  using input::Action;
  auto value = [&](Action action) { return actions.state(action).value; };
  Controls c;
  c.throttle = std::clamp(value(Action::accelerate), 0.0f, 1.0f);
  c.brake = std::clamp(value(Action::brake), 0.0f, 1.0f);
  c.steering = value(Action::steer_right) - value(Action::steer_left);
  c.handbrake = value(Action::hand_brake) > 0.5f;
  return c;
}

void log_retirement(Driving& driving, std::uint64_t tick, std::size_t car, std::string_view name,
                    std::string_view error) {
  quor_base::trace::line("drive_car_retired version=1 segment=" + plain(driving.segment) + " tick=" + plain(tick) +
                         " car=" + plain(car) + " name=" + std::string(name) + " error=" + std::string(error));
  if (driving.opponents && car < driving.opponents->retirements.size()) {
    driving.opponents->retirements[car] = std::make_pair(tick, std::string(error));
  }
}

namespace {

namespace pr = quor_tools::source_vehicle::player_reset;

// The player's car as the reset puts it back in the shared world, where a spot another car takes
// is tried further on.
class ResetCar final : public pr::Car {
 public:
  explicit ResetCar(Driving& d) : d_(d) {}

  std::expected<void, std::string> place(const pr::Point& point, const pr::Point& heading) override {
    if (!d_.world) return std::unexpected("no car to put back");
    return d_.world->place_at_rest(d_.player_index, point, heading);
  }
  std::expected<bool, std::string> overlaps() override {
    if (!d_.world) return false;
    return d_.world->overlaps_other_car(d_.player_index);
  }

 private:
  Driving& d_;
};

std::expected<std::vector<pr::Event>, std::string> update_reset(Driving& d, bool detect) {
  const auto& car = d.car();
  const auto pose = car.pose();
  const auto v = car.velocity();
  const auto w = car.angular_velocity();
  pr::Motion motion;
  motion.position = {pose[3][0], pose[3][1], pose[3][2]};
  motion.velocity = {v[0], v[1], v[2]};
  motion.angular_velocity = {w[0], w[1], w[2]};
  motion.speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  ResetCar placer(d);
  return d.reset.update(motion, placer, detect);
}

void stop(Driving& driving, std::string message, StopCause cause) {
  quor_base::trace::error_line("driving paused: " + message);
  driving.stop_message = std::move(message);
  driving.stop_cause = std::move(cause);
}

// The player's car as a window-less stop names it: its place in the field and its car.
std::string player_car(const Driving& d) { return "car 0 (" + d.car().car() + ")"; }

std::string retired_message(const Driving& d, std::string_view error) {
  if (d.window_less) return "your car, " + player_car(d) + ", retired: " + std::string(error);
  return "Your car retired: " + std::string(error) + ". R restarts";
}

}  // namespace

void stop_for(Driving& driving, std::uint64_t tick, const TickFailure& failure) {
  if (failure.retired_car) log_retirement(driving, tick, *failure.retired_car, failure.car_name, failure.error);
  if (failure.retired_car == std::optional<std::size_t>(0)) {
    const std::string message = retired_message(driving, failure.error);
    stop(driving, message, {tick, driving.window_less ? message : failure.error});
  } else if (driving.window_less) {
    // No key restarts a run without a keyboard; the run's last line gives the tick.
    const std::string message =
        failure.player_car ? "your car, " + player_car(driving) + ": " + failure.error : failure.error;
    stop(driving, message, {tick, message});
  } else {
    stop(driving, "tick " + plain(tick) + ": " + failure.error + "; R resets", {tick, failure.error});
  }
}

namespace {

// A drive alone: the shared world's only car, the player's, advances one tick. With no race to
// go on, the car's retirement is the tick's failure: the drive stops on it as on any failed tick,
// and a restart puts the car back.
field_tick::Advanced advance_alone(Driving& d, const Controls& controls) {
  auto& world = *d.world;
  field_tick::Advanced out;
  if (auto ticked = world.tick(std::span<const Controls>(&controls, 1)); !ticked) {
    out.failure = ticked.error();
    return out;
  }
  for (const std::size_t i : world.retired_this_tick()) {
    if (i != d.player_index || !world.retirement(i)) continue;
    out.failure = world.retirement(i)->message;
    return out;
  }
  out.lap_events = world.lap_events(d.player_index);
  return out;
}

void sleep_for_diagnostic() {
  const auto delay = settings::diagnostics().tick_delay_ms;
  if (!delay || !(*delay > 0.0) || !std::isfinite(*delay)) return;
  // The clock counts nanoseconds in 64 bits: a longer wait than about 290 years would overflow
  // it, so a larger number waits 31 years, which no run outlasts.
  constexpr double longest_ms = 1e12;
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(std::min(*delay, longest_ms)));
}

void write_lap_events(const Driving& d, const std::vector<quor_world::lap_timing::Event>& events) {
  const auto& lap = d.car().lap_timing();
  if (!lap) return;
  for (const auto& event : events) {
    const auto* completed = std::get_if<quor_world::lap_timing::Completed>(&event);
    // A finished lap is the one its counter now reaches; any other event is of the running lap.
    const std::uint32_t number = completed ? completed->lap : lap->laps == UINT32_MAX ? lap->laps : lap->laps + 1;
    quor_base::trace::line(lap_event_line(d.segment, d.ticks(), number, event));
  }
}

}  // namespace

std::string countdown_line(std::optional<std::uint32_t> remaining) {
  return "drive_trial_event version=1 type=countdown remaining=" + (remaining ? plain(*remaining) : std::string("GO"));
}

void tick(Driving& d, const input::Actions& actions, input::ShiftQueue& shifts, InputLog& log,
          const TickResources& optional) {
  // The run's timings: slot 0 the whole tick, slot 1 the field's part.
  const auto timer = quor_tools::perf::Timer::start(quor_tools::perf::Stage::DriveTick);
  // 1. The poses the frames blend from, also while the rest is skipped: a paused drive shows
  // its cars still.
  const std::size_t cars = d.cars();
  d.previous_poses.poses.resize(cars);
  d.previous_poses.poses[0] = matrix(d.car().pose());
  for (std::size_t i = 1; i < cars; ++i) d.previous_poses.poses[i] = matrix(d.world->runtime(i).pose());
  ++d.previous_poses.captures;

  // 2. At most one gear request per tick.
  const std::optional<input::Shift> shift = shifts.take();

  // 3. The stops.
  if (d.paused || d.stop_message) return;
  if (d.script && d.ticks() >= d.script->tick_limit) return;

  sleep_for_diagnostic();

  const std::uint64_t next = d.ticks() + 1;
  const bool field = d.opponents.has_value();
  if (!d.world || (field && !d.opponents->world)) {
    stop_for(d, next, TickFailure{"the race field has no shared world", {}, {}});
    return;
  }

  // 5. The time trial: a race over, or a solo trial complete, ticks no more; its countdown holds
  // the player's car, and the field while the first half of the start lights shows.
  time_trial::Trial* trial = optional.trial;
  bool held = false;
  bool field_held = false;
  if (trial) {
    if (field && d.opponents->standings && d.opponents->standings->over()) return;
    if (std::holds_alternative<quor_world::time_trial::Countdown>(trial->state.phase)) {
      const auto shown = trial->state.countdown_label();
      trial->state.countdown_tick();
      if (const auto remaining = trial->state.countdown_label(); remaining != shown) {
        quor_base::trace::line(countdown_line(remaining));
      }
      held = true;
      field_held = field && field_tick::opponents_held(*trial, optional.start_sequence);
    } else if (!field && std::holds_alternative<quor_world::time_trial::Complete>(trial->state.phase)) {
      return;
    }
  }

  // 6, 7. The controls: the autopilot's, else a prop or car script's, else the script's, else the
  // player's own.
  Controls controls;
  auto piloted = field_tick::autopilot(d);
  if (!piloted) {
    stop_for(d, next, TickFailure{piloted.error(), {}, {}});
    return;
  }
  if (*piloted) {
    controls = **piloted;
  } else if (d.script && optional.prop_script) {
    // A scripted run into one prop: its pursuit drives, and stops the car once a prop has broken.
    const auto* props = d.prop_world();
    const bool broken = props != nullptr && !props->events.empty();
    const std::size_t first_break = broken ? props->events.front().tick : 0;
    controls = optional.prop_script->pursuit.controls(flat_pose(d.car().pose()), d.car().velocity(), broken,
                                                      first_break, static_cast<std::size_t>(next));
  } else if (d.script && optional.car_script && d.world && optional.car_script->car < d.world->cars()) {
    // A scripted run into another car: its pursuit drives at the car where it is now, and stops
    // the player's car once one of its parts has come loose.
    dynamic_props::CarScript& script = *optional.car_script;
    if (!script.loosened) {
      const auto& states = d.world->runtime(0).loose_parts().states;
      if (std::any_of(states.begin(), states.end(),
                      [](const auto& part) { return part.second != quor_tools::loose_parts::State::attached; })) {
        script.loosened = static_cast<std::size_t>(next);
      }
    }
    const auto goal = flat_pose(d.world->runtime(script.car).pose());
    controls = script.pursuit.controls(flat_pose(d.car().pose()), d.car().velocity(), {goal[12], goal[13], goal[14]},
                                       script.loosened.has_value(), script.loosened.value_or(0),
                                       static_cast<std::size_t>(next));
  } else if (d.script) {
    controls.throttle = d.script->throttle;
    controls.brake = d.script->brake;
    controls.steering = d.script->steering;
    controls.handbrake = d.script->handbrake_tick && d.ticks() >= *d.script->handbrake_tick;
  } else {
    controls = interactive_controls(actions);
  }
  if (shift && d.car().assists().manual_gearbox) {
    // The request goes to the car that drives: car 0 of the shared world in a race.
    auto shifted = d.request_shift(*shift);
    if (!shifted) {
      stop_for(d, next, TickFailure{shifted.error(), {}, {}, true});
      return;
    }
  }
  // 8. A car held at the start may rev on its handbrake and nothing more; a viewing run hands
  // the car nothing.
  if (held) {
    controls.brake = 0.0f;
    controls.steering = 0.0f;
    controls.handbrake = true;
  }
  if (!d.drive) controls = Controls{};

  // 9. One record per change of what the car is handed.
  const InputLog::Logged logged{d.segment, controls, held};
  if (log.last != logged || shift) {
    quor_base::trace::line("drive_input version=1 segment=" + plain(d.segment) + " tick=" + plain(next) +
                           " throttle=" + plain(controls.throttle) + " brake=" + plain(controls.brake) +
                           " steering=" + plain(controls.steering) + " handbrake=" + plain(controls.handbrake) +
                           " shift=" + shift_text(shift) + " hold=" + plain(held));
    log.last = logged;
  }

  // 10, 11. The cars, and a failure stops the drive; an opponent's retirement does not.
  auto advanced = field ? field_tick::advance(d, controls, field_held, next) : advance_alone(d, controls);
  if (advanced.failure) {
    // Alone, the world's failure is the player's car's own.
    stop_for(d, next, TickFailure{*advanced.failure, {}, {}, !field});
    return;
  }
  if (advanced.player_retired) {
    const std::string message = retired_message(d, advanced.player_error);
    stop(d, message, {next, d.window_less ? message : advanced.player_error});
    return;
  }
  std::vector<quor_world::lap_timing::Event> lap_events = std::move(advanced.lap_events);
  d.last_controls = controls;
  d.last_shift = shift && d.car().assists().manual_gearbox ? shift : std::nullopt;

  // 12. The player reset's steps: a car held at the start is never taken for one that stopped.
  if (auto steps = update_reset(d, !held); !steps) {
    quor_base::trace::line("drive_reset version=2 segment=" + plain(d.segment) + " tick=" + plain(d.ticks()) +
                           " error=" + steps.error());
  } else {
    for (const auto& step : *steps) reset_records::log_reset(d.segment, d.ticks(), step);
  }

  // 13. The timed run: a tick the trial refuses is taken again as skipped, and the drive goes on.
  if (trial && std::holds_alternative<quor_world::time_trial::Running>(trial->state.phase)) {
    if (auto timed = trial->tick(d.ticks(), lap_events); !timed) {
      quor_base::trace::line("drive_trial_event version=1 type=refused tick=" + plain(d.ticks()) +
                             " error=" + quor_base::text::quoted(timed.error()));
      (void)trial->invalidate(d.ticks(), lap_events);
    }
  }

  // 14. The player's lap timing events of the tick, and the field's standings.
  write_lap_events(d, lap_events);
  if (field) field_tick::standings(d);

  // 15. The samples of the tick.
  d.report("tick", controls);

  // 16, 17. The race's end and its flags.
  if (field) field_tick::finish(d, !field_held);

  // 18. The end of the script.
  if (d.script && d.ticks() == d.script->tick_limit) {
    const CarSample car = car_sample(d.car());
    quor_base::trace::line("drive_script_complete ticks=" + plain(car.tick) + " pose=" + quor_base::text::list(car.pose) +
                           " velocity=" + quor_base::text::list(car.velocity));
  }
}

namespace {

// What every restart ends with: the reset pieces cleared, a new segment, the stop and the
// messages cleared, and the trial back to its countdown.
void new_segment(Driving& d, time_trial::Trial* trial) {
  d.reset.restart();
  ++d.segment;
  d.stop_message.reset();
  d.stop_cause.reset();
  d.messages.clear();
  d.last_controls = Controls{};
  d.last_shift.reset();
  if (trial) trial->reset();
}

}  // namespace

void restart(Driving& d, time_trial::Trial* trial) {
  d.report("reset", d.last_controls);
  // Every car of the shared world goes back to its start, the player's with the others. A car
  // that could not go back to its start must not tick on from where it was.
  if (auto reset = d.world ? d.world->reset() : quor_tools::source_vehicle::Result{}; !reset) {
    d.stop_message = "restart: " + reset.error();
    d.stop_cause = StopCause{d.ticks(), *d.stop_message};
    return;
  }
  if (d.autopilot) d.autopilot->driver.reset();
  if (d.opponents) {
    if (auto reset = field_tick::restart(d); !reset) {
      d.stop_message = "restart: " + reset.error();
      d.stop_cause = StopCause{d.ticks(), *d.stop_message};
      return;
    }
  }
  new_segment(d, trial);
}

void restart_on(Driving& d, PlayerCar next, std::optional<quor_tools::ai_driver::Line> line,
                quor_tools::source_vehicle::player_reset::PlayerReset reset, time_trial::Trial* trial) {
  d.world = std::move(next.world);
  d.player_index = 0;
  d.body_geometry = std::move(next.geometry);
  d.opponents = std::move(next.opponents);
  d.autopilot = std::move(next.autopilot);
  d.line = std::move(line);
  d.reset = std::move(reset);
  // The new field starts as a restarted one: its world, standings and flags on the new line.
  if (d.opponents) {
    if (auto started = d.world ? d.world->reset() : quor_tools::source_vehicle::Result{}; !started) {
      d.stop_message = "restart: " + started.error();
      d.stop_cause = StopCause{d.ticks(), *d.stop_message};
      return;
    }
    if (auto started = field_tick::restart(d); !started) {
      d.stop_message = "restart: " + started.error();
      d.stop_cause = StopCause{d.ticks(), *d.stop_message};
      return;
    }
  }
  new_segment(d, trial);
}

quor_engine::SystemFn drive_tick_system() {
  return quor_engine::with_resources([log = InputLog{}](quor_engine::ecs::World& world, Driving& driving,
                                                        const input::Actions& actions,
                                                        input::ShiftQueue& shifts) mutable {
    const TickResources optional{world.resource_mut<time_trial::Trial>(), world.resource<StartSequence>(),
                                 world.resource_mut<dynamic_props::PropScript>(),
                                 world.resource_mut<dynamic_props::CarScript>()};
    tick(driving, actions, shifts, log, optional);
  });
}

}  // namespace quor_app
