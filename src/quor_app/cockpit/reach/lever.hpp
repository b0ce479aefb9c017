#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "quor_app/cockpit/interior_anim.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_formats/container/pssg.hpp"

// The gear lever and the hand-brake of the interior: the lever's animated part and its two
// shift clips, where the lever stands in each gear of an H gate, and the hand-brake's clip.
namespace quor_app::reach {

// Where the lever stands in one gear: relative to the lever's parent, and which of the two
// shift clips (row 0 "change_up", row 1 "change_down") moves it into and out of that gear.
struct Slot {
  bool present = false;
  Matrix4 matrix{};
  std::uint8_t row = 0;

  bool operator==(const Slot&) const = default;
};

struct Lever {
  // By the car's gear number: 1 to 6 forward, 9 reverse; 0, 7 and 8 stay empty.
  std::array<Slot, 10> slots{};
  bool rig = false;           // the lever's dummy, both shift clips and its animated part exist
  std::size_t rig_part = 0;   // the animated part "sequential_gear_Dummy01" (with `rig`)
  std::size_t up_clip = 0;    // "change_up" (with `rig`)
  std::size_t down_clip = 0;  // "change_down" (with `rig`)
  std::optional<std::size_t> handbrake_clip;  // "HandBrake_on"
  Matrix4 rest{};                             // the lever node's own local matrix
  float up_length = 0.0f;                     // seconds; 0 for a missing clip
  float down_length = 0.0f;
  float handbrake_length = 0.0f;

  bool operator==(const Lever&) const = default;

  // The rig of `tree` (the interior scene) animated by `interior`, with the gate `kind` of the
  // car's reach set-up (0: no gate). A missing node, clip or part only leaves its piece still.
  [[nodiscard]] static Result<Lever> load(const quor_formats::pssg::Tree& tree, const interior_anim::Interior& interior,
                                          std::uint8_t kind);
};

}  // namespace quor_app::reach
