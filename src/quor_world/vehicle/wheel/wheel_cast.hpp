#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/track/candidate_grid.hpp"
#include "quor_world/track/packed_world.hpp"
#include "quor_world/track/rectangle_cull.hpp"
#include "quor_world/vehicle/wheel/contact_material.hpp"
#include "quor_world/vehicle/wheel/contact_ray.hpp"

// The suspension's per-wheel cast against the track: the caller's service takes a wheel and its
// cast segment and fills the wheel's contact-mechanics slot.
namespace quor_world::wheel_cast {

enum class Outcome : std::uint8_t { none, hit };

// One wheel's contact-mechanics slot. Kind `no_mechanics` means it holds none.
struct Slot {
  Outcome outcome = Outcome::none;
  Vec4 normal;            // of the hit
  float fraction = 1.0f;  // along the segment
  contact_material::Mechanics mechanics{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, contact_material::no_mechanics};
  std::uint32_t entry = 0;        // 1-based surface entry: the wheel's source mechanics token
  std::uint32_t shape_token = 0;  // the wheel contact shape of the track part hit
  bool present = false;           // filled by a cast
};

// A slot before any cast: no hit and no mechanics.
inline constexpr Slot empty_slot{};

class Service {
 public:
  virtual ~Service() = default;
  // A refusal ends the car's suspension stage with its message.
  [[nodiscard]] virtual Result<Slot> cast(std::size_t wheel, const contact_ray::Segment& segment) = 0;
};

// The car's contact surfaces as the casts see them: the packed material codes that select the
// entries, and the entries' mechanics in the same order.
struct Surfaces {
  std::span<const std::uint32_t> codes;
  std::span<const contact_material::Mechanics> entries;
};

// What a car's casts keep from tick to tick: each wheel's candidates on the grid, taken again
// while the wheel's cast stays in the same cells.
using Memory = std::array<candidate_grid::Reuse, 4>;

// Casts on a packed track mesh. Each car casts with its own query hint, and with its own memory
// when it keeps one (which must stay with the one grid).
class TrackCast final : public Service {
 public:
  TrackCast(const candidate_grid::Grid& grid, const packed_world::ShapeSource& shapes, Surfaces surfaces,
            rectangle_cull::Cache& hint, Memory* memory = nullptr) noexcept
      : grid_(grid), shapes_(shapes), surfaces_(surfaces), hint_(hint), memory_(memory) {}

  [[nodiscard]] Result<Slot> cast(std::size_t wheel, const contact_ray::Segment& segment) override;

 private:
  const candidate_grid::Grid& grid_;
  const packed_world::ShapeSource& shapes_;
  Surfaces surfaces_;
  rectangle_cull::Cache& hint_;
  Memory* memory_;
};

}  // namespace quor_world::wheel_cast
