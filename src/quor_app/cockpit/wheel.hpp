#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/cockpit/interior_anim.hpp"
#include "quor_app/package/car.hpp"

// The steering wheel's shown position, taken from the front wheels and eased by the car's rate
// limit, and the interior's poses under the steering, pedal and lever inputs.
namespace quor_app::cockpit {


// The wheel as last shown (a resource).
struct Wheel {
  bool valid = false;
  std::uint64_t run = 0;
  std::uint64_t tick = 0;
  float shown = 0.0f;  // -1 to 1
};

// Every animated node's pose in car space this frame (a resource).
struct InteriorPose {
  std::vector<Matrix4> poses;
};

// The car's state record (quor_world::state_record) is read here: the steering position the
// front wheels show, -1 to 1 (before the rate limit).
float applied(std::span<const std::uint32_t> words);

// What one frame does to the wheel: the new state, and the trace line to print (when `trace`
// and the frame is a new tick or a new run).
struct WheelStep {
  Wheel wheel;
  float applied = 0.0f;
  std::optional<std::string> line;
};
WheelStep smooth(const Wheel& previous, std::span<const std::uint32_t> words, std::uint64_t run, std::uint64_t tick,
                 bool trace);

// "cockpit_wheel tick={} applied={:.4} shown={:.4}".
std::string wheel_line(std::uint64_t tick, float applied, float shown);

// The plays of the frame: steering at the shown position, then the pedals.
std::vector<interior_anim::Play> plays(const interior_anim::Interior& interior, float shown,
                                       std::span<const std::uint32_t> words);

}  // namespace quor_app::cockpit
