#include "quor_formats/track/track_environment.hpp"

#include <cmath>

#include "quor_base/parse.hpp"

namespace quor_formats::track_environment {
namespace {

constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::vector<float>> floats(std::string_view text) {
  std::vector<float> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    const auto value = quor_base::parse::f32(text.substr(i, end - i));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    out.push_back(*value);
    i = end;
  }
  return out;
}

std::optional<std::vector<float>> Lighting::values(std::string_view name) const {
  const auto found = params.find(name);
  if (found == params.end()) return std::nullopt;
  return floats(found->second);
}

std::optional<std::array<float, 3>> Lighting::rgb(std::string_view name) const {
  const auto numbers = values(name);
  if (!numbers || numbers->size() < 3) return std::nullopt;
  return std::array<float, 3>{(*numbers)[0], (*numbers)[1], (*numbers)[2]};
}

std::optional<float> Lighting::scalar(std::string_view name) const {
  const auto numbers = values(name);
  if (!numbers || numbers->empty()) return std::nullopt;
  return numbers->front();
}

std::optional<std::pair<float, float>> Lighting::sun() const {
  const auto height = scalar("heightangle");
  const auto rotation = scalar("rotationangle");
  if (!height || !rotation) return std::nullopt;
  return std::pair{*height, *rotation};
}

bool Lighting::sky_rain() const {
  const auto scale = scalar("sky_rain_scale_u");
  return scale && *scale > 0.0f;
}

}  // namespace quor_formats::track_environment
