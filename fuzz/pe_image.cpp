#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/pe_writer.hpp"
#include "quor_tools/vehicle/private_parameters.hpp"
#include "seeds.hpp"

namespace {

// A 32-bit and a 64-bit image, each with a section partly without file bytes.
std::vector<std::vector<std::uint8_t>> seeds() {
  quor_fixtures::pe::Image small(0x400000);
  small.section(0x1000, 0x200, 0x100).put_u32(0x401010, 0x3F800000);
  quor_fixtures::pe::Image wide(0x140000000ull, true);
  wide.section(0x1000, 0x100, 0x100).section(0x2000, 0x1000, 0x20);
  return {small.build(), wide.build()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Past the highest address the extractors read.
  quor_fuzz::bound_input(argc, argv, 16 * quor_fuzz::mib);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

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
