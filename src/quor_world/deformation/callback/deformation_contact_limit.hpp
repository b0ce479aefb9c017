#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/core/word_record.hpp"

// The cap on the impulse that one deforming side of a contact may take, from the body's lattice,
// its body record and its limit parameters, so that a weak region of the body gives way instead
// of pushing the car as a rigid block.
namespace quor_world::deformation_contact_limit {

using namespace word_record::kinds;

inline constexpr float neutral_cap = 3.4028235e38f;

// The 32-word contact row as the limits read and write it.
namespace row {
inline constexpr std::size_t words = 32;
inline constexpr Word owner_token{at_word(1)};   // 1: a one-body row the preparation passes over
inline constexpr Word second_body{at_word(2)};   // non-zero: the contact has a second body
inline constexpr Byte static_world{at_word(3, 0)};  // non-zero: against the static world (0 or 1)
inline constexpr Byte solver_flag{at_word(3, 2)};   // handed to the solver
inline constexpr Float impulse{at_word(14)};      // the solved normal impulse
inline constexpr Float cap{at_word(15)};
inline constexpr Floats<2> ratios{at_word(16)};   // the cap ratio of side 0 and side 1
inline constexpr Vector point{at_word(20)};
inline constexpr Vector normal{at_word(24)};
static_assert(word_record::disjoint(
    word_record::extents(owner_token, second_body, static_world, solver_flag, impulse, cap, ratios, point, normal)));
static_assert(word_record::fits(
    word_record::extents(owner_token, second_body, static_world, solver_flag, impulse, cap, ratios, point, normal),
    words));
}  // namespace row
using Row = std::array<std::uint32_t, row::words>;

// A contact against the static world: flagged so, or without a second body.
bool is_static(const Row& r) noexcept;

// The owner's first registration parameter block.
namespace parameter {
inline constexpr std::size_t words = 24;
inline constexpr Float slow_mass{at_word(0)};        // below it, the approach value is capped
inline constexpr Float history_cap{at_word(1)};
inline constexpr Float threshold_scale{at_word(2)};
inline constexpr Float extra_gain{at_word(3)};
inline constexpr Float cap_gain{at_word(4)};
inline constexpr Float neutral{at_word(5)};          // must be the largest finite float
inline constexpr Float lookup_scale{at_word(6)};
inline constexpr Floats<16> lookup_table{at_word(7)};
inline constexpr Byte flags{at_word(23, 0)};           // bit 0: limits off
}  // namespace parameter
using Parameters = std::array<std::uint32_t, parameter::words>;

// The grid and node verdict of one frame context, computed once.
struct Cache {
  std::optional<std::variant<Error, std::uint32_t>> verdict;
};

enum class PeerKind : std::uint8_t { rigid = 0, deforming = 1, none = 2 };

struct Side {
  std::optional<body_record::Record> peer;  // absent for a static contact
  Vec4 peer_reference;
  PeerKind peer_kind = PeerKind::none;
  bool second = false;  // the owner is the contact's second body
};

struct Limited {
  Row row;
  double cap = neutral_cap;
};

[[nodiscard]] Result<Limited> calculate_side_in(std::span<std::uint32_t> region, Cache& cache,
                                                const body_record::Record& body, const Vec4& reference, const Row& row,
                                                const Parameters& parameters, const Side& side);

[[nodiscard]] Result<std::uint32_t> validate_cached(std::span<const std::uint32_t> region, Cache& cache,
                                                    const body_record::Record& body, const Vec4& reference,
                                                    const Row& row, const Parameters& parameters);

// The lookup table at a speed, times the lookup scale, and the scale itself.
std::pair<double, float> lookup(const Parameters& parameters, float speed) noexcept;

}  // namespace quor_world::deformation_contact_limit
