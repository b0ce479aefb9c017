/*
 * Holds the small readers that the AI file readers share: child lookup by index, attribute access,
 * strict text conversion and numbered lists. The child lookups check each child index they visit
 * before using it, while the parent index is the caller's to get right. Text converters see no
 * element and so fail at offset 0; the list and vector readers build on them and add failures that
 * name an element.
 */
#include "quor_formats/track/ai_reading.hpp"

#include <cmath>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_formats::ai::reading {
using quor_base::unicode::trim;

Result<std::string_view> attr(const Element& element, std::string_view name) {
  if (auto value = element.attribute(name)) return *value;
  return fail(0, "required AI attribute absent");
}

std::optional<std::string_view> optional(const Element& element, std::string_view name) {
  return element.attribute(name);
}

Result<std::size_t> only(const Document& document, std::size_t parent, std::string_view name) {
  std::optional<std::size_t> found;
  // The loop runs on after a match, since only a full pass can show that there is no second one. A
  // bad index after the match therefore still fails.
  for (std::size_t index : document.elements[parent].children) {
    if (index >= document.elements.size()) return fail(index, "AI element absent");
    if (document.elements[index].name != name) continue;
    if (found) return fail(parent, "expected one AI child element");
    found = index;
  }
  if (!found) return fail(parent, "expected one AI child element");
  return *found;
}

Result<std::vector<std::size_t>> named(const Document& document, std::size_t parent, std::string_view name) {
  std::vector<std::size_t> out;
  for (std::size_t index : document.elements[parent].children) {
    if (index >= document.elements.size()) return fail(index, "AI element absent");
    if (document.elements[index].name == name) out.push_back(index);
  }
  return out;
}

Result<std::optional<std::size_t>> keyed(const Document& document, std::size_t parent, std::string_view name,
                                         std::string_view key) {
  for (std::size_t index : document.elements[parent].children) {
    if (index >= document.elements.size()) return fail(index, "AI element absent");
    const Element& child = document.elements[index];
    if (child.name != name) continue;
    QUOR_TRY(const std::string_view value, attr(child, "name"));
    // Returning at once means that children after the match are not looked at, even if they lack a
    // "name" or have a bad index.
    if (value == key) return index;
  }
  return std::nullopt;
}

// Trimming comes before the suffix loop, which looks at the last character: " 12.5ff " becomes
// "12.5ff" and then "12.5". Text made up of "f" alone ends up empty and is refused.
Result<float> number(std::string_view text) {
  std::string_view digits = trim(text);
  while (!digits.empty() && digits.back() == 'f') digits.remove_suffix(1);
  const auto value = quor_base::parse::f32(digits);
  // A successful parse is not enough, because a float can also be infinite or not a number, and
  // callers compare and interpolate these values.
  if (!value || !std::isfinite(*value)) return fail(0, "invalid AI float");
  return *value;
}

Result<std::size_t> integer(const Element& element, std::string_view name) {
  QUOR_TRY(const std::string_view text, attr(element, name));
  // The text is not trimmed here, unlike in the two whole-number readers below, so " 3" is
  // refused.
  const auto value = quor_base::parse::integer<std::size_t>(text);
  if (!value) return fail(0, "invalid AI integer");
  return *value;
}

Result<std::int32_t> whole_signed(std::string_view text) {
  const auto value = quor_base::parse::integer<std::int32_t>(trim(text));
  if (!value) return fail(0, "invalid AI integer");
  return *value;
}

Result<std::uint32_t> whole_unsigned(std::string_view text) {
  const auto value = quor_base::parse::integer<std::uint32_t>(trim(text));
  if (!value) return fail(0, "invalid AI integer");
  return *value;
}

// Config sections do not use this reader for their bool attributes; they accept the two words but
// not the digits.
Result<bool> flag(std::string_view text) {
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return fail(0, "invalid AI bool");
}

Result<std::array<float, 3>> vector(const Document& document, std::size_t element) {
  const Element& e = document.elements[element];
  QUOR_TRY(const std::string_view format, attr(e, "format"));
  if (format != "float3") return fail(element, "expected AI float3");
  std::array<float, 3> out{};
  const auto tokens = quor_base::unicode::split(e.text.value_or(std::string_view{}));
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    // Each token is converted before the count is judged, so "1 x" is reported as a bad number,
    // not as a wrong count.
    QUOR_TRY(const float value, number(tokens[k]));
    // Keeps a fourth token from writing past the array; the count check after the loop then
    // refuses the element.
    if (k < out.size()) out[k] = value;
  }
  if (tokens.size() != 3) return fail(element, "expected three AI coordinates");
  return out;
}

Result<std::vector<std::size_t>> records(const Document& document, std::size_t list, std::string_view count,
                                         std::string_view child) {
  QUOR_TRY(const std::size_t declared, integer(document.elements[list], count));
  QUOR_TRY(std::vector<std::size_t> children, named(document, list, child));
  // An empty list is refused even when it declares 0.
  if (children.empty() || children.size() != declared) return fail(list, "AI record count mismatch");
  for (std::size_t position = 0; position < children.size(); ++position) {
    QUOR_TRY(const std::size_t id, integer(document.elements[children[position]], "id"));
    // Once this holds for the whole list, an id equals its position, so callers can use ids
    // directly as indexes. Ids 0 and 2 fail at the second child, because 2 is not 1.
    if (id != position) return fail(children[position], "AI IDs must follow declared order");
  }
  return children;
}

Result<std::vector<Numbered>> records_by_id(const Document& document, std::size_t list) {
  QUOR_TRY(const std::size_t declared, integer(document.elements[list], "num_brake_lines"));
  QUOR_TRY(const std::vector<std::size_t> children, named(document, list, "brake_line"));
  if (children.empty() || children.size() != declared) return fail(list, "AI record count mismatch");
  std::vector<Numbered> out;
  out.reserve(children.size());
  for (std::size_t index : children) {
    QUOR_TRY(const std::size_t id, integer(document.elements[index], "id"));
    // Comparing with the last accepted id also catches repeats: 3 followed by 3 fails.
    if (!out.empty() && id <= out.back().id) return fail(index, "AI IDs must increase");
    // 65535 passes and 65536 fails.
    if (id > max_record_id) return fail(index, "AI ID out of range");
    // Gaps are allowed, so position no longer tells the id and both numbers are kept.
    out.push_back({index, id});
  }
  return out;
}

}  // namespace quor_formats::ai::reading
