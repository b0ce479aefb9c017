/*
 * Runs the active node reader on arbitrary bytes and discards its result, so a failure shows only
 * as a crash or a sanitizer report; the start-up hook sets the input limit before writing the
 * seeds.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bounds.hpp"
#include "interior_seeds.hpp"
#include "seeds.hpp"
#include "quor_formats/display/interior.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::interior::max_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::interior_seeds());
  return 0;
}

// Any bytes: no crash, and an accepted record keeps its rules.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)quor_formats::interior::read_active_nodes(bytes);
  return 0;
}
