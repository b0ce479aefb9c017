#pragma once

#include <cstdint>
#include <optional>

namespace quor_app {

// The seed of a free-race series: `QUOR_SERIES_SEED` when it holds an unsigned 32-bit number,
// else the given seed, else one taken from the clock (milliseconds since the epoch, modulo 2^32).
std::uint32_t series_seed(std::optional<std::uint32_t> given);

}  // namespace quor_app
