#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/core/error.hpp"

// The dictionary of the sound banks: every bank and every sample by name, with each sample's
// byte range in its bank's payload file. The samples themselves are cut from a payload the
// caller has read.
namespace quor_formats::audio_dictionary {

struct Sample {
  std::string_view name;
  std::uint32_t start = 0;  // first byte in the bank payload
  std::uint32_t end = 0;    // one past the last byte
  std::uint32_t meta = 0;   // sample word: the high 16 bits are the flags

  std::uint32_t flags() const noexcept { return meta >> 16; }
};

struct Bank {
  std::vector<Sample> samples;  // in record order
  std::string_view name;
  std::string_view format;      // format tag, e.g. "WIP"
  std::uint32_t payload_size = 0;

  // The 16-bit PCM bytes of a sample of a "WIP" bank with flags 0: the sample's bytes after
  // its 4-byte prefix.
  [[nodiscard]] Result<std::span<const std::uint8_t>> mono_pcm16(std::size_t sample_index,
                                                                 std::span<const std::uint8_t> payload) const;
  // The same for samples with flags 0 or 16; the flag is true for flags 16.
  [[nodiscard]] Result<std::pair<std::span<const std::uint8_t>, bool>> wip_pcm16(
      std::size_t sample_index, std::span<const std::uint8_t> payload) const;
};

struct Dictionary {
  std::vector<Bank> banks;  // in table order
  std::uint32_t header_word = 0;
};

[[nodiscard]] Result<Dictionary> read(std::span<const std::uint8_t> buffer);

}  // namespace quor_formats::audio_dictionary
