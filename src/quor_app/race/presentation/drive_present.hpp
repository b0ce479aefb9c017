#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/presentation/driving_text.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/vehicle/body_deformation.hpp"
#include "quor_world/core/vector.hpp"

// The frame's view of the running drive: every car part at the pose between the last two ticks
// with its wheel's motion, changed body dents projected onto the parts' meshes, the view camera
// moved by the camera rig (free look turning it), the drawn frame reported, and the window title
// and the driving text rewritten. Nothing here advances the simulation.
namespace quor_app {

// The dent-field keys last shown: the player's, and one per runtime for the opponents.
struct DeformationPresentation {
  std::optional<std::vector<std::uint32_t>> player;
  std::vector<std::optional<std::vector<std::uint32_t>>> opponents;
};

// The camera records already written: (event, view, tick).
struct ShownShots {
  std::set<std::tuple<std::string, std::size_t, std::uint64_t>> written;
};

// A pose as an engine transform: scale, rotation and translation of its axes and origin.
quor_engine::transform::Transform transform_of(const quor_world::Mat4& pose);

// A part's matrix: shown pose x the wheel's motion (identity without a wheel) x its placement.
// A wheel index past the four wheels counts as none.
quor_world::Mat4 part_matrix(const quor_world::Mat4& shown, const std::array<quor_world::Mat4, 4>& wheels,
                             std::optional<std::size_t> wheel, const quor_world::Mat4& placement);

// The time since the last tick that the wheels are carried on by: the fixed clock's overstep
// while the drive runs and the wheels move smoothly, else 0.
float wheel_time(const Driving& driving, const quor_engine::ecs::World& world);

// Every MovingPart placed from the player's shown pose and wheel matrices.
void pose_player_parts(quor_engine::ecs::World& world, const quor_world::Mat4& shown,
                       const std::array<quor_world::Mat4, 4>& wheels);
// Every OpponentPart placed from its car's pair (runtime index - 1 into `cars`); parts of cars past
// the list stay where they are.
void pose_opponent_parts(quor_engine::ecs::World& world,
                         std::span<const std::pair<quor_world::Mat4, std::array<quor_world::Mat4, 4>>> cars);

// The player's dents from the car's image: when the field's key differs from the one shown, every
// deforming player part is projected again and its bounds recomputed; a mesh is written only when
// its positions changed. Writes the "drive_body_projection" records.
void present_player_dents(quor_engine::ecs::World& world, std::span<const std::uint32_t> image, std::uint64_t tick,
                          DeformationPresentation& shown);

// The opponents whose dent key changed since the last shown frame (runtime indices, in order),
// with their fields, each field's key stored; their parts go to the opponents' dent rebuild.
struct ChangedDents {
  std::vector<std::size_t> cars;
  std::vector<quor_tools::body_deformation::Field> fields;
};
ChangedDents changed_opponent_dents(const Driving& driving, DeformationPresentation& shown);

// One camera frame: the shot of the current view for `sample`, turned by free look where the view
// allows it (the yaw clamped to +-pi/2 and written back), set on the viewer camera entity with its
// perspective projection (near plane 0.1 when the view names none), and the view records.
std::optional<camera::Shot> present_camera(quor_engine::ecs::World& world, quor_engine::ecs::Entity camera_entity,
                                           camera::Cameras& cameras, const camera::Sample& sample, std::uint64_t tick,
                                           ShownShots& shots);

// The drive as the driving text and the title describe it.
driving_text::Drive describe(const quor_engine::ecs::World& world, const Driving& driving);

// The per-frame system; skipped without `Driving`.
quor_engine::SystemFn drive_present_system();

}  // namespace quor_app
