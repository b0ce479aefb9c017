#include "quor_app/effects/smoke_boundary.hpp"

#include <algorithm>
#include <array>

#include "quor_app/options/mode_word.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"

namespace quor_app::smoke_boundary {
namespace {
constexpr std::array<std::string_view, 4> words = {"off", "grouped-direct", "grouped-live", "grouped-live-derby"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words,
                                    "--smoke-boundary needs off, grouped-direct, grouped-live or grouped-live-derby");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

bool explicit_policy_arg(std::string_view arg) noexcept {
  static constexpr std::array<std::string_view, 15> options{
      "--smoke-ct",           "--skid-order",           "--smoke-order",          "--smoke-boundary",
      "--temporal-audit",     "--smoke-compositor",     "--ground-skid-pass",     "--skid-reflectance",
      "--motion-phase-map",   "--window-phase-audit",   "--oit-capacity-audit",   "--native-smoke-profile",
      "--motion-phase-profile", "--native-smoke-boundary", "--temporal-colour-audit"};
  return std::ranges::find(options, arg) != options.end();
}

std::expected<bool, std::string> DerbyFixture::admitted(const RunOptions&) {
  // The fixture's grid and damage switches belong to the live smoke module.
  return std::unexpected("the live Derby smoke fixture is not built yet (--smoke-boundary grouped-live-derby)");
}

}  // namespace quor_app::smoke_boundary
