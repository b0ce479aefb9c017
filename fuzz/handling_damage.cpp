/*
 * Feeds arbitrary bytes to the handling damage parser, once with its required flag false and once
 * with it true, and traps when an accepted result holds a NaN or an infinity. The start-up hook
 * sets the input limit and then writes one small XML document as a seed.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_formats/vehicle/handling_damage.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  const std::string text =
      "<?xml version=\"1.0\"?><!-- damage --><VEHICLEHANDLINGDAMAGE><GENERAL terminalDamageSpeed='90'/>"
      "<WHEEL maxWobbleAngle='0.1'><WHEELSTRENGTH chanceOfMinorDamage='0.6' chanceOfMajorDamage='0.9'/></WHEEL>"
      "<SUSPENSION/></VEHICLEHANDLINGDAMAGE>";
  return {std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_formats::handling_damage::max_text_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; every slot of an accepted configuration is finite.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> buffer(data, size);
  for (const bool required : {false, true}) {
    const auto configuration = quor_formats::handling_damage::parse(buffer, required);
    // Rejection is a normal outcome, and going on rather than returning lets the other mode still
    // run on the same bytes.
    if (!configuration) continue;
    for (const float slot : configuration->slots) {
      if (!std::isfinite(slot)) __builtin_trap();
    }
  }
  return 0;
}
