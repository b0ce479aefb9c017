#include "quor_app/race/start/team_livery.hpp"

#include <charconv>
#include <vector>

#include "quor_base/items.hpp"

namespace quor_app::team_livery {
namespace {

// Six hexadecimal digits in either case; like the number reader the colours were once read
// with, a leading "+" may stand in place of the first digit.
std::expected<Colour, std::string> colour(std::string_view field) {
  std::string_view digits = field;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return std::unexpected("bad team_livery colour");
  }
  return Colour{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value)};
}

}  // namespace

std::expected<Design, std::string> Design::parse(std::string_view text) {
  const std::vector<std::string_view> parts = quor_base::split_trimmed(text, ',');
  const std::string_view pattern = parts[0];
  if (pattern.empty() || pattern.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected("team_livery needs a pattern file");
  }
  Design design{std::string(pattern), {}};
  for (std::size_t i = 0; i < 3; ++i) {
    if (parts.size() <= i + 1 || parts[i + 1].size() != 6) {
      return std::unexpected("team_livery needs three RRGGBB colours");
    }
    auto c = colour(parts[i + 1]);
    if (!c) return std::unexpected(c.error());
    design.colours[i] = *c;
  }
  if (parts.size() > 4) return std::unexpected("team_livery has extra fields");
  return design;
}

std::string Design::write() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = pattern;
  for (const Colour& c : colours) {
    out += ',';
    for (std::uint8_t channel : c) {
      out += hex[channel >> 4];
      out += hex[channel & 15];
    }
  }
  return out;
}

}  // namespace quor_app::team_livery
