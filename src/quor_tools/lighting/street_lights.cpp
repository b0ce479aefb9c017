/*
 * Turns a track's street-light file into lights in three steps: bounded bytes, binary XML
 * document, then the light list. The first step that fails ends the load, and its error carries
 * the path relative to the game root.
 */
#include "quor_tools/lighting/street_lights.hpp"

#include <system_error>

#include "quor_base/file.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/install/game_file.hpp"

namespace quor_tools::street_lights {

std::expected<std::vector<quor_formats::street_lights::Light>, std::string> load(const std::filesystem::path& game_root,
                                                                                 const route::Route& route) {
  const std::string relative = route.track_file("street_lights.xml");
  auto bytes = quor_base::file::read(game_root / relative, max_source_bytes);
  if (!bytes) {
    // Only nothing there means no street lights; a folder or a FIFO in its place is an error.
    if (bytes.error().not_found()) return {};
    return std::unexpected(quor_base::file::refusal(relative, bytes.error(), "street-light source exceeds bound"));
  }
  const auto document = quor_formats::binxml::read(*bytes);
  if (!document) return game_file::named(relative, document.error());
  auto lights = quor_formats::street_lights::read(*document);
  if (!lights) return game_file::named(relative, lights.error());
  // `lights` is a named local holding the readers' result, so the list is moved out of it rather
  // than copied.
  return std::move(*lights);
}

}  // namespace quor_tools::street_lights
