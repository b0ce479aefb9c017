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
  if (kind == Kind::off) return Validated{};
  return std::unexpected("the native smoke-boundary diagnostic is not built yet (--native-smoke-boundary " +
                         std::string(name()) + ")");
}

void ScriptFlags::note_arg(std::string_view arg) noexcept {
  if (arg == "--drive-ticks" || arg == "--throttle" || arg == "--steering" || arg == "--handbrake") script = true;
  if (arg == "--render" || arg == "--motion-capture" || arg == "--benchmark-frames") capture = true;
  if (arg == "--render-fps" || arg == "--render-fixed-step") clock = true;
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
  const bool profile = std::ranges::find(args, "--native-smoke-profile") != args.end();
  const bool entry = std::ranges::any_of(
      args, [&](const std::string& arg) { return std::ranges::find(entries, std::string_view(arg)) != entries.end(); });
  if (profile && entry) {
    return "native smoke requires direct --drive; menu/career/screen/probe supervisor entry is not admitted";
  }
  return std::nullopt;
}

}  // namespace quor_app::smoke_boundary::native_diagnostic
