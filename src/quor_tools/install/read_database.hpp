#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "quor_formats/container/database.hpp"
#include "quor_formats/core/error.hpp"

namespace quor_tools {

// The size limit of each database file, far above the installation's own (some MiB).
inline constexpr std::size_t max_database_bytes = 256 * 1024 * 1024;

// Why the record database could not be opened: a file that could not be read ("NAME: system
// error"), or the reader's own error after the name of the file it is about ("NAME: at 0x418:
// truncated database rows").
struct DatabaseError {
  std::variant<std::string, quor_formats::Error> error;

  std::string text() const;
  bool operator==(const DatabaseError&) const = default;
};

template <class T>
using DatabaseResult = std::expected<T, DatabaseError>;

// Reads "database/schema.bin", then "database/database.bin", under the installation root (joined
// as written, not looked up in any letter case) and reads them into the record database.
[[nodiscard]] DatabaseResult<quor_formats::database::Database> read_database(
    const std::filesystem::path& root);

// `read_database` for a message: the same reads and the same texts.
[[nodiscard]] std::expected<quor_formats::database::Database, std::string> read_database_named(
    const std::filesystem::path& root);

}  // namespace quor_tools
