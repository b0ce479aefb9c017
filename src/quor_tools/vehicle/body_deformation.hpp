#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quor_world/core/vector.hpp"

// The read-only view of a car's deformation lattice that presentation and replay bend the
// visible body with: read from the car's Standard image after a tick, optionally given recorded
// node positions, it gives the displacement of any point of the body. It changes no physics state.
namespace quor_tools::body_deformation {

inline constexpr std::size_t max_queries = 1000000;

class Field {
 public:
  // "invalid visual deformation owner" or "invalid visual deformation dimensions"; the grids'
  // own messages pass through.
  [[nodiscard]] static std::expected<Field, std::string> read(std::span<const std::uint32_t> image);

  // A copy with the given current node positions and deformed flag ("recorded deformation
  // lattice does not fit" unless there is one finite position per node).
  [[nodiscard]] std::expected<Field, std::string> with_current(std::span<const quor_world::Vec4> positions,
                                                               std::uint8_t deformed) const;

  // One displacement per query point, in their order; all zero while the field is not deformed.
  [[nodiscard]] std::expected<std::vector<std::array<float, 3>>, std::string> displacements(
      std::span<const quor_world::Vec4> points) const;

  // The field's content as bit patterns: origin, counts, spacing and flag, then each node's
  // current and rest position. Equal keys give equal displacements.
  std::vector<std::uint32_t> key() const;

  const std::vector<quor_world::Vec4>& current() const noexcept { return current_; }
  const std::vector<quor_world::Vec4>& rest() const noexcept { return rest_; }
  std::uint8_t deformed() const noexcept { return deformed_; }

 private:
  std::vector<quor_world::Vec4> current_;
  std::vector<quor_world::Vec4> rest_;
  std::array<std::uint32_t, 3> counts_{};
  quor_world::Vec4 origin_{};
  float spacing_ = 0.0f;
  std::uint8_t deformed_ = 0;
};

}  // namespace quor_tools::body_deformation
