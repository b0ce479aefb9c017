#include "quor_app/settings/game_root.hpp"

#include "quor_base/text.hpp"
#include "quor_tools/install/install.hpp"

namespace quor_app {

std::expected<std::filesystem::path, std::string> game_root(const std::optional<std::filesystem::path>& given) {
  if (given) return *given;
  auto found = quor_tools::install::discover(quor_tools::install::steam_roots());
  if (found) return *std::move(found);
  const std::string searched =
      quor_base::text::list(found.error(), [](const std::filesystem::path& p) { return quor_base::text::quoted(p.string()); });
  return std::unexpected("Quor was not found in the Steam libraries (" + searched +
                         "); set [game] root in the settings file or pass --game-root");
}

}  // namespace quor_app
