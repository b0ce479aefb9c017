/*
 * Loads a track's start lights in three stages, file bytes, binary XML document and light
 * sequence, and returns the first failure as text.
 */
#include "quor_tools/race/start_lights.hpp"

#include "quor_tools/install/game_file.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::start_lights {

std::expected<quor_formats::start_lights::Sequence, std::string> load(const std::filesystem::path& game_root,
                                                                      const route::Route& route) {
  const std::string relative = route.track_file("start_lights.xml");
  auto bytes = game_file::read(game_root, relative, max_source_bytes, "start-light source exceeds bound");
  // This error already carries the path and passes through unchanged, while the two readers'
  // errors below get it put in front by named.
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto document = quor_formats::binxml::read(*bytes);
  if (!document) return game_file::named(relative, document.error());
  auto sequence = quor_formats::start_lights::read(*document);
  if (!sequence) return game_file::named(relative, sequence.error());
  return std::move(*sequence);
}

}  // namespace quor_tools::start_lights
