#pragma once

#include <cstddef>

#include "quor_engine/ecs/world.hpp"

// The cockpit driver on screen: each spawned driver part gets joint entities of its own, and every
// frame the joints take the driver's pose.
namespace quor_app::driver {

// The entity that stands for one skin joint of a driver part: the driver's joint index.
struct DriverJoint {
  std::size_t joint = 0;
};

// On the frame the driver's parts appear, gives each its skeleton: an entity per skin joint at
// its bind pose under the part, and the part's skinned mesh with the driver's inverse binds.
void attach(quor_engine::ecs::World& world);

// Each frame: the driver's pose (Driver pose: layers, reach, lean and targets) on every joint
// entity.
void pose(quor_engine::ecs::World& world);

}  // namespace quor_app::driver
