#pragma once

#include "quor_world/core/error.hpp"

// The grip a tyre keeps after its history: the compound, its wear, its heat (when the heat counts),
// the material stuck to it and a loss of a flagged wheel.
namespace quor_world::grip_history {

struct Input {
  float heat = 0.0f;
  float wear = 0.0f;
  float retained = 0.0f;
  float compound = 0.0f;
  float scale = 1.0f;
  float front_loss = 0.0f;
  float rear_loss = 0.0f;
  float rest_z = 0.0f;  // above 0: a front wheel
  bool heat_switch = false;
  bool flagged = false;
};

[[nodiscard]] Result<float> apply(const Input& input, float incoming);

}  // namespace quor_world::grip_history
