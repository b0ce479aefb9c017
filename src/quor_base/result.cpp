/*
 * Ends the program when must meets a failure, after printing the error and the caller's place.
 */
#include "quor_base/result.hpp"

#include <cstdio>
#include <cstdlib>

namespace quor_base {

void must_failed(std::string_view error, const std::source_location& where) noexcept {
  // The precision gives the length, since a string_view need not end in a null character.
  std::fprintf(stderr, "a result that cannot fail failed: %.*s at %s:%u\n", static_cast<int>(error.size()),
               error.data(), where.file_name(), static_cast<unsigned>(where.line()));
  std::fflush(stderr);
  std::abort();
}

}  // namespace quor_base
