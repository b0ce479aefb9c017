#include "quor_tools/lighting/street_lights.hpp"

#include <system_error>

#include "quor_base/file.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::street_lights {

std::expected<std::vector<quor_formats::street_lights::Light>, std::string> load(const std::filesystem::path& game_root,
                                                                                 const route::Route& route) {
  const std::string relative = route.track_file("street_lights.xml");
  auto bytes = quor_base::file::read(game_root / relative, max_source_bytes);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(relative + ": " + bytes.error().message());
  }
  if (bytes->size() > max_source_bytes) return std::unexpected(std::string("street-light source exceeds bound"));
  const auto document = quor_formats::binxml::read(*bytes);
  if (!document) return std::unexpected(document.error().text());
  auto lights = quor_formats::street_lights::read(*document);
  if (!lights) return std::unexpected(lights.error().text());
  return std::move(*lights);
}

}  // namespace quor_tools::street_lights
