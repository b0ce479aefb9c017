#include "quor_formats/container/database.hpp"

#include <bit>
#include <cstring>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"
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

// The length of the text at `first` up to its zero byte, if one lies within `width` bytes, and
// whether any byte before it has its high bit set (only then can it be other than ASCII).
// Eight bytes at a time: a word's lowest zero byte is exact, and a word's high bits are looked
// at only up to that byte.
struct Scan {
  bool terminated = false;
  std::uint32_t length = 0;
  bool high = false;
};
Scan scan_text(const std::uint8_t* first, std::uint32_t width) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  std::uint32_t i = 0;
  bool high = false;
  if constexpr (std::endian::native == std::endian::little) {
    for (; width - i >= 8; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, first + i, 8);
      const std::uint64_t zeros = (word - ones) & ~word & highs;
      if (zeros != 0) {
        const auto at = static_cast<std::uint32_t>(std::countr_zero(zeros) / 8);
        const std::uint64_t before = at == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * at));
        return {true, i + at, high || (before & highs) != 0};
      }
      high = high || (word & highs) != 0;
    }
  }
  for (; i < width; ++i) {
    if (first[i] == 0) return {true, i, high};
    high = high || first[i] >= 0x80;
  }
  return {false, width, high};
}

// A text field of `field_width` bytes at `at`: the text, a zero byte, then only zero bytes.
std::expected<std::string_view, Error> text_field(Bytes buffer, std::uint64_t at, std::uint32_t field_width,
                                                  std::uint32_t size) {
  const std::uint8_t* first = buffer.data() + at;
  const Scan scan = scan_text(first, field_width);
  if (!scan.terminated) return fail(at, "database string lacks terminator");
  const std::uint32_t length = scan.length;
  if (length > size) return fail(at, "database string padding/size differs");
  // All the padding at once, without an exit per byte: eight bytes a step, then the rest.
  std::uint64_t padding = 0;
  std::uint32_t i = length + 1;
  for (; i < field_width && field_width - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, first + i, 8);
    padding |= word;
  }
  for (; i < field_width; ++i) padding |= first[i];
  if (padding != 0) return fail(at, "database string padding/size differs");
  const std::string_view text(reinterpret_cast<const char*>(first), length);
  if (scan.high && !quor_base::utf8::valid(text)) return fail(at, "database string is not UTF8");
  return text;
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
  QUOR_TRY(const auto type, attribute(element, "type"));
  const auto kind = kind_of(type);
  if (!kind) return fail(index, "unknown database field type");
  field.kind = *kind;
  if (field.kind == Kind::text) {
    QUOR_TRY(const auto size_text, attribute(element, "size"));
    // The number parser takes an optional "+" and refuses "-" for unsigned numbers, empty
    // text, signs alone, other characters and overflow.
    const auto size = quor_base::parse::integer<std::uint32_t>(size_text);
    if (!size) return fail(index, "invalid database string size");
    if (*size < 1 || *size > max_text) return fail(index, "database string size exceeds bound");
    field.size = *size;
  }
  QUOR_TRY(const auto name, attribute(element, "name"));
  field.name = name;
  return field;
}

std::uint32_t width_of(const FieldSchema& field) noexcept { return width(field.kind, field.size); }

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

std::size_t Database::footprint() const noexcept {
  // A string's own buffer counts once it outgrows the in-place one.
  const auto heap = [](const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; };
  std::size_t bytes = sizeof(Database) + tables.capacity() * sizeof(Table);
  for (const Table& table : tables) {
    bytes += heap(table.name) + table.fields.capacity() * sizeof(std::string) + table.kinds.capacity() +
             table.rows.footprint() + heap(table.texts);
    for (const std::string& field : table.fields) bytes += heap(field);
  }
  return bytes;
}

std::optional<std::size_t> Row::position(std::string_view field) const noexcept {
  for (std::size_t i = 0; i < table->fields.size(); ++i) {
    if (table->fields[i] == field) {
      if (i < values.size() && i < table->kinds.size()) return i;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::int32_t> Row::int_(std::string_view field) const noexcept {
  const auto at = position(field);
  if (!at) return std::nullopt;
  switch (table->kinds[*at]) {
    case Kind::integer: return static_cast<std::int32_t>(values[*at].word);
    case Kind::boolean: return values[*at].word != 0 ? 1 : 0;
    default: return std::nullopt;
  }
}

std::optional<float> Row::float_(std::string_view field) const noexcept {
  const auto at = position(field);
  if (!at || table->kinds[*at] != Kind::floating) return std::nullopt;
  return std::bit_cast<float>(values[*at].word);
}

std::optional<std::string_view> Row::text(std::string_view field) const noexcept {
  const auto at = position(field);
  if (!at || table->kinds[*at] != Kind::text) return std::nullopt;
  const Cell cell = values[*at];
  return std::string_view(table->texts).substr(cell.word, cell.length);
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
    table.kinds.reserve(declared.fields.size());
    std::uint64_t text_bound = 0;
    for (const auto& field : declared.fields) {
      table.fields.emplace_back(field.name);
      table.kinds.push_back(field.kind);
      if (field.kind == Kind::text) text_bound += field.size;
    }
    // Each field's kind and width, read once for all the rows.
    struct Step {
      Kind kind;
      std::uint32_t width;
      std::uint32_t size;
    };
    std::vector<Step> steps;
    steps.reserve(declared.fields.size());
    for (const auto& field : declared.fields) steps.push_back({field.kind, width_of(field), field.size});
    const std::size_t width = declared.fields.size();
    std::vector<Cell> cells;
    cells.reserve(std::size_t{row_count} * width);
    const std::uint8_t row_marker[4] = {'I', 'T', 'M', position};
    std::uint32_t marker_word;
    std::memcpy(&marker_word, row_marker, 4);
    std::uint64_t v = k + 8;
    std::optional<Error> failure;
    // Every text fits in its field, so the block never needs more than this (less than the
    // rows' own bytes): it is sized once, the texts are written into it one after another and
    // it is cut to what they took.
    table.texts.resize_and_overwrite(row_count * text_bound, [&](char* texts, std::size_t) -> std::size_t {
      std::size_t used = 0;
      const std::uint8_t* const bytes = buffer.data();
      for (std::uint32_t r = 0; r < row_count; ++r) {
        std::uint32_t marker;
        std::memcpy(&marker, bytes + v, 4);
        if (marker != marker_word) {
          failure = fail(v, "database row marker differs from table").error();
          return used;
        }
        // Every field lies inside the row block checked above.
        std::uint64_t f = v + 4;
        for (const Step& step : steps) {
          if (step.kind == Kind::text) {
            auto text = text_field(buffer, f, step.width, step.size);
            if (!text) {
              failure = std::move(text).error();
              return used;
            }
            cells.push_back(Cell{static_cast<std::uint32_t>(used), static_cast<std::uint32_t>(text->size())});
            std::memcpy(texts + used, text->data(), text->size());
            used += text->size();
            f += step.width;
          } else {
            const std::uint32_t word = quor_base::must(load_u32_le(buffer, f));
            cells.push_back(Cell{step.kind == Kind::boolean ? std::uint32_t{word != 0} : word, 0});
            f += 4;
          }
        }
        v += 4 + row_size;
      }
      return used;
    });
    if (failure) return std::unexpected(std::move(*failure));
    table.rows.assign(std::move(cells), width);
    database.tables.push_back(std::move(table));
    k = v;
  }
  if (k != length) return fail(k, "unexpected database tail or schema mismatch");
  return database;
}

std::expected<Schema, Error> read_schema(std::span<const std::uint8_t> schema_buffer) {
  QUOR_TRY(const auto document, binxml::read(schema_buffer));
  const auto& elements = document.elements;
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
      QUOR_TRY(auto field, field_schema(elements[f], f));
      table.fields.push_back(field);
    }
    QUOR_TRY(const auto name, attribute(element, "name"));
    table.name = name;
    schema.push_back(std::move(table));
  }
  if (schema.size() > max_tables) return fail(0, "unsupported database table count");
  return schema;
}

std::expected<Database, Error> read(std::span<const std::uint8_t> schema_buffer,
                                    std::span<const std::uint8_t> database_buffer) {
  QUOR_TRY(const auto schema, read_schema(schema_buffer));
  return read_rows(schema, database_buffer);
}

}  // namespace quor_formats::database
