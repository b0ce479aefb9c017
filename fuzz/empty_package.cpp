#include <cstddef>
#include <cstdint>
#include <span>

#include "quor_formats/pssg.hpp"
#include "quor_formats/scene.hpp"

// Any bytes as a package: the placeholder test never crashes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (tree) (void)quor_formats::scene::is_empty_optional_static_package(*tree);
  return 0;
}
