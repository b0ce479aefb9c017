#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_world/body/body_record.hpp"
#include "quor_world/body/constructor_settings.hpp"
#include "quor_world/core/error.hpp"

// Builds a body's physical state from its settings. The car body and every dynamic prop piece go
// through here; the callers then assemble the world's body record from the state.
namespace quor_world::physical_constructor {

inline constexpr std::size_t settings_words = constructor_settings::record_words;
// The first 265 words use the body-record layout; the last three are 0.
inline constexpr std::size_t state_words = 268;
static_assert(state_words > body_record::record_words);

// Floats as bit patterns, apart from the integer words 24-35 and the flag bytes of word 76
// (quor_world/body/constructor_settings.hpp).
using Settings = constructor_settings::Record;
using Words = std::array<std::uint32_t, state_words>;

struct State {
  Words words{};
  // The settings as given, for the fields the body record carries elsewhere (words 1-3, 23, 78
  // and 79 among them).
  Settings settings{};
};

// `chain` is the active chain (0 or 1) the body is created for; every word the constructor does
// not set holds `fill` (0 or 0xCD) in each of its bytes.
[[nodiscard]] Result<State> initialize(const Settings& settings, std::uint32_t chain, std::uint8_t fill);

}  // namespace quor_world::physical_constructor
