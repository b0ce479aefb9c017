#include "quor_app/trials/motion_capture.hpp"

#include "quor_base/text/parse.hpp"

namespace quor_app::motion_capture {

std::expected<Config, std::string> Config::parse(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::unexpected("--motion-capture needs START_TICK,FRAMES");
  const auto start = quor_base::parse::integer<std::uint64_t>(text.substr(0, comma));
  if (!start) return std::unexpected("invalid motion start tick");
  const auto frames = quor_base::parse::integer<std::uint32_t>(text.substr(comma + 1));
  if (!frames) return std::unexpected("invalid motion frame count");
  if (*start == 0 || *frames < 2 || *frames > 300) {
    return std::unexpected("motion capture requires start>0 and2..300frames");
  }
  return Config{*start, *frames};
}

}  // namespace quor_app::motion_capture
