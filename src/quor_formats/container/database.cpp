#include "quor_formats/container/database.hpp"

#include <cstring>

#include "quor_base/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/utf8.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_formats::database {
namespace {

constexpr std::size_t max_tables = 256;
constexpr std::size_t max_fields = 256;
constexpr std::uint32_t max_text = 4096;
constexpr std::uint64_t max_file = 64ull * 1024 * 1024;
constexpr std::uint32_t max_rows = 100'000;
constexpr std::uint64_t min_row = 4;
constexpr std::uint64_t max_row = 1'048'579;

std::unexpected<Error> fail(std::uint64_t offset, std::string_view message) {
  return std::unexpected(Error{offset, message});
}

// A text field of `field_width` bytes at `at`: the text, a zero byte, then only zero bytes.
std::expected<std::string, Error> text_field(Bytes buffer, std::uint64_t at, std::uint32_t field_width,
                                             std::uint32_t size) {
  const std::uint8_t* first = buffer.data() + at;
  const void* zero = std::memchr(first, 0, field_width);
  if (!zero) return fail(at, "database string lacks terminator");
  const auto length = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - first);
  if (length > size) return fail(at, "database string padding/size differs");
  for (std::uint32_t i = length + 1; i < field_width; ++i) {
    if (first[i] != 0) return fail(at, "database string padding/size differs");
  }
  const std::string_view text(reinterpret_cast<const char*>(first), length);
  if (!quor_base::utf8::valid(text)) return fail(at, "database string is not UTF8");
  return std::string(text);
}


// The one value of a schema attribute; absent or given twice is refused.
std::expected<std::string_view, Error> attribute(const binxml::Element& element, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& attribute : element.attributes) {
    if (attribute.name != name) continue;
    if (found) return fail(0, "duplicate database schema field");
    found = attribute.value;
  }
  if (!found) return fail(0, "database schema field absent");
  return *found;
}

std::optional<Kind> kind_of(std::string_view type) {
  if (type == "int") return Kind::integer;
  if (type == "float") return Kind::floating;
  if (type == "bool") return Kind::boolean;
  if (type == "string") return Kind::text;
  return std::nullopt;
}

std::expected<FieldSchema, Error> field_schema(const binxml::Element& element, std::size_t index) {
  if (element.name != "field") return fail(index, "unsupported database schema column");
  FieldSchema field;
  const auto type = attribute(element, "type");
  if (!type) return std::unexpected(type.error());
  const auto kind = kind_of(*type);
  if (!kind) return fail(index, "unknown database field type");
  field.kind = *kind;
  if (field.kind == Kind::text) {
    const auto size_text = attribute(element, "size");
    if (!size_text) return std::unexpected(size_text.error());
    // The number parser takes an optional "+" and refuses "-" for unsigned numbers, empty
    // text, signs alone, other characters and overflow.
    const auto size = quor_base::parse::integer<std::uint32_t>(*size_text);
    if (!size) return fail(index, "invalid database string size");
    if (*size < 1 || *size > max_text) return fail(index, "database string size exceeds bound");
    field.size = *size;
  }
  const auto name = attribute(element, "name");
  if (!name) return std::unexpected(name.error());
  field.name = *name;
  return field;
}

}  // namespace

std::uint32_t width(Kind kind, std::uint32_t size) noexcept {
  if (kind != Kind::text) return 4;
  return (size + 5) & ~std::uint32_t{3};
}

const Table* Database::table(std::string_view name) const noexcept {
  for (const auto& table : tables) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

const Value* Row::value(std::string_view field) const noexcept {
  for (std::size_t i = 0; i < table->fields.size(); ++i) {
    if (table->fields[i] == field) return i < values.size() ? &values[i] : nullptr;
  }
  return nullptr;
}

std::optional<std::int32_t> Row::int_(std::string_view field) const noexcept {
  const Value* found = value(field);
  if (!found) return std::nullopt;
  if (const auto* integer = std::get_if<std::int32_t>(found)) return *integer;
  if (const auto* boolean = std::get_if<bool>(found)) return *boolean ? 1 : 0;
  return std::nullopt;
}

std::optional<float> Row::float_(std::string_view field) const noexcept {
  const Value* found = value(field);
  if (!found) return std::nullopt;
  if (const auto* real = std::get_if<float>(found)) return *real;
  return std::nullopt;
}

std::optional<std::string_view> Row::text(std::string_view field) const noexcept {
  const Value* found = value(field);
  if (!found) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(found)) return std::string_view(*text);
  return std::nullopt;
}

std::expected<Database, Error> read_rows(const Schema& schema, std::span<const std::uint8_t> buffer) {
  const std::uint64_t length = buffer.size();
  if (length < 4 || length > max_file || std::memcmp(buffer.data(), "SBDN", 4) != 0) {
    return fail(0, "unsupported database framing/bounds");
  }
  Database database;
  database.tables.reserve(schema.size());
  std::uint64_t k = 4;
  for (std::size_t t = 0; t < schema.size(); ++t) {
    const TableSchema& declared = schema[t];
    const auto position = static_cast<std::uint8_t>(t & 0xff);
    const std::uint8_t table_marker[4] = {position, 'L', 'B', 'T'};
    if (length - k < 4 || std::memcmp(buffer.data() + k, table_marker, 4) != 0) {
      return fail(k, "database table marker differs from schema order");
    }
    if (length - k < 8) return fail(k, "truncated database table count");
    Cursor count_field(buffer, k + 4, length);
    const std::uint32_t row_count = quor_base::must(count_field.u32_le());  // in range: checked above
    std::uint64_t row_size = 0;
    for (const auto& field : declared.fields) row_size += width(field.kind, field.size);
    if (declared.fields.empty() || row_count > max_rows || row_size < min_row || row_size > max_row) {
      return fail(k, "database row bounds exceeded");
    }
    const std::uint64_t block = row_count * (row_size + 4);
    if (block > length - (k + 8)) return fail(k + 8, "truncated database rows");

    Table table;
    table.name = std::string(declared.name);
    table.fields.reserve(declared.fields.size());
    for (const auto& field : declared.fields) table.fields.emplace_back(field.name);
    table.rows.reserve(row_count);
    const std::uint8_t row_marker[4] = {'I', 'T', 'M', position};
    std::uint64_t v = k + 8;
    for (std::uint32_t r = 0; r < row_count; ++r) {
      if (std::memcmp(buffer.data() + v, row_marker, 4) != 0) {
        return fail(v, "database row marker differs from table");
      }
      Cursor cursor(buffer, v + 4, v + 4 + row_size);
      std::vector<Value> row;
      row.reserve(declared.fields.size());
      for (const auto& field : declared.fields) {
        const std::uint64_t f = cursor.offset();
        switch (field.kind) {
          case Kind::integer: row.emplace_back(quor_base::must(cursor.i32_le())); break;
          case Kind::floating: row.emplace_back(quor_base::must(cursor.f32_le())); break;
          case Kind::boolean: row.emplace_back(quor_base::must(cursor.u32_le()) != 0); break;
          case Kind::text: {
            const std::uint32_t field_width = width(field.kind, field.size);
            auto text = text_field(buffer, f, field_width, field.size);
            if (!text) return std::unexpected(text.error());
            row.emplace_back(std::move(*text));
            quor_base::must(cursor.skip(field_width));
            break;
          }
        }
      }
      table.rows.push_back(std::move(row));
      v += 4 + row_size;
    }
    database.tables.push_back(std::move(table));
    k = v;
  }
  if (k != length) return fail(k, "unexpected database tail or schema mismatch");
  return database;
}

std::expected<Schema, Error> read_schema(std::span<const std::uint8_t> schema_buffer) {
  const auto document = binxml::read(schema_buffer);
  if (!document) return std::unexpected(document.error());
  const auto& elements = document->elements;
  const binxml::Element& root = elements.front();  // a document always has its root
  if (root.name != "schema") return fail(0, "database schema root differs");
  if (root.children.empty()) return fail(0, "unsupported database table count");
  Schema schema;
  for (const std::size_t t : root.children) {
    const binxml::Element& element = elements[t];
    if (element.name != "table" || element.children.size() > max_fields) {
      return fail(t, "unsupported database schema table");
    }
    TableSchema table;
    table.fields.reserve(element.children.size());
    for (const std::size_t f : element.children) {
      auto field = field_schema(elements[f], f);
      if (!field) return std::unexpected(field.error());
      table.fields.push_back(*field);
    }
    const auto name = attribute(element, "name");
    if (!name) return std::unexpected(name.error());
    table.name = *name;
    schema.push_back(std::move(table));
  }
  if (schema.size() > max_tables) return fail(0, "unsupported database table count");
  return schema;
}

std::expected<Database, Error> read(std::span<const std::uint8_t> schema_buffer,
                                    std::span<const std::uint8_t> database_buffer) {
  const auto schema = read_schema(schema_buffer);
  if (!schema) return std::unexpected(schema.error());
  return read_rows(*schema, database_buffer);
}

}  // namespace quor_formats::database
