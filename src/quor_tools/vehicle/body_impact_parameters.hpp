#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "quor_world/damage/body_impact.hpp"

// The body impact parameter record "BP01" (28 bytes): the magic, then six little-endian f32 in
// the order of `quor_world::body_impact::Parameters`, each within 0..1,000.
namespace quor_tools::body_impact_parameters {

inline constexpr std::size_t record_bytes = 28;

// "invalid body impact parameter framing" or "invalid body impact parameter range".
[[nodiscard]] std::expected<quor_world::body_impact::Parameters, std::string> read(std::span<const std::uint8_t> bytes);

}  // namespace quor_tools::body_impact_parameters
