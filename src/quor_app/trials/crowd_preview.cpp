#include "quor_app/trials/crowd_preview.hpp"

#include <array>
#include <cmath>

#include "quor_app/options/mode_word.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::crowd_preview {
namespace {
constexpr std::array<std::string_view, 12> words = {
    "off",          "control",      "static-billboards", "one-neutral-actor", "one-arm-pose",
    "one-key-hypothesis", "one-key-left", "one-key-mid", "one-key-right", "one-key-sweep",
    "selected-source-control", "selected-source-pose"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words,
                                    "--crowd-preview needs off, control, static-billboards, one-neutral-actor, "
                                    "one-arm-pose, one-key-hypothesis, one-key-left/mid/right/sweep or "
                                    "selected-source-control/pose");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

std::expected<std::optional<SelectedRequest>, std::string> selected_request_from_cli(
    Mode mode, const std::optional<std::string>& context, const std::optional<std::string>& target,
    const std::optional<std::string>& bank_coordinate, const std::optional<std::string>& performance,
    const std::optional<std::string>& draw) {
  if (!mode.selected_source()) {
    if (context || target || bank_coordinate || performance || draw) {
      return std::unexpected("crowd actor selectors require selected-source-control/pose");
    }
    return std::nullopt;
  }
  const std::pair<const std::optional<std::string>*, std::string_view> required[] = {
      {&context, "--crowd-actor-context"},
      {&target, "--crowd-actor-target"},
      {&bank_coordinate, "--crowd-bank-coordinate"},
      {&performance, "--crowd-actor-performance"},
      {&draw, "--crowd-actor-draw"},
  };
  for (const auto& [text, option] : required) {
    if (!*text) return std::unexpected("selected source requires " + std::string(option));
  }
  const auto bank = quor_base::parse::f32(*bank_coordinate);
  if (!bank) return std::unexpected(std::string(bank.error().message()));
  if (!std::isfinite(*bank)) return std::unexpected("nonfinite explicit crowd bank coordinate");
  // Which actor the five texts name is resolved against the route's crowd placements.
  return std::unexpected("selected crowd actor requests are not built yet");
}

}  // namespace quor_app::crowd_preview
