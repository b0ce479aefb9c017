/*
 * Decides when an unattended run is over and writes the records of its end. The headless system
 * asks exit_reason each time it runs and, at the first reason, prints it and either sends an
 * AppExit or leaves through the event menu. The exit log system works from the other side: it
 * reads AppExit messages, whoever sent them, and answers each with the drive's last sample and, if
 * the receipt marker is present, one endpoint record per car.
 */
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_app/race/run_end/run_end.hpp"

#include <bit>

#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/leave.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app {

using quor_base::text::plain;

std::string_view name(ExitReason reason) {
  switch (reason) {
    case ExitReason::pause:
      return "pause";
    case ExitReason::race_over:
      return "race_over";
    case ExitReason::tick_limit:
      return "tick_limit";
  }
  // Reached only by a value outside the enumeration; the cases above all return.
  return "pause";
}

std::optional<ExitReason> exit_reason(const Driving& d, bool trial_complete) {
  bool over = false;
  if (d.opponents) {
    // Opponents without standings leave `over` false, so such a run ends by a stop message or the
    // tick limit alone.
    over = d.opponents->standings && d.opponents->standings->over();
  } else {
    over = trial_complete;
  }
  if (d.stop_message) return ExitReason::pause;
  if (over) return ExitReason::race_over;
  if (d.script && d.ticks() >= d.script->tick_limit) return ExitReason::tick_limit;
  return std::nullopt;
}

std::string headless_line(ExitReason reason, std::uint64_t tick) {
  return "drive_headless version=1 event=exit reason=" + std::string(name(reason)) + " tick=" + plain(tick);
}

quor_engine::SystemFn headless_exit_system() {
  // `done` lives in the closure, so it lasts between calls and each system made here ends the run
  // at most once. It is set before the exit is requested, and later calls return at once.
  return [done = false](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    if (done) return {};
    const auto* driving = world.resource<Driving>();
    if (!driving) return quor_engine::resource_missing();
    // A time trial's results end a solo run.
    const auto* trial = world.resource<time_trial::Trial>();
    const bool trial_complete = trial != nullptr && std::holds_alternative<time_trial::Complete>(trial->phase());
    const auto reason = exit_reason(*driving, trial_complete);
    if (!reason) return {};
    done = true;
    quor_base::trace::line(headless_line(*reason, driving->ticks()));
    // A stopped drive exits with code 2, which tells it apart from a finished one; the other two
    // reasons go through the menu's leave, which is told whether the run came from the menu.
    if (*reason == ExitReason::pause) {
      world.send(quor_engine::AppExit{2});
    } else {
      event_menu::leave(world, world.contains_resource<event_menu::FromMenu>());
    }
    return {};
  };
}

reset_records::Endpoint endpoint(const quor_tools::source_vehicle::Runtime& runtime) {
  const CarSample car = car_sample(runtime);
  reset_records::Endpoint e;
  // The float's bits are kept, not its value converted, so even a difference in the last bit shows
  // in the record.
  for (std::size_t i = 0; i < e.damage_words.size(); ++i) e.damage_words[i] = std::bit_cast<std::uint32_t>(car.damage_levels[i]);
  e.tick = car.tick;
  e.pose = car.pose;
  e.velocity = car.velocity;
  e.angular_velocity = runtime.angular_velocity();
  e.handling_status = car.status;
  e.terminal_wheel_word = car.terminal_wheel_word;
  e.damage_rng = car.damage_rng;
  // A runtime without counters leaves `deformation` empty, which stays distinct from counters that
  // are zero.
  if (const auto counters = runtime.deformation_counters()) {
    e.deformation = reset_records::Endpoint::Deformation{counters->deformed_frames, counters->deformation_total,
                                                         counters->seed, counters->flag};
  }
  return e;
}

std::string derby_header_line(std::uint64_t segment, std::uint64_t tick, std::size_t cars) {
  return "derby_endpoint_header version=1 segment=" + plain(segment) + " tick=" + plain(tick) +
         " cars=" + plain(cars) +
         " expected_cars=12 scope=selected-public-state complete_world_proof=false ai_rng=unavailable "
         "particle_rng=unavailable";
}

void log_exit(const Driving& d, bool receipt) {
  d.report("exit", d.last_controls);
  if (!receipt) return;
  const std::size_t cars = d.cars();
  quor_base::trace::line(derby_header_line(d.segment, d.ticks(), cars));
  // Car 0 is the player's car as it moves (`Driving::car`); the others are the shared world's
  // runtimes. A car's end record is its retirement, when the field keeps one.
  for (std::size_t i = 0; i < cars; ++i) {
    // Index 0 never touches `opponents`, so a solo drive works. A count above 1 relies on
    // `opponents` and its world being there.
    const auto& car = i == 0 ? d.car() : d.opponents->world->runtime(i);
    std::optional<reset_records::Retirement> retirement;
    if (d.opponents && i < d.opponents->retirements.size()) retirement = d.opponents->retirements[i];
    reset_records::report_derby_car_endpoint(d.segment, i, endpoint(car), retirement);
  }
}

quor_engine::SystemFn drive_exit_log_system() {
  // The cursor and the count both persist between calls. Messages are all read at once but
  // answered one per call: three arriving together are logged over three calls.
  return [cursor = quor_engine::ecs::MessageCursor{}, pending = std::uint64_t{0}](
             quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    world.messages<quor_engine::AppExit>().read(cursor, [&](const quor_engine::AppExit&) { ++pending; });
    if (pending == 0) return {};
    // Counted down before the lookup, so a message is used up even when the Driving resource is
    // missing.
    --pending;
    const auto* driving = world.resource<Driving>();
    if (!driving) return quor_engine::resource_missing();
    log_exit(*driving, world.contains_resource<DerbyEndpointReceipt>());
    return {};
  };
}

}  // namespace quor_app
