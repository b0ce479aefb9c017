#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"

#include <algorithm>
#include <array>

#include "quor_app/options/mode_word.hpp"

namespace quor_app::smoke_boundary::native_diagnostic {
namespace {
constexpr std::array<std::string_view, 3> arms = {"off", "control", "late"};
constexpr std::array<std::string_view, 2> profiles = {"image450", "manual"};
}  // namespace

std::expected<Arm, std::string> Arm::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, arms, "--native-smoke-boundary needs off, control or late");
  if (!kind) return std::unexpected(kind.error());
  return Arm{*kind};
}

std::string_view Arm::name() const noexcept { return mode_word::name(kind, arms); }

std::expected<Validated, std::string> Arm::validate(const RunOptions&) const {
  // The admission starts with the native DLAA capability and the graphics it asks for; this build
  // has no such capability, so no arm gets past it and the diagnostic is never installed.
  return std::unexpected(std::string(
      "native smoke requires feature=dlaa/enhanced forward AA3/probe3/source IBL+sky+track/native1080"));
}

void ScriptFlags::note_arg(std::string_view arg) noexcept {
  static constexpr std::array<std::string_view, 14> options{
      "--drive-ticks",     "--render-fps", "--motion-capture",  "--render",
      "--throttle",        "--steering",   "--handbrake",       "--capture-timeout",
      "--render-fixed-step", "--motion-orbit-rate", "--benchmark-frames", "--view",
      "--camera",          "--look-at"};
  for (std::size_t bit = 0; bit < options.size(); ++bit) {
    if (arg == options[bit]) bits = static_cast<std::uint16_t>(bits | (1u << bit));
  }
}

std::expected<CaptureProfile, std::string> CaptureProfile::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, profiles, "--native-smoke-profile needs image450 or manual");
  if (!kind) return std::unexpected(kind.error());
  return CaptureProfile{*kind};
}

std::string_view CaptureProfile::name() const noexcept { return mode_word::name(kind, profiles); }

std::optional<std::string> validate_entry_args(const std::vector<std::string>& args) {
  constexpr std::array<std::string_view, 6> entries{"--menu",        "--career",        "--from-menu",
                                                    "--menu-screen", "--career-screen", "--coverage-sample-probe"};
  const bool profile = std::ranges::any_of(args, [](const std::string& arg) {
    return arg == "--native-smoke-profile" || arg == "--native-smoke-boundary";
  });
  const bool entry = std::ranges::any_of(
      args, [&](const std::string& arg) { return std::ranges::find(entries, std::string_view(arg)) != entries.end(); });
  if (profile && entry) {
    return "native smoke requires direct --drive; menu/career/screen/probe supervisor entry is not admitted";
  }
  return std::nullopt;
}

}  // namespace quor_app::smoke_boundary::native_diagnostic
