/*
 * Times three data readers on input built in memory, so no disk access is measured. Each benchmark
 * makes its input once and reads it before the loop, skipping the run if that fails. The loop then
 * reads the same bytes again and again, and throughput is reported against the size of that input.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/vehicle/tuning.hpp"
#include "quor_formats/vehicle/handling_damage.hpp"
#include "quor_formats/collision/physparams.hpp"
#include "quor_formats/vehicle/tuning.hpp"
#include "quor_formats/vehicle/vehicle_properties.hpp"

// What loading a car and a race costs in the data readers: the car row into its prelude, the
// prop physics templates of a large file, and the handling-damage file.
namespace {

// Starts from the standard row and fills its empty cells from column 7 to 359, so that the reader
// meets numbers there and not blanks. Column 20, for example, becomes "3.25", since 20 % 17 is 3.
// Cells that already hold something keep it.
std::vector<std::uint8_t> car_table() {
  auto row = quor_fixtures::tuning::standard_row();
  for (std::size_t c = 7; c < 360; ++c) {
    if (row[c].empty()) row[c] = std::to_string(c % 17) + ".25";
  }
  // These cells are set whether or not the standard row had filled them, and several hold words
  // where the filler would have left a number.
  row[49] = "1.05b";
  row[63] = "rear inline";
  row[67] = "rear";
  row[78] = "custom";
  row[262] = "515150";
  row[263] = "1030300";
  row[276] = row[147] = row[149] = "3";
  return quor_fixtures::tuning::write({row});
}

void BM_CarRowToPrelude(benchmark::State& state) {
  const auto bytes = car_table();
  const auto check = quor_formats::tuning::read(bytes);
  // The row is touched only if the table was read, since || stops at the first true operand. The
  // loop relies on this check when it dereferences its own table without testing it.
  if (!check || !quor_formats::vehicle_properties::read(check->rows[0], 8200)) {
    state.SkipWithError("the car row does not convert");
    return;
  }
  for (auto _ : state) {
    // Reading the table is inside the loop, so the time covers both the parse and the conversion
    // of the row.
    const auto table = quor_formats::tuning::read(bytes);
    auto prelude = quor_formats::vehicle_properties::read(table->rows[0], quor_formats::vehicle_properties::standard_stamp);
    benchmark::DoNotOptimize(prelude);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CarRowToPrelude);

// Each template is three elements sharing one id, so 1,000 templates give 3,000 elements with ids
// from prop0 to prop999.
std::string physics_file(std::size_t templates) {
  std::string text = "<?xml version='1.0'?>\n<PHYSICS>\n";
  for (std::size_t i = 0; i < templates; ++i) {
    const std::string id = "prop" + std::to_string(i);
    text += "  <TEMPLATESHAPEPROPS id='" + id + "' material='PLAS' massSource='d2.5'/>\n";
    text += "  <TEMPLATERIGIDBODYPROPS id='" + id +
            "' sphericalise='0' angDamping='0.1 0.1 0.1' linDamping='0.05' gravityScale='1'/>\n";
    text += "  <TEMPLATEBEHAVIOURPROPS id='" + id + "' impulse='100' explosion='0'/>\n";
  }
  return text + "</PHYSICS>\n";
}

void BM_PhysicsProperties(benchmark::State& state) {
  const std::string text = physics_file(static_cast<std::size_t>(state.range(0)));
  // A view of the string's own storage, not a copy: the text must stay alive and unchanged while
  // the span is in use.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!quor_formats::physparams::Properties::read(bytes)) {
    state.SkipWithError("the file does not read");
    return;
  }
  for (auto _ : state) {
    auto properties = quor_formats::physparams::Properties::read(bytes);
    benchmark::DoNotOptimize(properties);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PhysicsProperties)->Arg(1'000);

void BM_HandlingDamage(benchmark::State& state) {
  // Small but varied: a comment before the root, nested elements, and both self-closing and paired
  // tags.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- handling damage -->\n<VEHICLEHANDLINGDAMAGE>\n"
      "  <GENERAL minCollisionAccToCauseDamage='10' maxCollisionAccToCauseDamage='100' terminalDamageSpeed='80'/>\n"
      "  <WHEEL maxWobbleAngle='0.1' maxMisalignAngle='0.05'>\n"
      "    <WHEELSTRENGTH damageScale='1' chanceOfMinorDamage='0.5' chanceOfMajorDamage='0.2'/>\n"
      "  </WHEEL>\n"
      "  <BRAKE maxBrakeLossPercent='40'><BRAKE4INCHDISCSOFTPADSTRENGTH damageScale='1'/></BRAKE>\n"
      "  <ENGINE maxEnginePowerLoss='30' engineTemperatureIncreaseRate='2'/>\n"
      "</VEHICLEHANDLINGDAMAGE>\n";
  // The length comes from the string's size, so the closing null character is not part of what is
  // read.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!quor_formats::handling_damage::read_configuration(bytes)) {
    state.SkipWithError("the file does not read");
    return;
  }
  for (auto _ : state) {
    auto configuration = quor_formats::handling_damage::read_configuration(bytes);
    benchmark::DoNotOptimize(configuration);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HandlingDamage);

}  // namespace
