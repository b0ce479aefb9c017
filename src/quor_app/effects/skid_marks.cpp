#include "quor_app/effects/skid_marks.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"

namespace quor_app::skid_marks {
namespace {
constexpr std::array<std::string_view, 4> words = {"off", "control", "isolated", "ground-first"};
}  // namespace

std::expected<OrderMode, std::string> OrderMode::parse(std::string_view text) {
  auto kind = mode_word::pick<Kind>(text, words, "--skid-order needs off, control, isolated or ground-first");
  if (!kind) return std::unexpected(kind.error());
  return OrderMode{*kind};
}

std::string_view OrderMode::name() const noexcept { return mode_word::name(kind, words); }

std::expected<float, std::string> parse_reflectance(std::string_view text) {
  if (text == "0.5") return 0.5f;
  if (text == "0") return 0.0f;
  return std::unexpected("--skid-reflectance needs 0.5 (historical PBR control) or 0");
}

}  // namespace quor_app::skid_marks
