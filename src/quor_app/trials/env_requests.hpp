#pragma once

#include <cstdlib>
#include <limits>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/utf8.hpp"

// Environment-driven trial requests: an unset variable asks for nothing, a finite positive
// number asks for that value, and anything else is refused with the trial's own messages.
namespace quor_app::env_requests {

struct Messages {
  std::string_view not_unicode;
  std::string_view invalid;
  std::string_view not_positive;
};

[[nodiscard]] inline Result<std::optional<float>> positive(const char* name, const Messages& messages) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!quor_base::utf8::valid(value)) return std::unexpected(std::string(messages.not_unicode));
  const auto number = quor_base::parse::f32(value);
  if (!number) return std::unexpected(std::string(messages.invalid));
  if (!(*number > 0.0f) || *number == std::numeric_limits<float>::infinity()) {
    return std::unexpected(std::string(messages.not_positive));
  }
  return *number;
}

}  // namespace quor_app::env_requests
