#pragma once

#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/deformation_settle.hpp"

// Dents a body's deformation lattice: the nodes are moved by the pushes of one contact set, the
// edges pull their nodes back as springs over a fixed number of passes, the lattice's centre is
// kept where it was, and the result is settled. Works on copies; the input is only read.
namespace quor_world::deformation_impact {

inline constexpr std::size_t node_count = 400;
inline constexpr std::size_t max_edges = 1200;
inline constexpr std::size_t max_pushes = 512;
inline constexpr std::uint32_t max_passes = 64;

struct Node {
  Vec4 position;  // body frame
  Vec4 rest;
  Vec4 range;     // allowed displacement from rest per component, none negative
  Vec4 velocity;  // carried between passes and out of the call
  float weight = 0.0f;  // 0: the node does not exist
};

using Edge = deformation_settle::Edge;

// One push.
struct Record {
  Vec4 direction;  // body frame
  Vec4 node;       // the node's position when the push was made
  std::uint64_t index = 0;  // below 400
  float push = 0.0f;        // the distance wanted along the direction
};

struct Input {
  std::vector<Node> nodes;  // exactly 400; the first nx·ny·nz are the lattice
  std::vector<Edge> edges;  // at most 1,200
  std::vector<Record> pushes;  // at most 512
  std::uint32_t nx = 0;
  std::uint32_t ny = 0;
  std::uint32_t nz = 0;
  Vec4 reference;
  float spacing = 0.0f;
  std::uint32_t settle_mode = 0;
  float settle_offset = 0.0f;
  float settle_gain = 0.0f;
  float displacement_threshold = 0.0f;
  float over_displacement = 1.0f;  // |value| at most 100
  float step = 0.0f;
  float damping = 0.0f;
  float carry = 0.0f;
  std::uint32_t pass_count = 1;  // 1..64
  std::uint32_t passes = 0;      // 0..64, returned unchanged when nothing is pushed
  bool clip = false;
  bool changed = false;
};

struct Output {
  std::vector<Node> nodes;
  std::vector<float> lengths;  // one per edge
  Vec4 reference;
  std::uint32_t passes = 0;
  bool changed = false;
};

// The working lists of one impact, kept by a caller that dents again and again.
struct Scratch {
  std::vector<float> amounts;
  std::vector<Vec4> before;  // the nodes' positions before the passes, for a run in place
  deformation_settle::Input settle;
  deformation_settle::Output settled;
  deformation_settle::Scratch settling;
};

[[nodiscard]] Result<Output> calculate(const Input& input);
// The same into an output and scratch the caller keeps (overwritten).
[[nodiscard]] Result<void> calculate_into(const Input& input, Output& out, Scratch& scratch);
// The same with the input's nodes taken over as the output's: they are not copied, and only their
// positions are kept, while the passes need them. The input's nodes then hold the output's old
// list, whatever it held; its edges are lent to the settle for its call and come back as they
// were, and the rest of the input is only read.
[[nodiscard]] Result<void> calculate_in_place(Input& input, Output& out, Scratch& scratch);

// Clamps each component of the position to [rest − range, rest + range].
void clip(Node& node) noexcept;

// sum / count through the refined reciprocal estimate; never fails.
Vec4 mean(const Vec4& sum, float count) noexcept;

}  // namespace quor_world::deformation_impact
