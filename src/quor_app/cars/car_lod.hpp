#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/scene/math.hpp"

// Opponent cars' levels of detail: the budgets and distance thresholds read from the game's
// "cars/carlodsettings.xml", and the choice of one level per car under those budgets.
namespace quor_app::car_lod {

struct Setting {
  std::array<std::int32_t, 8> caps{};  // cars allowed per level in one selection
  // A car nearer than distance i wants level i; only the first seven are ever compared.
  std::array<float, 8> distances{5.0f, 10.0f, 15.0f, 20.0f, 25.0f, 30.0f, 35.0f, 40.0f};
  friend bool operator==(const Setting&, const Setting&) = default;
};

// One car as the selection sees it.
struct Car {
  std::size_t min_level = 0;  // lowest level above 0 the car has parts for
  std::size_t max_level = 0;  // highest level the car has parts for
  float distance = 0.0f;
  float priority = 0.0f;  // smaller is served first
};

// The settings from the text of the file, with the switch's value; none when levels of detail
// are off or the settings are unusable.
std::optional<Setting> parse(std::optional<std::string_view> text, const std::optional<std::string>& switch_value);
// "car_lod version=1 ..." for a result of parse.
std::string trace_line(const std::optional<Setting>& setting);

// Reads the settings under the game root (`QUOR_CAR_LOD` exactly "0" turns them off), prints
// the trace line and keeps the first result for the rest of the process.
void load(const std::filesystem::path& game_root);
// The settings kept by the first load; none before it or when it found none.
const std::optional<Setting>& setting();
// Stores a setting as load would (the first store wins); returns whether it was stored.
bool store(std::optional<Setting> setting);

// The text of attribute `name` inside an element's text: after the first `name="`, up to the
// next double quote.
std::optional<std::string_view> attribute(std::string_view element, std::string_view name);

// One level per car, in input order. Levels must be below 8.
std::vector<std::uint8_t> select(const Setting& setting, const std::vector<Car>& cars);

// The view the distances are measured from.
struct Viewer {
  quor_engine::math::Affine camera;  // the camera's world transform (it looks down -z)
  float fov_y = 0.0f;                // vertical field of view, radians
  float aspect = 1.0f;
};
struct Placement {
  float distance = 0.0f;
  float priority = 0.0f;
};
// A car's effective distance (normalised to a 55-degree lens; 10000 off screen) and priority
// (raised for cars partly out of the frame sideways) from its pose.
Placement place(const quor_engine::math::Affine& pose, const Viewer& viewer);

}  // namespace quor_app::car_lod
