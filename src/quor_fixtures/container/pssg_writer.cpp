/*
 * Serialises a node tree together with the schema that its nodes refer to by number. A first walk
 * over the tree collects element and attribute names and numbers them; a second writes the nodes
 * using those numbers, so the collecting must be complete before any node is written. Sizes that
 * precede their content are left as zero and patched once the content is there.
 */
#include "quor_fixtures/container/pssg_writer.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "quor_base/assert.hpp"
#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::pssg {

namespace {

struct Definition {
  std::string name;
  std::vector<std::pair<std::string, std::uint32_t>> attributes;  // name, identifier
};

class Schema {
 public:
  void add_element(const std::string& name) {
    if (find(name) == nullptr) elements_.push_back({name, {}});
  }
  // The element must have been added before. A repeated attribute keeps its first number and does
  // not advance the count.
  void add_attribute(const std::string& element, const std::string& attribute) {
    Definition* definition = find(element);
    QUOR_ASSERT(definition != nullptr);
    for (const auto& [name, id] : definition->attributes) {
      if (name == attribute) return;
    }
    // The count is shared by all elements, so an attribute name used on two elements gets two
    // numbers: "id" on the first is 1, "id" on the second 2.
    definition->attributes.emplace_back(attribute, ++attribute_count_);
  }
  // Parent first, then its attributes, then the children in order; this walk fixes the numbering.
  void collect(const Element& element) {
    add_element(element.name);
    for (const Attribute& attribute : element.attributes) add_attribute(element.name, attribute.name);
    for (const Element& child : element.children) collect(child);
  }

  // Element numbers are the one-based positions in the list and are not stored.
  std::uint32_t element_id(const std::string& name) const {
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      if (elements_[i].name == name) return static_cast<std::uint32_t>(i + 1);
    }
    QUOR_ASSERT(false);
    return 0;
  }
  std::uint32_t attribute_id(const std::string& element, const std::string& attribute) const {
    const Definition& definition = elements_[element_id(element) - 1];
    for (const auto& [name, id] : definition.attributes) {
      if (name == attribute) return id;
    }
    QUOR_ASSERT(false);
    return 0;
  }

  void write(ByteWriter& out) const {
    out.u32_be(attribute_count_).u32_be(static_cast<std::uint32_t>(elements_.size()));
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      const Definition& definition = elements_[i];
      out.u32_be(static_cast<std::uint32_t>(i + 1));
      out.u32_be(static_cast<std::uint32_t>(definition.name.size())).text(definition.name);
      out.u32_be(static_cast<std::uint32_t>(definition.attributes.size()));
      for (const auto& [name, id] : definition.attributes) {
        out.u32_be(id).u32_be(static_cast<std::uint32_t>(name.size())).text(name);
      }
    }
  }

 private:
  // The pointer is into the vector and holds only until the next element is added.
  Definition* find(const std::string& name) {
    const auto it = std::find_if(elements_.begin(), elements_.end(), [&](const Definition& d) { return d.name == name; });
    return it == elements_.end() ? nullptr : &*it;
  }

  std::vector<Definition> elements_;
  std::uint32_t attribute_count_ = 0;
};

void write_node(const Element& element, const Schema& schema, ByteWriter& out) {
  out.u32_be(schema.element_id(element.name));
  // Kept as an offset because the buffer may move as it grows.
  const std::size_t size_at = out.size();
  out.u32_be(0);
  const std::size_t block_at = out.size();
  out.u32_be(0);
  for (const Attribute& attribute : element.attributes) {
    out.u32_be(schema.attribute_id(element.name, attribute.name));
    out.u32_be(static_cast<std::uint32_t>(attribute.value.size())).raw(attribute.value);
  }
  // Both sizes leave out their own four bytes, but the node size includes the word of the block
  // size. A node with just one four-byte attribute has a block size of 4 + 4 + 4 = 12 and a node
  // size of 16.
  out.patch_u32_be(block_at, static_cast<std::uint32_t>(out.size() - block_at - 4));
  if (element.data) out.raw(*element.data);
  for (const Element& child : element.children) write_node(child, schema, out);
  out.patch_u32_be(size_at, static_cast<std::uint32_t>(out.size() - size_at - 4));
}

}  // namespace

std::vector<std::uint8_t> write(const Element& root, const std::vector<SchemaElement>& schema) {
  Schema derived;
  // Declared entries are numbered before those of the tree; names the tree uses again keep these
  // numbers.
  for (const SchemaElement& element : schema) {
    derived.add_element(element.name);
    for (const std::string& attribute : element.attributes) derived.add_attribute(element.name, attribute);
  }
  derived.collect(root);

  ByteWriter out;
  out.text("PSSG").u32_be(0);
  derived.write(out);
  write_node(root, derived, out);
  // The size at offset 4 counts what follows the first eight bytes.
  out.patch_u32_be(4, static_cast<std::uint32_t>(out.size() - 8));
  return std::move(out).take();
}

// The chained call yields an lvalue, so the bytes are copied out before the temporary writer is
// destroyed.
std::vector<std::uint8_t> u32(std::uint32_t value) { return ByteWriter().u32_be(value).bytes(); }

std::vector<std::uint8_t> f32(float value) { return ByteWriter().f32_be(value).bytes(); }

std::vector<std::uint8_t> floats(std::initializer_list<float> values) {
  ByteWriter out;
  for (const float value : values) out.f32_be(value);
  return std::move(out).take();
}

// "abc" gives 00 00 00 03 61 62 63; the length does not count itself.
std::vector<std::uint8_t> string(std::string_view text) {
  return ByteWriter().u32_be(static_cast<std::uint32_t>(text.size())).text(text).bytes();
}

std::vector<std::uint8_t> bytes(std::string_view raw) { return ByteWriter().text(raw).bytes(); }

Matrix translation(float x, float y, float z) {
  Matrix m = identity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

}  // namespace quor_fixtures::pssg
