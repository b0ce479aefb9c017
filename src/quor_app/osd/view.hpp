#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quor_app/osd/install.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine

// The drawn display: on the first frame with a main view camera the loaded scene becomes an
// off-screen image drawn by its own camera (render layer 23 only) and shown by a full-screen
// interface node beneath every other interface element; the image then follows the screen's size.
namespace quor_app::osd_scene::view {

inline constexpr std::uint32_t layer = 23;
inline constexpr std::int32_t camera_order = -20;
inline constexpr std::int32_t stacking = -1000;

// The display camera.
struct OsdCamera {};
// The interface node showing the display.
struct OsdNode {};

// The render world's copy of the display's target image (taken once).
struct DisplayIds {
  quor_engine::assets::Handle<quor_engine::image::Image> target;
};

// The display camera's near distance: the scene's, but never below 1.
float camera_near(float scene_near);

// Builds the display from `Loaded` once a main view camera exists; false while it waits.
bool spawn(quor_engine::ecs::World& world);
// Keeps the target image at the size of the interface camera's target; true when it resized.
bool resize(quor_engine::ecs::World& world);
void visibility(quor_engine::ecs::World& world);
void drop_sun_cascades(quor_engine::ecs::World& world);

// What `check_display` last reported.
struct DisplayState {
  bool bound = false;
  std::array<std::uint32_t, 2> size{0, 0};
  friend bool operator==(const DisplayState&, const DisplayState&) = default;
};
std::string display_line(const DisplayState& state);

// The main world's systems and the render world's, as `install` adds them.
void add_systems(quor_engine::App& app);
void add_render_systems(quor_engine::App& app);

}  // namespace quor_app::osd_scene::view
