/*
 * Checks read_database against databases written into a temporary root: one that opens, then
 * missing and malformed files. The failures are arranged in the order the reader meets them, so
 * each message also shows how far it got before stopping.
 */
#include "quor_tools/install/read_database.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools {
namespace {

using quor_fixtures::TempDir;
namespace db = quor_fixtures::database;

// Built from an iterator pair, so zero bytes inside the binary data are kept.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ReadDatabase, OpensTheInstallationsDatabase) {
  const std::vector<db::Table> tables{
      {"cars", {{"name", "string", 15}, {"doors", "int"}}, {{std::string("lac"), std::int32_t{4}}}}};
  TempDir root;
  root.write("database/schema.bin", as_text(db::write_schema(tables)));
  root.write("database/database.bin", as_text(db::write_data(tables)));
  const auto database = read_database(root.path());
  ASSERT_TRUE(database.has_value()) << database.error().text();
  const auto* cars = database->table("cars");
  ASSERT_NE(cars, nullptr);
  ASSERT_EQ(cars->rows.size(), 1u);
  EXPECT_EQ(quor_formats::database::Row(*cars, cars->rows[0]).text("name"), "lac");
}

TEST(ReadDatabase, FileErrorsNameTheFileSchemaFirst) {
  TempDir root;
  EXPECT_EQ(read_database(root.path()).error().text(), "database/schema.bin: No such file or directory");
  const std::vector<db::Table> tables{{"t", {{"v", "int"}}, {}}};
  root.write("database/schema.bin", as_text(db::write_schema(tables)));
  // With a schema in place the first read succeeds, and the error moves on to the second file.
  EXPECT_EQ(read_database(root.path()).error().text(), "database/database.bin: No such file or directory");
  // Letter case is not looked through: the paths are joined as written.
  root.write("Database/Database.bin", as_text(db::write_data(tables)));
  EXPECT_FALSE(read_database(root.path()).has_value());
}

TEST(ReadDatabase, ReaderErrorsNameTheirFile) {
  const std::vector<db::Table> tables{{"t", {{"v", "int"}}, {}}};
  TempDir root;
  root.write("database/schema.bin", as_text(db::write_schema(tables)));
  root.write("database/database.bin", "NOPE");
  const auto result = read_database(root.path());
  ASSERT_FALSE(result.has_value());
  // The reader is run directly on the same bytes to get its wording, so this test fixes only the
  // file name in front and not the reader's own text.
  const auto direct = quor_formats::database::read(db::write_schema(tables),
                                                   std::vector<std::uint8_t>{'N', 'O', 'P', 'E'});
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(result.error().text(), "database/database.bin: " + direct.error().text());
  // A schema the reader refuses is named before the rows are looked at.
  root.write("database/schema.bin", "NOPE");
  // Both files now hold "NOPE", so an error that names the schema shows that it is parsed first.
  const auto schema = read_database(root.path());
  ASSERT_FALSE(schema.has_value());
  EXPECT_TRUE(schema.error().text().starts_with("database/schema.bin: at 0x")) << schema.error().text();
}

}  // namespace
}  // namespace quor_tools
