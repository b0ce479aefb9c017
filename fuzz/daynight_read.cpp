/*
 * Parses arbitrary bytes as binary XML, reads a day and night timeline from the document and traps
 * if the timeline breaks its range or order rules. A refusal at either stage ends the run
 * normally, so the checks cover accepted timelines only. The seed has two time points, and only
 * the first carries a rotation angle.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/track/daynight_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/track/daynight.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  return {quor_fixtures::binxml::write(quor_fixtures::daynight::tree(
      {{{"clock1", "0600"}, {"sun", "0.2"}, {"rotationangle", "350"}}, {{"clock1", "1800"}, {"sun", "0.8"}}}))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes read as binary XML, then as a timeline: no crash; every channel's minutes lie in the
// day and strictly increase, and every value is finite.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span(data, size));
  if (!document) return 0;
  const auto timepoints = quor_formats::daynight::read(*document);
  if (!timepoints) return 0;
  if (timepoints->count == 0 || timepoints->count > quor_formats::daynight::max_timepoints) __builtin_trap();
  for (const auto& [name, keys] : timepoints->channels) {
    // Starting at -1 lets minute 0 be a valid first key, and the signed cast below keeps the
    // comparison with -1 meaningful. Equal minutes trap as well: with keys 0, 360, 360 the third
    // fails. The last minute allowed is 1439.
    int previous = -1;
    for (const auto& [minute, value] : keys) {
      if (minute >= 1440 || static_cast<int>(minute) <= previous || !std::isfinite(value)) __builtin_trap();
      previous = minute;
    }
  }
  return 0;
}
