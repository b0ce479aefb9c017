/*
 * Reads the environment variables that ask for rendering trials and hands back a value, the
 * absence of a request, or the text of a refusal. The functions are independent of one another,
 * keep no state and read the environment again on each call.
 */
#include "quor_app/trials/trial_requests.hpp"

#include <cstdlib>
#include <string_view>

#include "quor_app/trials/env_requests.hpp"

namespace quor_app::headlight_pilot {
std::expected<std::optional<float>, std::string> requested() {
  // The texts are handed over with the variable's name, so the shared reader can refuse in this
  // trial's own words.
  return env_requests::positive("QUOR_HEADLIGHT_PILOT_LUMENS",
                                {"headlight pilot intensity must be Unicode", "invalid authored headlight pilot lumens",
                                 "authored headlight pilot lumens must be finite positive"});
}
}  // namespace quor_app::headlight_pilot

namespace quor_app::temporal_audit {
std::expected<bool, std::string> pair_requested() {
  const char* value = std::getenv("QUOR_TEMPORAL_CONSECUTIVE");
  // Unset and "0" mean the same. The comparison is exact, so an empty value, "01" or "true" falls
  // through to the refusal.
  if (value == nullptr || std::string_view(value) == "0") return false;
  if (std::string_view(value) == "1") return true;
  return std::unexpected("QUOR_TEMPORAL_CONSECUTIVE requires 0 or 1");
}
}  // namespace quor_app::temporal_audit

namespace quor_app::source_light_trial {
std::expected<std::optional<float>, std::string> requested() {
  return env_requests::positive("QUOR_SOURCE_LIGHTING_UNITS",
                                {"source lighting units must be Unicode", "invalid authored source lighting units",
                                 "authored source lighting units must be finite positive"});
}
}  // namespace quor_app::source_light_trial

namespace quor_app::source_projector_request {
// Succeeds only when none of the three variables is set, so there is no value to return. Presence
// alone counts: a variable set to an empty string is still a request.
std::expected<std::monostate, std::string> requested() {
  const bool units = std::getenv("QUOR_SOURCE_PROJECTOR_UNITS") != nullptr;
  const bool others = std::getenv("QUOR_SOURCE_PROJECTOR_RANGE") != nullptr ||
                      std::getenv("QUOR_SOURCE_PROJECTOR_COLOUR_SNAPSHOT") != nullptr;
  // Range or colour without units is reported as partial. Once units are set, the next check
  // refuses whatever the other two hold.
  if (!units && others) return std::unexpected("partial source projector request without explicit units");
  if (units) return std::unexpected("source projector requests need the source projector feature, which is not built");
  return std::monostate{};
}
}  // namespace quor_app::source_projector_request
