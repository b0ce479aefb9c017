#include "quor_app/effects/smoke_ct_neutral.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"

namespace quor_app::smoke_ct_neutral {
namespace {
constexpr std::array<std::string_view, 2> words = {"off", "neutral"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words, "--smoke-ct needs off or neutral");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

}  // namespace quor_app::smoke_ct_neutral
