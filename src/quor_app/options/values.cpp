/*
 * Turns option text into typed values or an error string, so the option tables can pass failures
 * on unchanged. Number readers delegate to the base parser, and flag builds a setter that runs
 * later.
 */
#include "quor_app/options/values.hpp"

#include <cmath>
#include <vector>

#include "quor_base/result.hpp"

namespace quor_app::options::values {

std::expected<float, std::string> real(std::string_view text) {
  auto value = quor_base::parse::f32(text);
  if (!value) return std::unexpected(std::string(value.error().message()));
  return *value;
}

std::expected<float, std::string> ranged(std::string_view text, float low, float high, std::string_view message) {
  auto value = quor_base::parse::f32(text);
  // The finite test is needed for NaN, which compares false against both bounds and would
  // otherwise pass.
  if (!value || !std::isfinite(*value) || *value < low || *value > high) return std::unexpected(std::string(message));
  return *value;
}

std::expected<Pixel, std::string> pixel(std::string_view text, std::string_view missing, std::string_view invalid) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::unexpected(std::string(missing));
  QUOR_TRY(auto x, real(text.substr(0, comma)));
  // For "3," the start equals the length, so substr yields an empty view instead of throwing;
  // "1,2,3" hands "2,3" to the parser.
  QUOR_TRY(auto y, real(text.substr(comma + 1)));
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0f || y < 0.0f) return std::unexpected(std::string(invalid));
  return Pixel{x, y};
}

std::function<Result<>(RunOptions&, std::string_view)> flag(bool RunOptions::*field) {
  // Captures the member pointer by value, since the callable outlives this call; the option's text
  // is ignored.
  return [field](RunOptions& o, std::string_view) -> Result<> {
    o.*field = true;
    return {};
  };
}

}  // namespace quor_app::options::values
