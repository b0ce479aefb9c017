/*
 * Swaps the per-car float tables between live values and replayed ones. begin keeps a copy of the
 * live tables, write_back fills the current ones from a snapshot, and end moves the copy back.
 * write_back does not look at showing, so a call outside begin and end changes the live tables
 * themselves.
 */
#include "quor_app/replay/exported.hpp"

#include <algorithm>

#include "quor_app/replay/frame.hpp"

namespace quor_app::replay::exported {

void begin(Exported& e, std::size_t cars) {
  // A second begin must not copy again: the tables may hold replayed values by then, and those
  // would replace the live ones kept aside.
  if (e.showing) return;
  e.live = e.cars;
  e.showing = true;
  if (e.cars.size() < cars) e.cars.resize(cars);
  for (auto& table : e.cars)
    if (table.size() < slots) table.resize(slots, 0.0f);
}

void end(Exported& e) {
  if (!e.showing) return;
  e.cars = std::move(e.live);
  e.live.clear();
  e.showing = false;
}

void write_back(const frame::Snapshot& snapshot, Exported& exported) {
  const std::size_t cars = std::min(snapshot.cars.size(), exported.cars.size());
  for (std::size_t c = 0; c < cars; ++c) {
    const frame::Car& car = snapshot.cars[c];
    std::vector<float>& table = exported.cars[c];
    const auto put = [&](std::size_t at, float value) {
      if (at < table.size()) table[at] = value;
    };
    for (std::size_t i = 0; i < slot::engine_count; ++i) put(slot::engine + i, car.effects.group[i]);
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t v = 0; v < car.wheels[k].size(); ++v) put(slot::wheel_sample(k, v), car.wheels[k][v]);
      const frame::WheelEffect& effect = car.effects.wheels[k];
      for (std::size_t v = 0; v < effect.values.size(); ++v) put(slot::wheel_effect(k, v), effect.values[v]);
      put(slot::wheel_flag(k), effect.flag ? 1.0f : 0.0f);
    }
  }
}

}  // namespace quor_app::replay::exported
