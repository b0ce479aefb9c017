#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quor_engine/app/time.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine

// The on-screen frame-rate line of the driving view (F9 shows and hides it), the once-a-second
// frame statistics and the one-off frame set-up record it writes while shown, and the optional
// frame cap of QUOR_FRAME_CAP_HZ for diagnostics.
namespace quor_app::fps_counter {

struct FpsCounter {
  bool last_ticks_valid = false;
  std::uint64_t last_ticks = 0;  // the simulation ticks at the last statistics line
  // The current one-second window.
  double sum = 0.0;
  double max = 0.0;
  std::uint32_t frames = 0;
  bool window_known = false;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  bool visible = false;
};

// Marks the text node.
struct FpsText {};

// One frame delta into the window: a positive finite delta counts. Once the window holds a
// second, returns the "frame_stats ..." record (with the simulation rate from `ticks`, the
// render text and the suffix given) and the on-screen text, and starts a new window.
struct Report {
  std::string record;
  std::string shown;
};
std::optional<Report> count(FpsCounter& counter, double delta_seconds, std::optional<std::uint64_t> ticks,
                            const std::string& render_text, const std::string& suffix);

// The cap's period for a QUOR_FRAME_CAP_HZ value: one when it is a decimal number of 1 to 1000 Hz.
std::optional<double> cap_hz(const std::optional<std::string>& value);

// The per-frame systems: `spawn` places the text node on the viewer camera once there is one;
// `update` flips on F9, shows or hides the node and writes the records.
void spawn(quor_engine::ecs::World& world);
void update(quor_engine::ecs::World& world);

// Inserts FpsCounter (shown as `visible` says), adds `spawn` then `update` to the update stage,
// and, when QUOR_FRAME_CAP_HZ asks for one, prints "frame_cap_diagnostic hz={}" and adds the cap
// to the last stage.
void install(quor_engine::App& app, bool visible);

}  // namespace quor_app::fps_counter
