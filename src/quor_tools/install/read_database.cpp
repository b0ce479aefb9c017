/*
 * Reads the two database files under a size limit and turns them into the record database.
 * read_database_named does the work and puts a file name before each error; read_database calls it
 * and wraps the finished string in a DatabaseError, so both give the same text.
 */
#include "quor_tools/install/read_database.hpp"

#include "quor_base/file.hpp"
#include "quor_base/result.hpp"

namespace quor_tools {

std::string DatabaseError::text() const {
  // A string is already a complete message; otherwise the only other alternative is the reader's
  // error.
  if (const auto* message = std::get_if<std::string>(&error)) return *message;
  return std::get<quor_formats::Error>(error).text();
}

DatabaseResult<quor_formats::database::Database> read_database(
    const std::filesystem::path& root) {
  auto database = read_database_named(root);
  if (!database) return std::unexpected(DatabaseError{std::move(database.error())});
  return *std::move(database);
}

std::expected<quor_formats::database::Database, std::string> read_database_named(const std::filesystem::path& root) {
  const auto read = [&](const char* name) -> std::expected<std::vector<std::uint8_t>, std::string> {
    auto bytes = quor_base::file::read(root / name, max_database_bytes);
    if (!bytes) return std::unexpected(std::string(name) + ": " + bytes.error().message());
    return *std::move(bytes);
  };
  QUOR_TRY(const auto schema_bytes, read("database/schema.bin"));
  // Both files are in memory before either is parsed, so a missing rows file is reported even when
  // the schema is malformed.
  QUOR_TRY(const auto data, read("database/database.bin"));
  // Each reader's error after the name of the file it is about: the schema's before the rows'.
  auto schema = quor_formats::database::read_schema(schema_bytes);
  if (!schema) return std::unexpected("database/schema.bin: " + schema.error().text());
  auto database = quor_formats::database::read_rows(*schema, data);
  if (!database) return std::unexpected("database/database.bin: " + database.error().text());
  return *std::move(database);
}

}  // namespace quor_tools
