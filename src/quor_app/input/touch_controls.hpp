#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The on-screen touch buttons and tilt steering. Their systems (zones, tilt, the pad takeover)
// come with the interface layer's nodes; the input sampler already reads the resource.
namespace quor_app::touch_controls {

enum class TiltMode : std::uint8_t { automatic_neutral = 0, fixed_neutral = 1, off = 2 };

// The zone actions whose held flags the resource keeps: 0 throttle, 1 brake, 2 handbrake, 3 gear
// up, 4 gear down, 5 pause, 6 look, 7 change view, 8 tilt recentre, 9 up, 10 down, 11 left,
// 12 right, 13 accept, 14 back.
inline constexpr std::size_t zone_action_count = 15;

struct Mobile {
  std::vector<std::uint64_t> blocked;  // touch ids ignored until released
  TiltMode tilt_mode = TiltMode::off;
  float configured_neutral = 0.0f;  // degrees, with the fixed neutral
  float tilt_max_angle = 30.0f;     // degrees
  float tilt_smoothing = 0.05f;     // seconds
  std::optional<float> orientation_reference;  // +90 or -90 degrees
  std::optional<float> neutral;                // degrees
  std::optional<float> last_tilt_angle;        // degrees, relative to the reference
  float steer = 0.0f;                          // -1..1
  bool menu_mode = false;
  bool gear_zones_live = false;
  std::array<bool, zone_action_count> held{};
  std::array<bool, zone_action_count> previously_held{};
  bool pad_takeover_allowed = false;
  bool pad_takeover = false;

  // The tilt steers while tilt is on, a sample has come in and no pad has taken over.
  bool tilt_active() const noexcept {
    return tilt_mode != TiltMode::off && last_tilt_angle.has_value() && !pad_takeover;
  }
};

}  // namespace quor_app::touch_controls
