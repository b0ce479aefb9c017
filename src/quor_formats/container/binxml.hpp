#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"

namespace quor_formats {
class Cursor;
}

// Binary XML: a string table and flat little-endian tables of element and attribute records
// that refer to strings by number. `read` checks a whole file (identifiers, ranges, ownership,
// depth, connectivity) and returns its elements as plain records whose texts are views into the
// caller's buffer, so a `Document` must not outlive it.
namespace quor_formats::binxml {

struct Attribute {
  std::string_view name;
  std::string_view value;

  bool operator==(const Attribute&) const = default;
};

// The half-open range of element indices [first, first + count); iterating it yields the
// indices.
struct Children {
  std::size_t first = 0;
  std::size_t count = 0;

  class Iterator {
   public:
    using value_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(std::size_t index) : index_(index) {}
    std::size_t operator*() const { return index_; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const Iterator&) const = default;

   private:
    std::size_t index_ = 0;
  };

  Iterator begin() const { return Iterator(first); }
  Iterator end() const { return Iterator(first + count); }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  bool contains(std::size_t index) const { return index >= first && index - first < count; }

  bool operator==(const Children&) const = default;
};

struct Element {
  std::optional<std::size_t> parent;  // absent only for the root
  std::vector<Attribute> attributes;  // in record order; names are unique within an element
  std::string_view name;              // never empty
  std::optional<std::string_view> text;
  Children children;

  // The value of the attribute called `name`, if the element has one.
  std::optional<std::string_view> attribute(std::string_view name) const;
};

struct Document {
  std::vector<std::string_view> strings;   // UTF-8, in string-number order
  std::vector<Element> elements;           // in record order; index 0 is the root
  std::span<const std::uint8_t> padding;   // the zero bytes after the last string, at most 15
};

// Checks and reads a whole binary XML file.
[[nodiscard]] Result<Document> read(std::span<const std::uint8_t> buffer);

// Reads the section header at the cursor, which must carry `tag`, and returns a view of its
// body; the cursor moves past the body.
[[nodiscard]] Result<std::span<const std::uint8_t>> section(Cursor& cursor, std::uint32_t tag);

// Magic, string-group tag and section tags of the format.
inline constexpr std::uint32_t magic = 0x7252221A;
inline constexpr std::uint32_t string_group_tag = 0x72522217;
inline constexpr std::uint32_t string_data_tag = 0x7252221D;
inline constexpr std::uint32_t string_offsets_tag = 0x7252221E;
inline constexpr std::uint32_t element_records_tag = 0x7252221B;
inline constexpr std::uint32_t attribute_records_tag = 0x7252221C;

// Limits of the format.
inline constexpr std::size_t max_depth = 128;
inline constexpr std::size_t max_elements = 250'000;
inline constexpr std::size_t max_attributes = 1'000'000;
inline constexpr std::size_t max_offset_table = 4'000'000;  // bytes
inline constexpr std::size_t max_padding = 15;

}  // namespace quor_formats::binxml
