#include "quor_app/graphics/car_reflections.hpp"

#include <array>
#include <utility>

namespace quor_app::car_reflections {

std::optional<std::uint8_t> Level::parse(std::string_view text) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 10> words = {{
      {"off", 0}, {"low", 1}, {"128", 1}, {"static", 1}, {"256", 2},
      {"original", 2}, {"512", 3}, {"high", 3}, {"1024", 4}, {"ultra", 4},
  }};
  for (const auto& [word, level] : words) {
    if (text == word) return level;
  }
  return std::nullopt;
}

}  // namespace quor_app::car_reflections
