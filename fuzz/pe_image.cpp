#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_tools/private_parameters.hpp"

// Any bytes as an executable image: no crash, and every successful read has the asked length.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pp = quor_tools::private_parameters;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto pe = pp::Pe::parse(bytes);
  if (!pe) return 0;
  for (const std::uint32_t address : {0u, 0x401000u, 0xE4FC48u, 0xE85FADu, 0xFFFFFFFCu}) {
    if (const auto mapped = pe->mapped(address, 64); mapped && mapped->size() != 64) __builtin_trap();
    (void)pe->word(address);
  }
  for (const auto& section : pe->sections) {
    const auto start = static_cast<std::uint32_t>(pe->image_base + section.virtual_address);
    if (const auto mapped = pe->mapped(start, 16); mapped && mapped->size() != 16) __builtin_trap();
    (void)pe->word(start);
  }
  return 0;
}
