/*
 * Translates the world state's phase into the drive's own variant, joins the HUD lines and rewinds
 * the attempt.
 */
#include "quor_app/race/time_trial.hpp"

namespace quor_app::time_trial {

Phase Trial::phase() const {
  namespace tt = quor_world::time_trial;
  if (std::holds_alternative<tt::Countdown>(state.phase)) return Countdown{state.countdown_left};
  if (std::holds_alternative<tt::Running>(state.phase)) return Running{state.ticks, state.tick};
  return Complete{};
}

std::string Trial::hud() const {
  std::string text;
  for (const std::string& line : lines) {
    // The separator goes in front, so the text never ends in an added line feed.
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void Trial::reset() {
  state.reset();
  start_tick.reset();
}

}  // namespace quor_app::time_trial
