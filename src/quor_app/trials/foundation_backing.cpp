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

std::expected<void, std::string> Mode::validate(const TrialContext& context, foundation_front::Mode front) const {
  if (kind == Kind::off) return {};
  if (!foundation_front::admitted(context)) return std::unexpected(std::string(foundation_front::refusal));
  // The backing sheet is only ever composed over the front's source arm.
  if (front.kind != foundation_front::Mode::Kind::source_front) {
    return std::unexpected(std::string("active backing requires explicit fixed SourceFront composite in both arms"));
  }
  return {};
}

}  // namespace quor_app::foundation_backing
