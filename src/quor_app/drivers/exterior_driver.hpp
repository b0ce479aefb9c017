#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/cockpit/driver/driver_model.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/drivers/levels.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/race/start/suit.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine::ecs {
class World;
}

// Drivers seen from outside: the player's own, skinned and following the cockpit driver's pose,
// and the opponents', baked once in their car's seated pose; levels of detail capped by the
// installation's character level settings, changed with a dithered cross-fade.
namespace quor_app::exterior_driver {

// The set of character level settings the race uses.
inline constexpr std::string_view lod_set = "medium";
inline constexpr std::string_view lod_file = "characterlodsettings.xml";

// One opponent's seat: its place in the car, the car's index in the shared world (1 for the
// first opponent) and the car's neutral driver pose (model-space joint matrices; shared between
// cars of the same pose).
struct Item {
  Matrix4 seat{};
  std::size_t car = 0;
  std::shared_ptr<const std::vector<Matrix4>> neutral;
};

// What `prepare` read, until the first frame with a drive spawns the drivers.
struct Pending {
  driver::Model model;
  std::vector<Item> items;
  std::vector<std::optional<suit::Tints>> suits;  // by car index, 0 the player's
  Caps caps{};
};

struct Seat {
  Matrix4 matrix{};
  std::size_t car = 0;  // 0 the player's
  quor_engine::ecs::Entity root;
  std::vector<std::pair<std::uint32_t, quor_engine::ecs::Entity>> parts;  // (level, mesh entity)
};

struct Drivers {
  std::vector<std::uint32_t> levels;  // the model's levels kept, ascending
  std::vector<Seat> seats;
  std::vector<std::pair<quor_engine::ecs::Entity, std::size_t>> joints;  // the player's: (entity, joint)
  Caps caps{};
};

// Marks the mesh entities of the player's exterior driver.
struct PlayerDriver {};

// The five caps of the set "medium" in the game root's "raceload.jpk".
[[nodiscard]] Result<Caps> read_caps(const std::filesystem::path& game_root);

// Unless QUOR_EXTERIOR_DRIVERS is exactly "0" (none: switched off): the model, the caps and an
// item per opponent seat (for i below the shorter of `stems` and `seats`), each with the neutral
// pose of its car's interior; prints the "exterior_drivers version=1 ..." record.
[[nodiscard]] Result<std::optional<Pending>> prepare(const std::filesystem::path& game_root,
                                                     std::span<const std::string> stems, std::span<const Matrix4> seats,
                                                     std::vector<std::optional<suit::Tints>> suits);

// Adds `spawn` and then `present` after the frame's presentation.
void install(quor_engine::App& app);

// Once `Pending` and the drive exist: the player's skinned driver (with a cockpit driver) and the
// opponents' baked ones; inserts `Drivers` and prints the spawn record.
void spawn(quor_engine::ecs::World& world);

// What `present` keeps between frames.
struct PresentState {
  std::vector<Fade> fades;
  std::optional<quor_engine::math::Vec3> camera;
};
// Each frame: every seat placed with its car, levels chosen and cross-faded, the player's joints
// posed.
void present(quor_engine::ecs::World& world, PresentState& state);

}  // namespace quor_app::exterior_driver
