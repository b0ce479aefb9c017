#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"

// PSSG packages: a big-endian schema of element and attribute definitions followed by one root
// node whose nodes nest. `read_tree` checks a whole file and flattens it into nodes in
// depth-first pre-order; every name, attribute value and payload is a view into the caller's
// buffer, so a `Tree` must not outlive it.
namespace quor_formats::pssg {

struct AttributeDefinition {
  std::string_view name;
  std::uint32_t id = 0;
};

struct ElementDefinition {
  std::vector<AttributeDefinition> attributes;
  std::string_view name;
  std::uint32_t id = 0;
};

// One attribute of a node: its value bytes and the attribute identifier of the schema.
struct NodeAttribute {
  std::span<const std::uint8_t> value;
  std::uint32_t id = 0;
};

// The checked header, schema and root summary.
struct Pssg {
  std::vector<ElementDefinition> elements;
  std::vector<NodeAttribute> root_attributes;
  std::uint64_t root_offset = 0;
  std::uint64_t root_attributes_end = 0;
  std::uint64_t length = 0;
  std::uint32_t declared_size = 0;
  std::uint32_t attribute_count = 0;
  std::uint32_t root_element = 0;
};

// A node's attributes and children are ranges into arrays that its tree holds for all nodes.
struct Node {
  std::optional<std::size_t> parent;  // absent only for the root
  std::span<const NodeAttribute> attributes;
  std::span<const std::size_t> children;  // node indices, in file order
  std::uint64_t offset = 0;           // file offset of the node's element identifier
  // Present only for raw-data elements: everything from the attribute block end to the node
  // end, possibly empty.
  std::optional<std::span<const std::uint8_t>> data;
  std::uint32_t element = 0;
};

// A whole checked file. Index 0 of `nodes` is the root; a node's children come after it, in
// file order. A node's index is its identity for the accessors, which take only indices that
// this tree gave out (anything else stops the program). Treat a tree as read-only: the
// accessors use name lookups built from `pssg` when the tree was read.
class Tree {
 public:
  Pssg pssg;
  std::vector<Node> nodes;

  Tree() = default;
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;
  // A copy's nodes point into the copy's own arrays.
  Tree(const Tree& other);
  Tree& operator=(const Tree& other);
  ~Tree() = default;

  // The element name of a node.
  std::string_view name(std::size_t node) const;

  // The value bytes of the node's attribute called `name`: "required attribute absent" when
  // the node has none, "duplicate named attribute" when it has two (attributes of different
  // elements may share a name); both at the node's offset.
  [[nodiscard]] Result<std::span<const std::uint8_t>> attribute(std::size_t node, std::string_view name) const;

  // Text stored as a four-byte big-endian length and that many bytes (not checked as UTF-8).
  [[nodiscard]] Result<std::string_view> string(std::size_t node, std::string_view name) const;

  // A four-byte big-endian unsigned value.
  [[nodiscard]] Result<std::uint32_t> integer(std::size_t node, std::string_view name) const;

 private:
  friend Result<Tree> read_tree(std::span<const std::uint8_t> buffer);

  // Indexed by identifier; identifiers are 1 to E and 1 to A, each defined exactly once.
  std::vector<std::string_view> element_names_;
  std::vector<std::string_view> attribute_names_;
  // Every node's attributes, node after node, and every node's children, each node's together.
  std::vector<NodeAttribute> attribute_store_;
  std::vector<std::size_t> child_store_;
};

// Checks the header, the whole schema and the root node's header and attributes.
[[nodiscard]] Result<Pssg> inspect(std::span<const std::uint8_t> buffer);

// Checks and reads every node of the file.
[[nodiscard]] Result<Tree> read_tree(std::span<const std::uint8_t> buffer);

// Limits of the format, for callers and tests that need to know them.
inline constexpr std::uint32_t max_element_definitions = 100'000;
inline constexpr std::uint32_t max_attribute_definitions = 1'000'000;
inline constexpr std::size_t max_depth = 128;
inline constexpr std::size_t max_nodes = 250'000;
inline constexpr std::size_t max_attributes = 1'000'000;

}  // namespace quor_formats::pssg
