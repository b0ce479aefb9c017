#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/scene/sky_start.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

namespace quor_tools::route {
class Route;
}
namespace quor_engine::render::shader {
class Shaders;
}
namespace quor_formats::track_environment {
struct Lighting;
}

// The route's sky: the sky package's dome, drawn behind everything and kept on the viewer,
// toned by the route's lighting and, on routes with a day-night timeline, blended between its
// six slot textures as the 24-hour event's clock moves. With source image-based light its start
// look is baked into a cube that lights the viewer's camera.
namespace quor_app::sky {

// What the dome shows at one time of day.
struct SkyLook {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  float blend = 0.0f;
  float scale = 1.0f;
  float exponent = 1.0f;
  friend bool operator==(const SkyLook&, const SkyLook&) = default;
};

// The route's sky, inserted by `install`.
struct SourceSky {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;
  // The slots' base levels as images, validated when the sky was installed (sRGB).
  std::vector<quor_engine::image::Image> slot_images;
  std::uint32_t slot_count = 0;
  std::optional<std::pair<float, float>> tone;  // (scale, exponent) from the lighting
  std::optional<quor_tools::time_of_day::Timeline> timeline;
  std::optional<quor_engine::image::Image> environment;  // the baked cube
  SkyLook look;

  // The look at a time of day (a fraction of a day).
  SkyLook look_at(double day_fraction) const;
};

// The uploaded slot images, in slot order.
struct SlotImages {
  std::vector<quor_engine::assets::Handle<quor_engine::image::Image>> images;
};

// The one dome entity.
struct SkyDome {};

// The tone controls from the lighting: "lighting skyscale missing", "lighting skygamma missing",
// "sky controls outside supported range" (scale 0..16, exponent 0.01..16).
[[nodiscard]] Result<std::pair<float, float>> tone_controls(const quor_formats::track_environment::Lighting& lighting);

// The sky package relative to the game root: the route folder's "sky.pssg" when it exists, else
// the track folder's.
std::string sky_file(const std::filesystem::path& game_root, const quor_tools::route::Route& route);

// The sky material: an extension of the standard material drawing the dome's own vertex and
// fragment stages. Its bindings in the material's set: the first slot texture and its sampler,
// the tone (scale, exponent, blend, 0), the second slot texture and its sampler.
namespace binding {
inline constexpr std::uint32_t first = 100;
inline constexpr std::uint32_t first_sampler = 101;
inline constexpr std::uint32_t tone = 102;
inline constexpr std::uint32_t second = 103;
inline constexpr std::uint32_t second_sampler = 104;
}  // namespace binding
inline constexpr std::string_view kind_name = "sky::SkyMaterial";
inline constexpr std::uint64_t vertex_shader = 0x5155'4f52'534b'0001;
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'534b'0002;
inline constexpr std::string_view shader_label = "quor_source_sky.wgsl";
std::string_view vertex_text() noexcept;
std::string_view fragment_text() noexcept;
quor_engine::render::material::Extension extension();
void add_shaders(quor_engine::render::shader::Shaders& shaders);

// The dome's material showing `look` with the two slot images.
quor_engine::render::material::StandardMaterial sky_material(quor_engine::assets::Handle<quor_engine::image::Image> first,
                                                            quor_engine::assets::Handle<quor_engine::image::Image> second,
                                                            const SkyLook& look);
// The tone block's 16 bytes: scale, exponent, blend, 0.
std::vector<std::uint8_t> tone_bytes(const SkyLook& look);

// The dome's colour for two linear slot colours, as the fragment stage computes it.
std::array<float, 3> shade(std::array<float, 3> first, std::array<float, 3> second, const SkyLook& look);

// "source_sky file={} slots={} lighting={} tone_source={} timeline={} start_slots={},{} blend={:.3}
// scale={} exponent={}; space=linear-adaptation original-sampler-space=unverified".
std::string sky_line(const SourceSky& sky, std::string_view file, std::string_view lighting, bool tone_source);

inline constexpr std::string_view setup_label = "quor_app::sky::setup";
inline constexpr std::string_view setup_environment_label = "quor_app::sky::setup_environment";
inline constexpr std::string_view follow_camera_label = "quor_app::sky::follow_camera";
inline constexpr std::string_view follow_time_of_day_label = "quor_app::sky::follow_time_of_day";
inline constexpr std::string_view dispatch_ready_label = "quor_app::sky::environment_dispatch_ready";

// Reads the route's environment, tone, timeline and sky package, validates every slot, bakes
// the environment when asked (cube 256), prints the two source_sky lines and inserts
// `SourceSky`. With a renderer, registers the shaders and the material kind and adds the
// systems; a run without one has no dome to draw.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               const quor_tools::route::Route& route, bool bake_environment, bool tone_source);

// The systems. `setup` needs the image, mesh and material stores.
quor_engine::SystemResult setup(quor_engine::ecs::World& world);
quor_engine::SystemResult setup_environment(quor_engine::ecs::World& world);
quor_engine::SystemResult follow_camera(quor_engine::ecs::World& world);
quor_engine::SystemResult follow_time_of_day(quor_engine::ecs::World& world);
// Once the environment's filtering has run a first time: prints "source_sky_ibl
// gpu_dispatch_ready=true source_size={} diffuse_size={} specular_mips={}
// scope=pipelines-and-bind-groups-not-readback" once and stops the filtering (its cubes stay).
quor_engine::SystemFn environment_dispatch_ready();

// The environment's cube sizes.
inline constexpr std::uint32_t environment_size = 256;
inline constexpr std::uint32_t diffuse_size = 32;
inline constexpr std::uint32_t specular_size = 128;
inline constexpr std::uint32_t specular_mips = 8;
inline constexpr float environment_intensity = 8000.0f;

}  // namespace quor_app::sky
