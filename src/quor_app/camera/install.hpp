#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/camera/cameras.hpp"
#include "quor_engine/app/app.hpp"

namespace quor_app::replay {
struct Replay;
}

// The player car's driving cameras in the race: read from the car's camera definition, the view
// used last restored from "camera.ini" in the data directory, and written back there at exit.
namespace quor_app::camera {

// The view "camera.ini" asks for: the value of its first line whose text before the first "="
// is, trimmed, "current_camera"; "chase_close" without one.
std::string wanted_name(std::string_view ini);

// The car's views from "cars/{stem}/cameras.xml" under the game root, or, when they cannot be
// had, the built-in ones after the record "drive_camera event=fallback error=...".
std::vector<View> car_views(const std::filesystem::path& game_root, std::string_view car_stem);

// The resource the install inserts: the car's views, the view of `data_dir`'s "camera.ini", the
// fov, and the fixed rate when `fps` is above 0. Writes the clock and restore records.
Cameras restore(const std::filesystem::path& game_root, std::string_view car_stem,
                const std::filesystem::path& data_dir, const Fov& fov, std::optional<float> fps);

// Inserts the cameras (data directory and QUOR_CAMERA_FPS from the settings) and adds
// save_on_exit to the last stage of each frame.
void install(quor_engine::App& app, const std::filesystem::path& game_root, std::string_view car_stem,
             const Fov& fov);

// The view the player will want back: the selected one, or for a hidden look-back view the
// first visible view that looks back through it.
const View& view_to_save(const Cameras& cameras);

// "camera.ini" naming `view`.
std::string saved_text(std::string_view view);

// Writes the view to save to the save path (when there is one) and its record, or the
// save-failed record.
void save(const Cameras& cameras);

// The system that saves once for each exit request of the application.
quor_engine::SystemFn save_on_exit();

// How the player's own car is drawn for the shown view.
enum class OwnCar : std::uint8_t { exterior = 0, bumper = 1, interior = 2 };

OwnCar own_car(const Cameras* cameras, const replay::Replay* replay, bool interior_allowed);

}  // namespace quor_app::camera
