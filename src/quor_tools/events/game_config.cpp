/*
 * Reads a rule file under a fixed size limit and picks out the first element of a parsed document,
 * turning a refusal into an error text.
 */
#include "quor_tools/events/game_config.hpp"

#include "quor_tools/install/game_file.hpp"

namespace quor_tools::game_config {

std::expected<const quor_formats::binxml::Element*, std::string> first_element(
    const quor_formats::binxml::Document& document, std::string_view file, std::string_view name) {
  if (document.elements.empty()) return std::unexpected(std::string(file) + " empty");
  if (document.elements[0].name != name) return std::unexpected("expected " + std::string(name));
  // The pointer leads into the caller's document, so it must not outlive it.
  return &document.elements[0];
}

std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& game_root,
                                                           std::string_view relative) {
  return game_file::read(game_root, relative, max_source_bytes);
}

}  // namespace quor_tools::game_config
