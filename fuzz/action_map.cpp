/*
 * Fuzzes the action map reader. Start-up bounds the input length and offers one sample map as a
 * seed; each input is then parsed, and an accepted map that breaks a check traps, which libFuzzer
 * reports as a crash.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_formats/input/action_map.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  constexpr std::string_view text =
      "<?xml version=\"1.0\"?>\n<ActionMap deviceType=\"pad\" schemeType=\"xinputScheme\" priority=\"3\">"
      "<Action actionName=\"steer\"><Axis baseCalibration=\"biDirectionalUpper\" axisName=\"x\" deviceName=\"pad\" "
      "deadZone=\"0.1\"/></Action><Action actionName=\"brake\"/></ActionMap>";
  return {std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::action_map::max_bytes + 1);
  // bound_input takes the arguments by pointer and may change them, so the seeds are written after
  // it, from the values it leaves.
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; an accepted map keeps its limits and finite numbers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto map = quor_formats::action_map::read(std::span<const std::uint8_t>(data, size));
  if (!map) return 0;
  if (map->actions.size() > 512) __builtin_trap();
  for (const auto& action : map->actions) {
    if (action.axes.size() > 32) __builtin_trap();
    for (const auto& axis : action.axes) {
      for (const auto& value : {axis.dead_zone, axis.saturation, axis.threshold}) {
        // An absent value passes. NaN fails the first test, and infinity the second, since
        // infinity minus itself is NaN.
        if (value && !(*value == *value && *value - *value == 0.0f)) __builtin_trap();
      }
    }
  }
  return 0;
}
