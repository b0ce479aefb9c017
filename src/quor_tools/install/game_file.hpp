#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
// or, for a file over the limit when `too_large` is given, "{relative}: {too_large} (larger than
// 1 MiB)": the kind's own words, with the file and the limit.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& root,
                                                                         std::string_view relative, std::size_t limit,
                                                                         std::string_view too_large = {});

// A reader's refusal of the file `relative`, named as the user reads it: "{relative}: {error}"
// ("tracks/a/grids.pssg: at 0x37: attribute definitions cannot fit declared bounds").
template <class Error>
[[nodiscard]] std::unexpected<std::string> named(std::string_view relative, const Error& error) {
  return std::unexpected(std::string(relative) + ": " + error.text());
}

// The file through a reader of its bytes; the reader's error becomes "{relative}: {error}". For a
// reader whose result owns what it read. The read's failures are those of `read`, `too_large` included.
template <class Reader>
[[nodiscard]] auto parse(const std::filesystem::path& root, std::string_view relative, std::size_t limit, Reader reader,
                         std::string_view too_large = {})
    -> std::expected<typename decltype(reader(std::span<const std::uint8_t>{}))::value_type, std::string> {
  auto bytes = read(root, relative, limit, too_large);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto parsed = reader(std::span<const std::uint8_t>(*bytes));
  if (!parsed) return named(relative, parsed.error());
  return std::move(*parsed);
}

// A file's bytes and what a reader made of them, which may view into the bytes. Moving it keeps
// the views sound (the bytes stay where they are); copying would not, so it only moves.
template <class T>
struct Kept {
  std::vector<std::uint8_t> bytes;
  T value;

  Kept(std::vector<std::uint8_t>&& read, T&& parsed) : bytes(std::move(read)), value(std::move(parsed)) {}
  Kept(Kept&&) noexcept = default;
  Kept& operator=(Kept&&) noexcept = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
};

// `parse` for a reader whose result views into the bytes (a package's tree, a binary XML
// document): the bytes are kept beside it. The errors are those of `parse`.
template <class Reader>
[[nodiscard]] auto parse_kept(const std::filesystem::path& root, std::string_view relative, std::size_t limit,
                              Reader reader, std::string_view too_large = {})
    -> std::expected<Kept<typename decltype(reader(std::span<const std::uint8_t>{}))::value_type>, std::string> {
  using T = typename decltype(reader(std::span<const std::uint8_t>{}))::value_type;
  auto bytes = read(root, relative, limit, too_large);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto parsed = reader(std::span<const std::uint8_t>(*bytes));
  if (!parsed) return named(relative, parsed.error());
  return Kept<T>(std::move(*bytes), std::move(*parsed));
}

}  // namespace quor_tools::game_file
