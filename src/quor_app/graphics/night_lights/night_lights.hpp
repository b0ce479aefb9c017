#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/lamps/headlight_frame.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_formats/track/street_lights.hpp"
#include "quor_tools/lighting/time_of_day.hpp"
#include "quor_tools/race/route.hpp"

// The lights of a night route: the track's street lights and every car's headlights, each a
// shadowless spot light that carries a marker in its shadow depth bias. The lighting library,
// patched once its text is loaded (night_shader.hpp), recognises the marker and lights such a
// light with the night-light term (a square projector with a linear fall-off and a facing
// factor) in place of the ordinary spot model. Every light is spawned hidden at installation
// and shown each frame while its weight, the night colour and its distance from the camera
// allow, and only once the patch has succeeded.
namespace quor_app::night_lights {

// The shadow depth biases that mark the two kinds of night light.
inline constexpr float street_marker = -31416.0f;
inline constexpr float headlight_marker = -31415.0f;
// The facing factor when the timeline has none.
inline constexpr float default_facing = 0.3f;
// The half-angle of the cone round the term's square frustum (half-width 2 per unit of depth):
// atan(2 sqrt 2).
inline constexpr float outer_cone = 1.2309594f;
// Headlight ranges: the player's car, every other car.
inline constexpr float player_range = 110.0f;
inline constexpr float other_range = 60.0f;
// The intensity that makes the shader's colour (colour x intensity / 4 pi) the light colour.
inline constexpr float shown_intensity = 12.566371f;
// A shown light is at most this far from the camera along X and along Z.
inline constexpr float show_distance = 500.0f;
// The tag of a cookie decal: the bytes "HGIN" as a little-endian 32-bit word.
inline constexpr std::uint32_t cookie_tag = 1313425224u;
// The base illuminances the unit falls back to, over pi: the base preset's, the others'.
inline constexpr float base_unit = 5729.578f;     // 18000 / pi
inline constexpr float enhanced_unit = 41380.285f;  // 130000 / pi

using Matrix = headlight_frame::Matrix;

// What `load` reads, and what the race application adds before `install`.
struct Loaded {
  std::vector<quor_formats::street_lights::Light> street;
  std::optional<quor_engine::image::Image> cookie;  // linear, kept for both sides
  std::optional<quor_tools::time_of_day::Timeline> timeline;
  // Filled in by the race application.
  quor_tools::time_of_day::Mode mode = quor_tools::time_of_day::Mode::none;
  float unit = 0.0f;
  std::optional<headlight_frame::Prepared> headlights;  // a slot per car of the race
  std::optional<Matrix> fallback_pose;                  // car 0's pose without a drive
};

// On every night light: a street light with its record's brightness, or a car's headlight.
struct Source {
  enum class Kind : std::uint8_t { street, headlight };
  Kind kind = Kind::street;
  float brightness = 1.0f;  // a street light's
  std::size_t car = 0;      // a headlight's: 0 the player's car, then the opponents in runtime order
};

// What the night keeps with a fallback pose: the pose, its own headlight state, the sky's race
// start time and the timeline, when there is one.
struct Fallback {
  Matrix pose{};
  quor_tools::time_of_day::Headlights headlights;
  double start = 0.0;
  std::optional<quor_tools::time_of_day::Timeline> timeline;
};

struct Night {
  std::optional<Fallback> fallback;
  float unit = 1.0f;
  quor_tools::time_of_day::Mode mode = quor_tools::time_of_day::Mode::none;
  std::optional<headlight_frame::Prepared> headlights;
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> cookie;
  bool shown_once = false;  // the "shown" record has been printed
};

// The patch's and the device's flags (inserted if absent).
struct Admission {
  bool patched = false;  // the lighting library carries the night-light term
  bool refused = false;  // the patch was refused: given up for the run
  bool decals = false;   // the device can project the cookie
};

// The night's colour channels at a time: each 1 when absent, the facing factor 0.3.
struct Channels {
  std::array<float, 3> colour{1.0f, 1.0f, 1.0f};  // colour times strength, never negative
  float facing = default_facing;
};
Channels channels(const quor_tools::time_of_day::Timeline* timeline, double time);

// The night's own headlight state for `cars` cars (at least one): switch-on values from the
// fixed sequence, the level 9 on a forced night or where the timeline enables the headlights at
// `start`, else dark.
quor_tools::time_of_day::Headlights headlights(std::size_t cars, quor_tools::time_of_day::Mode mode,
                                               const quor_tools::time_of_day::Timeline* timeline, double start);

// A street light's and a headlight's weight.
float street_weight(float brightness, double fade);
float headlight_weight(std::pair<bool, double> car);

// The rotation that looks along `direction` with `up` (a spot light shines along its -Z).
quor_engine::math::Quat looking(quor_engine::math::Vec3 direction, quor_engine::math::Vec3 up);
// A street light's up vector: dir x normalize((0, 1, 0) x dir), (1, 0, 0) for a vertical one.
quor_engine::math::Vec3 street_up(quor_engine::math::Vec3 direction);

// The route's street lights, cookie and timeline; each part that cannot be read is reported on
// standard error ("night_lights street lights skipped: ...", "night_lights cookie skipped:
// ...", "night_lights timeline skipped: ...") and left empty.
Loaded load(const std::filesystem::path& game_root, const quor_tools::route::Route& route);

// Spawns the night lights hidden, prints "night_lights version=1 mode=... street=...
// headlights=... cookie=... unit=...", inserts `Night` and `Admission` and adds the device
// check, the patch, the presentation and (with a renderer) the cookie extraction. Errors:
// "night lights need a night route", "night light unit must be finite positive", "night lights
// need the render app" (everything but the extraction is in place by then).
[[nodiscard]] Result<> install(quor_engine::App& app, Loaded loaded);

// Start-up: the decal flag (the device's clustered decals are not built: false) and
// "night_lights cookie_decals={flag}".
void check_device(quor_engine::ecs::World& world);

// Every frame: each night light's weight, and whether it is shown.
void present(quor_engine::ecs::World& world);

// A cookie decal of the frame, as the shader would read it.
struct CookieDecal {
  quor_engine::ecs::Entity light;  // the light's render entity
  quor_engine::assets::Handle<quor_engine::image::Image> image;
  quor_engine::math::Affine local_from_world;
  float range = 0.0f;
  std::uint32_t tag = cookie_tag;
};
// The render world's cookie decals of the frame.
struct CookieDecals {
  std::vector<CookieDecal> decals;
};

// Render extraction: a cookie decal per visible night light, once patched and with decals.
void extract_cookies(quor_engine::ecs::World& render);

}  // namespace quor_app::night_lights
