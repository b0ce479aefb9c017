#pragma once

#include <cstdint>
#include <vector>

// The driver figure's packages: the skinned model ("characters/models/driver_model.pssg"), an
// interior's seated poses ("int_{stem}_driver_anims.pssg") and the steering, lean and reach clips
// ("characters/anims/driver_anims.pssg").
namespace quor_fixtures::driver {

// A small seated figure: "Bip01" with its spine and head, both arms ("UpperArm", "Forearm",
// "Hand") and legs ("Thigh", "Calf", "Foot") of "Bip01 L ..." and "Bip01 R ...", and the hints
// "LA_hint", "RA_hint", "LL_hint" and "RL_hint"; the skin "body_x4" with the instances
// "body_x1" and "body_x2" of one torso quad on the spine, drawn with a suit diffuse and its tint
// mask.
std::vector<std::uint8_t> sample_model();
// "Neutral": the figure as it sits.
std::vector<std::uint8_t> sample_poses();
// 89 clips that leave the figure as it sits: the steering clips, the lean tracks and the reach
// clips of the first sets (gear reach 17 of 0.5 s, shifts 22 and 23 of 0.6 s, hand-brake reach 83
// of 0.5 s and pull 88 of 0.4 s; 1 s otherwise).
std::vector<std::uint8_t> sample_anims();

}  // namespace quor_fixtures::driver
