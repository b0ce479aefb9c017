#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The free-race series that the front end offers, and the series random generator.
namespace quor_tools::series {

// The offered series ids joined with ", ", for messages that list them.
std::string_view offered() noexcept;

// Whether `id` is one of the offered series ids, byte for byte (letter case matters).
bool is_offered(std::string_view id) noexcept;

// The 32-bit Mersenne Twister (MT19937) with this system's own seeding: word 0 is the seed,
// each further word the previous one times 69069 (mod 2^32), and the first draw regenerates the
// whole state.
class Mt {
 public:
  explicit Mt(std::uint32_t seed) noexcept;

  // The next tempered output.
  std::uint32_t next() noexcept;

  // low + (next() mod (high - low)), in unsigned 32-bit arithmetic; `high` must exceed `low`.
  std::uint32_t range(std::uint32_t low, std::uint32_t high) noexcept;

  // Two generators are equal when they will draw the same numbers from here on.
  bool operator==(const Mt&) const = default;

 private:
  std::array<std::uint32_t, 624> state_{};
  std::size_t position_ = 624;
};

}  // namespace quor_tools::series
