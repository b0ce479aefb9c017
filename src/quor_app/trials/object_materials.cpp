#include "quor_app/trials/object_materials.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"

namespace quor_app::object_materials {
namespace {
constexpr std::array<std::string_view, 4> words = {"off", "control", "a2c", "mask35"};
}  // namespace

std::expected<CoverageMode, std::string> CoverageMode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words, "--object-coverage needs off, control, a2c or mask35");
  if (!kind) return std::unexpected(kind.error());
  return CoverageMode{*kind};
}

std::string_view CoverageMode::name() const noexcept { return mode_word::name(kind, words); }

std::expected<void, std::string> CoverageMode::validate(const CoverageContext&) const {
  if (kind == Kind::off) return {};
  return std::unexpected("the object coverage trial is not built yet (coverage mode " + std::string(name()) + ")");
}

}  // namespace quor_app::object_materials
