#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/track/ai_track_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/track/ai.hpp"
#include "quor_formats/track/ai_reading.hpp"
#include "quor_tools/race/line.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  auto reverse = quor_fixtures::ai::oval(3, 20.0f, 10.0f, 1);
  reverse.name = "reverse";
  quor_fixtures::ai::VehicleClass fast{"fast", {{3, {}}, {7, {}}}};
  return {quor_fixtures::ai::write({quor_fixtures::ai::oval(8, 100.0f, 50.0f, 2), reverse}),
          quor_fixtures::binxml::write(quor_fixtures::ai::vehicle_document({{"default", {fast}}}))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes read as binary XML, then as AI track data of every kind and as class brake lines:
// no crash; an accepted track has a record in every list and every gate it names exists, and a
// line built from it has one slot per gate.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span(data, size));
  if (!document) return 0;
  for (const char* name : {"default", "reverse"}) {
    for (const char* kind : {"optimal", "drift", "start"}) {
      const auto track = quor_formats::ai::track_named(*document, name, kind);
      if (!track) continue;
      if (track->gates.empty() || track->links.empty() || track->brake_lines.empty()) __builtin_trap();
      for (const auto& link : track->links) {
        if (link.from >= track->gates.size() || link.to >= track->gates.size()) __builtin_trap();
      }
      for (const auto& [gate, brake] : track->brake_lines) {
        if (gate >= track->gates.size()) __builtin_trap();
      }
      const auto line = quor_tools::ai_driver::Line::make(*track);
      if (line && line->slots() != track->gates.size()) __builtin_trap();
    }
    const auto lines = quor_formats::ai::class_brake_lines_on(*document, name, "fast");
    if (lines && *lines && (*lines)->size() > quor_formats::ai::reading::max_record_id + 1) __builtin_trap();
  }
  return 0;
}
