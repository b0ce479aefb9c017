/*
 * Builds collision archives out of packed patches: flat makes a grid of patches, chunk turns each
 * into a tree, and write serialises the trees into one archive. The patch's own quadtree replaces
 * the one that comes with the converted triangles.
 */
#include "quor_fixtures/collision/track_archive.hpp"

#include <map>

#include "quor_base/assert.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"

namespace quor_fixtures::track_archive {

collision_tree::Tree chunk(const packed_shapes::Shape& shape, std::uint32_t material) {
  collision_tree::Soup soup;
  soup.min = {shape.bounds[0], shape.bounds[1], shape.bounds[2]};
  soup.max = {shape.bounds[3], shape.bounds[4], shape.bounds[5]};
  soup.points = shape.vertices;
  for (const auto& t : shape.triangles) soup.triangles.push_back({t[0], t[1], t[2]});
  soup.materials = {material};
  collision_tree::Tree tree = collision_tree::vcqtc_soup(soup);

  // The patch's leaf ids become byte offsets of the leaf section.
  std::map<std::uint16_t, std::uint32_t> offsets;
  tree.leaves.clear();
  for (const auto& [id, list] : shape.leaves) {
    // Asked before the list is appended, so the index is the one this leaf is about to get and the
    // tree holds just the leaves before it.
    offsets[id] = collision_tree::vcqtc_leaf_offset(tree, tree.leaves.size());
    tree.leaves.emplace_back(list.begin(), list.end());
  }
  tree.nodes.clear();
  for (const std::uint16_t e : shape.nodes) {
    // 0xFFFF has bit 15 set too, so it must be tested before the leaf case. Inner nodes keep their
    // child index, which stays right because entries are copied one for one.
    if (e == 0xFFFF || (e & 0x8000) == 0) {
      tree.nodes.push_back(e);
      continue;
    }
    // A leaf id without a list makes at throw. With leaf 2 at offset 0x30, the entry 0x8002
    // becomes 0x8030.
    const std::uint32_t offset = offsets.at(static_cast<std::uint16_t>(e & 0x7FFF));
    // Offset 0x7FFF with bit 15 set would read as 0xFFFF, the empty marker.
    QUOR_ASSERT(offset < 0x7FFF);
    tree.nodes.push_back(0x8000 | offset);
  }
  return tree;
}

std::vector<std::uint8_t> write(const std::vector<Entry>& entries) {
  jpk::Archive archive;
  for (const Entry& e : entries) archive.entries.push_back({e.name, collision_tree::vcqtc(e.tree), {}, {}});
  return jpk::write(archive);
}

std::vector<Entry> flat(float x0, float z0, float size, unsigned depth, unsigned quads, float y, std::uint32_t material) {
  std::vector<Entry> out;
  const unsigned side = 1u << depth;
  // A size of 1000 at depth 2 gives 4 chunks a side, each 250 wide; the last column starts at x0 +
  // 750.
  const float step = size / static_cast<float>(side);
  for (unsigned z = 0; z < side; ++z) {
    for (unsigned x = 0; x < side; ++x) {
      // Leaves of at most 8 x 8 cells keep every list within the packed form's 256 triangles.
      auto patch = packed_shapes::terrain(x0 + step * static_cast<float>(x), z0 + step * static_cast<float>(z), step, quads,
                                          quads > 8 ? 8 : quads, 0.0f);
      // Amplitude 0 leaves the patch at height 0, so the vertices and the y bounds must both move
      // to y: for y = 10 the bounds run from 9.5 to 10.5.
      for (auto& v : patch.vertices) v[1] = y;
      patch.bounds[1] = y - 0.5f;
      patch.bounds[4] = y + 0.5f;
      out.push_back({packed_shapes::chunk_name(depth, x, z), chunk(patch, material)});
    }
  }
  return out;
}

}  // namespace quor_fixtures::track_archive
