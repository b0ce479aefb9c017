/*
 * Turns two environment variables into flags, each split into a rule on a given value and a reader
 * that keeps its first answer.
 */
#include "quor_app/scene/ornament_lod/switches.hpp"

#include "quor_base/env.hpp"

namespace quor_app::ornament_lod {

bool trace_enabled_from(const std::optional<std::string>& value) { return value == std::optional<std::string>("1"); }

bool trace_enabled() {
  static const bool on = trace_enabled_from(quor_base::env::var("QUOR_ORNAMENT_LOD_TRACE"));
  return on;
}

// Unset, "00" and "false" all leave fades on.
bool fades_on_from(const std::optional<std::string>& value) { return value != std::optional<std::string>("0"); }

bool fades_on() {
  static const bool on = fades_on_from(quor_base::env::var("QUOR_ORNAMENT_FADE"));
  return on;
}

}  // namespace quor_app::ornament_lod
