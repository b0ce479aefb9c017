/*
 * Copies the value out of the environment, so the result does not depend on later changes to it.
 */
#include "quor_base/env.hpp"

#include <cstdlib>

#include "quor_base/text/utf8.hpp"

namespace quor_base::env {

std::optional<std::string> var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!quor_base::utf8::valid(text)) return std::nullopt;
  return text;
}

}  // namespace quor_base::env
