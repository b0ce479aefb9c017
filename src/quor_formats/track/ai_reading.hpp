#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

// The reading conventions that every AI file of the source game shares: required and optional
// attributes, single and repeated children, numbers, flags, coordinate triples and numbered
// record lists. They belong to the AI readers alone; other readers have conventions of their own.
//
// Elements are named by their index in the document's element list, and a failure's offset is
// such an index where the failing element is known, 0 where only a value is (a bad number does
// not know the element it came from).
namespace quor_formats::ai::reading {

using Document = binxml::Document;
using Element = binxml::Element;

// The value of a required attribute ("required AI attribute absent", 0).
[[nodiscard]] Result<std::string_view> attr(const Element& element, std::string_view name);

// The value of an attribute, if present.
std::optional<std::string_view> optional(const Element& element, std::string_view name);

// The single child of `parent` named `name`. A child index outside the document: "AI element
// absent" at that index; none or several: "expected one AI child element" at the parent.
[[nodiscard]] Result<std::size_t> only(const Document& document, std::size_t parent, std::string_view name);

// Every child of `parent` named `name`, in document order ("AI element absent" for a child index
// outside the document).
[[nodiscard]] Result<std::vector<std::size_t>> named(const Document& document, std::size_t parent,
                                                     std::string_view name);

// The first child named `name` whose "name" attribute is `key`, or none. A child of that name
// without a "name" attribute met before the match fails ("required AI attribute absent", 0).
[[nodiscard]] Result<std::optional<std::size_t>> keyed(const Document& document, std::size_t parent,
                                                       std::string_view name, std::string_view key);

// A finite float from text: surrounding white space removed, then every trailing "f" ("1.5f" is
// 1.5) ("invalid AI float", 0).
[[nodiscard]] Result<float> number(std::string_view text);

// An unsigned index from a required attribute: an optional "+", then decimal digits, nothing
// else ("invalid AI integer", 0).
[[nodiscard]] Result<std::size_t> integer(const Element& element, std::string_view name);

// A signed or unsigned 32-bit whole number from text, surrounding white space removed ("invalid
// AI integer", 0).
[[nodiscard]] Result<std::int32_t> whole_signed(std::string_view text);
[[nodiscard]] Result<std::uint32_t> whole_unsigned(std::string_view text);

// Exactly "0", "1", "false" or "true", untrimmed ("invalid AI bool", 0).
[[nodiscard]] Result<bool> flag(std::string_view text);

// Three floats from an element with format "float3" whose text holds exactly three numbers
// separated by white space. No format: "required AI attribute absent" (0); another format:
// "expected AI float3"; another count: "expected three AI coordinates" (both at the element).
[[nodiscard]] Result<std::array<float, 3>> vector(const Document& document, std::size_t element);

// The `child` children of a list element whose `count` attribute declares how many there are:
// at least one, exactly as many as declared ("AI record count mismatch" at the list), and each
// "id" its position 0, 1, 2 ... ("AI IDs must follow declared order" at the child).
[[nodiscard]] Result<std::vector<std::size_t>> records(const Document& document, std::size_t list,
                                                       std::string_view count, std::string_view child);

// The "brake_line" children of a "brake_lines" element with their ids: counted by
// "num_brake_lines" as in `records`, ids strictly increasing from any first value ("AI IDs must
// increase" at the child) and at most max_record_id ("AI ID out of range" at the child).
struct Numbered {
  std::size_t element = 0;
  std::size_t id = 0;
};
[[nodiscard]] Result<std::vector<Numbered>> records_by_id(const Document& document, std::size_t list);

// The largest id a list indexed by id may carry: the list is made as long as its last id, so an
// id is bounded before anything is allocated for it.
inline constexpr std::size_t max_record_id = 65'535;

}  // namespace quor_formats::ai::reading
