/*
 * Reads every mesh source of an arbitrary package and checks that its indices and its vertex
 * attributes fit the number of positions.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "bounds.hpp"
#include "osd_seeds.hpp"
#include "seeds.hpp"
#include "quor_formats/display/osd_mesh.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::display_packages());
  return 0;
}

// Any bytes as a package: no crash, and every accepted mesh keeps its invariants.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span(data, size));
  if (!tree) return 0;
  const auto meshes = quor_formats::osd::sources(*tree);
  if (!meshes) return 0;
  for (const auto& [id, m] : *meshes) {
    const std::size_t n = m.positions.size();
    for (const auto index : m.indices) {
      if (index >= n) __builtin_trap();
    }
    // Normals, texture coordinates and colours may each be absent, but one that is present needs
    // an entry per position: with three positions, a list of two traps.
    if ((!m.normals.empty() && m.normals.size() != n) || (!m.uvs.empty() && m.uvs.size() != n) ||
        (!m.colours.empty() && m.colours.size() != n)) {
      __builtin_trap();
    }
  }
  return 0;
}
