#pragma once

// Internal invariants that no input can reach. Bad input is never an assertion: readers and
// rules return their errors as values. A failed assertion prints the condition and its location
// on standard error and aborts, in every build type.
#define QUOR_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::quor_base::assertion_failed(#condition, __FILE__, __LINE__))

namespace quor_base {

[[noreturn]] void assertion_failed(const char* condition, const char* file, int line) noexcept;

}  // namespace quor_base
