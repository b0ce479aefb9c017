/*
 * Loads the menu texts and looks them up, with the key itself as the fallback at both stages.
 * Reading and decoding failures end in the same warning and an empty Labels, so callers have no
 * error to handle.
 */
#include "quor_app/menus/pause_menu/labels.hpp"

#include <string>

#include "quor_base/trace.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_app::pause_menu {

Labels Labels::load(const std::filesystem::path& game_root) {
  const auto fail = [](const std::string& error) {
    quor_base::trace::warning("Menu labels unavailable, showing string ids: " + error);
    return Labels{};
  };
  const auto path = game_root / "language" / "language_eng.lng";
  auto bytes = quor_base::file::read(path, max_language_bytes);
  if (!bytes) return fail(path.string() + ": " + bytes.error().message());
  auto table = quor_formats::language::read(*bytes);
  if (!table) return fail(path.string() + ": " + table.error().text());
  return Labels{std::move(*table)};
}

std::string_view Labels::get(std::string_view key) const {
  std::optional<std::string_view> text;
  if (table) text = table->get(key);
  // Only a key the table lacks falls back; a text of nothing but white space becomes empty.
  return quor_base::unicode::trim(text.value_or(key));
}

}  // namespace quor_app::pause_menu
