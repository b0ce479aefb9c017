#pragma once

// Test support for the speech's race-state collector: a field of cars as the sound side hands
// it over.
#include <cstddef>
#include <cstdint>

#include "quor_tools/speech/collector.hpp"

namespace quor_tools::test {

// A running race of `n` cars in running order 1 to n on their grid slots, the player's car
// first, all racing half way round the first lap after 30 s, spread 10 m apart on the line.
inline speech::RaceView speech_field(std::size_t n) {
  speech::RaceView view;
  for (std::size_t i = 0; i < n; ++i) {
    speech::Entry e;
    e.position = static_cast<std::uint32_t>(i + 1);
    e.grid_slot = static_cast<std::uint32_t>(i);
    e.is_opponent = i != 0;
    e.set_status(speech::racing_code);
    e.laps = 0.5;
    e.race_time = 30.0;
    e.line_distance = 100.0f - 10.0f * static_cast<float>(i);
    view.entries.push_back(e);
  }
  view.car_count = static_cast<std::uint32_t>(n);
  view.in_race = true;
  view.event_laps = 3;
  view.clock = 30.0;
  return view;
}

}  // namespace quor_tools::test
