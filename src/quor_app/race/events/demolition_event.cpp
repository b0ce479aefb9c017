/*
 * Takes cars out of a demolition derby and writes the result into the shared standings. After each
 * drive step, tick works out how many fixed ticks have passed, disqualifies a flipped player, and
 * lets not_moving count the opponents' timers down by that many ticks. The event keeps the timers
 * and the last segment and tick seen between calls.
 */
#include "quor_app/race/events/demolition_event.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_app/assembly.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::demolition_event {

namespace {

using quor_tools::race::Status;

// The car runtime's state word of a car that is out: for the player, flipped.
constexpr std::uint32_t out_state = 6;

}  // namespace

DemolitionEvent DemolitionEvent::make(quor_tools::demolition::Settings settings, std::size_t cars) {
  DemolitionEvent e;
  // The player gets a slot too, so that a timer's index is the car's index.
  e.timers.assign(cars, initial_grace);
  e.settings = settings;
  return e;
}

std::vector<std::size_t> not_moving(DemolitionEvent& e, std::uint64_t ticks, std::span<const Status> statuses,
                                    std::span<const float> speeds) {
  std::vector<std::size_t> out;
  // Miles per hour to metres per second, as the speeds are: 5 mph x 1.609344 / 3.6 = 2.2352 m/s.
  const float threshold = e.minimum_mph() * 1.609344f / 3.6f;
  for (std::size_t i = 1; i < e.timers.size() && i < statuses.size() && i < speeds.size(); ++i) {
    if (!statuses[i].is(Status::Kind::Racing)) continue;
    bool marked = false;
    for (std::uint64_t k = 0; k < ticks; ++k) {
      if (speeds[i] >= threshold) {
        // The first moment at speed swaps the long starting grace for the short one, and every
        // later one refills it.
        e.timers[i] = e.grace();
      } else {
        // With 3 s of grace, 3 / 0.016 = 187.5, so the 188th slow tick brings the timer below 0.
        e.timers[i] -= fixed_step;
        if (e.timers[i] < 0.0f) marked = true;
      }
    }
    if (marked) out.push_back(i);
  }
  return out;
}

std::string disqualified_line(std::uint64_t segment, std::uint64_t tick, std::size_t car, std::string_view reason) {
  namespace text = quor_base::text;
  return "drive_demolition version=1 segment=" + text::plain(segment) + " tick=" + text::plain(tick) +
         " car=" + text::plain(car) + " event=disqualified reason=" + std::string(reason);
}

void tick(Driving& d, DemolitionEvent& e) {
  if (d.segment != e.segment) {
    e.segment = d.segment;
    std::ranges::fill(e.timers, initial_grace);
  }
  const std::uint64_t now = d.ticks();
  // A tick count that went back gives 0; the bare unsigned difference would wrap to a huge number
  // of ticks.
  const std::uint64_t n = now > e.last_tick ? now - e.last_tick : 0;
  // Stored before the returns below, so ticks driven without opponents are not charged to them
  // later.
  e.last_tick = now;
  // A car alone is never taken out here.
  if (!d.opponents || !d.opponents->world || !d.opponents->standings) return;
  auto& world = *d.opponents->world;
  auto& cars = d.opponents->standings->cars;
  // Checked even when no tick has passed. Requiring the Racing status makes the change and its
  // line happen once.
  if (!cars.empty() && world.state_word(0) == out_state && cars[0].status.is(Status::Kind::Racing)) {
    cars[0].status = Status::out(quor_tools::race::Out::Disqualified);
    quor_base::trace::line(disqualified_line(d.segment, now, 0, "flipped"));
  }
  if (n == 0) return;
  std::vector<Status> statuses;
  std::vector<float> speeds;
  // Stopping at the shorter of the two lists keeps each index that comes back valid in both.
  for (std::size_t i = 0; i < cars.size() && i < world.cars(); ++i) {
    statuses.push_back(cars[i].status);
    const auto v = world.car(i).velocity();
    speeds.push_back(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  }
  for (const std::size_t car : not_moving(e, n, statuses, speeds)) {
    // A car that the world does not take out keeps its status and its timer, so it is tried again
    // while it stays slow.
    if (!world.take_out(car)) continue;
    cars[car].status = Status::out(quor_tools::race::Out::Disqualified);
    quor_base::trace::line(disqualified_line(d.segment, now, car, "not-moving"));
  }
}

std::expected<void, std::string> install(quor_engine::App& app, const std::filesystem::path& game_root,
                                         std::size_t cars) {
  // Loaded before the app is touched, so a failure leaves neither resource nor system behind.
  QUOR_TRY(auto settings, quor_tools::demolition::Settings::load(game_root));
  app.world().insert_resource(DemolitionEvent::make(settings, cars));
  // Running after the drive's tick lets it see the tick count and speeds of the same step.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::demolition_event::tick",
                 [](quor_engine::ecs::World& world) -> quor_engine::SystemResult {
                   auto* e = world.resource_mut<DemolitionEvent>();
                   auto* d = world.resource_mut<Driving>();
                   if (e == nullptr || d == nullptr) return std::unexpected(std::string("Resource does not exist"));
                   tick(*d, *e);
                   return {};
                 })
      .after(assembly::drive_tick_label);
  return {};
}

}  // namespace quor_app::demolition_event
