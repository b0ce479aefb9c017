/*
 * Parses arbitrary bytes as a PSSG tree and runs the empty package test on those that parse,
 * ignoring its answer, so a finding can only be a crash, a hang or a sanitizer report.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "bounds.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/scene.hpp"

#include "render_seeds.hpp"
#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::render_seeds());
  return 0;
}

// Any bytes as a package: the placeholder test never crashes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (tree) (void)quor_formats::scene::is_empty_optional_static_package(*tree);
  return 0;
}
