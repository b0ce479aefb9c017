#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/track/progress_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/track/progress.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  auto road = quor_fixtures::progress::straight(12, 10.0f, "point_to_point");
  road.routes = {{"forwards", {{"start", 2}, {"time", 5}, {"finish", 9}}},
                 {"reverse", {{"start", 9}, {"speed", 4}, {"finish", 1}}}};
  return {quor_fixtures::progress::write(quor_fixtures::progress::oval(16, 100.0f, 60.0f, 5.0f, {5, 10})),
          quor_fixtures::progress::write(road)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes read as binary XML, then as lap progress and prepared for both subroutes: no crash;
// accepted progress has every split on a gate and its distances within the track, and a prepared
// course requires its gate 0 and has a gate for every required index.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span(data, size));
  if (!document) return 0;
  const auto progress = quor_formats::progress::read(*document);
  if (!progress) return 0;
  for (const auto& route : progress->routes) {
    for (const auto& split : route.splits) {
      if (split.gate >= progress->gates.size()) __builtin_trap();
    }
  }
  for (const auto& gate : progress->gates) {
    if (!(gate.distance >= 0.0f && gate.distance <= progress->total_distance)) __builtin_trap();
  }
  const auto route = quor_tools::route::Route::default_route();
  for (std::uint8_t subroute : {0, 1}) {
    const auto prepared = quor_tools::lap_progress::prepare(*progress, *route.with_subroute(subroute));
    if (!prepared) continue;
    const auto& course = prepared->course;
    if (course.required.empty() || course.required.front() != 0) __builtin_trap();
    if (course.required.back() >= course.gates.size()) __builtin_trap();
    if (course.gates.size() != prepared->progress.gates.size()) __builtin_trap();
  }
  return 0;
}
