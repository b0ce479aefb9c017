/*
 * Reads arbitrary bytes as binary XML and hands each parsed document to the deformation settings
 * reader, whose result is discarded. The target has no trap of its own, so it finds only crashes,
 * hangs and sanitizer reports.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/vehicle/deformation.hpp"

namespace {

namespace writer = quor_fixtures::binxml;

std::vector<std::vector<std::uint8_t>> seeds() {
  // The transform is sixteen numbers: an identity matrix except for its last group of four, 0.5 0
  // 0 1, which holds a translation of 0.5 along x.
  writer::Element box{"BOX", {{"transform", "1 0 0 0 0 1 0 0 0 0 1 0 0.5 0 0 1"}, {"size", "1 1 1"}, {"crush", "0.2"}},
                      std::nullopt, {}};
  // The same box is listed twice, so the geometry has more than one child to go through.
  writer::Element strength{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, {box, box}};
  writer::Element fems{"FEMS", {{"m_damage_multiple", "2"}, {"m_enableEditorExtraParameters", "1"}}, std::nullopt, {strength}};
  writer::Element parts{"PARTS", {{"m_smashLightCluster", "0.3"}}, std::nullopt, {}};
  return {writer::write(writer::Element{"DAMAGE", {}, std::nullopt, {fems, parts}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any document: no crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span<const std::uint8_t>(data, size));
  if (!document) return 0;
  (void)quor_formats::deformation::consumer_settings(*document);
  return 0;
}
