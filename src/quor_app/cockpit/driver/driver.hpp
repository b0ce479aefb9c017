#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "quor_app/cockpit/driver/driver_model.hpp"
#include "quor_app/package/car.hpp"
#include "quor_formats/render/neanim.hpp"

// The driver seated in the cockpit: the model's skeleton placed in the seat, its hand and foot
// targets and the key poses and clips it is posed from (made by `append`). Its skeleton's joint
// entities (`attach`) and the per-frame `pose` system are not built yet.
namespace quor_app::driver {

// Where a hand or a foot is placed: on an animated interior node (its slot), under one (the slot
// and the dummy's matrix relative to it), or at a still dummy's matrix in car space.
struct OnPart {
  std::size_t slot = 0;
};
struct UnderPart {
  std::size_t slot = 0;
  Matrix4 relative{};
};
struct Fixed {
  Matrix4 matrix{};
};
using Target = std::variant<OnPart, UnderPart, Fixed>;

// A hand or a foot: its target, when its dummy exists, and its chain of joints (upper, mid and
// end) with the joint whose side the chain bends to (hint).
struct Limb {
  std::optional<Target> target;
  std::size_t upper = 0;
  std::size_t mid = 0;
  std::size_t end = 0;
  std::size_t hint = 0;
};

// One channel of a clip bound to the joint it moves: a rotation or a translation.
struct BoundChannel {
  std::size_t joint = 0;
  bool rotation = false;
  quor_formats::neanim::Keys keys;
};
using ChannelList = std::vector<BoundChannel>;

// The reach clips of a car with a reach set-up: five each for the gear and the hand-brake reach
// (centre, full negative, full positive, half negative, half positive steering), the pull.
struct Reaches {
  std::array<ChannelList, 5> gear_clips;
  std::array<ChannelList, 5> handbrake_clips;
  ChannelList pull;
  std::optional<Target> gear;        // "LHD_SEQ_GearStick_Dummy"
  std::optional<Target> hand_brake;  // "LHD_HandBrake_Dummy"
  std::array<float, 5> durations{};  // gear reach, shift up, shift down, hand-brake reach, pull
  std::size_t gear_hand = 1;         // 0 the left hand, 1 the right
  std::size_t handbrake_hand = 1;
};

struct Driver {
  std::vector<Joint> joints;
  std::vector<std::size_t> skin_joints;
  std::vector<Matrix4> inverse_binds;
  Matrix4 root{};  // the seat frame: the driver's model space in the car's space
  std::array<Limb, 4> limbs{};  // left hand, right hand, left foot, right foot
  // Neutral, then steering clips 1 to 4 (full left, half left, half right, full right).
  std::array<std::vector<Key>, 5> keys;
  std::array<ChannelList, 12> tracks;  // the lean tracks
  std::optional<Reaches> reaches;
  float left_hand_x = 0.0f;  // where the body leans from, along the seat frame's first axis
};

}  // namespace quor_app::driver
