/*
 * Ends the process on a broken invariant, flushing the message first because abort need not flush
 * streams.
 */
#include "quor_base/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace quor_base {

void assertion_failed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "assertion failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quor_base
