#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "quor_world/core/vector.hpp"

// A Vec4 in one four-lane register. Every operation here acts lane by lane, the same operations
// in the same order as the scalar expressions they stand for, so each lane's value is bit for bit
// the scalar one; only the number of instructions changes.
namespace quor_world::lanes {

typedef float Lanes __attribute__((vector_size(16)));
typedef std::uint32_t Bits __attribute__((vector_size(16)));
static_assert(sizeof(Lanes) == sizeof(Vec4) && sizeof(Bits) == sizeof(Vec4));

inline Lanes of(const Vec4& v) noexcept { return std::bit_cast<Lanes>(v); }
inline Vec4 vec(Lanes l) noexcept { return std::bit_cast<Vec4>(l); }
inline Lanes splat(float s) noexcept { return Lanes{s, s, s, s}; }

// a × b over lanes 0-2, lane 3 zero: lane by lane, a.yzx · b.zxy − a.zxy · b.yzx, as `cross`.
inline Lanes cross(Lanes a, Lanes b) noexcept {
  const Lanes p = __builtin_shufflevector(a, a, 1, 2, 0, 3) * __builtin_shufflevector(b, b, 2, 0, 1, 3);
  const Lanes q = __builtin_shufflevector(a, a, 2, 0, 1, 3) * __builtin_shufflevector(b, b, 1, 2, 0, 3);
  return __builtin_shufflevector(p - q, Lanes{}, 0, 1, 2, 4);
}

// The top bit of each lane is set when the lane is not finite (quor_world::nonfinite_top_bit);
// or-ed over many values and tested once by `finite_lanes`.
inline Bits nonfinite_top_bits(Lanes l) noexcept {
  const Bits w = std::bit_cast<Bits>(l);
  return (w & 0x7f800000u) + 0x00800000u;
}
inline Bits nonfinite_top_bits(const Vec4& v) noexcept { return nonfinite_top_bits(of(v)); }
// On x86-64 the four top bits are taken in one instruction of the base set, where the or of the
// four lanes takes ten.
inline bool finite_lanes(Bits faults) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  return _mm_movemask_ps(_mm_castsi128_ps(std::bit_cast<__m128i>(faults))) == 0;
#else
  return finite_top_bit((faults[0] | faults[1]) | (faults[2] | faults[3]));
#endif
}

// The faults of `count` float words from `words` on, as `nonfinite_top_bits` marks them, tested
// four words at a time straight from where they lie, with no early exit; `count` may be known only
// when it runs.
inline Bits nonfinite_words(const void* words, std::size_t count) noexcept {
  const auto* at = static_cast<const unsigned char*>(words);
  Bits faults{};
  const std::size_t runs_end = count - count % 4;
  // Unrolled: a body's run is a few dozen words, and the loop's own count and branch cost as much
  // as the test of each four.
#pragma GCC unroll 32
  for (std::size_t i = 0; i < runs_end; i += 4) {
    Bits w;
    std::memcpy(&w, at + i * sizeof(std::uint32_t), sizeof w);
    faults |= (w & 0x7f800000u) + 0x00800000u;
  }
  for (std::size_t i = runs_end; i < count; ++i) {
    std::uint32_t w;
    std::memcpy(&w, at + i * sizeof(std::uint32_t), sizeof w);
    faults[0] |= nonfinite_top_bit(w);
  }
  return faults;
}

// Every one of `count` float words from `words` on finite. The split is fixed at compile time, so
// a record of whole runs has no remainder loop at all.
template <std::size_t count>
bool finite_words(const void* words) noexcept {
  return finite_lanes(nonfinite_words(words, count));
}

// Every word of a record made only of floats finite.
template <class T>
bool all_finite(const T& values) noexcept {
  static_assert(sizeof(T) % sizeof(std::uint32_t) == 0);
  return finite_words<sizeof(T) / sizeof(std::uint32_t)>(&values);
}

}  // namespace quor_world::lanes
