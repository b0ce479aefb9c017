/*
 * Reads arbitrary bytes as the audio set-up of the car "r8" and traps when an accepted result
 * breaks the limits on gears, names, paths or lengths.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/audio/audio_car_setup.hpp"
#include "quor_formats/audio/audio_car_setup.hpp"

namespace {

namespace fx = quor_fixtures::audio_car_setup;

std::vector<std::vector<std::uint8_t>> seeds() {
  // The second car and gear set mean that the reader has to find "r8" among several entries.
  return {quor_fixtures::binxml::write(fx::document({fx::car("r8"), fx::car("gt", "plain")}, {fx::gears("sports", 6), fx::gears("plain", 2)}))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::audio_car_setup::max_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; an accepted set-up has 1 to 9 gears and checked names and paths.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace setup = quor_formats::audio_car_setup;
  const auto read = setup::read(std::span<const std::uint8_t>(data, size), "r8");
  if (!read) return 0;
  if (read->gear_presets.empty() || read->gear_presets.size() > 9) __builtin_trap();
  // These checks and the path checks below use the format's own predicates, so a rule changed
  // there must still hold for what read() accepts.
  if (!setup::is_bank_name(read->engine_bank) || !setup::is_bank_name(read->mech_bank)) __builtin_trap();
  if (!setup::path(read->engine_ini) || !setup::path(read->gear_ini)) __builtin_trap();
  // The two lengths have different limits: a throttle length of 0 traps, while an idle length may
  // be 0 but not above 10,000,000.
  if (read->throttle_length == 0 || read->idle_length > 10'000'000) __builtin_trap();
  return 0;
}
