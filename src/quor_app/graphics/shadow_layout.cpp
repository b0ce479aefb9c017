/*
 * Turns a quality word into its level by comparing the text with a fixed table of five words,
 * ignoring ASCII case; a text matching none of them gives an error that lists the choices.
 */
#include "quor_app/graphics/shadow_layout.hpp"

#include <array>
#include <utility>

#include "quor_base/text/ascii.hpp"

namespace quor_app::shadow_layout {

std::expected<Quality, std::string> Quality::parse(std::string_view text) {
  using enum Level;
  static constexpr std::array<std::pair<std::string_view, Level>, 5> words = {{
      {"off", off}, {"low", low}, {"medium", medium}, {"high", high}, {"ultra", ultra},
  }};
  for (const auto& [word, level] : words) {
    if (quor_base::ascii::iequals(text, word)) return Quality{level};
  }
  return std::unexpected("`shadows` needs off, low, medium, high or ultra");
}

}  // namespace quor_app::shadow_layout
