/*
 * Turns tables held in memory into the two byte streams of the record database. Schema and rows
 * come from separate calls that must be given the same tables in the same order, since a row
 * carries no field names or types, only a table position. The width of a text field ties the two
 * together: the schema states the size and the rows are padded to the width derived from it.
 */
#include "quor_fixtures/container/database_writer.hpp"

#include <algorithm>

#include "quor_base/assert.hpp"
#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::database {

std::uint32_t width(const Field& field) {
  if (field.type != "string") return 4;
  // The result is 2 to 5 bytes more than the size, so the longest text keeps a zero behind it:
  // size 32 gives 37 & ~3 = 36, size 3 gives 8.
  return (field.size + 5) & ~std::uint32_t{3};
}

binxml::Element schema_field(const Field& field) {
  binxml::Element element{"field", {{"name", field.name}, {"type", field.type}}, {}, {}};
  if (field.type == "string") element.attributes.emplace_back("size", std::to_string(field.size));
  return element;
}

binxml::Element schema_tree(const std::vector<Table>& tables) {
  binxml::Element root{"schema", {}, {}, {}};
  for (const auto& table : tables) {
    binxml::Element element{"table", {{"name", table.name}}, {}, {}};
    for (const auto& field : table.fields) element.children.push_back(schema_field(field));
    root.children.push_back(std::move(element));
  }
  return root;
}

std::vector<std::uint8_t> write_schema(const std::vector<Table>& tables) {
  return binxml::write(schema_tree(tables));
}

std::vector<std::uint8_t> write_data(const std::vector<Table>& tables) {
  ByteWriter out;
  out.text("SBDN");
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const Table& table = tables[t];
    // One byte holds the position, so it wraps: table 256 is written as 0 again.
    const auto position = static_cast<std::uint8_t>(t & 0xff);
    out.u8(position).text("LBT").u32_le(static_cast<std::uint32_t>(table.rows.size()));
    for (const auto& row : table.rows) {
      QUOR_ASSERT(row.size() == table.fields.size());
      out.text("ITM").u8(position);
      for (std::size_t f = 0; f < row.size(); ++f) {
        const Cell& cell = row[f];
        // The type of the cell, not that of its field, picks the encoding; the three numeric forms
        // each take four bytes.
        if (const auto* integer = std::get_if<std::int32_t>(&cell)) {
          out.i32_le(*integer);
        } else if (const auto* real = std::get_if<float>(&cell)) {
          out.f32_le(*real);
        } else if (const auto* boolean = std::get_if<bool>(&cell)) {
          out.u32_le(*boolean ? 1 : 0);
        } else {
          const auto& text = std::get<std::string>(cell);
          const std::uint32_t field_width = width(table.fields[f]);
          // Strictly less, so that the fill adds at least one zero byte.
          QUOR_ASSERT(text.size() < field_width);
          out.text(text).fill(field_width - text.size());
        }
      }
    }
  }
  return std::move(out).take();
}

void drop_field(std::vector<Table>& tables, std::string_view table, std::string_view field) {
  const auto t = std::ranges::find(tables, table, &Table::name);
  if (t == tables.end()) return;
  const auto f = std::ranges::find(t->fields, field, &Field::name);
  if (f == t->fields.end()) return;
  // Taken before the erase, which invalidates the iterator; the same index then removes the
  // matching cell of each row.
  const auto index = f - t->fields.begin();
  t->fields.erase(f);
  for (auto& row : t->rows) row.erase(row.begin() + index);
}

}  // namespace quor_fixtures::database
