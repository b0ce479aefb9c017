#pragma once

#include <cstdint>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"

// Settling a body's deformation lattice after nodes were pushed: every node is kept inside the
// box its rest position and allowed deviation span, each node's integrity falls with the strain of
// its edges, and the edges take the settled distances as their new rest lengths.
//
// The contact preparation reaches the step through `Service`, so that its tests can hand in a
// double; `standard()` forwards to the two functions below.
namespace quor_world::deformation_settle {

inline constexpr std::size_t node_count = 400;
inline constexpr std::size_t max_edges = 1200;

struct Node {
  Vec4 position;
  Vec4 rest;
  Vec4 deviation;  // allowed distance from rest per component, none negative
};

struct Edge {
  std::uint64_t first = 0;   // below 400
  std::uint64_t second = 0;  // below 400
  float rest_length = 0.0f;
};

struct Input {
  std::vector<Node> nodes;  // exactly 400
  std::vector<Edge> edges;  // at most 1,200
  std::uint32_t nx = 0;     // 2..16 each, product at most 400
  std::uint32_t ny = 0;
  std::uint32_t nz = 0;
  float spacing = 0.0f;     // positive and normal
  std::uint32_t mode = 0;   // 0, 1 or 2; 1 (a contact's settle) lets edges shrink to a tenth of the spacing
  float strain_offset = 0.0f;
  float strain_gain = 0.0f;
};

struct Output {
  // 400 settled positions; the fourth value is the node's integrity.
  std::vector<Vec4> positions;
  std::vector<float> rest_lengths;  // one per edge
};

[[nodiscard]] Result<void> validate(const Input& input);
[[nodiscard]] Result<Output> calculate(const Input& input);

class Service {
 public:
  virtual ~Service() = default;
  [[nodiscard]] virtual Result<void> validate(const Input& input) const = 0;
  [[nodiscard]] virtual Result<Output> calculate(const Input& input) const = 0;
};

// Forwards to the two functions above.
const Service& standard() noexcept;

}  // namespace quor_world::deformation_settle
