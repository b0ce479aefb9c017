#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor_formats/core/error.hpp"

// The source game's record database: "schema.bin", a binary XML list of tables and their typed
// fields, and "database.bin", the rows of every table in schema order. Both are checked
// together and read into named tables whose rows are looked up by field name.
namespace quor_formats::database {

enum class Kind : std::uint8_t { integer = 0, floating = 1, boolean = 2, text = 3 };

// One field of one row as stored: the 32 bits of an integer or a float, 0 or 1 for a bool, or a
// text's place in its table's text block.
// `Cell{}` is zero; a cell left to default initialisation is not, so the reader can take room for
// a table's cells without clearing it first.
struct Cell {
  std::uint32_t word;    // the value's bits, or the text's offset in the block
  std::uint32_t length;  // a text's length in bytes
};

// The rows of a table: one array of cells, a row's cells in field order, rows one after another.
// Indexing and iterating yield a row's cells.
class Rows {
 public:
  class iterator {
   public:
    using value_type = std::span<const Cell>;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Cell* at, std::size_t width) noexcept : at_(at), width_(width) {}
    std::span<const Cell> operator*() const noexcept { return {at_, width_}; }
    iterator& operator++() noexcept {
      at_ += width_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const noexcept { return at_ == other.at_; }

   private:
    const Cell* at_ = nullptr;
    std::size_t width_ = 0;
  };

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::span<const Cell> operator[](std::size_t row) const noexcept { return {cells_.data() + row * width_, width_}; }
  std::span<const Cell> front() const noexcept { return (*this)[0]; }
  iterator begin() const noexcept { return {cells_.data(), width_}; }
  iterator end() const noexcept { return {cells_.data() + count_ * width_, width_}; }

  // Filled by the reader: room for `count` rows of `width` cells, which it writes in full (the
  // room is not cleared).
  std::span<Cell> prepare(std::size_t count, std::size_t width) {
    cells_.resize(count * width);
    width_ = width;
    count_ = width == 0 ? 0 : count;
    return cells_;
  }
  std::size_t footprint() const noexcept { return cells_.capacity() * sizeof(Cell); }

 private:
  // Makes elements made without a value default-initialised rather than value-initialised:
  // a resize leaves cells for the reader to write.
  template <class T>
  struct Unfilled : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = Unfilled<U>;
    };
    Unfilled() = default;
    template <class U>
    Unfilled(const Unfilled<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
      ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  };

  std::vector<Cell, Unfilled<Cell>> cells_;
  std::size_t width_ = 0;
  std::size_t count_ = 0;
};

// A table owns its values and texts, so a database outlives the buffers it came from.
struct Table {
  std::string name;
  std::vector<std::string> fields;  // in schema order
  std::vector<Kind> kinds;          // one per field
  Rows rows;                        // one cell per field, in field order
  std::string texts;                // every text of every row, one after another
};

struct Database {
  std::vector<Table> tables;  // in schema order

  // The first table named exactly `name`, or null.
  const Table* table(std::string_view name) const noexcept;
  // The bytes the tables hold, their arrays and texts included.
  std::size_t footprint() const noexcept;
};

// A view of one row of a table, for reading its values by field name. A field is the first of
// the table's fields with that name. Lookups never fail: a missing field or a value of another
// kind yields nothing.
struct Row {
  Row(const Table& table, std::span<const Cell> values) noexcept : table(&table), values(values) {}

  const Table* table;
  std::span<const Cell> values;

  // An integer, or 0 or 1 for a bool.
  std::optional<std::int32_t> int_(std::string_view field) const noexcept;
  // A float; integers are not converted.
  std::optional<float> float_(std::string_view field) const noexcept;
  // A view of a text value, into the table's text block.
  std::optional<std::string_view> text(std::string_view field) const noexcept;

 private:
  // The field's position, when the row has it.
  std::optional<std::size_t> position(std::string_view field) const noexcept;
};

// The tables and typed fields that "schema.bin" declares; names are views into it.
struct FieldSchema {
  std::string_view name;
  Kind kind = Kind::integer;
  std::uint32_t size = 0;  // the largest number of bytes of a text field's text
};
struct TableSchema {
  std::string_view name;
  std::vector<FieldSchema> fields;
};
using Schema = std::vector<TableSchema>;

// The width of a field in a row of "database.bin": 4, or for a text of at most `size` bytes its
// text, a zero byte and zero padding, rounded down to a multiple of 4 from size + 5.
std::uint32_t width(Kind kind, std::uint32_t size) noexcept;

// Checks "schema.bin" and "database.bin" together. Errors of the schema's binary XML pass
// through; the schema's own checks give the index of the schema element concerned (or 0); the
// checks of the data give byte offsets in "database.bin".
[[nodiscard]] Result<Database> read(std::span<const std::uint8_t> schema_buffer,
                                    std::span<const std::uint8_t> database_buffer);

// The two stages of `read` on their own: the schema from "schema.bin", and the rows of
// "database.bin" for a schema.
[[nodiscard]] Result<Schema> read_schema(std::span<const std::uint8_t> schema_buffer);
[[nodiscard]] Result<Database> read_rows(const Schema& schema, std::span<const std::uint8_t> database_buffer);
// `read_rows` as it reads on a processor without 64-byte masked loads or 32-byte registers, which
// `read_rows` uses where it has them, and as it reads with 32-byte registers alone (the portable
// form where the processor lacks them): all give the same tables and the same errors (tests
// compare them).
[[nodiscard]] Result<Database> read_rows_portable(const Schema& schema, std::span<const std::uint8_t> database_buffer);
[[nodiscard]] Result<Database> read_rows_wide(const Schema& schema, std::span<const std::uint8_t> database_buffer);

}  // namespace quor_formats::database
