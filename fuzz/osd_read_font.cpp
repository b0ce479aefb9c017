/*
 * Reads a font from an arbitrary package and traps when a glyph's mesh has an index with no
 * matching position.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "bounds.hpp"
#include "osd_seeds.hpp"
#include "seeds.hpp"
#include "quor_formats/display/osd_font.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  // Both display packages become seeds, though only the second has a FONT library; the first holds
  // a scene.
  quor_fuzz::write_seeds(*argc, *argv, quor_fuzz::display_packages());
  return 0;
}

// Any bytes as a font package: no crash, and every glyph's mesh keeps its invariants.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span(data, size));
  if (!tree) return 0;
  const auto font = quor_formats::osd::read_font(*tree);
  if (!font) return 0;
  for (const auto& glyph : font->glyphs) {
    for (const auto index : glyph.mesh.indices) {
      if (index >= glyph.mesh.positions.size()) __builtin_trap();
    }
  }
  return 0;
}
