#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// A career team livery as the one line of text that the career stores and passes between
// processes: a pattern file name and three RRGGBB colours, separated by commas.
namespace quor_app::team_livery {

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

struct Design {
  std::string pattern;
  std::array<Colour, 3> colours{};

  [[nodiscard]] static Result<Design> parse(std::string_view text);
  // The pattern and the colours as six lower-case hexadecimal digits, joined by commas.
  std::string write() const;
  bool operator==(const Design&) const = default;
};

}  // namespace quor_app::team_livery
