#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/core/error.hpp"

// PSSG packages: a big-endian schema of element and attribute definitions followed by one root
// node whose nodes nest. `read_tree` checks a whole file and flattens it into nodes in
// depth-first pre-order; every name, attribute value and payload is a view into the caller's
// buffer, and a tree reads its nodes' attributes and payloads from there, so a `Tree` must not
// outlive it.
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
class NodeAttribute {
 public:
  NodeAttribute() = default;
  NodeAttribute(std::span<const std::uint8_t> value, std::uint32_t id)
      : data_(value.data()), size_(static_cast<std::uint32_t>(value.size())), id(id) {}

  std::span<const std::uint8_t> value() const { return {data_, size_}; }

 private:
  friend class NodeAttributes;
  // The value's start and the attribute's two words as read: the identifier in the high half,
  // the value's size in the low one (a value lies inside one node's 32-bit size).
  NodeAttribute(const std::uint8_t* value, std::uint64_t words)
      : data_(value), size_(static_cast<std::uint32_t>(words)), id(static_cast<std::uint32_t>(words >> 32)) {}

  const std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;

 public:
  std::uint32_t id = 0;
};

// A node's attributes, read from its attribute block in the file as they are walked: the
// reader checked every one of them, so each step only decodes. A tree holds up to a million
// attributes, and most are never asked for, so the tree keeps none of its own. Walk it like
// a container of `NodeAttribute` values, in file order; `size` and `[]` walk from the first.
class NodeAttributes {
 public:
  class iterator {
   public:
    using value_type = NodeAttribute;
    using reference = NodeAttribute;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;  // values made as they are read
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    NodeAttribute operator*() const { return {at_ + 8, words()}; }
    iterator& operator++() {
      at_ += 8 + std::size_t{static_cast<std::uint32_t>(words())};
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(iterator, iterator) = default;

   private:
    friend class NodeAttributes;
    explicit iterator(const std::uint8_t* at) : at_(at) {}
    // The identifier and the value's size, big-endian.
    std::uint64_t words() const { return quor_base::must(load_u64_be({at_, 8}, 0)); }

    const std::uint8_t* at_ = nullptr;
  };

  NodeAttributes() = default;

  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(end_); }
  bool empty() const { return first_ == end_; }
  std::size_t size() const;
  NodeAttribute operator[](std::size_t i) const;

 private:
  friend class Tree;
  // The attribute block of a node the reader accepted: [first, end) of the caller's buffer.
  NodeAttributes(const std::uint8_t* first, const std::uint8_t* end) : first_(first), end_(end) {}

  const std::uint8_t* first_ = nullptr;
  const std::uint8_t* end_ = nullptr;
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

class Tree;
class TreeReader;  // the reader's own: makes nodes and fills a tree's arrays

// Room for a bound of plain records, each made only when the reader writes it: the bound comes
// from the file's length, and room never written costs no work (unlike a vector's resize) and
// no memory (pages never touched). Read like a vector; only the reader adds records.
template <class T>
class Records {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Records() = default;
  // A copy holds just the records made.
  Records(const Records& other) : Records(other.size_) {
    if (other.size_ != 0) std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }
  Records(Records&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Records& operator=(Records other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~Records() {
    if (data_ != nullptr) std::allocator<T>().deallocate(data_, capacity_);
  }

  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  friend class Tree;
  friend class TreeReader;

  explicit Records(std::size_t capacity) : data_(std::allocator<T>().allocate(capacity)), capacity_(capacity) {}
  T* room() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  // Counts the first `n` records of the room as made; the reader has written them all.
  void made(std::size_t n) { size_ = n; }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// One node of a tree: a small record of 32-bit words, since a package holds up to a quarter
// of a million of them. Its attributes, children and payload are read through its tree.
class Node {
 public:
  std::uint32_t offset;  // file offset of the node's element identifier
  std::uint32_t element;

  // Absent only for the root.
  std::optional<std::size_t> parent() const {
    const std::uint32_t parent = parent_ & ~raw_bit;
    return parent == no_parent ? std::nullopt : std::optional<std::size_t>(parent);
  }

  // Made only by the reader (the key is its own), in place in the tree's array, as a node
  // without descendants: where a node's subtree ends is known once all of it is read.
  class Key {
    friend class TreeReader;
    Key() = default;
  };
  Node(Key, std::uint32_t index, std::uint32_t offset, std::uint32_t element, std::uint32_t parent, bool raw)
      : offset(offset), element(element), parent_(raw ? parent | raw_bit : parent), end_(index + 1) {}

 private:
  friend class Tree;
  friend class NodeChildren;
  friend class TreeReader;

  // Set in `parent_` for a node that holds a payload.
  static constexpr std::uint32_t raw_bit = std::uint32_t{1} << 31;
  static constexpr std::uint32_t no_parent = raw_bit - 1;

  bool raw() const { return (parent_ & raw_bit) != 0; }

  // A tree holds at most `max_nodes` nodes, so a parent's index takes 31 bits. Where a node's
  // attributes and payload lie is read from its header in the file, which the reader checked.
  std::uint32_t parent_;
  // The index just past the node's last descendant: nodes are in pre-order, so a node's
  // first child follows it and each next child follows the subtree of the one before.
  std::uint32_t end_;
};

// A node's children, in file order: node indices, found by stepping from each child past its
// subtree. Walk it like a container of indices; `size` and `[]` walk from the first.
class NodeChildren {
 public:
  class iterator {
   public:
    using value_type = std::uint32_t;
    using reference = std::uint32_t;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::input_iterator_tag;  // indices made as they are walked
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    std::uint32_t operator*() const { return at_; }
    iterator& operator++() {
      at_ = nodes_[at_].end_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }

   private:
    friend class NodeChildren;
    iterator(const Node* nodes, std::uint32_t at) : nodes_(nodes), at_(at) {}

    const Node* nodes_ = nullptr;
    std::uint32_t at_ = 0;
  };

  NodeChildren() = default;

  iterator begin() const { return {nodes_, first_}; }
  iterator end() const { return {nodes_, end_}; }
  bool empty() const { return first_ == end_; }
  std::size_t size() const;
  std::uint32_t front() const {
    QUOR_ASSERT(!empty());
    return first_;
  }
  std::uint32_t operator[](std::size_t i) const;

 private:
  friend class Tree;
  NodeChildren(const Node* nodes, std::uint32_t first, std::uint32_t end) : nodes_(nodes), first_(first), end_(end) {}

  const Node* nodes_ = nullptr;
  std::uint32_t first_ = 0;
  std::uint32_t end_ = 0;
};

// A whole checked file. Index 0 of `nodes` is the root; a node's children come after it, in
// file order. A node's index is its identity for the accessors, which take only indices that
// this tree gave out (anything else stops the program). Treat a tree as read-only: the
// accessors use name lookups built from `pssg` when the tree was read.
class Tree {
 public:
  Pssg pssg;
  Records<Node> nodes;

  // The node's attributes, in file order.
  NodeAttributes attributes(std::size_t node) const {
    QUOR_ASSERT(node < nodes.size());
    const std::uint8_t* const header = bytes_ + nodes[node].offset;
    const std::uint8_t* const first = header + 12;
    return {first, first + quor_base::must(load_u32_be({header + 8, 4}, 0))};
  }
  // Node indices, in file order; none for a raw-data node.
  NodeChildren children(std::size_t node) const {
    QUOR_ASSERT(node < nodes.size());
    return {nodes.data(), static_cast<std::uint32_t>(node + 1), nodes[node].end_};
  }
  // Present only for raw-data elements: everything from the attribute block end to the node
  // end, possibly empty.
  std::optional<std::span<const std::uint8_t>> data(std::size_t node) const {
    QUOR_ASSERT(node < nodes.size());
    const Node& n = nodes[node];
    if (!n.raw()) return std::nullopt;
    // The node's size and its attribute block's size: the payload is what follows the block.
    const std::uint8_t* const header = bytes_ + n.offset;
    const std::uint64_t words = quor_base::must(load_u64_be({header + 4, 8}, 0));
    const auto size = static_cast<std::uint32_t>(words >> 32);
    const auto block_size = static_cast<std::uint32_t>(words);
    return std::optional<std::span<const std::uint8_t>>(std::in_place, header + 12 + block_size, size - 4 - block_size);
  }

  // The element name of a node.
  std::string_view name(std::size_t node) const {
    QUOR_ASSERT(node < nodes.size());
    const std::uint32_t element = nodes[node].element;
    QUOR_ASSERT(element < element_names_.size() && element != 0);
    return element_names_[element];
  }

  // The value bytes of the node's attribute called `name`: "required attribute absent" when
  // the node has none, "duplicate named attribute" when it has two (attributes of different
  // elements may share a name); both at the node's offset.
  [[nodiscard]] Result<std::span<const std::uint8_t>> attribute(std::size_t node, std::string_view name) const;

  // Text stored as a four-byte big-endian length and that many bytes (not checked as UTF-8).
  [[nodiscard]] Result<std::string_view> string(std::size_t node, std::string_view name) const;

  // A four-byte big-endian unsigned value.
  [[nodiscard]] Result<std::uint32_t> integer(std::size_t node, std::string_view name) const;

 private:
  friend class TreeReader;

  // Indexed by identifier; identifiers are 1 to E and 1 to A, each defined exactly once.
  std::vector<std::string_view> element_names_;
  std::vector<std::string_view> attribute_names_;
  // The buffer read, where node offsets are counted from.
  const std::uint8_t* bytes_ = nullptr;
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
