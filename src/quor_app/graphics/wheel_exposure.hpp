#pragma once

#include "quor_engine/ecs/entity.hpp"

// The wheel exposure's copies of car hull parts. A copy names the car part it copies, so the
// shadow of the player's car can take the copies of that car's parts with it.
namespace quor_app::wheel_exposure {

struct Hull {
  quor_engine::ecs::Entity source;
};

}  // namespace quor_app::wheel_exposure
