#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/vector.hpp"

// The constraint that holds two bodies, or a body and the static world, together: a rope (distance
// mode: one row while the anchors are farther apart than the maximum length) or a frame joint
// (three limited linear and two limited angular degrees of freedom with optional springs and
// rotational friction). `construct` builds it once; `prepare` measures it against the current
// poses every step, deciding how many solver rows it needs.
namespace quor_world::joint {

// A world body record (quor_world/body/body_record.hpp).
using BodyRecord = body_record::Record;
namespace body_word = body_record;

inline constexpr float unbounded = 3.4028235e38f;

// Degrees of freedom, in slot order.
enum SlotIndex : std::size_t { linear_x = 0, linear_y = 1, linear_z = 2, swing = 3, twist = 4 };

// Flag bytes of a slot.
enum SlotFlag : std::size_t {
  hard_upper_side = 0,   // 1: the hard limit is violated on its upper side
  spring_upper_side = 1,
  hard_active = 2,
  spring_active = 3,
  hard_push_upper = 4,   // the hard row may only push from the upper side (lower bound 0)
  spring_push_upper = 5, // never set
  hard_push_lower = 6,   // the hard row may only push from the lower side (upper bound 0)
  spring_push_lower = 7, // never set
};

struct Slot {
  std::array<std::uint8_t, 8> flags{};
  float hard_violation = 0.0f;
  float spring_violation = 0.0f;
  float hard_upper = 0.0f;
  float spring_upper = 0.0f;
  float hard_lower = 0.0f;
  float spring_lower = 0.0f;
  float stiffness = 0.0f;
  float damping = 0.0f;
};

// Every field is a 32-bit word or four bytes, so the record reads as an array of words.
struct Joint {
  std::array<std::uint32_t, 3> owner{};  // the owner's; never read or written here
  std::uint8_t external = 0;  // 1: side B is fixed in the world
  std::uint8_t second_byte = 0;
  std::uint8_t skip = 0;      // set: the position correction gives the rows no response
  std::uint8_t zero_byte = 0;
  std::uint32_t reserved = 0;
  std::uint32_t row_count = 0;
  std::uint32_t correction_row_count = 0;
  std::uint32_t index_a = 0xFFFFFFFFu;  // island indices; 0xFFFFFFFF for the world side
  std::uint32_t index_b = 0xFFFFFFFFu;
  std::uint8_t upper_flags = 0;
  std::array<std::uint8_t, 3> upper_padding{};
  std::array<std::uint32_t, 2> cleared{};
  std::uint8_t broken = 0;
  std::array<std::uint8_t, 3> broken_padding{};
  std::uint32_t index = 0;
  std::uint32_t reserved_2 = 0;
  std::uint32_t angular_row_count = 0;  // rows after the linear limits: angular limits, springs, friction

  Vec4 locked_error;  // linear separation not explained by limit violations
  Mat4 local_a;       // three axes and the anchor in body A's frame
  Mat4 world_a;
  Vec4 anchor_a;
  Vec4 anchor_b;
  Mat4 local_b;       // in body B's frame, or the fixed world frame of a one-body joint
  Mat4 world_b;
  Mat4 local_reference;  // A's reference for rotational friction
  Mat4 world_reference;
  Vec4 swing_axis;
  Vec4 swing_axis_2;
  Vec4 twist_axis;
  Vec4 impulse_linear_a;
  Vec4 impulse_angular_a;
  Vec4 impulse_linear_b;
  Vec4 impulse_angular_b;
  float max_length = 0.0f;      // frame joint of swing type 1: the measured plane angle
  float current_length = 0.0f;  // frame joint: the tangential spring damping
  float break_linear = unbounded;
  float break_angular = unbounded;
  float friction = 0.0f;  // rotational friction coefficient
  std::uint32_t marker = 0;
  float friction_limit = 0.0f;
  std::uint32_t swing_type = 0;  // 0 none, 1 plane, 2 cone
  std::uint32_t twist_type = 0;  // 1 circular
  std::uint8_t locked = 0;
  std::array<std::uint8_t, 3> locked_padding{};
  std::array<Slot, 5> slots;
  std::uint8_t distance_mode = 0;
  std::uint8_t sliding = 0;      // a friction row reached its limit
  std::uint8_t rereference = 0;  // forces the reference frame to follow body B once
  std::uint8_t last_byte = 0;
};

// What `construct` reads: world frames and limits, built from a joint request for a placed piece.
struct Descriptor {
  std::uint64_t reserved = 0;
  std::uint32_t reserved_2 = 0;
  std::uint32_t flags = 0;  // low byte: the joint's flag byte; next byte: its upper flag byte
  std::array<Mat4, 3> frames{};  // A, B (or the world frame), reference; the anchor is row 3
  Vec4 linear_limit_min;
  Vec4 linear_limit_max;
  Vec4 linear_spring_min;
  Vec4 linear_spring_max;
  std::array<float, 3> linear_stiffness{};
  std::array<float, 3> linear_damping{};
  std::uint32_t swing_type = 0;
  float rotation_limit = 0.0f;
  float rotation_spring_angle = 0.0f;
  float rotation_stiffness = 0.0f;
  float rotation_damping = 0.0f;
  float tangential_damping = 0.0f;
  std::uint32_t twist_type = 0;
  float twist_limit = 0.0f;
  float twist_spring_angle = 0.0f;
  float twist_stiffness = 0.0f;
  float twist_damping = 0.0f;
  float break_linear = unbounded;
  float break_angular = unbounded;
  float friction = 0.0f;
  std::uint32_t marker = 0;
  // In distance mode the anchors are row 3 of frames 0 (in A's frame) and 1 (in B's frame, or a
  // world point without B).
  std::uint8_t distance_mode = 0;
};

struct Bodies {
  const BodyRecord* a = nullptr;
  const BodyRecord* b = nullptr;
  bool b_takes_part = false;  // B is moved by this solve
};

// row i = (P0 l_i0 + P2 l_i2) + (P1 l_i1 + P3 l_i3).
Mat4 compose(const Mat4& local, const Mat4& pose) noexcept;

// The physical pose of a body record.
Mat4 pose_of(const BodyRecord& body) noexcept;

enum class Frame { a, b, reference };

// Makes the frame's three axes a right-handed orthonormal set (z from x × y, then y from z × x).
void orthonormalize(Mat4& frame) noexcept;
void orthonormalize(Joint& joint, Frame frame) noexcept;

// Classifies `value` against the slot, growing both row counts by the rows it needs.
void limit(Joint& joint, std::size_t slot, float value) noexcept;

void construct(Joint& joint, const Descriptor& descriptor, const Bodies& bodies, std::uint32_t index) noexcept;
void prepare(Joint& joint, const Bodies& bodies) noexcept;

// The last byte position `rows` reads from.
inline constexpr std::size_t last_rows_position = 755;

// The 16 words at a byte position of the record, read as a matrix (any byte position up to
// `last_rows_position`); none beyond it.
std::optional<Mat4> rows(const Joint& joint, std::size_t byte_position) noexcept;

// The rotation from the reference frame to B's frame as angles about the reference x, y and z axes.
Vec4 friction_angles(const Joint& joint) noexcept;
// Number of friction rows of a joint with rotational friction: 2 for plane swing, else 3.
std::uint32_t friction_row_count(const Joint& joint) noexcept;
// The reference axes the friction rows turn about, in row order.
std::array<std::size_t, 3> friction_axes(const Joint& joint) noexcept;

// The unit-length rule of the joints: estimate, one refinement, 0 for a zero square.
float refined_length(float squared) noexcept;

}  // namespace quor_world::joint
