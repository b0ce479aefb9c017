/*
 * Parses arbitrary bytes into a tree, reads cubemaps and a scene from it, then checks the links
 * inside the scene before expanding its nodes into placed glyphs.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "bounds.hpp"
#include "osd_seeds.hpp"
#include "seeds.hpp"
#include "quor_formats/display/osd.hpp"
#include "quor_formats/display/osd_glyph.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::display_packages());
  return 0;
}

// Any bytes as a display package: no crash; an accepted scene keeps its invariants (parents
// before children, materials and meshes in range), and expanding any node stays in bounds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace osd = quor_formats::osd;
  const auto tree = quor_formats::pssg::read_tree(std::span(data, size));
  if (!tree) return 0;
  (void)osd::read_cubemaps(*tree);
  const auto scene = osd::read_scene(*tree);
  if (!scene) return 0;
  if (scene->wraps.size() != scene->textures.size()) __builtin_trap();
  // Traps when both sides are equal: a camera must be set exactly when the camera list is not
  // empty.
  if (scene->camera.has_value() == scene->cameras.empty()) __builtin_trap();
  for (std::size_t i = 0; i < scene->nodes.size(); ++i) {
    const osd::Node& node = scene->nodes[i];
    // A parent index strictly below the child's rules out cycles and a node that is its own
    // parent.
    if (node.parent && *node.parent >= i) __builtin_trap();
    if (node.render) {
      if (node.render->material >= scene->materials.size()) __builtin_trap();
      for (const auto index : node.render->mesh.indices) {
        if (index >= node.render->mesh.positions.size()) __builtin_trap();
      }
    }
    (void)scene->world(i);
    (void)node.name();
  }
  for (const osd::Cubemap& cube : scene->cubemaps) {
    for (const auto& face : cube.faces) {
      // Cubemap faces are views into the input rather than copies, so each must lie wholly inside
      // it.
      if (face.empty() || face.data() < data || face.data() + face.size() > data + size) __builtin_trap();
    }
  }
  // The same scene stands in both slots, so one node count serves as the range check for either
  // scene index.
  const osd::Scene* scenes[] = {&*scene, &*scene};
  for (std::size_t i = 0; i < scene->nodes.size() && i < 64; ++i) {
    for (const auto& placed : quor_formats::osd_glyph::expand(scenes, i % 2, i)) {
      if (placed.scene > 1 || placed.node >= scene->nodes.size()) __builtin_trap();
    }
  }
  return 0;
}
