/*
 * Parses arbitrary bytes into a package tree and hands that one tree to the constant reader and
 * the texture binding reader. Only the constants are checked; the bindings are read and dropped.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "bounds.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/container/pssg.hpp"

#include "render_seeds.hpp"
#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::render_seeds());
  return 0;
}

// Any bytes as a package: both material readers never crash, and every constant holds one to
// four floats.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  // A failure here skips just the checks, so the texture binding reader below still gets the tree.
  if (const auto constants = quor_formats::material::read_constants(*tree)) {
    for (const auto& instance : *constants) {
      for (const auto& [name, values] : instance.constants) {
        if (values.empty() || values.size() > 4) __builtin_trap();
      }
    }
  }
  (void)quor_formats::material::read_texture_bindings(*tree);
  return 0;
}
