/*
 * Reads a package tree and its meshes, then sends them through the scene draw readers: whole scene
 * in two modes, by object level, and by node id. The draws from these readers all pass through the
 * same check of mesh index and vertex range. Root and matrix look-ups run as well, with their
 * results dropped.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bounds.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/scene.hpp"

#include "render_seeds.hpp"
#include "seeds.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // 12,000,000 two-byte indices in a tree.
  quor_fuzz::bound_input(argc, argv, 2 * 12'000'000 + quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::render_seeds());
  return 0;
}

// Any bytes as a package: the draw readers over its meshes never crash, and every draw's
// indices lie inside its vertex range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace scene = quor_formats::scene;
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  const auto meshes = quor_formats::mesh::read_object_meshes(*tree);
  if (!meshes) return 0;
  const auto check = [&](const scene::Draw& draw) {
    if (draw.mesh >= meshes->size()) __builtin_trap();
    for (const auto index : draw.indices) {
      // Indices count from the start of the range and its end is exclusive: with a range of 10 to
      // 13, index 2 gives 12 and passes, while 3 gives 13 and traps.
      if (draw.vertex_range.start + index >= draw.vertex_range.end) __builtin_trap();
    }
  };
  for (const auto mode : {scene::Mode::Static, scene::Mode::Object}) {
    if (const auto draws = scene::read_scene_draws(*tree, *meshes, mode)) {
      for (const auto& draw : *draws) check(draw);
    }
  }
  if (const auto levels = scene::read_object_level_draws(*tree, *meshes)) {
    for (const auto& [level, draw] : *levels) check(draw);
  }
  std::vector<std::string_view> ids;
  // At most 8 ids are taken, which limits the repeated draw reads for a package with many nodes.
  for (std::size_t node = 0; node < tree->nodes.size() && ids.size() < 8; ++node) {
    if (const auto id = tree->string(node, "id")) ids.push_back(*id);
  }
  for (const std::string_view id : ids) {
    if (const auto draws = scene::read_draws(*tree, *meshes, id)) {
      for (const auto& draw : *draws) check(draw);
    }
    (void)scene::enclosing_root(*tree, id);
  }
  // Matrices are tried for the first 64 nodes at most, to keep large trees quick.
  for (std::size_t node = 0; node < tree->nodes.size() && node < 64; ++node) (void)scene::node_matrix(*tree, node);
  return 0;
}
