#include <cstddef>
#include <cstdint>
#include <span>

#include "bounds.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/sky.hpp"

#include "render_seeds.hpp"
#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::render_seeds());
  return 0;
}

// Any bytes as a package: the sky reader never crashes, and every sky it returns has matching
// vertex arrays, indices in range and a texture for every slot.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  const auto sky = quor_formats::sky::read(*tree);
  if (!sky) return 0;
  if (sky->uvs.size() != sky->positions.size()) __builtin_trap();
  for (const auto index : sky->indices) {
    if (index >= sky->positions.size()) __builtin_trap();
  }
  for (std::size_t slot = 0; slot < sky->slots.size(); ++slot) (void)sky->texture(slot);
  return 0;
}
