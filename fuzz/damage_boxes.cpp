/*
 * Reads arbitrary bytes as a binary XML document, takes the damage regions from it and applies
 * each one, trapping if one is refused. Each stage runs only when the one before it succeeded;
 * otherwise the run ends with 0, which libFuzzer treats as an ordinary result. The seed is a
 * document with a single region, nested two levels below the root.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/vehicle/damage_boxes.hpp"

namespace {

namespace writer = quor_fixtures::binxml;

std::vector<std::vector<std::uint8_t>> seeds() {
  writer::Element turbo{"TURBO",
                        {{"m_centre_x", "0.5"}, {"m_centre_y", "0"}, {"m_centre_z", "-1"}, {"m_size_x", "1"},
                         {"m_size_y", "1"}, {"m_size_z", "0.2"}},
                        std::nullopt,
                        {}};
  writer::Element handling{"HANDLINGDAMAGE", {}, std::nullopt, {turbo}};
  return {writer::write(writer::Element{"DAMAGE", {}, std::nullopt, {handling}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any document: no crash; every region read applies at a zero offset.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span<const std::uint8_t>(data, size));
  if (!document) return 0;
  const auto regions = quor_formats::damage_boxes::read(*document);
  if (!regions) return 0;
  for (const auto& region : *regions) {
    quor_formats::damage_boxes::AppliedRegion out;
    // Ties the two functions together: a region that `read` accepts must also be accepted by
    // `apply` when nothing is shifted. Only the success flag is checked, not the contents of
    // `out`.
    if (!quor_formats::damage_boxes::apply(region, {0, 0, 0, 0}, out)) __builtin_trap();
  }
  return 0;
}
