#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

// The car lives twice: as the vehicle model's outer motion in its Standard image and as the
// solver's rigid body (the head block, a body record). At the start of every vehicle job the
// synchronisation copies the body's pose and velocities into the image, derives the body's mass
// and inertia from the image, moves the handling settings into the prefix and tracks the
// deformation strain.
namespace quor_world::vehicle_sync {

// The synchronisation sees the image up to the end of its handling block: 13,456 words.
inline constexpr std::size_t image_words = 13456;
// A deformation lattice has at most this many nodes, 2 to 16 along each of its three directions.
inline constexpr std::uint32_t max_lattice_nodes = 400;

struct MassMatrix {
  float mass = 0.0f;
  std::array<float, 3> inertia{};
  float inverse_mass = 0.0f;
  std::array<float, 3> inverse_inertia{};
};

// Updates both the image slice and the head block; on failure neither changes.
[[nodiscard]] Result<void> calculate_in(std::span<std::uint32_t> image, body_record::Record& head);

// The mass scale times the base mass and inertias, with their inverses.
[[nodiscard]] Result<MassMatrix> mass_matrix(standard_image::ConstView image);

// The largest displacement of a node from its rest position in each quarter of the lattice of
// a × b × c nodes (node x + a (y + b z); the quarters split x and z in halves).
[[nodiscard]] Result<std::array<float, 4>> settled_strain(standard_image::ConstView image, std::uint32_t a,
                                                          std::uint32_t b, std::uint32_t c);

}  // namespace quor_world::vehicle_sync
