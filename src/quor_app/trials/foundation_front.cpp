#include "quor_app/trials/foundation_front.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"

namespace quor_app::foundation_front {
namespace {
constexpr std::array<std::string_view, 3> words = {"off", "control", "source-front"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words, "--foundation-front needs off, control or source-front");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

std::expected<void, std::string> Mode::validate(const TrialContext&) const {
  if (kind == Kind::off) return {};
  return std::unexpected("the foundation front trial is not built yet (--foundation-front " + std::string(name()) + ")");
}

}  // namespace quor_app::foundation_front
