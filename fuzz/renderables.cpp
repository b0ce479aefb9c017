/*
 * Reads a package tree, then its meshes, and stops at the first refusal. Ids collected from the
 * tree's own nodes then drive the skin and renderable look-ups, so the queries use names the
 * package really holds. The results are dropped, so this target looks for crashes alone.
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

// Any bytes as a package: renderable and skin lookups by the package's own ids never crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace scene = quor_formats::scene;
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  const auto meshes = quor_formats::mesh::read_object_meshes(*tree);
  if (!meshes) return 0;
  std::vector<std::string_view> ids;
  // The cap of 6 limits the pairwise look-ups below to 36 per input. Nodes without an id do not
  // count towards it.
  for (std::size_t node = 0; node < tree->nodes.size() && ids.size() < 6; ++node) {
    if (const auto id = tree->string(node, "id")) ids.push_back(*id);
  }
  const auto renderables = scene::Renderables::create(*tree, *meshes);
  for (const std::string_view id : ids) {
    (void)scene::read_skin(*tree, *meshes, id);
    // Skins are read from the tree and meshes directly, so they are still tried when Renderables
    // is refused.
    if (!renderables) continue;
    (void)renderables->draws(id);
    for (const std::string_view piece : ids) (void)renderables->draws_in(id, piece);
    (void)renderables->skins_in(id, ids);
    if (const auto root = renderables->root(id)) (void)renderables->root_skins(*root);
  }
  return 0;
}
