/*
 * Converts runs of big-endian values to native order, 16 bytes at a time while a full group
 * remains, then one value at a time from the same counter. The half-word functions also track the
 * largest value as they go, so a caller can check a range without a second pass. Loads and stores
 * go through `memcpy`, so the byte pointers need no alignment.
 */
#include "quor_formats/display/osd_swap.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quor_formats::osd::swap {

void words_by_shifts(const std::uint8_t* from, unsigned char* to, std::size_t count) noexcept {
  std::size_t k = 0;
#if defined(__GNUC__)
  // Four at a time where the compiler offers vectors.
  if constexpr (std::endian::native == std::endian::little) {
    using Quad = std::uint32_t __attribute__((vector_size(16)));
    for (; k + 4 <= count; k += 4) {
      Quad q;
      std::memcpy(&q, from + 4 * k, 16);
      // The bytes 11 22 33 44 load as 0x44332211; the four terms give 0x11000000, 0x220000, 0x3300
      // and 0x44, which join to 0x11223344.
      q = (q << 24) | ((q & 0xff00u) << 8) | ((q >> 8) & 0xff00u) | (q >> 24);
      std::memcpy(to + 4 * k, &q, 16);
    }
  }
#endif
  for (; k < count; ++k) {
    std::uint32_t w;
    std::memcpy(&w, from + 4 * k, 4);
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    std::memcpy(to + 4 * k, &w, 4);
  }
}

std::uint16_t halves_by_shifts(const std::uint8_t* from, std::uint16_t* to, std::size_t count) noexcept {
  std::size_t k = 0;
  std::uint16_t largest = 0;
#if defined(__GNUC__)
  // Eight at a time where the compiler offers vectors.
  if constexpr (std::endian::native == std::endian::little) {
    using Octet = std::uint16_t __attribute__((vector_size(16)));
    Octet top{};
    for (; k + 8 <= count; k += 8) {
      Octet q;
      std::memcpy(&q, from + 2 * k, 16);
      // Lanes stay 16 bits wide, so no mask is needed: 12 34 loads as 0x3412 and gives 0x1200 |
      // 0x34.
      q = (q << 8) | (q >> 8);
      std::memcpy(to + k, &q, 16);
      top = q > top ? q : top;
    }
    // `top` holds a maximum per lane, so the eight are folded into one. With fewer than eight
    // values it is still zero.
    for (std::size_t lane = 0; lane < 8; ++lane) largest = std::max<std::uint16_t>(largest, top[lane]);
  }
#endif
  for (; k < count; ++k) {
    std::uint16_t h;
    std::memcpy(&h, from + 2 * k, 2);
    if constexpr (std::endian::native == std::endian::little) h = std::byteswap(h);
    to[k] = h;
    largest = std::max(largest, h);
  }
  return largest;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The baseline x86-64 has no byte shuffle; SSSE3 swaps sixteen bytes in one instruction.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The attribute allows SSSE3 instructions in this function alone, so a processor without them must
// not reach it.
__attribute__((target("ssse3"))) void words_shuffled(const std::uint8_t* from, unsigned char* to, std::size_t count) noexcept {
  // Entry i names the source byte for place i, which reverses each group of four.
  constexpr Bytes16 order = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    Bytes16 q;
    std::memcpy(&q, from + 4 * k, 16);
    q = __builtin_shuffle(q, order);
    std::memcpy(to + 4 * k, &q, 16);
  }
  for (; k < count; ++k) {
    std::uint32_t w;
    std::memcpy(&w, from + 4 * k, 4);
    w = __builtin_bswap32(w);
    std::memcpy(to + 4 * k, &w, 4);
  }
}

__attribute__((target("ssse3"))) std::uint16_t halves_shuffled(const std::uint8_t* from, std::uint16_t* to, std::size_t count) noexcept {
  constexpr Bytes16 order = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
  using Octet = std::uint16_t __attribute__((vector_size(16)));
  std::size_t k = 0;
  Octet top{};
  for (; k + 8 <= count; k += 8) {
    Bytes16 q;
    std::memcpy(&q, from + 2 * k, 16);
    q = __builtin_shuffle(q, order);
    std::memcpy(to + k, &q, 16);
    Octet h;
    // The swapped bytes are viewed as half-words again, because the maximum must compare native
    // values and not single bytes.
    std::memcpy(&h, &q, 16);
    top = h > top ? h : top;
  }
  std::uint16_t largest = 0;
  for (std::size_t lane = 0; lane < 8; ++lane) largest = std::max<std::uint16_t>(largest, top[lane]);
  for (; k < count; ++k) {
    std::uint16_t h;
    std::memcpy(&h, from + 2 * k, 2);
    to[k] = __builtin_bswap16(h);
    largest = std::max(largest, to[k]);
  }
  return largest;
}
#else
// No shuffle form in this build (`can_shuffle()` is false): the same results by shifts.
void words_shuffled(const std::uint8_t* from, unsigned char* to, std::size_t count) noexcept { words_by_shifts(from, to, count); }
std::uint16_t halves_shuffled(const std::uint8_t* from, std::uint16_t* to, std::size_t count) noexcept {
  return halves_by_shifts(from, to, count);
}
#endif

}  // namespace quor_formats::osd::swap
