#include "quor_formats/container/database.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/container/database_writer.hpp"

namespace quor_formats::database {
namespace {

using quor_fixtures::ByteWriter;
namespace writer = quor_fixtures::database;
namespace xml = quor_fixtures::binxml;
using Buffer = std::vector<std::uint8_t>;

// A schema written field by field from the binary XML tables, independent of both writers:
// <schema><table name="t"><field name="n" type="int"/></table></schema>.
Buffer hand_written_schema() {
  ByteWriter w;
  w.u32_le(0x7252221A).u32_le(205);                          // 0: magic, size (213 - 8)
  w.u32_le(0x72522217).u32_le(85);                           // 8: string group, G = D + T + 16
  w.u32_le(0x7252221D).u32_le(37);                           // 16: string data, D = 37
  w.text("schema").u8(0).text("table").u8(0).text("name").u8(0).text("t").u8(0);
  w.text("field").u8(0).text("n").u8(0).text("type").u8(0).text("int").u8(0);
  w.u32_le(0x7252221E).u32_le(32);                           // 61: string offsets, T = 32
  for (std::uint32_t offset : {0, 7, 13, 18, 20, 26, 28, 33}) w.u32_le(offset);
  w.u32_le(0x7252221B).u32_le(72);                           // 101: three elements
  w.u32_le(0).u32_le(0).u32_le(0).u32_le(0).u32_le(1).u32_le(1);  // schema: child 1
  w.u32_le(1).u32_le(0).u32_le(1).u32_le(0).u32_le(1).u32_le(2);  // table: attribute 0, child 2
  w.u32_le(4).u32_le(0).u32_le(2).u32_le(1).u32_le(0).u32_le(0);  // field: attributes 1 and 2
  w.u32_le(0x7252221C).u32_le(24);                           // 181: three attributes
  w.u32_le(2).u32_le(3).u32_le(2).u32_le(5).u32_le(6).u32_le(7);  // name=t, name=n, type=int
  return std::move(w).take();
}

// Two rows of table 0 with n = 7 and n = -1.
Buffer hand_written_data() {
  ByteWriter w;
  w.text("SBDN");
  w.u8(0).text("LBT").u32_le(2);
  w.text("ITM").u8(0).i32_le(7);
  w.text("ITM").u8(0).i32_le(-1);
  return std::move(w).take();
}

Buffer patched(Buffer bytes, std::size_t offset, std::uint32_t value) {
  ByteWriter w;
  w.raw(bytes);
  w.patch_u32_le(offset, value);
  return std::move(w).take();
}

Error error_of(const Buffer& schema, const Buffer& data) {
  const auto result = read(schema, data);
  EXPECT_FALSE(result);
  return result ? Error{} : result.error();
}

writer::Table table(std::string name, std::vector<writer::Field> fields, std::vector<std::vector<writer::Cell>> rows = {}) {
  return {std::move(name), std::move(fields), std::move(rows)};
}

TEST(Database, ReadsTheHandWrittenFiles) {
  const Buffer schema = hand_written_schema();
  ASSERT_EQ(schema.size(), 213u);
  const auto database = read(schema, hand_written_data());
  ASSERT_TRUE(database) << database.error().text();
  ASSERT_EQ(database->tables.size(), 1u);
  const Table& t = database->tables[0];
  EXPECT_EQ(t.name, "t");
  EXPECT_EQ(t.fields, std::vector<std::string>{"n"});
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(Row(t, t.rows[0]).int_("n"), 7);
  EXPECT_EQ(Row(t, t.rows[1]).int_("n"), -1);
}

TEST(Database, ReadsEveryKindAndLooksValuesUpByName) {
  const std::vector<writer::Table> tables = {
      table("cars",
            {{"name", "string", 12}, {"power", "int"}, {"grip", "float"}, {"dlc", "bool"}, {"power", "int"}},
            {{std::string("Rally \xC3\xA9"), 310, 1.25f, true, 99}, {std::string(""), -4, -0.5f, 2, 0}}),
      table("tracks", {{"id", "int"}}, {}),
      table("cars", {{"id", "int"}}, {{5}}),
  };
  const auto database = read(writer::write_schema(tables), writer::write_data(tables));
  ASSERT_TRUE(database) << database.error().text();
  ASSERT_EQ(database->tables.size(), 3u);

  const Table* cars = database->table("cars");
  ASSERT_NE(cars, nullptr);
  EXPECT_EQ(cars, &database->tables[0]) << "the first table of a name";
  EXPECT_EQ(database->table("tracks"), &database->tables[1]);
  EXPECT_EQ(database->table("Cars"), nullptr);
  EXPECT_TRUE(database->table("tracks")->rows.empty());

  const Row first(*cars, cars->rows[0]);
  EXPECT_EQ(first.text("name"), "Rally \xC3\xA9");
  EXPECT_EQ(first.int_("power"), 310) << "the first field of a name";
  EXPECT_EQ(first.float_("grip"), 1.25f);
  EXPECT_EQ(first.int_("dlc"), 1);
  EXPECT_EQ(cars->kinds[3], Kind::boolean);
  EXPECT_EQ(first.values[3].word, 1u) << "a bool is stored as 0 or 1";

  const Row second(*cars, cars->rows[1]);
  EXPECT_EQ(second.text("name"), "");
  EXPECT_EQ(second.int_("power"), -4);
  EXPECT_EQ(second.float_("grip"), -0.5f);
  EXPECT_EQ(second.int_("dlc"), 1) << "a bool holding 2 is true";

  // Values of another kind, and fields that do not exist, yield nothing.
  EXPECT_EQ(first.float_("power"), std::nullopt);
  EXPECT_EQ(first.int_("grip"), std::nullopt);
  EXPECT_EQ(first.int_("name"), std::nullopt);
  EXPECT_EQ(first.text("power"), std::nullopt);
  EXPECT_EQ(first.float_("dlc"), std::nullopt);
  EXPECT_EQ(first.int_("missing"), std::nullopt);
  EXPECT_EQ(first.text(""), std::nullopt);
}

TEST(Database, TextFieldWidths) {
  // The data is written by hand with the widths of the format, so the reader's own width is
  // checked against the literal figures; the row is followed by nothing else.
  const struct {
    std::uint32_t size;
    std::uint32_t width;
  } cases[] = {{1, 4}, {2, 4}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 12}, {4096, 4100}};
  for (const auto& c : cases) {
    EXPECT_EQ(width(Kind::text, c.size), c.width) << c.size;
    const std::vector<writer::Table> tables = {table("t", {{"s", "string", c.size}})};
    ByteWriter data;
    data.text("SBDN").u8(0).text("LBT").u32_le(1).text("ITM").u8(0).text("a").fill(c.width - 1);
    const auto database = read(writer::write_schema(tables), std::move(data).take());
    ASSERT_TRUE(database) << c.size << ": " << database.error().text();
    EXPECT_EQ(Row(database->tables[0], database->tables[0].rows[0]).text("s"), "a");
  }
  EXPECT_EQ(width(Kind::integer, 0), 4u);
  EXPECT_EQ(width(Kind::floating, 0), 4u);
  EXPECT_EQ(width(Kind::boolean, 0), 4u);
}

TEST(Database, TextFieldContents) {
  // One field of size 6 (8 bytes wide) at offset 16 of the data.
  const Buffer schema = writer::write_schema({table("t", {{"s", "string", 6}})});
  const auto data_with = [](std::vector<std::uint8_t> field) {
    ByteWriter w;
    w.text("SBDN").u8(0).text("LBT").u32_le(1).text("ITM").u8(0).raw(field);
    return std::move(w).take();
  };
  const auto text_of = [&](std::vector<std::uint8_t> field) -> std::expected<std::string, Error> {
    const auto database = read(schema, data_with(std::move(field)));
    if (!database) return std::unexpected(database.error());
    return std::string(*Row(database->tables[0], database->tables[0].rows[0]).text("s"));
  };
  EXPECT_EQ(text_of({'a', 'b', 'c', 'd', 'e', 'f', 0, 0}), "abcdef") << "exactly the declared size";
  EXPECT_EQ(text_of({0, 0, 0, 0, 0, 0, 0, 0}), "");
  EXPECT_EQ(text_of({'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}).error(), (Error{16, "database string padding/size differs"}));
  EXPECT_EQ(text_of({'a', 0, 'b', 0, 0, 0, 0, 0}).error(), (Error{16, "database string padding/size differs"}));
  EXPECT_EQ(text_of({'a', 0, 0, 0, 0, 0, 0, 1}).error(), (Error{16, "database string padding/size differs"}));
  EXPECT_EQ(text_of({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}).error(), (Error{16, "database string lacks terminator"}));
  EXPECT_EQ(text_of({0xC3, 0x28, 0, 0, 0, 0, 0, 0}).error(), (Error{16, "database string is not UTF8"}));
  EXPECT_EQ(text_of({0xE2, 0x82, 0xAC, 0, 0, 0, 0, 0}), "\xE2\x82\xAC");
}

TEST(Database, TextEndsAndNonAsciiBytesAnywhereInALongField) {
  // Fields of every kind of width the reader tells apart (short ones read as a whole in chunks of
  // 16 bytes with 0, 4, 8 or 12 bytes left over, up to 64 bytes wide; wider ones eight bytes at a
  // time): the terminator at every place, with a byte that is not ASCII before it (refused as
  // UTF-8, or accepted when it is well formed) or after it (padding). Each field ends the data.
  for (const std::uint32_t size : {1u, 3u, 6u, 11u, 20u, 27u, 28u, 59u, 60u, 61u, 100u}) {
    const std::uint32_t field_width = width(Kind::text, size);
    const Buffer schema = writer::write_schema({table("t", {{"s", "string", size}})});
    const auto read_field = [&](const std::vector<std::uint8_t>& field) -> std::expected<std::string, Error> {
      ByteWriter w;
      w.text("SBDN").u8(0).text("LBT").u32_le(1).text("ITM").u8(0).raw(field);
      const auto database = read(schema, std::move(w).take());
      if (!database) return std::unexpected(database.error());
      return std::string(*Row(database->tables[0], database->tables[0].rows[0]).text("s"));
    };
    for (std::size_t end = 0; end <= size; ++end) {
      std::vector<std::uint8_t> plain(field_width, 0);
      for (std::size_t i = 0; i < end; ++i) plain[i] = static_cast<std::uint8_t>('a' + i % 26);
      EXPECT_EQ(read_field(plain), std::string(reinterpret_cast<const char*>(plain.data()), end)) << size << " " << end;
      for (std::size_t at = 0; at < field_width; ++at) {
        if (at == end) continue;
        std::vector<std::uint8_t> field = plain;
        field[at] = 0xE9;  // a lead byte with nothing after it
        const auto got = read_field(field);
        ASSERT_FALSE(got) << size << " " << end << " " << at;
        EXPECT_EQ(got.error(), (Error{16, at < end ? "database string is not UTF8" : "database string padding/size differs"}))
            << size << " " << end << " " << at;
        if (at + 1 < end) {
          field[at] = 0xC3;
          field[at + 1] = 0xA9;
          std::string expected(reinterpret_cast<const char*>(field.data()), end);
          EXPECT_EQ(read_field(field), expected) << size << " " << end << " " << at;
        }
      }
    }
    std::vector<std::uint8_t> unterminated(field_width, 'x');
    EXPECT_EQ(read_field(unterminated).error(), (Error{16, "database string lacks terminator"})) << size;
    unterminated.back() = 0;
    EXPECT_EQ(read_field(unterminated).error(), (Error{16, "database string padding/size differs"})) << size;
    // A text one byte longer than its size, terminated inside the field (a field is at least two
    // bytes wider than its size).
    std::vector<std::uint8_t> long_text(field_width, 0);
    std::fill_n(long_text.begin(), size + 1, 'y');
    EXPECT_EQ(read_field(long_text).error(), (Error{16, "database string padding/size differs"})) << size;
  }
}

TEST(Database, TextsOfSeveralWidthsInARowKeepTheirOwnBytes) {
  // Texts of each width side by side with other fields, in rows of every length: each text is
  // its own bytes, whatever a neighbour's field held past its end.
  const std::vector<writer::Field> fields = {{"a", "string", 3},   {"n", "int"},   {"b", "string", 30},
                                             {"f", "bool"},        {"c", "string", 61}, {"x", "float"},
                                             {"d", "string", 100}, {"e", "string", 12}};
  std::vector<std::vector<writer::Cell>> rows;
  const auto text = [](std::size_t length, char letter) {
    std::string t;
    for (std::size_t i = 0; i < length; ++i) t += static_cast<char>(letter + i % 20);
    return t;
  };
  for (std::size_t r = 0; r < 40; ++r) {
    rows.push_back({text(r % 4, 'a'), static_cast<int>(r), text((r * 7) % 31, 'A'), r % 2 == 0, text((r * 13) % 62, 'b'),
                    0.5f * static_cast<float>(r), text((r * 29) % 101, 'B'), text(r % 13, 'c')});
  }
  const std::vector<writer::Table> tables = {table("t", fields, rows)};
  const auto database = read(writer::write_schema(tables), writer::write_data(tables));
  ASSERT_TRUE(database) << database.error().text();
  const Table& t = database->tables[0];
  ASSERT_EQ(t.rows.size(), 40u);
  for (std::size_t r = 0; r < 40; ++r) {
    const Row row(t, t.rows[r]);
    EXPECT_EQ(row.text("a"), text(r % 4, 'a')) << r;
    EXPECT_EQ(row.int_("n"), static_cast<int>(r)) << r;
    EXPECT_EQ(row.text("b"), text((r * 7) % 31, 'A')) << r;
    EXPECT_EQ(row.int_("f"), r % 2 == 0 ? 1 : 0) << r;
    EXPECT_EQ(row.text("c"), text((r * 13) % 62, 'b')) << r;
    EXPECT_EQ(row.float_("x"), 0.5f * static_cast<float>(r)) << r;
    EXPECT_EQ(row.text("d"), text((r * 29) % 101, 'B')) << r;
    EXPECT_EQ(row.text("e"), text(r % 13, 'c')) << r;
  }
  // The block holds the texts one after another and nothing else.
  std::string all;
  for (std::size_t r = 0; r < 40; ++r) {
    all += text(r % 4, 'a') + text((r * 7) % 31, 'A') + text((r * 13) % 62, 'b') + text((r * 29) % 101, 'B') +
           text(r % 13, 'c');
  }
  EXPECT_EQ(t.texts, all);
}

TEST(Database, TextFieldsAfterOtherFieldsReportTheirOwnOffset) {
  const std::vector<writer::Table> tables = {table("t", {{"n", "int"}, {"s", "string", 3}}, {{1, std::string("ab")}, {2, std::string("x")}})};
  Buffer data = writer::write_data(tables);
  // Rows of 16 bytes from 12; the second row's marker at 28, n at 32, s at 36 to 44.
  data.at(40) = 'z';
  EXPECT_EQ(error_of(writer::write_schema(tables), data), (Error{36, "database string padding/size differs"}));
}

TEST(Database, SchemaRefusals) {
  const auto with_field = [](xml::Element field) {
    return xml::write(xml::Element{"schema", {}, {}, {xml::Element{"table", {{"name", "t"}}, {}, {std::move(field)}}}});
  };
  const auto string_field = [&](std::string size) {
    return with_field(xml::Element{"field", {{"name", "s"}, {"type", "string"}, {"size", std::move(size)}}, {}, {}});
  };
  const auto table_of = [](xml::Element table) { return xml::write(xml::Element{"schema", {}, {}, {std::move(table)}}); };
  xml::Element wide{"table", {{"name", "t"}}, {}, {}};
  wide.children.assign(257, xml::Element{"field", {{"name", "n"}, {"type", "int"}}, {}, {}});

  struct Case {
    const char* what;
    Buffer schema;
    Error error;
  };
  // Elements are numbered breadth first: the root 0, the table 1, its fields from 2.
  const Case cases[] = {
      {"root name", xml::write(xml::Element{"tables", {}, {}, {}}), {0, "database schema root differs"}},
      {"no tables", xml::write(xml::Element{"schema", {}, {}, {}}), {0, "unsupported database table count"}},
      {"not a table", table_of(xml::Element{"tab", {{"name", "t"}}, {}, {}}), {1, "unsupported database schema table"}},
      {"257 fields", table_of(wide), {1, "unsupported database schema table"}},
      {"not a field", with_field(xml::Element{"column", {{"name", "n"}, {"type", "int"}}, {}, {}}), {2, "unsupported database schema column"}},
      {"no type", with_field(xml::Element{"field", {{"name", "n"}}, {}, {}}), {0, "database schema field absent"}},
      {"unknown type", with_field(xml::Element{"field", {{"name", "n"}, {"type", "Int"}}, {}, {}}), {2, "unknown database field type"}},
      {"no size", with_field(xml::Element{"field", {{"name", "s"}, {"type", "string"}}, {}, {}}), {0, "database schema field absent"}},
      {"empty size", string_field(""), {2, "invalid database string size"}},
      {"plus alone", string_field("+"), {2, "invalid database string size"}},
      {"minus alone", string_field("-"), {2, "invalid database string size"}},
      {"negative size", string_field("-5"), {2, "invalid database string size"}},
      {"blank", string_field(" 5"), {2, "invalid database string size"}},
      {"hexadecimal", string_field("0x10"), {2, "invalid database string size"}},
      {"overflow", string_field("99999999999"), {2, "invalid database string size"}},
      {"size 0", string_field("0"), {2, "database string size exceeds bound"}},
      {"size 4097", string_field("4097"), {2, "database string size exceeds bound"}},
      {"no field name", with_field(xml::Element{"field", {{"type", "int"}}, {}, {}}), {0, "database schema field absent"}},
      {"no table name", table_of(xml::Element{"table", {}, {}, {xml::Element{"field", {{"name", "n"}, {"type", "int"}}, {}, {}}}}),
       {0, "database schema field absent"}},
  };
  const Buffer data = writer::write_data({table("t", {{"n", "int"}})});
  for (const auto& c : cases) EXPECT_EQ(error_of(c.schema, data), c.error) << c.what;

  // Sizes with a leading "+" are accepted.
  const auto plus = read_schema(string_field("+7"));
  ASSERT_TRUE(plus) << plus.error().text();
  EXPECT_EQ((*plus)[0].fields[0].size, 7u);
}

TEST(Database, BinaryXmlErrorsPassThrough) {
  Buffer schema = hand_written_schema();
  schema[0] ^= 1;
  EXPECT_EQ(error_of(schema, hand_written_data()), (Error{0, "expected Quor binary XML magic"}));
  const Buffer good = hand_written_schema();
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Buffer prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(read(prefix, hand_written_data())) << n;
  }
}

TEST(Database, TablePositionsAndTheTableCountLimit) {
  std::vector<writer::Table> tables;
  for (int t = 0; t < 256; ++t) tables.push_back(table("t" + std::to_string(t), {{"n", "int"}}, {{t}}));
  const Buffer data = writer::write_data(tables);
  // Table 255's marker is the byte 0xFF, then "LBT"; its row marker ends with 0xFF.
  EXPECT_EQ(data[4 + 255 * 16], 0xFF);
  EXPECT_EQ(data[4 + 255 * 16 + 8 + 3], 0xFF);
  const auto database = read(writer::write_schema(tables), data);
  ASSERT_TRUE(database) << database.error().text();
  ASSERT_EQ(database->tables.size(), 256u);
  EXPECT_EQ(Row(database->tables[255], database->tables[255].rows[0]).int_("n"), 255);

  tables.push_back(table("t256", {{"n", "int"}}));
  EXPECT_EQ(error_of(writer::write_schema(tables), writer::write_data(tables)), (Error{0, "unsupported database table count"}));
}

TEST(Database, DataRefusals) {
  const Buffer schema = hand_written_schema();
  const Buffer good = hand_written_data();  // one table of one int field, rows at 12 and 20
  Buffer longer = good;
  longer.push_back(0);
  Buffer wrong_table = good;
  wrong_table[4] = 1;
  Buffer wrong_row = good;
  wrong_row[23] = 1;
  struct Case {
    const char* what;
    Buffer data;
    Error error;
  };
  const Case cases[] = {
      {"magic", patched(good, 0, 0), {0, "unsupported database framing/bounds"}},
      {"table marker", wrong_table, {4, "database table marker differs from schema order"}},
      {"table marker cut", Buffer(good.begin(), good.begin() + 7), {4, "database table marker differs from schema order"}},
      {"count cut", Buffer(good.begin(), good.begin() + 11), {4, "truncated database table count"}},
      {"100,001 rows", patched(good, 8, 100'001), {4, "database row bounds exceeded"}},
      {"rows past the end", patched(good, 8, 3), {12, "truncated database rows"}},
      {"huge row count", patched(good, 8, 0xffffffffu), {4, "database row bounds exceeded"}},
      {"row marker", wrong_row, {20, "database row marker differs from table"}},
      {"one extra byte", longer, {28, "unexpected database tail or schema mismatch"}},
      {"fewer rows than bytes", patched(good, 8, 1), {20, "unexpected database tail or schema mismatch"}},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(schema, c.data), c.error) << c.what;

  Buffer too_big(64u * 1024 * 1024 + 1);
  std::copy(good.begin(), good.end(), too_big.begin());
  EXPECT_EQ(error_of(schema, too_big), (Error{0, "unsupported database framing/bounds"}));
}

TEST(Database, RowBoundsOfTheSchema) {
  // A table without fields, and one whose row is wider than 1,048,579 bytes (256 texts of
  // 4,100 bytes), are refused when their blocks are read, even with no rows.
  std::vector<writer::Field> wide(256, writer::Field{"s", "string", 4096});
  const std::vector<writer::Table> cases[] = {
      {table("a", {{"n", "int"}}), table("empty", {})},
      {table("a", {{"n", "int"}}), table("wide", wide)},
  };
  for (const auto& tables : cases) {
    EXPECT_EQ(error_of(writer::write_schema(tables), writer::write_data(tables)), (Error{12, "database row bounds exceeded"}))
        << tables[1].name;
  }
  // 255 x 4,100 + 3,076 = 1,048,576 bytes is the widest row that fits; rows are multiples of
  // 4 bytes, so the next is 1,048,580.
  std::vector<writer::Field> widest(255, writer::Field{"s", "string", 4096});
  widest.push_back({"last", "string", 3074});
  std::vector<writer::Table> tables = {table("widest", widest)};
  EXPECT_TRUE(read(writer::write_schema(tables), writer::write_data(tables)));
  tables[0].fields.back().size = 3075;
  EXPECT_EQ(error_of(writer::write_schema(tables), writer::write_data(tables)), (Error{4, "database row bounds exceeded"}));
}

TEST(Database, EveryPrefixOfTheDataIsRefused) {
  const std::vector<writer::Table> tables = {
      table("a", {{"n", "int"}, {"s", "string", 5}}, {{1, std::string("one")}, {2, std::string("two")}}),
      table("b", {{"f", "float"}, {"b", "bool"}}, {{0.5f, false}})};
  const Buffer schema = writer::write_schema(tables);
  const Buffer data = writer::write_data(tables);
  ASSERT_TRUE(read(schema, data));
  for (std::size_t n = 0; n < data.size(); ++n) {
    const auto result = read(schema, Buffer(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)));
    ASSERT_FALSE(result) << n;
    if (n < 4) {
      EXPECT_EQ(result.error(), (Error{0, "unsupported database framing/bounds"})) << n;
    }
  }
  EXPECT_EQ(read(schema, {}).error(), (Error{0, "unsupported database framing/bounds"}));
  EXPECT_EQ(read({}, data).error().offset, 0u);
}

// Whether two reads gave the same tables to the byte, or the same error.
::testing::AssertionResult same_reads(const Result<Database>& a, const Result<Database>& b) {
  if (a.has_value() != b.has_value()) return ::testing::AssertionFailure() << "one read failed, the other did not";
  if (!a) {
    if (a.error() == b.error()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a.error().text() << " against " << b.error().text();
  }
  if (a->tables.size() != b->tables.size()) return ::testing::AssertionFailure() << "table counts differ";
  for (std::size_t t = 0; t < a->tables.size(); ++t) {
    const Table& x = a->tables[t];
    const Table& y = b->tables[t];
    if (x.name != y.name || x.fields != y.fields || x.kinds != y.kinds || x.texts != y.texts ||
        x.rows.size() != y.rows.size()) {
      return ::testing::AssertionFailure() << "table " << t << " differs";
    }
    for (std::size_t r = 0; r < x.rows.size(); ++r) {
      const auto p = x.rows[r];
      const auto q = y.rows[r];
      for (std::size_t c = 0; c < p.size(); ++c) {
        if (p[c].word != q[c].word || p[c].length != q[c].length) {
          return ::testing::AssertionFailure() << "table " << t << " row " << r << " cell " << c << " differs";
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The rows of `fields`, five of them: bools whose words are 0, 1, 2, 2^31 and all ones, integers
// of both signs, floats and texts of every length up to their size.
std::vector<std::vector<writer::Cell>> varied_rows(const std::vector<writer::Field>& fields) {
  const std::vector<std::int32_t> bool_words = {0, 1, 2, std::int32_t{-2147483647 - 1}, -1};
  std::vector<std::vector<writer::Cell>> rows;
  const auto text = [](std::size_t length, std::size_t seed) {
    std::string t;
    for (std::size_t i = 0; i < length; ++i) t += static_cast<char>('a' + (seed + i) % 26);
    return t;
  };
  for (std::size_t r = 0; r < 5; ++r) {
    std::vector<writer::Cell> row;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].type == "bool") {
        row.emplace_back(bool_words[(r + f) % bool_words.size()]);  // written as the word
      } else if (fields[f].type == "int") {
        row.emplace_back(static_cast<std::int32_t>(r * 1000 + f) * (f % 2 == 0 ? 1 : -1));
      } else if (fields[f].type == "float") {
        row.emplace_back(0.25f * static_cast<float>(r) - static_cast<float>(f));
      } else {
        row.emplace_back(text((r * 7 + f) % (fields[f].size + 1), r + f));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// `read_rows` (in the widest form the processor has) and `read_rows_wide` read the table of
// `fields` as the portable form does: its values, then every byte of the rows changed to a value
// of each kind (a zero, a high bit, a letter, all ones) and the file cut at every byte, each
// giving the same tables or the same error.
void expect_every_form_reads_as_the_portable_one(const std::vector<writer::Field>& fields) {
  const auto rows = varied_rows(fields);
  const Buffer schema_bytes = writer::write_schema({table("t", fields)});
  const Buffer data = writer::write_data({table("t", fields, rows)});
  const auto schema = read_schema(schema_bytes);
  ASSERT_TRUE(schema) << schema.error().text();

  const auto widest = read_rows(*schema, data);
  ASSERT_TRUE(widest) << widest.error().text();
  EXPECT_TRUE(same_reads(widest, read_rows_portable(*schema, data)));
  EXPECT_TRUE(same_reads(read_rows_wide(*schema, data), read_rows_portable(*schema, data)));
  const Table& t = widest->tables[0];
  ASSERT_EQ(t.rows.size(), rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row row(t, t.rows[r]);
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const std::string& name = fields[f].name;
      if (fields[f].type == "bool") {
        EXPECT_EQ(row.int_(name), std::get<std::int32_t>(rows[r][f]) != 0 ? 1 : 0) << r << " " << name;
        EXPECT_EQ(t.rows[r][f].length, 0u) << r << " " << name;
      } else if (fields[f].type == "int") {
        EXPECT_EQ(row.int_(name), std::get<std::int32_t>(rows[r][f])) << r << " " << name;
        EXPECT_EQ(t.rows[r][f].length, 0u) << r << " " << name;
      } else if (fields[f].type == "float") {
        EXPECT_EQ(row.float_(name), std::get<float>(rows[r][f])) << r << " " << name;
        EXPECT_EQ(t.rows[r][f].length, 0u) << r << " " << name;
      } else {
        EXPECT_EQ(row.text(name), std::get<std::string>(rows[r][f])) << r << " " << name;
      }
    }
  }

  for (std::size_t at = 12; at < data.size(); ++at) {
    for (const std::uint8_t value : {0x00, 0x80, 0x61, 0xFF}) {
      Buffer changed = data;
      changed[at] = value;
      const auto portable = read_rows_portable(*schema, changed);
      ASSERT_TRUE(same_reads(read_rows(*schema, changed), portable)) << at << " " << int{value};
      ASSERT_TRUE(same_reads(read_rows_wide(*schema, changed), portable)) << at << " " << int{value};
    }
  }
  for (std::size_t n = 0; n <= data.size(); ++n) {
    const Buffer cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    const auto portable = read_rows_portable(*schema, cut);
    ASSERT_TRUE(same_reads(read_rows(*schema, cut), portable)) << n;
    ASSERT_TRUE(same_reads(read_rows_wide(*schema, cut), portable)) << n;
  }
}

TEST(Database, TheMaskedFormReadsAsThePortableOne) {
  // Where the processor has 64-byte masked loads, `read_rows` reads up to eight integers, floats
  // and bools side by side in one load and a text field up to 64 bytes wide in another; the
  // portable form reads them one by one. Runs of 1, 7, 8, 9 and 17 such fields between texts
  // (one load takes eight), texts as wide as one load takes and one wider, and the file ending
  // in a field of the widest masked text.
  std::vector<writer::Field> fields;
  const std::vector<std::uint32_t> runs = {1, 7, 8, 9, 17};
  const std::vector<std::uint32_t> text_sizes = {1, 27, 59, 62, 63};  // widths 4, 32, 64, 64, 68
  for (std::size_t g = 0; g < runs.size(); ++g) {
    for (std::uint32_t i = 0; i < runs[g]; ++i) {
      const std::string name = "g" + std::to_string(g) + "_" + std::to_string(i);
      fields.push_back({name, i % 3 == 0 ? "int" : i % 3 == 1 ? "bool" : "float", 0});
    }
    fields.push_back({"s" + std::to_string(g), "string", text_sizes[g]});
  }
  fields.push_back({"last", "string", 62});
  expect_every_form_reads_as_the_portable_one(fields);
}

TEST(Database, TheWideFormReadsAsThePortableOne) {
  // With 32-byte registers, runs of integers and floats are widened to cells four, then two, then
  // one at a time, and a text field up to 32 bytes wide is read in one load of its words: runs
  // of 1 to 9 integers and floats between texts of every width from 4 to 36 bytes, a bool, and
  // the file ending in a text field narrower than one load (which must read nothing past it).
  std::vector<writer::Field> fields;
  const std::vector<std::uint32_t> text_sizes = {1, 3, 7, 11, 15, 19, 23, 27, 31};  // widths 4 to 36
  for (std::uint32_t g = 0; g < text_sizes.size(); ++g) {
    for (std::uint32_t i = 0; i <= g; ++i) {
      fields.push_back({"g" + std::to_string(g) + "_" + std::to_string(i), i % 2 == 0 ? "int" : "float", 0});
    }
    fields.push_back({"s" + std::to_string(g), "string", text_sizes[g]});
    if (g % 3 == 2) fields.push_back({"b" + std::to_string(g), "bool", 0});
  }
  fields.push_back({"last", "string", 23});  // 28 bytes wide: the load leaves the last word out
  expect_every_form_reads_as_the_portable_one(fields);
}

}  // namespace
}  // namespace quor_formats::database
