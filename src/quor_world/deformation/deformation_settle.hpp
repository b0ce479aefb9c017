#pragma once

#include <cstdint>
#include <utility>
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

// Working lists of one settle, kept by a caller that settles again and again so that a settle asks
// nothing of the heap once they have grown.
struct Scratch {
  std::vector<float> strain;
  std::vector<std::uint32_t> edges_of;
};

[[nodiscard]] Result<void> validate(const Input& input);
[[nodiscard]] Result<Output> calculate(const Input& input);
// The same into an output and scratch the caller keeps (both overwritten; on failure `out` holds
// nothing meaningful).
[[nodiscard]] Result<void> calculate_into(const Input& input, Output& out, Scratch& scratch);

class Service {
 public:
  virtual ~Service() = default;
  [[nodiscard]] virtual Result<void> validate(const Input& input) const = 0;
  [[nodiscard]] virtual Result<Output> calculate(const Input& input) const = 0;
  // Into kept lists; a service that has no such form makes its output afresh and hands it over.
  [[nodiscard]] virtual Result<void> calculate_into(const Input& input, Output& out, Scratch&) const {
    auto made = calculate(input);
    if (!made) return std::unexpected(made.error());
    out = std::move(*made);
    return {};
  }
};

// Forwards to the two functions above.
const Service& standard() noexcept;

}  // namespace quor_world::deformation_settle
