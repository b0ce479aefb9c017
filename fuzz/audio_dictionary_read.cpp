#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/audio/audio_dictionary_writer.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"
#include "seeds.hpp"

// Any bytes given to the audio dictionary reader: no crash; then every sample is cut from a
// payload of its bank's size (when small) and from the input itself, and each cut lies inside
// the payload it came from.
namespace {

void cut(const quor_formats::audio_dictionary::Bank& bank, std::span<const std::uint8_t> payload) {
  const auto inside = [&](std::span<const std::uint8_t> bytes) {
    if (bytes.data() < payload.data() || bytes.data() + bytes.size() > payload.data() + payload.size()) {
      __builtin_trap();
    }
  };
  for (std::size_t i = 0; i <= bank.samples.size(); ++i) {
    if (const auto mono = bank.mono_pcm16(i, payload)) inside(*mono);
    if (const auto wip = bank.wip_pcm16(i, payload)) inside(wip->first);
  }
}

namespace writer = quor_fixtures::audio_dictionary;

std::vector<std::vector<std::uint8_t>> seeds() {
  return {writer::write({{{"engine", {{"idle", 10}, {"rev", 6, 16}, {"odd", 7, 1}}, "WIP", {}},
                          {"crowd", {{"cheer", 64}}, "WIP", {}}},
                         7})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // The reader takes 16 MiB.
  quor_fuzz::bound_input(argc, argv, 16 * quor_fuzz::mib + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto dictionary = quor_formats::audio_dictionary::read(input);
  if (!dictionary) return 0;
  for (const auto& bank : dictionary->banks) {
    if (bank.payload_size <= 1u << 16) cut(bank, std::vector<std::uint8_t>(bank.payload_size));
    cut(bank, input);
  }
  return 0;
}
