#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/menus/post_race/view.hpp"
#include "quor_app/osd/front_end_art/lights.hpp"
#include "quor_app/osd/results_art/layout.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_engine::ecs {
class World;
}

// The results art once it is loaded: an off-screen camera on render layer 24 drawing the result
// screens into an image that two full-window interface nodes lay over the game, one entity per
// drawn item instance, and what the per-frame update needs to show a post-race page on them.
namespace quor_app::results_art {

struct Prepared;

inline constexpr std::uint32_t layer = 24;
inline constexpr std::int32_t camera_order = -19;
inline constexpr std::size_t max_screens = 3;
inline constexpr std::size_t board_lines = 4;
inline constexpr std::int32_t backdrop_z = 7;
inline constexpr std::int32_t display_z = 8;

using MaterialHandle = quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>;

// The off-screen results camera.
struct ResultsCamera {};
// The two interface nodes.
struct Backdrop {};
struct DisplayNode {};

// One drawn instance of a screen's item.
struct Art {
  std::optional<std::size_t> row;  // the result row of a repeated item, the board line of a strip cell
  std::optional<std::string> text;  // the text its mesh shows
  std::size_t item = 0;
  Screen screen = Screen::Results;
};

using Cell = std::optional<quor_formats::osd::Matrix>;
using BoardLine = std::vector<Cell>;  // one per flow node of the strip

struct LiveScreen {
  std::optional<Strip> strip;
  quor_engine::transform::Transform camera;
  std::vector<Item> items;
  std::vector<std::array<MaterialHandle, 4>> materials;  // per definition: state 0, state 1, active, inactive
  std::vector<Motion> motions;
  std::vector<BoardLine> board;
  float fov = 45.0f;  // degrees
  float near = 0.1f;
  float far = 10000.0f;
  Point row_pitch{};
  std::size_t rows = 0;  // the table rows the screen shows at once
};

enum class State : std::uint8_t { running = 0, exiting = 1, idle = 2 };

struct Live {
  std::optional<post_race::View> current;
  quor_engine::ecs::Entity backdrop;
  quor_engine::ecs::Entity display;
  Fonts fonts;
  quor_engine::transform::Transform camera_world;
  std::vector<LiveScreen> screens;
  quor_engine::assets::Handle<quor_engine::image::Image> target;
  State state = State::idle;
  float clock = 0.0f;
  quor_engine::ecs::Entity camera;
  std::array<std::uint32_t, 2> size{0, 0};
  fe3d::Lights lights;
  fe3d::Pulse pulse;
};

// The results camera's placement: at the eye, looking at the target with +Y up (along -Z when
// the two coincide).
quor_engine::transform::Transform camera_transform(const Pose& pose);

// The row values of an item's instances: the board lines of a strip cell (one line while the
// strip defines the next, else every line to the last), each result row of a repeated item, or
// one instance without a row.
std::vector<std::optional<std::size_t>> instance_rows(const Item& item, const std::optional<Strip>& strip,
                                                      std::size_t rows);

// The placement of a row instance: the item's matrix moved by `row` row pitches.
quor_formats::osd::Matrix row_matrix(const Item& item, const Point& pitch, std::optional<std::size_t> row);

// Builds the art from the loader's value under the main view camera `main`: the images, the
// camera, the two interface nodes, every instance and `Live`; sets `Ready`.
void build(quor_engine::ecs::World& world, Prepared&& prepared, quor_engine::ecs::Entity main);

// Keeps the target image at the main view's size.
void resize(quor_engine::ecs::World& world);
// Keeps the sun's shadow cascades off the results camera.
void drop_sun_cascades(quor_engine::ecs::World& world);

}  // namespace quor_app::results_art
