#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quor_app/options/mode_word.hpp"
#include "quor_app/options/options.hpp"
#include "quor_app/core/result.hpp"
#include "quor_base/text/parse.hpp"

// Value readers shared by the option tables.
namespace quor_app::options::values {

// An unsigned integer (decimal digits, an optional "+"), failing with the parser's own text.
template <class T>
[[nodiscard]] Result<T> whole(std::string_view text) {
  auto value = quor_base::parse::integer<T>(text);
  if (!value) return std::unexpected(std::string(value.error().message()));
  return *value;
}

// A 32-bit float, failing with the parser's own text.
[[nodiscard]] Result<float> real(std::string_view text);

// A finite 32-bit float within [low, high]; `message` for anything else, a text that is no
// number included.
[[nodiscard]] Result<float> ranged(std::string_view text, float low, float high, std::string_view message);

// "X,Y": two floats split at the first comma.
[[nodiscard]] Result<Pixel> pixel(std::string_view text, std::string_view missing, std::string_view invalid);

// Options that set a field of the run options or of its graphics settings.
std::function<Result<>(RunOptions&, std::string_view)> flag(bool RunOptions::*field);

// A choice of the graphics settings, one of its enumeration's words; `message` for any other.
template <class Kind>
std::function<Result<>(RunOptions&, std::string_view)> graphics_choice(Kind graphics::Settings::*field,
                                                                       std::string_view message) {
  return [field, message](RunOptions& o, std::string_view v) -> Result<> {
    const auto kind = mode_word::parse<Kind>(v);
    if (!kind) return fail(message);
    o.graphics.*field = *kind;
    return {};
  };
}

}  // namespace quor_app::options::values
