#include "quor_tools/race/start_lights.hpp"

#include "quor_base/file.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::start_lights {

std::expected<quor_formats::start_lights::Sequence, std::string> load(const std::filesystem::path& game_root,
                                                                      const route::Route& route) {
  const std::string relative = route.track_file("start_lights.xml");
  auto bytes = quor_base::file::read(game_root / relative, max_source_bytes);
  if (!bytes) return std::unexpected(relative + ": " + bytes.error().message());
  if (bytes->size() > max_source_bytes) return std::unexpected(std::string("start-light source exceeds bound"));
  auto document = quor_formats::binxml::read(*bytes);
  if (!document) return std::unexpected(document.error().text());
  auto sequence = quor_formats::start_lights::read(*document);
  if (!sequence) return std::unexpected(sequence.error().text());
  return std::move(*sequence);
}

}  // namespace quor_tools::start_lights
