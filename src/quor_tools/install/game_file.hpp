#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One file of the installation read whole for a reader, with the messages that name it.
namespace quor_tools::game_file {

// A relative path that may come from the game's data, taken so that it stays under the root:
// "\" separators read as "/", empty and "." parts dropped; a leading "/", a part holding ":" (a
// drive) or a ".." part is refused with "{text}: the path would leave the game root".
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_relative(std::string_view text);

// The bytes of `relative` under `root`, a regular file of at most `limit` bytes (the bounded read
// of quor_base::file). `relative` is taken by data_relative, since many are named by the data.
// A failure is "{relative}: {reason}" ("{relative}: exceeds 1 MiB" for a file over the limit),
// or `too_large` itself for a file over the limit when it is given.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& root,
                                                                         std::string_view relative, std::size_t limit,
                                                                         std::string_view too_large = {});

// The file through a reader of its bytes; the reader's error becomes "{relative}: {error}".
template <class Reader>
[[nodiscard]] auto parse(const std::filesystem::path& root, std::string_view relative, std::size_t limit, Reader reader)
    -> std::expected<typename decltype(reader(std::span<const std::uint8_t>{}))::value_type, std::string> {
  auto bytes = read(root, relative, limit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto parsed = reader(std::span<const std::uint8_t>(*bytes));
  if (!parsed) return std::unexpected(std::string(relative) + ": " + parsed.error().text());
  return std::move(*parsed);
}

}  // namespace quor_tools::game_file
