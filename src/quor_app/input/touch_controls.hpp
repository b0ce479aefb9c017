#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/input/settings.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/input.hpp"

// The on-screen touch buttons and tilt steering: sixteen zones over the view, their per-action
// held flags, and the device's tilt turned into a steer, all in the `Mobile` resource that the
// input sampler reads. The zones' interface nodes come with the interface layer.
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

enum class ZoneSet : std::uint8_t { driving, menu };

// A zone: its rectangle as fractions of the screen (x rightwards, y downwards from the top-left
// corner, bounds inclusive), its label, the held flag it sets and the set it belongs to.
struct Zone {
  float x0, y0, x1, y1;
  std::string_view label;
  std::uint8_t action;
  ZoneSet set;
};

inline constexpr std::array<Zone, 16> zones = {{
    {0.00f, 0.50f, 0.17f, 1.00f, "BRAKE", 1, ZoneSet::driving},
    {0.18f, 0.74f, 0.30f, 1.00f, "HAND", 2, ZoneSet::driving},
    {0.83f, 0.50f, 1.00f, 1.00f, "GAS", 0, ZoneSet::driving},
    {0.70f, 0.50f, 0.82f, 0.73f, "GEAR +", 3, ZoneSet::driving},
    {0.70f, 0.75f, 0.82f, 1.00f, "GEAR -", 4, ZoneSet::driving},
    {0.45f, 0.00f, 0.55f, 0.14f, "II", 5, ZoneSet::driving},
    {0.33f, 0.00f, 0.43f, 0.14f, "CENTRE", 8, ZoneSet::driving},
    {0.39f, 0.86f, 0.49f, 1.00f, "VIEW", 7, ZoneSet::driving},
    {0.51f, 0.86f, 0.61f, 1.00f, "LOOK", 6, ZoneSet::driving},
    {0.45f, 0.00f, 0.55f, 0.14f, "II", 5, ZoneSet::menu},
    {0.00f, 0.28f, 0.12f, 0.50f, "UP", 9, ZoneSet::menu},
    {0.00f, 0.52f, 0.12f, 0.74f, "DOWN", 10, ZoneSet::menu},
    {0.00f, 0.78f, 0.12f, 1.00f, "<", 11, ZoneSet::menu},
    {0.13f, 0.78f, 0.25f, 1.00f, ">", 12, ZoneSet::menu},
    {0.88f, 0.52f, 1.00f, 0.74f, "OK", 13, ZoneSet::menu},
    {0.88f, 0.78f, 1.00f, 1.00f, "BACK", 14, ZoneSet::menu},
}};
inline constexpr std::uint8_t recentre_action = 8;
inline constexpr std::size_t gear_up_zone = 3;
inline constexpr std::size_t gear_down_zone = 4;

// The tilt part of the input settings: tilt on gives a fixed neutral when one is given and an
// automatic one otherwise; tilt off or not given turns it off.
struct TiltSettings {
  TiltMode mode = TiltMode::off;
  float neutral = 0.0f;
  float max_angle = 30.0f;
  float smoothing = 0.05f;
};
TiltSettings tilt_settings(const input::Settings& settings);

// The resource as installed.
Mobile make(const TiltSettings& tilt, bool pad_takeover_allowed);

// What one frame of the controls reads.
struct Frame {
  bool player_pad_connected = false;  // some player pad is a connected pad
  bool menu_mode = true;              // no drive, a suspended drive, the results or a replay
  bool gear_zones_live = false;       // the player shifts by hand
  std::vector<quor_engine::input::Touches::Touch> touches;  // window pixels
  float window_width = 0.0f;   // the primary window's size in the touches' pixels; 0 without one
  float window_height = 0.0f;
  std::optional<std::array<float, 2>> tilt_sample;  // the latest gravity reading
  float dt = 0.0f;  // the real clock's frame step, seconds
};

// What the running drive says about the zones: the menu set is live without a drive, while it is
// paused or stopped, and while a replay does more than record (the post-race screen, which also
// takes the menu set, is not in this build); the gear zones are live when the player shifts by
// hand.
struct DriveState {
  bool menu_mode = true;
  bool gear_zones_live = false;
};
DriveState drive_state(const quor_engine::ecs::World& world);

// One frame: pad takeover, menu mode, blocked touches, the zones' held flags, the tilt and the
// recentre. Returns the trace lines the frame prints, in order.
std::vector<std::string> update(Mobile& mobile, const Frame& frame);

// An angle difference in degrees wrapped into -180..180.
float wrap_degrees(float degrees);

// The zones' and the tilt bar's nodes.
struct ZoneNode {
  std::uint8_t index = 0;  // into `zones`
};
struct TiltBar {};
struct TiltMarker {};

// The latest gravity reading of the device's motion sensor, shared with the platform's sensor
// bridge (this desktop platform has none, so no run inserts it yet).
struct TiltReading {
  struct Shared {
    std::mutex lock;
    std::optional<std::array<float, 2>> sample;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::optional<std::array<float, 2>> latest() const;
};

// The interface scale for a view `height` pixels high in a window `window_height` high (both
// logical): min(h / 720, h / H), the second term 1 without a window; none for h <= 0.
std::optional<float> ui_scale_for(float height, float window_height);

// Which zones show, and with which background alpha (0.32 pressed, 0.1 idle), for `present`.
bool zone_visible(const Mobile& mobile, std::size_t index);

// Inserts `Mobile`, runs `update` in the pre-update stage before the input sampler, and the
// chain `ui_scale`, `spawn`, `present` in the update stage.
void install(quor_engine::App& app, const TiltSettings& tilt, bool pad_takeover_allowed);

}  // namespace quor_app::touch_controls
