/*
 * Feeds arbitrary bytes to two collision tree readers and traps when an accepted tree points
 * outside its own tables. libFuzzer runs the initializer once, which passes on a size bound and
 * two hand-built trees as starting inputs, then calls the test function for each input. Both
 * readers get the same bytes, and a refusal by the first does not stop the second from being
 * tried.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_formats/collision/collision.hpp"
#include "quor_formats/collision/cqtc.hpp"
#include "quor_tools/geometry/cqtc_geometry.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace tree = quor_fixtures::collision_tree;
  auto wide = tree::minimal_cqtc();
  wide.triangles.assign(4, {0, 1, 2, 0});
  wide.leaves = {{0, 2, 3}, {1}};
  // A leaf reference is the leaf's offset with 0x800000 set, so the bare 0x800000 means offset 0.
  // The other offset is computed from `wide` itself, so the leaves are filled in first.
  wide.nodes = {1, 0xFFFFFF, 0x800000, 0x800000 | tree::cqtc_leaf_offset(wide, 1), 0xFFFFFF};
  auto narrow = tree::minimal_vcqtc();
  narrow.triangles.assign(300, {0, 1, 2, 0});
  // With 300 triangles the last valid index is 299, which does not fit in one byte.
  narrow.leaves = {{0, 299}, {5}};
  narrow.nodes = {1, 0x8000, 0x8000 | tree::vcqtc_leaf_offset(narrow, 1), 0xFFFF, 0xFFFF};
  return {tree::cqtc(wide), tree::vcqtc(narrow)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The extra byte allows an input just over the format's maximum, so the size refusal can be
  // reached too.
  quor_fuzz::bound_input(argc, argv, quor_formats::cqtc::max_source_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as both kinds of tree: no crash, and whatever is accepted holds only indices inside
// its own tables.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto chunk = quor_formats::cqtc::read(bytes)) {
    for (const auto& t : chunk->triangles) {
      if (t.a >= chunk->vertices.size() || t.b >= chunk->vertices.size() || t.c >= chunk->vertices.size()) {
        __builtin_trap();
      }
    }
    for (const auto& [offset, list] : chunk->leaves) {
      for (const std::uint32_t index : list) {
        if (index >= chunk->triangles.size()) __builtin_trap();
      }
    }
    (void)quor_tools::cqtc_geometry::Geometry::read(bytes);
  }
  if (const auto chunk = quor_formats::collision::read_vcqtc(bytes)) {
    for (const auto& [offset, list] : chunk->leaves) {
      for (const std::uint16_t index : list) {
        if (index >= chunk->triangles.size()) __builtin_trap();
      }
    }
  }
  return 0;
}
