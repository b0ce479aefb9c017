/*
 * Settles a series seed from the environment, the argument or the clock; an environment value that
 * does not parse is passed over without an error.
 */
#include "quor_app/race/start/series_seed.hpp"

#include <chrono>
#include <cstdlib>

#include "quor_base/text/parse.hpp"

namespace quor_app {

std::uint32_t series_seed(std::optional<std::uint32_t> given) {
  if (const char* value = std::getenv("QUOR_SERIES_SEED")) {
    if (auto seed = quor_base::parse::integer<std::uint32_t>(value)) return *seed;
  }
  if (given) return *given;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  // Unsigned arithmetic wraps modulo 2^32, so narrowing the seconds first still leaves the low 32
  // bits of the millisecond count.
  return static_cast<std::uint32_t>(seconds.count()) * 1000u + static_cast<std::uint32_t>(nanos / 1'000'000);
}

}  // namespace quor_app
