/*
 * Turns the smoke boundary's word into a Mode and back through one shared table, and tells whether
 * an argument is on a fixed list of policy flags.
 */
#include "quor_app/smoke_boundary.hpp"

#include <array>

#include "quor_app/mode_word.hpp"

namespace quor_app::smoke_boundary {
namespace {
// Parsing and naming both read this table, so an edit here changes both directions; the error text
// in parse spells the words out again and must be edited with it.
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
  static constexpr std::array<std::string_view, 9> policy = {
      "--drive-ticks", "--throttle",   "--steering",   "--handbrake",        "--render",
      "--motion-capture", "--benchmark-frames", "--render-fps", "--render-fixed-step"};
  for (std::string_view p : policy) {
    // The whole argument has to match: "--render-fps" is found through its own entry, not through
    // "--render", and "--render=1" is not found.
    if (arg == p) return true;
  }
  return false;
}

std::expected<bool, std::string> DerbyFixture::admitted(const RunOptions&) {
  // The fixture's grid and damage switches belong to the live smoke module.
  return std::unexpected("the live Derby smoke fixture is not built yet (--smoke-boundary grouped-live-derby)");
}

}  // namespace quor_app::smoke_boundary
