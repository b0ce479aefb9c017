#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quor_engine/assets.hpp"
#include "quor_engine/camera.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/math.hpp"

namespace quor_engine::ecs {
class Commands;
class World;
}  // namespace quor_engine::ecs

// The graphics choices of a race or viewer run and the one-time camera set-up that turns them
// into renderer features, with one trace line per decision.
namespace quor_app::graphics {

enum class Preset : std::uint8_t { Baseline, Enhanced };
std::string_view name(Preset preset) noexcept;  // "Baseline", "Enhanced"

// The route's fog as the haze option carries it.
struct SourceHaze {
  float height_bounds[2] = {0.0f, 0.0f};
  float distance = 0.0f;
  float density_cap = 0.0f;
  quor_engine::math::Vec3 colour{};
  float brightness = 1.0f;
};

// The stored exterior grade controls of the route.
struct GradeControls {
  float g[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float a = 0.0f;
  float b = 0.0f;
  float t[3] = {1.0f, 1.0f, 1.0f};
};

// The graphics settings resource: the fields the camera set-up reads, with their defaults.
struct Settings {
  Preset preset = Preset::Baseline;
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  std::optional<quor_engine::camera::Tonemapping> tone_map;  // Reinhard or AgX when set
  std::optional<float> post_saturation;
  float exposure = 13.0f;
  float shadow_distance = 250.0f;
  float ssr_thickness = 0.05f;
  float motion_shutter = 0.0f;
  bool ambient_occlusion = true;
  std::uint8_t aa = 1;            // 0 TAA, 1 SMAA, 2 off, 3 DLAA
  std::uint8_t reflections = 0;   // 0 sky, 1 deferred, 2 screen-space, 3 probe
  std::uint8_t probe_update = 0;  // 0 static, 1 moving
  std::uint8_t grade = 0;         // 0 authored, 1 track
  bool wheel_motion = true;
  std::optional<SourceHaze> source_haze;
  std::optional<GradeControls> grade_controls;
};

// The QUOR_SHADOW_LAYOUT value that selects the engine's own shadow layout.
inline constexpr std::string_view engine_shadow_layout_keyword = "engine";
bool engine_shadow_layout();

// The camera set-up, once at start-up: prints its decisions now and queues the camera's
// components and the deferred display command on `commands`.
void configure(quor_engine::ecs::Commands& commands, quor_engine::ecs::Entity camera, const Settings& settings,
               quor_engine::assets::Assets<quor_engine::camera::ScatteringMedium>& media);
// The same with the shadow-layout choice given.
void configure(quor_engine::ecs::Commands& commands, quor_engine::ecs::Entity camera, const Settings& settings,
               quor_engine::assets::Assets<quor_engine::camera::ScatteringMedium>& media, bool engine_shadows);

// The deferred display command on the camera: for a baseline run with a tone map or a
// saturation set, switches the camera to HDR with them; then prints the camera's display state.
void configure_display(quor_engine::ecs::World& world, quor_engine::ecs::Entity camera, bool baseline,
                       std::optional<float> post_saturation, std::optional<quor_engine::camera::Tonemapping> tone_map);

}  // namespace quor_app::graphics
