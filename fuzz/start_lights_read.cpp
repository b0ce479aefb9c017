/*
 * Reads arbitrary bytes as binary XML, hands the document to the start-light reader and traps if
 * an accepted sequence leaves its limits. A refusal at either stage is a normal end of the run.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/track/start_lights_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/track/start_lights.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  // The second seed sits on the lower edge of both limits: one texture and a time of 0.5.
  return {quor_fixtures::start_lights::write("lights", {"a.tga", "b.tga", "c.tga"}, "3"),
          quor_fixtures::start_lights::write("", {"x.tga"}, "0.5")};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes read as binary XML and then as a start-light description: no crash, and an accepted
// sequence keeps its bounds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span(data, size));
  if (!document) return 0;
  const auto sequence = quor_formats::start_lights::read(*document);
  if (!sequence) return 0;
  if (sequence->textures.empty() || sequence->textures.size() > 16) __builtin_trap();
  // Written as a negated range so that a NaN time, which fails both comparisons, traps as well.
  if (!(sequence->time >= 0.5f && sequence->time <= 30.0f)) __builtin_trap();
  return 0;
}
