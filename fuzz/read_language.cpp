#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_base/utf8.hpp"
#include "quor_formats/language.hpp"

// Any bytes given to the language reader: no crash, and every text it keeps is UTF-8.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = quor_formats::language::read(std::span(data, size));
  if (!table) return 0;
  for (const auto& [identifier, text] : table->texts) {
    if (!quor_base::utf8::valid(identifier) || !quor_base::utf8::valid(text)) __builtin_trap();
    if (table->get(identifier) != text) __builtin_trap();
  }
  return 0;
}
