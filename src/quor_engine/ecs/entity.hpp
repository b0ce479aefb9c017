#pragma once

#include <compare>
#include <cstdint>
#include <functional>

namespace quor_engine::ecs {

// An entity is a slot index and the generation of that slot. Despawning bumps the generation, so
// an id kept after its entity died never reaches the slot's next occupant.
struct Entity {
  std::uint32_t index = 0xffffffffu;
  std::uint32_t generation = 0;

  static constexpr Entity null() noexcept { return Entity{}; }
  constexpr bool is_null() const noexcept { return index == 0xffffffffu; }
  // One 64-bit number per id, for maps, sets and trace lines.
  constexpr std::uint64_t bits() const noexcept {
    return (std::uint64_t{generation} << 32) | index;
  }
  friend constexpr bool operator==(Entity, Entity) = default;
  friend constexpr auto operator<=>(Entity a, Entity b) noexcept { return a.bits() <=> b.bits(); }
};

// Change ticks: the world's counter advances before every system run, and each component and
// resource remembers the tick at which it was added and last changed.
using Tick = std::uint64_t;

}  // namespace quor_engine::ecs

template <>
struct std::hash<quor_engine::ecs::Entity> {
  std::size_t operator()(quor_engine::ecs::Entity e) const noexcept {
    return std::hash<std::uint64_t>{}(e.bits());
  }
};
