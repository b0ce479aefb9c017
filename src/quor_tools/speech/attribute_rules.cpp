/*
 * Looks up an attribute and converts its text without ever reporting an error, keeping an absent
 * attribute apart from an unreadable one where a fallback exists.
 */
#include "quor_tools/speech/attribute_rules.hpp"

#include "quor_base/text/ascii.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_tools::speech::attribute_rules {

std::string text(const quor_formats::binxml::Element& element, std::string_view name) {
  return std::string(element.attribute(name).value_or(std::string_view{}));
}

std::uint32_t integer(std::string_view value) noexcept {
  const std::string_view trimmed = quor_base::unicode::trim(value);
  std::uint64_t n = 0;
  for (const char c : trimmed) {
    if (c < '0' || c > '9') break;
    // For "4294967296" the tenth digit takes n one past the limit, and the result is 0 rather than
    // a wrapped or clamped number.
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked at every digit, so n never passes 10 x 2^32 and cannot wrap.
    if (n > 0xFFFF'FFFFu) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

std::uint32_t integer(const quor_formats::binxml::Element& element, std::string_view name) noexcept {
  const auto value = element.attribute(name);
  return value ? integer(*value) : 0;
}

float real(const quor_formats::binxml::Element& element, std::string_view name, float fallback) noexcept {
  const auto value = element.attribute(name);
  if (!value) return fallback;
  const auto parsed = quor_base::parse::f32(quor_base::unicode::trim(*value));
  // The fallback stands for absence only: with a fallback of 1, an unreadable value still gives 0.
  return parsed ? *parsed : 0.0f;
}

bool boolean(const quor_formats::binxml::Element& element, std::string_view name, bool fallback) noexcept {
  const auto value = element.attribute(name);
  if (!value) return fallback;
  const std::string_view trimmed = quor_base::unicode::trim(*value);
  // Likewise a present value overrides the fallback: "yes" is false even when the fallback is
  // true.
  return quor_base::ascii::iequals(trimmed, "true") || trimmed == "1";
}

}  // namespace quor_tools::speech::attribute_rules
