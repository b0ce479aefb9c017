#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "quor_tools/core/result.hpp"

// How a gear change colours the continuous engine sound: the pitch drops a little and recovers
// after an up-shift, the level dips during an up-shift and rises during a down-shift, and a
// decaying wobble follows either. The settings come from the section "Physics" of the car's
// engine ini file; `Shift` turns gear changes into three factors once per control frame.
namespace quor_tools::engine_audio_shift {

struct Settings {
  float up_time = 0.0f;               // "fGearUpShiftTime"
  float down_time = 0.0f;             // "fGearDownShiftTime"
  float up_wobble_level = 0.0f;       // "GearUpWobbleLevel"
  float up_wobble_fade = 0.0f;        // "GearUpWobbleFadeOutTime"
  float up_wobble_rate = 0.0f;        // "GearUpWobbleRate"
  float down_wobble_loudness = 0.0f;  // "fGearDownWobbleLoudness"
  float down_wobble_rate = 0.0f;      // "fGearDownWobbleRate"
  float down_wobble_length = 0.0f;    // "fGearDownWobbleLength"
  float up_wobble_delay = 0.0f;       // "fUpWobbleStartDelay"
  float down_wobble_delay = 0.0f;     // "fDownWobbleStartDelay"
  float wobble_random_down = 0.0f;    // "fWobbleRandomDown", per cent
  float wobble_random_up = 0.0f;      // "fWobbleRandomUp", per cent

  // The twelve keys from the ini text; each must appear once in the "Physics" sections, 0..100.
  [[nodiscard]] static Result<Settings> read(std::string_view ini);
};

struct Output {
  float pitch = 1.0f;
  float level = 0.0f;
  float wobble = 1.0f;
  bool up_shift_done = false;  // the "GearClucks" moment
};

class Shift {
 public:
  explicit Shift(const Settings& settings);
  // One control frame in gear `gear` (0..15; 0 neutral, 9 reverse).
  Output frame(std::uint32_t gear, float dt);

  // Seconds since the last counted shift (0 on the frame one is counted) and whether it went up.
  float since_shift() const { return elapsed_; }
  bool up_shift() const { return up_; }

 private:
  Settings s_;
  float pitch_ = 1.0f;
  float elapsed_ = 0.0f;
  std::uint32_t last_gear_ = 0;
  float amplitude_ = 0.0f;
  float level_ = 0.0f;
  std::uint32_t seed_ = 0x5EEDu;
  bool up_ = false;
  bool pending_ = false;
};

}  // namespace quor_tools::engine_audio_shift
