#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

// Scripted keyboard pulses of a rendered drive: at given frames, a continue (C) or a reset (R).
namespace quor_app::window_transitions {

struct Event {
  std::uint32_t frame = 0;
  char key = 'C';  // 'C' or 'R'
  bool operator==(const Event&) const = default;
};

struct Script {
  std::vector<Event> events;

  // "FRAME:C,FRAME:R,...": 1 to 8 events at frames 2..5000, at most one reset, each frame at
  // least two after the one before (the key is released in between).
  [[nodiscard]] static Result<Script> parse(std::string_view text);
  // False for a render rate outside 30..300; otherwise true when the last event, in ticks of
  // 0.016 s at `render_fps` frames a second and rounded up, plus eight ticks, lies before the
  // drive's end after `drive_ticks` ticks.
  bool fits(std::uint64_t drive_ticks, std::uint32_t render_fps) const noexcept;
  bool operator==(const Script&) const = default;
};

}  // namespace quor_app::window_transitions
