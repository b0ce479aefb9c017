#include "quor_app/trials/window_transitions.hpp"

#include "quor_base/items.hpp"
#include "quor_base/parse.hpp"

namespace quor_app::window_transitions {

std::expected<Script, std::string> Script::parse(std::string_view text) {
  if (text.empty()) return std::unexpected("empty window transition script");
  Script script;
  bool reset = false;
  for (std::string_view item : quor_base::split(text, ',')) {
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::unexpected("window transitions need FRAME:C or FRAME:R");
    const std::string_view key = item.substr(colon + 1);
    if (key != "C" && key != "R") return std::unexpected("window transitions accept only C or R");
    const auto frame = quor_base::parse::integer<std::uint32_t>(item.substr(0, colon));
    if (!frame || *frame < 2 || *frame > 5000) return std::unexpected("transition frame must be2..5000");
    if (script.events.size() == 8) return std::unexpected("window transitions allow at most8events");
    if (key == "R") {
      if (reset) return std::unexpected("window transitions allow at most one reset");
      reset = true;
    }
    if (!script.events.empty() && *frame < script.events.back().frame + 2) {
      return std::unexpected("transition frames must increase with at least one release frame");
    }
    script.events.push_back({*frame, key[0]});
  }
  return script;
}

bool Script::fits(std::uint64_t drive_ticks, std::uint32_t render_fps) const noexcept {
  if (render_fps == 0) return false;
  // frame / fps < ticks * 0.016, kept in whole numbers: frame * 1000 < ticks * 16 * fps. The
  // ticks are bounded by the tick check and the rate by its own, so nothing overflows.
  for (const Event& event : events) {
    if (static_cast<std::uint64_t>(event.frame) * 1000 >= drive_ticks * 16 * render_fps) return false;
  }
  return true;
}

}  // namespace quor_app::window_transitions
