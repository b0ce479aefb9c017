#include "quor_app/effects/smoke_compositor.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"

namespace quor_app::smoke_compositor {
namespace {
constexpr std::array<std::string_view, 5> words = {"off", "control", "oit16", "oit32", "oit32-pruned"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words, "--smoke-compositor needs off, control, oit16, oit32 or oit32-pruned");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

}  // namespace quor_app::smoke_compositor
