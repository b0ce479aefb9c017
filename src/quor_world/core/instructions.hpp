#pragma once

#include <cstdint>

namespace quor_world {

// The instruction set a pass over many values runs on: the widest the processor has (AVX2 where
// it has it), or the base set. Every value and every refusal is the same either way; the choice
// exists so that tests can hold both forms to the same bits.
enum class Instructions : std::uint8_t { widest, base };

// Whether `instructions` picks the AVX2 forms on this processor.
inline bool avx2_chosen(Instructions instructions) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  return instructions == Instructions::widest && __builtin_cpu_supports("avx2");
#else
  (void)instructions;
  return false;
#endif
}

}  // namespace quor_world
