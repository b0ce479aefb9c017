#pragma once

#include <cstdint>
#include <optional>

#include "quor_app/menus/post_race/view.hpp"
#include "quor_engine/app/app.hpp"

// The post-race pages drawn in the interface over the race camera: a full-window panel with a
// box of title, subtitle, a table of 21 rows of six cells and a footer, and the page handed to
// the results art, which shows it in 3-D once it is ready (the panel then goes transparent).
namespace quor_app::post_race {

// Markers of the interface entities.
struct Panel {};
struct Inner {};
struct Part {
  enum class Kind : std::uint8_t { title, subtitle, cell, footer };
  Kind kind = Kind::title;
  std::uint8_t row = 0;     // of a cell: 0 the header row, 1 to 20 the entries
  std::uint8_t column = 0;  // of a cell
};

inline constexpr std::size_t panel_rows = 21;

// The system that spawns the panel and its parts once, for the first viewer camera.
quor_engine::SystemFn spawn_system();

// What `present` keeps between frames.
struct Presented {
  std::optional<View> last;
  bool in_3d = false;
};

// One frame of the pages: the panel's visibility, backgrounds and texts, the art's `Shown`, and
// one "drive_post_race_table" record per entry whenever the results page changes.
quor_engine::SystemResult present(quor_engine::ecs::World& world, Presented& state);

inline constexpr std::string_view spawn_label = "quor_app::post_race::spawn";
inline constexpr std::string_view present_label = "quor_app::post_race::present";

}  // namespace quor_app::post_race
