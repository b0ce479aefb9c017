#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/step/grouped_physical_frame.hpp"

// The front door of the physical world: one advance checks the carried world record, unpacks it
// into one frame, runs the frame and packs the result into the next world record. The world moves
// by exactly one step of the delta held in its manager.
namespace quor_world::physical_world {

using grouped_physical_frame::ContactRecord;
using grouped_physical_frame::GeometryProvider;
using grouped_physical_frame::Registrations;
using grouped_physical_frame::Shape;
using World = grouped_physical_frame::Output;

inline constexpr std::size_t max_pool = 10000;

struct Advanced {
  World world;
  std::uint64_t count = 0;  // contact records the frame wrote to the front of the pool
};

// A refused advance of a consumed world gives the world back as it was passed.
struct Refusal {
  Error error;
  World world;
};

// `records` absent: the world's own pool. `taken` records from the front are this frame's carried
// contacts, of which the first `prefix` came from outside (points relative to body A's centre of
// mass).
[[nodiscard]] Result<Advanced> advance_counted(World world, std::optional<std::vector<ContactRecord>> records, std::uint64_t taken,
                                               std::span<const Shape> shapes, std::uint64_t prefix, GeometryProvider* provider,
                                               Registrations registrations);

[[nodiscard]] std::expected<World, Refusal> advance_owned(World world, std::optional<std::vector<ContactRecord>> records,
                                                          std::uint64_t taken, std::span<const Shape> shapes, std::uint64_t prefix,
                                                          GeometryProvider* provider, Registrations registrations);

[[nodiscard]] std::expected<World, Refusal> advance_with_deformation_in(World world, std::uint64_t taken,
                                                                        std::span<const Shape> shapes, GeometryProvider* provider,
                                                                        Registrations registrations);

// The read-only variants advance a copy; the caller's world is untouched when they fail.
[[nodiscard]] Result<Advanced> advance_with_deformation_counted(const World& world, std::span<const ContactRecord> records,
                                                                std::uint64_t taken, std::span<const Shape> shapes,
                                                                GeometryProvider* provider, Registrations registrations);
[[nodiscard]] Result<Advanced> advance_with_geometry_provider_counted(const World& world, std::span<const ContactRecord> records,
                                                                      std::uint64_t taken, std::span<const Shape> shapes,
                                                                      GeometryProvider* provider);
[[nodiscard]] Result<World> advance_with_geometry(const World& world, std::span<const ContactRecord> records, std::uint64_t taken,
                                                  std::span<const Shape> shapes, std::uint64_t prefix);
[[nodiscard]] Result<World> advance_with_pool(const World& world, std::span<const ContactRecord> records, std::uint64_t taken,
                                              std::span<const Shape> shapes);

}  // namespace quor_world::physical_world
