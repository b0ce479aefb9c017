#include "quor_app/trials/foundation_backing.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"

namespace quor_app::foundation_backing {
namespace {
constexpr std::array<std::string_view, 3> words = {"off", "control", "raw-a2c"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words, "--foundation-backing needs off, control or raw-a2c");
  if (!kind) return std::unexpected(kind.error());
  return Mode{*kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

std::expected<void, std::string> Mode::validate(const TrialContext&, foundation_front::Mode) const {
  if (kind == Kind::off) return {};
  return std::unexpected("the foundation backing trial is not built yet (--foundation-backing " + std::string(name()) +
                         ")");
}

}  // namespace quor_app::foundation_backing
