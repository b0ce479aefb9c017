#include "quor_app/trials/window_transitions.hpp"

#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::window_transitions {

std::expected<Script, std::string> Script::parse(std::string_view text) {
  if (text.empty()) return std::unexpected("empty window transition script");
  Script script;
  bool reset = false;
  for (std::string_view item : quor_base::split(text, ',')) {
    // Each item is judged in this order: the count, its shape, its frame, the gap to the one
    // before, its key, and a second reset.
    if (script.events.size() == 8) return std::unexpected("window transitions allow at most8events");
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::unexpected("window transitions need FRAME:C or FRAME:R");
    const auto frame = quor_base::parse::integer<std::uint32_t>(item.substr(0, colon));
    if (!frame) return std::unexpected("invalid transition frame");
    if (*frame < 2 || *frame > 5000) return std::unexpected("transition frame must be2..5000");
    if (!script.events.empty() && *frame < script.events.back().frame + 2) {
      return std::unexpected("transition frames must increase with at least one release frame");
    }
    const std::string_view key = item.substr(colon + 1);
    if (key != "C" && key != "R") return std::unexpected("window transitions accept only C or R");
    if (key == "R") {
      if (reset) return std::unexpected("window transitions allow at most one reset");
      reset = true;
    }
    script.events.push_back({*frame, key[0]});
  }
  return script;
}

bool Script::fits(std::uint64_t drive_ticks, std::uint32_t render_fps) const noexcept {
  if (render_fps < 30 || render_fps > 300) return false;
  if (events.empty()) return true;
  // The last event in ticks of 0.016 s, ceil(frame / fps / 0.016) = ceil(frame * 125 / (2 fps)),
  // kept in whole numbers so that no rounding of 0.016 moves it; eight ticks more must still lie
  // inside the run. Frames are at most 5000, so nothing overflows.
  const std::uint64_t frame = events.back().frame;
  const std::uint64_t per = 2 * static_cast<std::uint64_t>(render_fps);
  const std::uint64_t tick = (frame * 125 + per - 1) / per;
  return tick + 8 < drive_ticks;
}

}  // namespace quor_app::window_transitions
