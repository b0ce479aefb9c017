#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"

// Scripted keyboard pulses of a rendered drive: at given frames, a continue (C) or a reset (R).
namespace quor_app::window_transitions {

struct Event {
  std::uint32_t frame = 0;
  char key = 'C';  // 'C' or 'R'
  bool operator==(const Event&) const = default;
};

// The script of a run (a resource, once installed) and the index of its next event.
struct Script {
  std::vector<Event> events;
  std::size_t next = 0;

  // "FRAME:C,FRAME:R,...": 1 to 8 events at frames 2..5000, at most one reset, each frame at
  // least two after the one before (the key is released in between).
  [[nodiscard]] static Result<Script> parse(std::string_view text);
  // False for a render rate outside 30..300; otherwise true when the last event, in ticks of
  // 0.016 s at `render_fps` frames a second and rounded up, plus eight ticks, lies before the
  // drive's end after `drive_ticks` ticks.
  bool fits(std::uint64_t drive_ticks, std::uint32_t render_fps) const noexcept;
  bool operator==(const Script&) const = default;
};

// Prints "window_transitions enabled=true events={n} clock=expected-extract-frame raw_input=CR
// bounded=true", inserts the script and adds `inject` (first stage, after the keyboard's refresh
// and before the controls are sampled) and `observe` (update stage, after the drive's ticks).
void install(quor_engine::App& app, Script script);

// Each frame: C and R up again; at an event's frame its key down (pressed and just pressed) and
// "window_transition_inject frame={f} update_frame={u} key={C|R} before_segment={s}
// before_tick={t}". An event whose frame has passed ends the run with code 1 ("window
// transition frame was missed").
quor_engine::SystemResult inject(quor_engine::ecs::World& world);
// Each frame within one of an event: "window_transition_observe frame={f} segment={s} tick={t}
// view={name|none} heading_rad={h} consumed_events={k}/{n}".
quor_engine::SystemResult observe(quor_engine::ecs::World& world);

}  // namespace quor_app::window_transitions
