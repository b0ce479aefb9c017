/*
 * Reads one binary XML document in two independent ways, as surface materials and as wheel
 * geometry, and checks whichever reading succeeds. The seeds supply one document for each reading.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/collision/surface.hpp"
#include "quor_formats/vehicle/vehicle.hpp"

namespace {

namespace writer = quor_fixtures::binxml;

std::vector<std::vector<std::uint8_t>> seeds() {
  // The elements are built from the inside out, because a parent takes its children in its
  // initialiser: mechanics goes into material, and material into root.
  writer::Element mechanics{"MECHANICS", {{"name", "gravel"}, {"tyreTable", "GRAVEL"}, {"grip", "0.8"}}, std::nullopt, {}};
  writer::Element material{"MATERIAL", {{"name", "GRAV"}, {"red", "0x7F"}, {"friction", "0.9"}}, std::nullopt, {mechanics}};
  // MUD has no attributes or children, so the seed also covers an element with nothing but its
  // name.
  writer::Element root{"MATERIALS", {}, std::nullopt, {material, writer::Element{"MUD", {}, std::nullopt, {}}}};
  writer::Element wheels{"WHEELS",
                         {{"m_rear_x", "1"}, {"m_rear_y", "-1"}, {"m_rear_z", "0"}, {"m_rear_r", "0.3"},
                          {"m_front_x", "1"}, {"m_front_y", "1"}, {"m_front_z", "0"}, {"m_front_r", "0.3"}},
                         std::nullopt, {}};
  return {writer::write(root), writer::write(writer::Element{"CAR", {}, std::nullopt, {wheels}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any binary XML document: no crash; accepted materials carry finite values and unique codes,
// accepted wheels positive radii.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span<const std::uint8_t>(data, size));
  if (!document) return 0;
  if (const auto materials = quor_formats::surface::read(*document)) {
    for (std::size_t i = 0; i < materials->size(); ++i) {
      const auto& material = (*materials)[i];
      // The words are discarded; the loop only makes the row conversion run for each accepted
      // material.
      for (const std::uint32_t word : material.physical.row_words(0)) (void)word;
      if (!std::isfinite(material.physical.friction)) __builtin_trap();
      // Comparing with the earlier materials alone covers each pair once: for three materials the
      // pairs are (1,0), (2,0) and (2,1).
      for (std::size_t j = 0; j < i; ++j) {
        if ((*materials)[j].code == material.code) __builtin_trap();
      }
    }
  }
  // This runs even when the document was refused as materials.
  if (const auto wheels = quor_formats::vehicle::read_wheel_geometry(*document)) {
    // The negated comparison traps on NaN as well as on zero and negative radii.
    if (!(wheels->rear.radius > 0) || !(wheels->front.radius > 0)) __builtin_trap();
  }
  return 0;
}
