#include "quor_app/input/touch_controls.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text.hpp"

namespace quor_app::touch_controls {

namespace {

bool inside(const Zone& z, float x, float y) { return x >= z.x0 && x <= z.x1 && y >= z.y0 && y <= z.y1; }

// The live zones in the order a touch is tested against them.
bool live(std::size_t index, ZoneSet set, bool gear_zones_live) {
  if (zones[index].set != set) return false;
  if (index == gear_up_zone || index == gear_down_zone) return gear_zones_live;
  return true;
}

void tilt(Mobile& m, const Frame& frame) {
  if (m.tilt_mode == TiltMode::off || !frame.tilt_sample) return;
  const float first = (*frame.tilt_sample)[0];
  const float second = (*frame.tilt_sample)[1];
  const float length = std::sqrt(first * first + second * second);
  if (!std::isfinite(length) || length < 0.25f) return;
  const float angle = std::atan2(first, second) * 57.29578f;
  if (!m.orientation_reference || std::fabs(wrap_degrees(angle - *m.orientation_reference)) > 135.0f) {
    m.orientation_reference = angle >= 0.0f ? 90.0f : -90.0f;
  }
  const float relative = wrap_degrees(*m.orientation_reference - angle);
  m.last_tilt_angle = relative;
  if (!m.neutral) m.neutral = relative;
  const float target = std::clamp(wrap_degrees(relative - *m.neutral) / m.tilt_max_angle, -1.0f, 1.0f);
  if (std::isfinite(frame.dt) && m.tilt_smoothing > 0.0f) {
    m.steer = m.steer + (1.0f - std::exp(-frame.dt / m.tilt_smoothing)) * (target - m.steer);
  } else {
    m.steer = target;
  }
}

}  // namespace

float wrap_degrees(float degrees) {
  float r = std::fmod(degrees + 180.0f, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r - 180.0f;
}

TiltSettings tilt_settings(const input::Settings& settings) {
  TiltSettings out;
  if (settings.tilt.value_or(false)) {
    out.mode = settings.tilt_neutral ? TiltMode::fixed_neutral : TiltMode::automatic_neutral;
    out.neutral = settings.tilt_neutral.value_or(0.0f);
  }
  out.max_angle = settings.tilt_max_angle.value_or(30.0f);
  out.smoothing = settings.tilt_smoothing.value_or(0.05f);
  return out;
}

Mobile make(const TiltSettings& tilt, bool pad_takeover_allowed) {
  Mobile m;
  m.tilt_mode = tilt.mode;
  m.configured_neutral = tilt.neutral;
  m.tilt_max_angle = tilt.max_angle;
  m.tilt_smoothing = tilt.smoothing;
  if (tilt.mode == TiltMode::fixed_neutral) m.neutral = tilt.neutral;
  m.pad_takeover_allowed = pad_takeover_allowed;
  return m;
}

std::vector<std::string> update(Mobile& m, const Frame& frame) {
  std::vector<std::string> lines;
  // 1. A connected player pad takes over from the touch zones.
  const bool takeover = m.pad_takeover_allowed && frame.player_pad_connected;
  const bool takeover_changed = takeover != m.pad_takeover;
  if (takeover_changed) {
    m.pad_takeover = takeover;
    lines.push_back(std::string("drive_input_pad takeover=") + (takeover ? "on" : "off"));
  }
  // 2, 3. A finger resting on the screen when the mode changes stays blocked until it is lifted.
  const bool menu_changed = frame.menu_mode != m.menu_mode;
  std::vector<std::uint64_t> blocked;
  for (const auto& touch : frame.touches) {
    const bool was_blocked = std::find(m.blocked.begin(), m.blocked.end(), touch.id) != m.blocked.end();
    if (takeover_changed || menu_changed || was_blocked) blocked.push_back(touch.id);
  }
  m.blocked = std::move(blocked);
  m.menu_mode = frame.menu_mode;
  m.gear_zones_live = frame.gear_zones_live;
  // 4, 5, 6. The unblocked touches as fractions of the window hold the first live zone under them.
  m.previously_held = m.held;
  m.held.fill(false);
  if (frame.window_width > 0.0f && frame.window_height > 0.0f && !m.pad_takeover) {
    const ZoneSet set = m.menu_mode ? ZoneSet::menu : ZoneSet::driving;
    for (const auto& touch : frame.touches) {
      if (std::find(m.blocked.begin(), m.blocked.end(), touch.id) != m.blocked.end()) continue;
      const float x = touch.x / frame.window_width;
      const float y = touch.y / frame.window_height;
      for (std::size_t i = 0; i < zones.size(); ++i) {
        if (live(i, set, m.gear_zones_live) && inside(zones[i], x, y)) {
          m.held[zones[i].action] = true;
          break;
        }
      }
    }
  }
  // 7. The tilt steer.
  tilt(m, frame);
  // 8. Recentre on the press of CENTRE.
  if (m.tilt_mode != TiltMode::off && m.held[recentre_action] && !m.previously_held[recentre_action]) {
    if (m.last_tilt_angle) {
      m.neutral = m.last_tilt_angle;
      m.steer = 0.0f;
    }
    lines.push_back("drive_tilt recentre neutral_deg=" + quor_base::text::optional(m.neutral));
  }
  return lines;
}

}  // namespace quor_app::touch_controls
