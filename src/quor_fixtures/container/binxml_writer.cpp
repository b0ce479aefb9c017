/*
 * Flattens an element tree into numbered strings and fixed-size records, then writes those as
 * tagged sections, each with its byte size in front. Elements refer to strings, attributes and
 * children by index, so layout has to settle every order before it fills the records. The byte
 * writer takes a Layout as it stands, without checking its indices.
 */
#include "quor_fixtures/container/binxml_writer.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <string_view>

#include "quor_base/assert.hpp"
#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::binxml {

namespace {

constexpr std::uint32_t magic = 0x7252221A;
constexpr std::uint32_t string_group_tag = 0x72522217;
constexpr std::uint32_t string_data_tag = 0x7252221D;
constexpr std::uint32_t string_offsets_tag = 0x7252221E;
constexpr std::uint32_t element_records_tag = 0x7252221B;
constexpr std::uint32_t attribute_records_tag = 0x7252221C;

// Sizes and indices are 32 bits in the file; a larger one stops here rather than being cut.
std::uint32_t u32(std::size_t value) {
  QUOR_ASSERT(value <= 0xFFFF'FFFFu);
  return static_cast<std::uint32_t>(value);
}

class Strings {
 public:
  explicit Strings(std::vector<std::string>& out) : out_(out) {}

  // The next number is the size of out_, not of the map, because text can add strings that the map
  // does not know.
  std::uint32_t intern(const std::string& text) {
    const auto [it, added] = numbers_.try_emplace(text, u32(out_.size()));
    if (added) out_.push_back(text);
    return it->second;
  }
  // Never 0, which would read as "no text".
  std::uint32_t text(const std::string& text) {
    const std::uint32_t number = intern(text);
    if (number != 0) return number;
    // The text equals string 0, so a second copy is stored outside the map. With strings A and B,
    // the text A becomes string 2, and another text A would become string 3.
    out_.push_back(text);
    return u32(out_.size() - 1);
  }

 private:
  std::vector<std::string>& out_;
  std::map<std::string, std::uint32_t, std::less<>> numbers_;
};

}  // namespace

Layout layout(const Element& root, std::size_t padding) {
  Layout out;
  out.padding = padding;
  Strings strings(out.strings);

  // Breadth first: the children of each element are appended together, so they are
  // consecutive; an element's own index is fixed when its parent lists it.
  std::vector<const Element*> order{&root};
  // Goes by index because the list grows while it is walked. The pointers lead into the caller's
  // tree, which does not change here.
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const Element& child : order[i]->children) order.push_back(&child);
  }
  // These two passes fix the string order: all element names first, then attributes. The interning
  // further down finds these again, and only texts still add strings. The root's name is string 0.
  for (const Element* element : order) strings.intern(element->name);
  for (const Element* element : order) {
    for (const auto& [name, value] : element->attributes) {
      strings.intern(name);
      strings.intern(value);
    }
  }

  // Record 0 is the root, so children start at 1. If the root has two children, it gets
  // first_child 1 and the next element with children gets 3.
  std::size_t next_child = 1;
  for (const Element* element : order) {
    ElementRecord record;
    record.name = strings.intern(element->name);
    if (element->text) record.text = strings.text(*element->text);
    if (!element->attributes.empty()) {
      record.attribute_count = u32(element->attributes.size());
      // Taken before this element's attributes are appended, so it is the index of the first of
      // them.
      record.first_attribute = u32(out.attributes.size());
      for (const auto& [name, value] : element->attributes) {
        out.attributes.push_back({strings.intern(name), strings.intern(value)});
      }
    }
    if (!element->children.empty()) {
      record.child_count = u32(element->children.size());
      record.first_child = u32(next_child);
      next_child += element->children.size();
    }
    out.elements.push_back(record);
  }
  return out;
}

std::vector<std::uint8_t> write(const Layout& layout) {
  ByteWriter data;
  ByteWriter offsets;
  for (const std::string& s : layout.strings) {
    // The offset counts from the start of the string data and is noted before the string is added.
    offsets.u32_le(u32(data.size()));
    data.text(s).u8(0);
  }
  data.fill(layout.padding);

  ByteWriter out;
  // The zero holds the place of the total size, which is known at the end.
  out.u32_le(magic).u32_le(0);
  // The group encloses the next two sections, whose two headers of 8 bytes make the 16. The one
  // string A gives 2 bytes of data and 4 of offsets, so 22.
  out.u32_le(string_group_tag).u32_le(u32(data.size() + offsets.size() + 16));
  out.u32_le(string_data_tag).u32_le(u32(data.size())).raw(data.bytes());
  out.u32_le(string_offsets_tag).u32_le(u32(offsets.size())).raw(offsets.bytes());
  out.u32_le(element_records_tag).u32_le(u32(24 * layout.elements.size()));
  for (const ElementRecord& e : layout.elements) {
    out.u32_le(e.name).u32_le(e.text).u32_le(e.attribute_count).u32_le(e.first_attribute);
    out.u32_le(e.child_count).u32_le(e.first_child);
  }
  out.u32_le(attribute_records_tag).u32_le(u32(8 * layout.attributes.size()));
  for (const AttributeRecord& a : layout.attributes) out.u32_le(a.name).u32_le(a.value);
  // The total leaves out the first 8 bytes, the magic and this size itself.
  out.patch_u32_le(4, u32(out.size() - 8));
  return std::move(out).take();
}

std::vector<std::uint8_t> write(const Element& root, std::size_t padding) { return write(layout(root, padding)); }

}  // namespace quor_fixtures::binxml
