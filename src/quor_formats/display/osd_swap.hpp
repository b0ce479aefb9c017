#pragma once

#include <cstddef>
#include <cstdint>

// Big-endian words and half-words of a checked payload written in native order, many at a
// time. Two forms do it: one by shifts and masks, which every processor runs, and one by
// SSSE3's byte shuffle, which `words` and `halves` choose at run time where the processor has
// it (nearly all in use). Both are callable on their own, so that each is tested on whatever
// processor runs the tests.
namespace quor_formats::osd::swap {

// The same by shifts and masks.
void words_by_shifts(const std::uint8_t* from, unsigned char* to, std::size_t count) noexcept;
std::uint16_t halves_by_shifts(const std::uint8_t* from, std::uint16_t* to, std::size_t count) noexcept;
// The same by byte shuffle: only where `can_shuffle()`.
void words_shuffled(const std::uint8_t* from, unsigned char* to, std::size_t count) noexcept;
std::uint16_t halves_shuffled(const std::uint8_t* from, std::uint16_t* to, std::size_t count) noexcept;

// Whether this build and processor run the shuffle form.
inline bool can_shuffle() noexcept {
#if defined(__GNUC__) && defined(__x86_64__)
  return __builtin_cpu_supports("ssse3");
#else
  return false;
#endif
}

// `count` big-endian words from `from` written as native words at `to`.
inline void words(const std::uint8_t* from, unsigned char* to, std::size_t count) noexcept {
  if (can_shuffle()) return words_shuffled(from, to, count);
  words_by_shifts(from, to, count);
}
// `count` big-endian half-words from `from` written as native ones at `to`; gives the largest
// (0 for none).
inline std::uint16_t halves(const std::uint8_t* from, std::uint16_t* to, std::size_t count) noexcept {
  if (can_shuffle()) return halves_shuffled(from, to, count);
  return halves_by_shifts(from, to, count);
}

}  // namespace quor_formats::osd::swap
