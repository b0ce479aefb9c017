#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/container/binxml.hpp"

// The event rule files of the installation's "gameconfig" folder: binary XML documents, each
// read whole and handed to the reader of its rules.
namespace quor_tools::game_config {

// The document's first element, which must be named `name`: "{file} empty" for a document
// without elements, "expected {name}" for another first element.
[[nodiscard]] std::expected<const quor_formats::binxml::Element*, std::string> first_element(
    const quor_formats::binxml::Document& document, std::string_view file, std::string_view name);

// The size limit of an event rule file, far above any real one (some KiB).
inline constexpr std::size_t max_source_bytes = 4 * 1024 * 1024;

// The file `relative` (to the game root) read whole, a regular file of at most max_source_bytes.
// Error: "{relative}: {reason}".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& game_root,
                                                                         std::string_view relative);

// The file read and parsed as binary XML, then `parse` (document -> expected<T, std::string>)
// over it. The reader's error shows as "at 0x..: ...".
template <class Parse>
auto load(const std::filesystem::path& game_root, std::string_view relative, Parse&& parse)
    -> decltype(parse(std::declval<const quor_formats::binxml::Document&>())) {
  auto bytes = read(game_root, relative);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto document = quor_formats::binxml::read(*bytes);
  if (!document) return std::unexpected(document.error().text());
  return std::forward<Parse>(parse)(*document);
}

}  // namespace quor_tools::game_config
