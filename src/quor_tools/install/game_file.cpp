/*
 * Turns a path named by game data into a relative path and reads that file whole under a given
 * root. The path is settled before the disk is touched, and failures come back as text that starts
 * with the path as the caller spelled it.
 */
#include "quor_tools/install/game_file.hpp"

#include "quor_base/file.hpp"

namespace quor_tools::game_file {

std::expected<std::filesystem::path, std::string> data_relative(std::string_view text) {
  std::filesystem::path out;
  std::string normal(text);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  const auto refused = [&] { return std::unexpected(std::string(text) + ": the path would leave the game root"); };
  if (!normal.empty() && normal.front() == '/') return refused();
  std::string_view rest = normal;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    // Without a further slash, substr(0, npos) takes all that is left, and the next line empties
    // rest to end the loop.
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // Any ".." is refused, so "a/../b" fails although it would stay inside.
    if (part == ".." || part.find(':') != std::string_view::npos) return refused();
    out /= std::string(part);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& root, std::string_view relative,
                                                           std::size_t limit, std::string_view too_large) {
  auto path = data_relative(relative);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = quor_base::file::read(root / *path, limit);
  if (!bytes) return std::unexpected(quor_base::file::refusal(relative, bytes.error(), too_large));
  return std::move(*bytes);
}

}  // namespace quor_tools::game_file
