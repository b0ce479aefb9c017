/*
 * Turns the merged settings into a Video and a Video back into key and text pairs. from_settings
 * starts from the record's defaults and overwrites only what the settings give, so the later steps
 * need not ask whether a value was present. keys and camera_keys only build lists and write
 * nothing themselves.
 */
#include "quor_app/menus/front_end/video.hpp"

#include "quor_app/platform/mobile.hpp"
#include "quor_app/settings/settings.hpp"

namespace quor_app::front_end {

Video Video::from_settings(const settings::Settings& settings) {
  Video video;
  video.fps_counter = settings.fps.value_or(false);
  if (auto height = settings.video_render_height()) video.render_height = *height;
  if (settings.present_mode) video.present_mode = *settings.present_mode;
  if (settings.refresh_hz) video.refresh = *settings.refresh_hz;
  if (settings.frame_latency) video.frame_latency = *settings.frame_latency;
  if (settings.cockpit_fov) video.cockpit_fov = *settings.cockpit_fov;
  if (settings.bonnet_fov) video.bonnet_fov = *settings.bonnet_fov;
  if (settings.chase_fov) video.chase_fov = *settings.chase_fov;
  if (mobile::enabled()) {
    // Both are needed: a stored "system" counts as the user's choice only beside the version key,
    // which keys() puts in the same list. A rate other than "system" is kept with or without the
    // version.
    const bool explicit_rate = settings.refresh_hz.has_value() && settings.refresh_hz_version.has_value();
    if (video.refresh.system && !explicit_rate) video.refresh = render_scale::RefreshRate{false, 60.0f};
  }
  return video;
}

std::vector<Key> Video::keys() const {
  std::vector<Key> out;
  out.emplace_back("render_height", render_scale::text(render_height));
  out.emplace_back("present_mode", std::string(render_scale::name(present_mode)));
  out.emplace_back("refresh_hz", render_scale::text(refresh));
  out.emplace_back("frame_latency",
                   frame_latency ? std::optional(std::to_string(*frame_latency)) : std::nullopt);
  out.emplace_back("render_height_version", "2");
  out.emplace_back("refresh_hz_version", "1");
  return out;
}

std::vector<Key> Video::camera_keys() const {
  const auto offset = [](std::int32_t degrees) {
    return degrees == 0 ? std::string("original") : std::to_string(degrees);
  };
  return {{"cockpit_fov", offset(cockpit_fov)}, {"bonnet_fov", offset(bonnet_fov)}, {"chase_fov", offset(chase_fov)}};
}

}  // namespace quor_app::front_end
