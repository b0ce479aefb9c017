/*
 * Turns setting text into switches and number lists; bad input comes back as an error message or
 * an empty optional, not an exception.
 */
#include "quor_app/settings/values.hpp"

#include "quor_base/text/ascii.hpp"
#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::settings {

std::expected<bool, std::string> on(std::string_view key, std::string_view value) {
  const std::string word = quor_base::ascii::lower(value);
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "off" || word == "no" || word == "false") return false;
  return std::unexpected("setting `" + std::string(key) + "` needs on or off");
}

std::optional<std::vector<float>> seconds_list(std::string_view text) {
  std::vector<float> numbers;
  // One bad piece discards the whole list: "1,,2" fails at its empty middle piece although 1 was
  // already stored.
  for (std::string_view piece : quor_base::split_trimmed(text, ',')) {
    const auto number = quor_base::parse::f32(piece);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

}  // namespace quor_app::settings
