#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quor_engine/app/app.hpp"

// The pause menu's per-frame update: its gates, the darkening before a restart, the directions
// with auto-repeat, the scripted restart of unattended runs, the pages, the interface cues and
// the action of the frame performed on the drive.
namespace quor_app::pause_menu {

// The scripted restart (QUOR_PAUSE_RESTART_AT), one per update system: read on the first run.
struct RestartScript {
  enum class State : std::uint8_t { unread, off, on };
  State state = State::unread;
  float at = 0.0f;    // seconds of real time
  std::uint8_t step = 0;

  // The script of a variable's text: on at that many seconds when it reads as a decimal
  // number, else off.
  static RestartScript from(std::optional<std::string_view> text);
};

// One frame; needs `PauseMenu`, `Driving`, the input actions and the shift queue.
quor_engine::SystemResult update(quor_engine::ecs::World& world, RestartScript& script);

// The system, reading QUOR_PAUSE_RESTART_AT on its first run unless a script is given.
quor_engine::SystemFn update_system(RestartScript script = {});

inline constexpr std::string_view update_label = "quor_app::pause_menu::update";

}  // namespace quor_app::pause_menu
