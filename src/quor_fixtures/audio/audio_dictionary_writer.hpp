#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writes audio dictionaries: "DIC1", the header word, "2.00", the bank table, then each bank's
// sample records, payload size and format tag, all little-endian. Names are written into their
// 16-byte (tags: 4-byte) fields and padded with zero bytes.
namespace quor_fixtures::audio_dictionary {

struct Sample {
  std::string name;
  std::uint32_t length = 6;  // bytes in the payload; samples follow each other from 0
  std::uint16_t flags = 0;
  std::uint16_t low = 1;     // low 16 bits of the sample word
};

struct Bank {
  std::string name;
  std::vector<Sample> samples;
  std::string format = "WIP";
  std::optional<std::uint32_t> payload_size;  // the samples' total length unless given
};

struct Dictionary {
  std::vector<Bank> banks;
  std::uint32_t header_word = 0;
};

// The payload size a bank declares.
std::uint32_t payload_size(const Bank& bank);

std::vector<std::uint8_t> write(const Dictionary& dictionary);

}  // namespace quor_fixtures::audio_dictionary
