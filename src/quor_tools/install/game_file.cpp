#include "quor_tools/install/game_file.hpp"

#include "quor_base/file.hpp"

namespace quor_tools::game_file {

std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& root, std::string_view relative,
                                                           std::size_t limit, std::string_view too_large) {
  auto bytes = quor_base::file::read(root / relative, limit);
  if (!bytes && !too_large.empty() && bytes.error().kind() == quor_base::file::Error::Kind::too_large) {
    return std::unexpected(std::string(too_large));
  }
  if (!bytes) return std::unexpected(std::string(relative) + ": " + bytes.error().message());
  return std::move(*bytes);
}

}  // namespace quor_tools::game_file
