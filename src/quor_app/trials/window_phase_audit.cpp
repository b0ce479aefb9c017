#include "quor_app/trials/window_phase_audit.hpp"

#include "quor_base/text/parse.hpp"

namespace quor_app::window_phase_audit {

std::expected<Target, std::string> Target::parse(std::string_view text) {
  constexpr std::string_view usage = "--window-phase-audit needs tick:N or frame:N";
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string(usage));
  // The number is judged before the word, so an unknown word with a number out of range is
  // reported by the range.
  const auto index = quor_base::parse::integer<std::uint64_t>(text.substr(colon + 1));
  if (!index) return std::unexpected("invalid phase audit index");
  if (*index < 1 || *index > 1'000'000) return std::unexpected("phase audit index must be1..1000000");
  const std::string_view word = text.substr(0, colon);
  if (word == "tick") return Target{Kind::tick, *index};
  if (word == "frame") return Target{Kind::frame, *index};
  return std::unexpected(std::string(usage));
}

}  // namespace quor_app::window_phase_audit
