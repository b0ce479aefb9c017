#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bounds.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Number texts of any length a settings file holds.
  quor_fuzz::bound_input(argc, argv, 64 * quor_fuzz::kib);
  return 0;
}

// Any text given to the number parsers: no crash, and every accepted float reads back from
// its own plain and debug forms.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quor_base::parse::integer<std::int64_t>(text);
  (void)quor_base::parse::integer<std::uint32_t>(text);
  if (const auto value = quor_base::parse::f64(text); value && *value == *value) {
    if (quor_base::parse::f64(quor_base::text::plain(*value)) != *value) __builtin_trap();
    if (quor_base::parse::f64(quor_base::text::debug(*value)) != *value) __builtin_trap();
  }
  if (const auto value = quor_base::parse::f32(text); value && *value == *value) {
    if (quor_base::parse::f32(quor_base::text::debug(*value)) != *value) __builtin_trap();
  }
  return 0;
}
