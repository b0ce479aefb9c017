/*
 * Parses each input once as binary XML and hands that one document to the AI readers in turn. A
 * reader that gives no result is passed over and the next still runs, so a document needs to suit
 * only one of them to be useful. A result that breaks a rule traps, which libFuzzer reports as a
 * crash.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/track/ai_config_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/track/ai_choreographer.hpp"
#include "quor_formats/track/ai_config.hpp"
#include "seeds.hpp"

namespace {

namespace ai = quor_formats::ai;

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace w = quor_fixtures::ai;
  return {quor_fixtures::binxml::write(w::sample_vehicle_statistics()),
          quor_fixtures::binxml::write(w::sample_driver_config()),
          quor_fixtures::binxml::write(w::sample_vehicle_config()),
          quor_fixtures::binxml::write(w::sample_parameter_mappings()),
          quor_fixtures::binxml::write(w::sample_choreographer()),
          quor_fixtures::binxml::write(w::sample_catch_up())};
}

void check_tables(const std::vector<ai::GripTable>& tables) {
  if (tables.empty()) __builtin_trap();
  for (std::size_t k = 0; k < tables.size(); ++k) {
    // Strictly increasing: grips 0.5, 0.5 trap as surely as 0.5, 0.4. Writing it as a negated >
    // also traps on NaN, which a plain <= would let through. The speeds below are held to the same
    // rule.
    if (k > 0 && !(tables[k].grip > tables[k - 1].grip)) __builtin_trap();
    const auto& points = tables[k].speed_distance;
    if (points.empty()) __builtin_trap();
    for (std::size_t p = 1; p < points.size(); ++p) {
      if (!(points[p].speed > points[p - 1].speed)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes read as binary XML, then as each global AI file: no crash; accepted grip tables
// increase, every value read is finite, triggers are in priority order and name events that
// exist.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = quor_formats::binxml::read(std::span(data, size));
  if (!document) return 0;
  if (const auto s = ai::statistics(*document, "lac")) {
    check_tables(s->brake);
    check_tables(s->cruise);
    check_tables(s->accelerate);
  }
  // The two configs are looked up at different depths: the driver's by one step, the vehicle's by
  // two, the second of which also gives "default".
  const std::array<ai::ConfigStep, 1> section{{{"default", std::nullopt}}};
  const std::array<ai::ConfigStep, 2> type{{{"vehicle_types", std::nullopt}, {"vehicle_type", "default"}}};
  for (const auto& values : {ai::config(*document, "ai_driver_config", section),
                             ai::config(*document, "ai_vehicle_config", type)}) {
    if (!values) continue;
    for (const auto& [name, value] : *values) {
      if (!std::isfinite(value)) __builtin_trap();
    }
  }
  if (const auto set = ai::mappings(*document, "default")) {
    for (const auto& [name, mapping] : *set) {
      // Samples each mapping at one point only, both inputs at 0.5, so this says nothing of its
      // value elsewhere.
      if (!std::isfinite(mapping.evaluate(0.5f, 0.5f))) __builtin_trap();
    }
  }
  if (const auto c = ai::choreographer(*document, "circuit")) {
    for (std::size_t k = 0; k < c->triggers.size(); ++k) {
      // Equal priorities may stand side by side: 1, 3, 3 passes, while 3, 1 traps.
      if (k > 0 && c->triggers[k].priority < c->triggers[k - 1].priority) __builtin_trap();
      for (std::size_t e : c->triggers[k].events) {
        // Events are held as indices into the choreographer's own list, so with two events 0 and 1
        // pass and 2 traps.
        if (e >= c->events.size()) __builtin_trap();
      }
    }
  }
  // Two layers to test: the read can succeed and still hold no config, so both must be set before
  // the double dereference below.
  if (const auto config = ai::catch_up(*document, "rd_2_star"); config && *config) {
    if (!std::isfinite((*config)->minDistance) || !std::isfinite((*config)->powerAtMaxDistance)) __builtin_trap();
  }
  return 0;
}
