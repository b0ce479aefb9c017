/*
 * Turns the --ground-skid-pass word into a Mode and back through one table, whose order must
 * follow Mode::Kind because a word's position is taken as the enum's value.
 */
#include "quor_app/graphics/ground_skid_pass.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"

namespace quor_app::ground_skid_pass {
namespace {
constexpr std::array<std::string_view, 3> words = {"off", "control", "before-transparent"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words, "--ground-skid-pass needs off, control or before-transparent");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

}  // namespace quor_app::ground_skid_pass
