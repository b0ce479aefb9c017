#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/audio/sound_mix_writer.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "seeds.hpp"

// Any bytes given to the group mix reader: no crash; a table read has only finite levels, and
// the mode mix switches, fades and weighs its groups over it in every mode.
namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  return {quor_fixtures::binxml::write(
      quor_fixtures::sound_mix::group_mode_volumes(quor_fixtures::sound_mix::plain_mix()))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mix = quor_tools::audio_mix;
  const auto table = mix::Table::parse(std::span<const std::uint8_t>(data, size));
  if (!table) return 0;
  for (const auto& row : table->modes) {
    for (const float level : row) {
      if (!std::isfinite(level)) __builtin_trap();
    }
  }
  mix::ModeMix modes;
  for (std::uint32_t m = 0; m <= mix::mode_count; ++m) {
    modes.set(m);
    (void)modes.set_for(*table, (m + 2) % mix::mode_count, 0.5f);
    modes.advance(*table, 0.3f);
    for (std::uint8_t camera = 0; camera < mix::camera_count; ++camera) {
      (void)modes.group_db(*table, camera, mix::group::hud, -12.0f);
    }
  }
  return 0;
}
