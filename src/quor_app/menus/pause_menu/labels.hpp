#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quor_formats/display/language.hpp"

// The source game's language table for every menu and in-race screen. Screens hold keys and
// look them up when they draw; without a table every key shows as itself.
namespace quor_app::pause_menu {

// The size limit of the language table, far above the real one.
inline constexpr std::size_t max_language_bytes = 64 * 1024 * 1024;

struct Labels {
  std::optional<quor_formats::language::Language> table;

  // Reads "language/language_eng.lng" under the game root. A file that cannot be read or decoded
  // is logged as a warning and gives labels without a table.
  static Labels load(const std::filesystem::path& game_root);

  // The table's text for `key`, or the key itself, without white space at either end. The view
  // refers to the table or to `key`.
  std::string_view get(std::string_view key) const;
};

}  // namespace quor_app::pause_menu
