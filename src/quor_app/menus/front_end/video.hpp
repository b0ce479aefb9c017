#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/graphics/render_scale.hpp"

namespace quor_app::settings {
struct Settings;
}

// The video choices of the in-race options screen, as it shows them and as "settings.ini" keeps
// them.
namespace quor_app::front_end {

// A key of a settings section and its value text; no value removes the key.
using Key = std::pair<std::string, std::optional<std::string>>;

struct Video {
  bool fps_counter = false;
  render_scale::RenderHeight render_height;
  render_scale::PresentMode present_mode = render_scale::PresentMode::fifo;
  render_scale::RefreshRate refresh;
  std::optional<std::uint32_t> frame_latency;
  std::int32_t cockpit_fov = 10;
  std::int32_t bonnet_fov = 0;
  std::int32_t chase_fov = 0;

  // From the merged settings, the defaults above for absent values. On the mobile preset an
  // absent refresh rate, or "system" that was not chosen explicitly, is 60 Hz, and the render
  // height is automatic unless the user chose it.
  static Video from_settings(const settings::Settings& settings);

  // The [video] keys to store, in order: render_height, present_mode, refresh_hz, frame_latency
  // (removed when default), render_height_version, refresh_hz_version.
  std::vector<Key> keys() const;
  // The [camera] keys: cockpit_fov, bonnet_fov, chase_fov ("original" for 0).
  std::vector<Key> camera_keys() const;

  bool operator==(const Video&) const = default;
};

}  // namespace quor_app::front_end
