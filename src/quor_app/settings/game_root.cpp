#include "quor_app/settings/game_root.hpp"

#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/install/install.hpp"

namespace quor_app {

std::expected<std::filesystem::path, std::string> game_root(const std::optional<std::filesystem::path>& given) {
  if (given) {
    // Checked itself, so that a mistyped root is named as such rather than through the first
    // file looked for inside it. The path comes back as it was given.
    std::error_code error;
    const auto status = std::filesystem::status(*given, error);
    if (error) return std::unexpected("game root " + given->string() + ": " + error.message());
    if (!std::filesystem::is_directory(status)) return std::unexpected("game root " + given->string() + " is not a folder");
    return *given;
  }
  auto search = quor_tools::install::discover_noting(quor_tools::install::steam_roots());
  auto& found = search.found;
  if (found) return *std::move(found);
  // A library list or manifest that is there but unreadable is why a search may miss the game.
  for (const std::string& file : search.unreadable) quor_base::trace::error_line("warning: Steam file unreadable: " + file);
  const std::string searched =
      quor_base::text::list(found.error(), [](const std::filesystem::path& p) { return quor_base::text::quoted(p.string()); });
  return std::unexpected("Quor was not found in the Steam libraries (" + searched +
                         "); set [game] root in the settings file or pass --game-root");
}

Result<std::filesystem::path> game_root_of(const std::vector<std::string>& args,
                                          const std::optional<std::string>& settings_root) {
  std::optional<std::filesystem::path> given;
  if (settings_root) given = *settings_root;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--game-root") given = args[i + 1];
  }
  return game_root(given);
}

}  // namespace quor_app
