#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quor_world/deformation/callback/deformation_contact_limit.hpp"

// Caps the contact rows of an island that holds one deforming body, before the impulse solve,
// after checking every row and the lattice once.
namespace quor_world::deformation_preparation {

inline constexpr std::uint32_t max_bound = 10000;

struct Bounds {
  std::size_t start = 0;
  std::uint32_t budget = max_bound;
  std::uint32_t skip = 0;
};

struct Reached {
  std::size_t index = 0;
  bool complete = false;
};

[[nodiscard]] std::optional<Error> check(std::span<const std::uint32_t> region, deformation_contact_limit::Cache& cache,
                                         const body_record::Record& body, const Vec4& reference,
                                         std::span<const deformation_contact_limit::Row> rows, const Bounds& bounds,
                                         const deformation_contact_limit::Parameters& parameters);

// Rows already written stay written when a later row fails.
[[nodiscard]] Result<Reached> calculate_in(std::span<std::uint32_t> region, deformation_contact_limit::Cache& cache,
                                           const body_record::Record& body, const Vec4& reference,
                                           std::span<deformation_contact_limit::Row> rows, const Bounds& bounds,
                                           const deformation_contact_limit::Parameters& parameters);

}  // namespace quor_world::deformation_preparation
