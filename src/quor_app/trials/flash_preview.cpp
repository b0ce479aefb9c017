/*
 * Converts the flash preview's mode between its word and its Kind through one shared table, so
 * parsing and naming cannot drift apart; an unknown word is refused with the accepted list.
 */
#include "quor_app/trials/flash_preview.hpp"

#include <array>

#include "quor_app/options/mode_word.hpp"
#include "quor_base/result.hpp"

namespace quor_app::flash_preview {
namespace {
constexpr std::array<std::string_view, 3> words = {"off", "control", "frozen-pulse"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words, "flash fixture needs off,control,frozen-pulse"));
  return Mode{kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

}  // namespace quor_app::flash_preview
