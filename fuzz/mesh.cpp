/*
 * Exercises the mesh readers at two levels: the raw float and half decoders work on the bytes
 * themselves, and the package readers work on a tree parsed from them. Returned meshes from the
 * three list readers are checked for indices out of range, while the four-weight results are
 * dropped.
 */
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bounds.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/container/pssg.hpp"

#include "render_seeds.hpp"
#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // 12,000,000 two-byte indices in a tree.
  quor_fuzz::bound_input(argc, argv, 2 * 12'000'000 + quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::render_seeds());
  return 0;
}

// Any bytes as a package: every mesh reader kind never crashes, and every index it returns
// lies below its mesh's vertex count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mesh = quor_formats::mesh;
  // The first two input bytes serve as arguments of the raw decoders, with a size test before each
  // access because the input may be empty.
  const std::span<const std::uint8_t> bytes(data, size);
  (void)mesh::floats<3>(bytes, size > 0 ? data[0] : 0, 0, 12, true);
  (void)mesh::halves<2>(bytes, size > 1 ? data[1] : 0, 0, 4);
  const auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return 0;
  const auto check = [](const auto& meshes) {
    if (!meshes) return;
    for (const mesh::Mesh& m : *meshes) {
      for (const auto index : m.indices) {
        if (index >= m.positions.size()) __builtin_trap();
      }
    }
  };
  check(mesh::read_meshes(*tree));
  check(mesh::read_static_meshes(*tree));
  const auto object = mesh::read_object_meshes(*tree);
  check(object);
  // An id taken from the tree itself lets the lookup meet an existing mesh; the fixed id after it
  // is tried on every tree.
  if (object && !object->empty()) (void)mesh::read_four_weight_mesh(*tree, object->front().id);
  (void)mesh::read_four_weight_mesh(*tree, "m");
  return 0;
}
