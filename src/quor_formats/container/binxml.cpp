/*
 * Parses a binary XML buffer into a document of strings and a tree of elements with their
 * attributes. `read` checks the fixed header, then takes four sections in file order: string data,
 * string offsets, element records and attribute records. Attribute records are resolved against
 * the string table, and element records then claim ranges of attributes and children. Final passes
 * confirm that nothing is left unclaimed and that every element hangs from the root, element 0.
 * The strings are views, so the buffer must outlive the document.
 */
#include "quor_formats/container/binxml.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_formats::binxml {

namespace {

using Buffer = std::span<const std::uint8_t>;

std::unexpected<Error> range(std::uint64_t offset) { return fail(offset, range_exceeded); }

// Every word below is loaded from a view already sized to hold it, so no load can fail.
using quor_base::must;

// Does no bounds check; the caller must have shown that the range lies inside `bytes`.
std::string_view text(Buffer bytes, std::size_t offset, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data() + offset), length};
}

// For each attribute of an element's range, whether its name repeats that of an earlier one.
// Small elements compare pairwise; large ones sort once.
void mark_repeated_names(std::span<const std::string_view> names, std::vector<bool>& repeated) {
  repeated.assign(names.size(), false);
  // Sixteen names need at most 16 * 15 / 2 = 120 comparisons and no extra allocation.
  if (names.size() <= 16) {
    for (std::size_t j = 1; j < names.size(); ++j) {
      for (std::size_t k = 0; k < j; ++k) {
        if (names[k] == names[j]) {
          repeated[j] = true;
          break;
        }
      }
    }
    return;
  }
  std::vector<std::size_t> order(names.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  // Stability keeps equal names in their original order, so the earliest leads its run and stays
  // unmarked, as in the pairwise branch.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (names[order[k]] == names[order[k - 1]]) repeated[order[k]] = true;
  }
}

}  // namespace

std::optional<std::string_view> Element::attribute(std::string_view wanted) const {
  for (const Attribute& a : attributes) {
    if (a.name == wanted) return a.value;
  }
  return std::nullopt;
}

// Takes a tag, a length and that many bytes, and returns the bytes. After a wrong tag or a missing
// length or body the cursor goes back to the start of the section, and the error points at the
// part concerned, 0, 4 or 8 bytes in.
std::expected<Buffer, Error> section(Cursor& cursor, std::uint32_t tag) {
  const std::uint64_t at = cursor.offset();
  const auto found = cursor.u32_le();
  if (!found) return range(at);
  if (*found != tag) {
    quor_base::must(cursor.seek(at));
    return fail(at, "unexpected binary XML section tag");
  }
  const auto length = cursor.u32_le();
  if (!length) {
    quor_base::must(cursor.seek(at));
    return range(at + 4);
  }
  const auto body = cursor.bytes(*length);
  if (!body) {
    quor_base::must(cursor.seek(at));
    return range(at + 8);
  }
  return *body;
}

std::expected<Document, Error> read(Buffer buffer) {
  const std::uint64_t length = buffer.size();
  if (length < 4) return range(0);
  if (must(load_u32_le(buffer, 0)) != magic) return fail(0, "expected Quor binary XML magic");
  if (length < 8) return range(4);
  // The stored size leaves out the magic and itself, so a buffer of 100 bytes must say 92. The
  // length test above keeps the subtraction from wrapping.
  if (must(load_u32_le(buffer, 4)) != length - 8) return fail(4, "binary XML size mismatch");
  if (length < 12) return range(8);
  if (must(load_u32_le(buffer, 8)) != string_group_tag) return fail(8, "expected binary XML string-group tag");
  if (length < 16) return range(12);
  const std::uint32_t group_size = must(load_u32_le(buffer, 12));

  Cursor cursor(buffer);
  quor_base::must(cursor.seek(16));
  QUOR_TRY(const auto data, section(cursor, string_data_tag));
  QUOR_TRY(const auto offsets, section(cursor, string_offsets_tag));
  const std::uint64_t d = data.size();
  const std::uint64_t t = offsets.size();
  // The 16 covers two section headers of 8 bytes. With 20 bytes of strings and two offsets, the
  // group size must be 20 + 8 + 16 = 44.
  if (t % 4 != 0 || t > max_offset_table || group_size != d + t + 16) {
    return fail(12, "binary XML string sections disagree");
  }
  if (t == 0) return fail(24, "unexpected binary XML string padding");

  Document document;
  const std::size_t string_count = static_cast<std::size_t>(t / 4);
  document.strings.reserve(string_count);
  std::size_t position = 0;
  for (std::size_t s = 0; s < string_count; ++s) {
    const std::uint32_t entry = must(load_u32_le(offsets, 4 * s));
    // Offsets must follow the strings without gaps or overlap: "", "ab" and "c" need 0, 1 and 4.
    // The second test keeps the position inside the data, so the search below starts at a valid
    // byte.
    if (entry != position || entry >= d) return fail(24, "binary XML string offsets not contiguous");
    const auto* begin = data.data() + position;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, static_cast<std::size_t>(d - position)));
    // 24 is where the string data begins in the buffer: 16 bytes of header, then the section's own
    // tag and length.
    if (zero == nullptr) return fail(24 + position, "unterminated binary XML string");
    const std::string_view string = text(data, position, static_cast<std::size_t>(zero - begin));
    if (!quor_base::utf8::valid(string)) return fail(24 + position, "invalid binary XML UTF-8");
    document.strings.push_back(string);
    position += string.size() + 1;
  }
  const Buffer padding = data.subspan(position);
  if (padding.size() > max_padding || std::any_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b != 0; })) {
    return fail(24 + position, "unexpected binary XML string padding");
  }
  document.padding = padding;

  QUOR_TRY(const auto element_records, section(cursor, element_records_tag));
  QUOR_TRY(const auto attribute_records, section(cursor, attribute_records_tag));
  // The last section must end exactly at the end of the buffer, so trailing bytes are refused.
  if (cursor.offset() != length || element_records.size() % 24 != 0 || attribute_records.size() % 8 != 0) {
    return fail(cursor.offset(), "binary XML records or end mismatch");
  }
  const std::size_t element_count = element_records.size() / 24;
  const std::size_t attribute_count = attribute_records.size() / 8;
  if (element_count < 1 || element_count > max_elements || attribute_count > max_attributes) {
    return fail(0, "binary XML count limit exceeded");
  }

  std::vector<Attribute> attributes(attribute_count);
  for (std::size_t j = 0; j < attribute_count; ++j) {
    const std::uint32_t name = must(load_u32_le(attribute_records, 8 * j));
    const std::uint32_t value = must(load_u32_le(attribute_records, 8 * j + 4));
    if (name >= string_count || value >= string_count) return fail(0, "binary XML string ID outside table");
    attributes[j] = {document.strings[name], document.strings[value]};
  }

  // `owned` and `parents` record the claims made so far. A second claim is refused while the
  // elements are read, and an entry still unclaimed afterwards is refused below.
  std::vector<bool> owned(attribute_count, false);
  std::vector<std::optional<std::size_t>> parents(element_count);
  std::vector<bool> repeated;
  document.elements.reserve(element_count);
  for (std::size_t i = 0; i < element_count; ++i) {
    const Buffer record = element_records.subspan(24 * i, 24);
    const std::uint32_t name = must(load_u32_le(record, 0));
    const std::uint32_t text_id = must(load_u32_le(record, 4));
    // Counts and starts are held in 64 bits so that their sums cannot wrap. In 32 bits, a start of
    // 5 and a count of 0xFFFFFFFF would add up to 4 and pass.
    const std::uint64_t attribute_number = must(load_u32_le(record, 8));
    const std::uint64_t first_attribute = must(load_u32_le(record, 12));
    const std::uint64_t child_number = must(load_u32_le(record, 16));
    const std::uint64_t first_child = must(load_u32_le(record, 20));
    if (name >= string_count) return fail(0, "binary XML string ID outside table");
    if (document.strings[name].empty()) return fail(24 * i, "empty binary XML element name");
    // A text id of 0 means the element has no text, so string 0 can never be given as text.
    if (text_id != 0 && text_id >= string_count) return fail(0, "binary XML string ID outside table");
    if (first_attribute > attribute_count || first_attribute + attribute_number > attribute_count) {
      return range(first_attribute);
    }
    if (first_child > element_count || first_child + child_number > element_count) return range(first_child);

    Element element;
    const std::span<const Attribute> own(attributes.data() + first_attribute, static_cast<std::size_t>(attribute_number));
    std::vector<std::string_view> names(own.size());
    for (std::size_t k = 0; k < own.size(); ++k) names[k] = own[k].name;
    mark_repeated_names(names, repeated);
    for (std::size_t k = 0; k < own.size(); ++k) {
      const std::size_t j = static_cast<std::size_t>(first_attribute) + k;
      if (owned[j] || own[k].name.empty() || repeated[k]) return fail(8 * j, "shared or invalid binary XML attribute");
      owned[j] = true;
    }
    element.attributes.assign(own.begin(), own.end());
    for (std::size_t c = static_cast<std::size_t>(first_child); c < first_child + child_number; ++c) {
      // The root cannot be a child, an element cannot be its own child, and a child that already
      // has a parent cannot get another.
      if (c == 0 || c == i || parents[c]) return fail(24 * c, "shared or cyclic binary XML child");
      parents[c] = i;
    }
    element.name = document.strings[name];
    if (text_id != 0) element.text = document.strings[text_id];
    element.children = {static_cast<std::size_t>(first_child), static_cast<std::size_t>(child_number)};
    document.elements.push_back(std::move(element));
  }

  for (std::size_t i = 1; i < element_count; ++i) {
    if (!parents[i]) return fail(0, "unowned binary XML element/attribute");
  }
  if (std::find(owned.begin(), owned.end(), false) != owned.end()) return fail(0, "unowned binary XML element/attribute");

  // One parent each does not yet make a tree: elements 1 and 2 could name each other as child. A
  // walk from the root never reaches such a loop, so its members stay unvisited and are refused
  // after it.
  std::vector<bool> visited(element_count, false);
  // An explicit stack keeps deep nesting off the call stack. The root has depth 0, so a depth
  // equal to `max_depth` is still accepted.
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // element, depth
  stack.emplace_back(0, 0);
  while (!stack.empty()) {
    const auto [index, depth] = stack.back();
    stack.pop_back();
    if (depth > max_depth || visited[index]) return fail(24 * index, "binary XML depth/cycle limit");
    visited[index] = true;
    Element& element = document.elements[index];
    // Set here and not while the records are read, because a parent's record may come after that
    // of its child.
    element.parent = parents[index];
    for (const std::size_t child : element.children) stack.emplace_back(child, depth + 1);
  }
  if (std::find(visited.begin(), visited.end(), false) != visited.end()) return fail(0, "disconnected binary XML cycle");
  return document;
}

}  // namespace quor_formats::binxml
