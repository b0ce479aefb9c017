#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes PSSG packages from a plain description of the node tree. The schema is derived from
// the tree: element definitions in the order the names first appear (depth first), each with
// the attributes used on that element, numbered in order of first use.
namespace quor_fixtures::pssg {

struct Attribute {
  std::string name;
  std::vector<std::uint8_t> value;
};

struct Element {
  std::string name;
  std::vector<Attribute> attributes;
  std::vector<Element> children;
  // Written after the attribute block in place of the children; whether the reader takes it
  // as a payload depends on the element's name.
  std::optional<std::vector<std::uint8_t>> data;
};

// Schema entries to declare before those the tree needs, for files whose schema holds more
// than their nodes use (the attribute definitions of an element here come first as well).
struct SchemaElement {
  std::string name;
  std::vector<std::string> attributes;
};

std::vector<std::uint8_t> write(const Element& root, const std::vector<SchemaElement>& schema = {});

// Attribute values in the package's byte order.
std::vector<std::uint8_t> u32(std::uint32_t value);
std::vector<std::uint8_t> f32(float value);
std::vector<std::uint8_t> floats(std::initializer_list<float> values);
// A four-byte length followed by the bytes, the form `Tree::string` reads.
std::vector<std::uint8_t> string(std::string_view text);
std::vector<std::uint8_t> bytes(std::string_view raw);

// The transforms that nodes carry: column-major, translation in 12 to 14.
using Matrix = std::array<float, 16>;
inline constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
Matrix translation(float x, float y, float z);

}  // namespace quor_fixtures::pssg
