#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes binary XML files. `write(Element)` lays out a plain element tree: strings in order of
// first use (names, then attribute names and values, then texts), elements breadth first so
// that every element's children are consecutive records, attributes in element order. The
// record-level `Layout` writes exactly the records it is given, for files that break the
// format's rules on purpose (shared children, cycles, unowned records).
namespace quor_fixtures::binxml {

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // name, value
  std::optional<std::string> text;
  std::vector<Element> children;
};

// One 24-byte element record: string numbers and record ranges as the file stores them.
struct ElementRecord {
  std::uint32_t name = 0;
  std::uint32_t text = 0;  // 0: no text
  std::uint32_t attribute_count = 0;
  std::uint32_t first_attribute = 0;
  std::uint32_t child_count = 0;
  std::uint32_t first_child = 0;
};

struct AttributeRecord {
  std::uint32_t name = 0;
  std::uint32_t value = 0;
};

struct Layout {
  std::vector<std::string> strings;  // each written with its terminating zero byte
  std::size_t padding = 0;           // zero bytes after the last string's terminator
  std::vector<ElementRecord> elements;
  std::vector<AttributeRecord> attributes;
};

// The records of a tree. A text equal to string 0 gets a string of its own, since text number
// 0 means "no text".
Layout layout(const Element& root, std::size_t padding = 0);

std::vector<std::uint8_t> write(const Layout& layout);
std::vector<std::uint8_t> write(const Element& root, std::size_t padding = 0);

}  // namespace quor_fixtures::binxml
