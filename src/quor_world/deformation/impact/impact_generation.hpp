#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Turns the solved contacts of one deforming body into push records (which lattice nodes a
// contact pushes, along which direction, how far and with which weight), and lowers the strength
// of the nodes that a hard contact hits.
namespace quor_world::impact_generation {

inline constexpr std::size_t node_count = 400;
inline constexpr std::size_t max_contacts = 80;
inline constexpr std::size_t max_records = 400;

// One solved contact, in world space.
struct Contact {
  std::uint32_t kind = 0;  // bit 0 set: against another body; clear: against the static world
  Vec4 other_velocity;     // the other body's velocity at the contact (kind 1 only)
  Vec4 position;
  Vec4 normal;
  float approach_allowance = 0.0f;
  float load = 0.0f;  // not above 0: the contact is ignored
  float first_resistance = 0.0f;
  float second_resistance = 0.0f;
  bool active = false;
  bool flipped = false;  // the deforming body is the pair's second body
};

struct Node {
  Vec4 position;  // body frame
  float presence = 0.0f;  // exactly 0: the node does not exist
};

struct Record {
  Vec4 direction;  // the contact normal in the body frame, flipped and trimmed
  Vec4 node;       // the node's position
  float push = 0.0f;
  float weight = 0.0f;
  std::uint16_t node_index = 0;
  std::uint16_t contact_index = 0;  // position in the contact list, inactive contacts counted
};

// Five flags that tell later stages the node strengths must be republished.
using ChangeFlags = std::array<std::uint8_t, 5>;

struct Parameters {
  float spacing = 0.0f;
  float time_bound = 0.0f;
  float initial_timing = -1.0f;  // -1: unset
  float zone_demand = 0.0f;
  float world_resistance = 0.0f;
  float sharing = 0.0f;
  float damage_radius = 0.0f;
  float push_radius = 0.0f;
  float falloff = 0.0f;
  float damage_speed_threshold = 0.0f;
  float damage_scale = 0.0f;
  float normal_retention = 0.0f;
  Vec4 origin;  // the lattice origin
  Pose pose;    // the body's axes and position
  Vec4 frame_offset;  // body frame, w = 0: the contact frame's centre
  Vec4 travel;
  Vec4 body_velocity;
  std::array<float, 4> quadrant_factors{};
  std::array<float, 10> zone_limits{};
  ChangeFlags change_flags{};
};

struct Input {
  std::vector<std::uint8_t> strengths;  // 400
  std::vector<Node> nodes;              // 400
  std::vector<Contact> contacts;        // 1..80
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  std::uint32_t nz = 0;
  Parameters parameters;
};

struct Output {
  std::vector<Record> records;  // at most 400
  std::vector<std::uint8_t> strengths;
  float timing = 0.0f;
  ChangeFlags change_flags{};
};

[[nodiscard]] Result<Output> calculate(const Input& input);
// The same into an output the caller keeps (overwritten).
[[nodiscard]] Result<void> calculate_into(const Input& input, Output& out);

// The inverse of the body pose moved to the body point `offset`; rows hold its four columns.
[[nodiscard]] Result<Mat4> contact_frame(const Pose& pose, const Vec4& offset);

// c0·v.x + c1·v.y + c2·v.z + c3·v.w over the frame's columns.
Vec4 transform(const Mat4& frame, const Vec4& v) noexcept;

// √x from the refined table estimate; never fails (a negative or non-finite x gives a non-finite
// result).
float root(float x) noexcept;

}  // namespace quor_world::impact_generation
