#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor_world/timing/time_trial.hpp"

// The time trial as a resource of the drive: the attempt's state, whether it is the race form of
// the trial, the player's tick at which it started and the lines its HUD shows.
namespace quor_app::time_trial {

struct Countdown {
  std::uint32_t left = 0;  // countdown ticks still to run
};
struct Running {
  std::uint64_t ticks = 0;  // ticks run since the start
  double step = 0.0;        // seconds per tick
};
struct Complete {};
using Phase = std::variant<Countdown, Running, Complete>;

struct Trial {
  quor_world::time_trial::State state;
  bool race = false;
  std::optional<std::uint64_t> start_tick;
  std::vector<std::string> lines;  // written by the trial's own update

  Phase phase() const;
  // The HUD's lines joined by line feeds.
  std::string hud() const;
  // Back to the start of the attempt.
  void reset();
};

}  // namespace quor_app::time_trial
