/*
 * Plays a short script of C and R key presses at fixed frames and traces the drive around them.
 * `Script::parse` builds the events in rising frame order, `fits` tells whether the last one
 * leaves enough of the run, and `install` stores the script as a resource for two systems.
 * `inject` presses the keys and advances `next`, the script's position; `observe` only reads the
 * script and logs the frames next to each event.
 */
#include "quor_app/trials/window_phase/window_transitions.hpp"

#include <cmath>
#include <limits>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/platform/input.hpp"

namespace quor_app::window_transitions {

std::expected<Script, std::string> Script::parse(std::string_view text) {
  if (text.empty()) return std::unexpected("empty window transition script");
  Script script;
  bool reset = false;
  for (std::string_view item : quor_base::split(text, ',')) {
    // Each item is judged in this order: the count, its shape, its frame, the gap to the one
    // before, its key, and a second reset.
    if (script.events.size() == 8) return std::unexpected("window transitions allow at most8events");
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::unexpected("window transitions need FRAME:C or FRAME:R");
    const auto frame = quor_base::parse::integer<std::uint32_t>(item.substr(0, colon));
    if (!frame) return std::unexpected("invalid transition frame");
    if (*frame < 2 || *frame > 5000) return std::unexpected("transition frame must be2..5000");
    // After an event at frame 10 the next may come at 12 at the earliest: the key is pressed in 10
    // and released in 11, so a repeated key is seen as a new press. Equal or falling frames fail
    // the same check.
    if (!script.events.empty() && *frame < script.events.back().frame + 2) {
      return std::unexpected("transition frames must increase with at least one release frame");
    }
    const std::string_view key = item.substr(colon + 1);
    if (key != "C" && key != "R") return std::unexpected("window transitions accept only C or R");
    if (key == "R") {
      if (reset) return std::unexpected("window transitions allow at most one reset");
      reset = true;
    }
    script.events.push_back({*frame, key[0]});
  }
  return script;
}

bool Script::fits(std::uint64_t drive_ticks, std::uint32_t render_fps) const noexcept {
  // Also keeps the divisor below from being zero.
  if (render_fps < 30 || render_fps > 300) return false;
  if (events.empty()) return true;
  // The last event in ticks of 0.016 s, ceil(frame / fps / 0.016) = ceil(frame * 125 / (2 fps)),
  // kept in whole numbers so that no rounding of 0.016 moves it; eight ticks more must still lie
  // inside the run. Frames are at most 5000, so nothing overflows.
  const std::uint64_t frame = events.back().frame;
  const std::uint64_t per = 2 * static_cast<std::uint64_t>(render_fps);
  // Adding `per - 1` rounds the division up. Frame 60 at 60 fps gives per = 120 and (7500 + 119) /
  // 120 = 63, for an exact 62.5; with the eight ticks added, the run must have at least 72.
  const std::uint64_t tick = (frame * 125 + per - 1) / per;
  return tick + 8 < drive_ticks;
}

namespace {

using quor_engine::ecs::World;
using quor_engine::input::KeyCode;

// The frame being run, counted from 1.
std::uint64_t current_frame(const World& world) {
  const auto* count = world.resource<quor_engine::FrameCount>();
  const std::uint64_t done = count == nullptr ? 0 : count->frames;
  // Stays at the largest value instead of wrapping to 0. Without a counter the frame is 1.
  return done == std::numeric_limits<std::uint64_t>::max() ? done : done + 1;
}

std::uint64_t done_frames(const World& world) {
  const auto* count = world.resource<quor_engine::FrameCount>();
  return count == nullptr ? 0 : count->frames;
}

// Anything but 'R' maps to C, which is enough because parsing admits just these two letters.
KeyCode key_of(const Event& event) { return event.key == 'R' ? KeyCode::R : KeyCode::C; }

}  // namespace

void install(quor_engine::App& app, Script script) {
  quor_base::trace::line("window_transitions enabled=true events=" + std::to_string(script.events.size()) +
                         " clock=expected-extract-frame raw_input=CR bounded=true");
  app.world().insert_resource(std::move(script));
  // Ordered after the input label, so the scripted press is made on the keyboard state that input
  // handling leaves for this frame.
  app.add_system(quor_engine::Stage::first, "quor_app::window_transitions::inject", inject)
      .after(quor_engine::labels::input);
  app.add_system(quor_engine::Stage::update, "quor_app::window_transitions::observe", observe);
}

namespace {

// Handles at most one event per frame. Both keys are released on every call, whoever pressed them,
// so a real C or R held down is lifted as well.
quor_engine::SystemResult inject_keys(World& world, Script& script, quor_engine::input::Keyboard& keyboard) {
  const std::uint64_t frame = current_frame(world);
  // A key injected last frame is up again.
  keyboard.release(KeyCode::C);
  keyboard.release(KeyCode::R);
  // Comes after the releases, so the key of the last event is lifted too.
  if (script.next >= script.events.size()) return {};
  const Event& event = script.events[script.next];
  // An event still pending after its frame has gone by cannot be played on time, so the run is
  // asked to end with code 1 rather than go on with a shifted script.
  if (event.frame < frame) {
    quor_base::trace::error_line("window transition frame was missed");
    world.send(quor_engine::AppExit{1});
    return {};
  }
  if (event.frame > frame) return {};
  ++script.next;
  keyboard.press(key_of(event));
  // Logs the drive's state as it stands when the key goes down, which gives the observed lines
  // something to be compared with.
  const auto* driving = world.resource<Driving>();
  const std::uint64_t segment = driving == nullptr ? 0 : driving->segment;
  const std::uint64_t tick = driving == nullptr ? 0 : driving->ticks();
  quor_base::trace::line("window_transition_inject frame=" + std::to_string(frame) +
                         " update_frame=" + std::to_string(done_frames(world)) + " key=" + std::string(1, event.key) +
                         " before_segment=" + std::to_string(segment) + " before_tick=" + std::to_string(tick));
  return {};
}

}  // namespace

quor_engine::SystemResult inject(quor_engine::ecs::World& world) {
  return quor_engine::with_resources(inject_keys)(world);
}

namespace {

// Logs the frame before each event, the event's frame and the one after: an event at frame 10
// gives lines for 9, 10 and 11.
quor_engine::SystemResult observe_pose(World& world, const Script& script) {
  const std::uint64_t frame = current_frame(world);
  bool near = false;
  for (const Event& event : script.events) {
    const std::uint64_t f = event.frame;
    // The smaller number is always subtracted from the larger, because an unsigned difference
    // would wrap below zero.
    near = near || (f > frame ? f - frame : frame - f) < 2;
  }
  if (!near) return {};
  const auto* driving = world.resource<Driving>();
  // Kept as the text when there is no drive or no pose for index 0, so the line is still written
  // with its other fields.
  std::string heading = "NaN";
  if (driving != nullptr) {
    if (const auto pose = driving->shown_pose(0)) {
      // The pose's rows are the car's axes; the third is forward.
      const auto& forward = (*pose)[2];
      // The angle about the vertical axis, measured from +z towards +x: a forward of (0, 0, 1)
      // gives 0 and (1, 0, 0) gives about 1.5708.
      heading = quor_base::text::plain(std::atan2(forward[0], forward[2]));
    }
  }
  const auto* cameras = world.resource<camera::Cameras>();
  quor_base::trace::line("window_transition_observe frame=" + std::to_string(frame) +
                         " segment=" + std::to_string(driving == nullptr ? 0 : driving->segment) +
                         " tick=" + std::to_string(driving == nullptr ? 0 : driving->ticks()) +
                         " view=" + (cameras == nullptr ? std::string("none") : cameras->current().name) +
                         " heading_rad=" + heading + " consumed_events=" + std::to_string(script.next) + "/" +
                         std::to_string(script.events.size()));
  return {};
}

}  // namespace

quor_engine::SystemResult observe(quor_engine::ecs::World& world) {
  return quor_engine::with_resources(observe_pose)(world);
}

}  // namespace quor_app::window_transitions
