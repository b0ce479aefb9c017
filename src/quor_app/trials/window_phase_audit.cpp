#include "quor_app/trials/window_phase_audit.hpp"

#include "quor_base/parse.hpp"

namespace quor_app::window_phase_audit {

std::expected<Target, std::string> Target::parse(std::string_view text) {
  Target target;
  std::string_view number;
  if (text.starts_with("tick:")) {
    number = text.substr(5);
  } else if (text.starts_with("frame:")) {
    target.kind = Kind::frame;
    number = text.substr(6);
  } else {
    return std::unexpected("--window-phase-audit needs tick:N or frame:N");
  }
  const auto index = quor_base::parse::integer<std::uint64_t>(number);
  if (!index) return std::unexpected("invalid phase audit index");
  if (*index < 1 || *index > 1'000'000) return std::unexpected("phase audit index must be1..1000000");
  target.index = *index;
  return target;
}

}  // namespace quor_app::window_phase_audit
