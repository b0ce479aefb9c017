#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writes JPAK archives: the 32-byte header, the entry table, then every name with its zero byte,
// then the payloads back to back, all little-endian.
namespace quor_fixtures::jpk {

struct Entry {
  std::string name;
  std::vector<std::uint8_t> payload;
  std::array<std::uint32_t, 4> words{};
  std::optional<std::uint32_t> declared_size;  // the payload's length unless given
};

struct Archive {
  std::vector<Entry> entries;
  std::array<std::uint32_t, 5> header_words{};
};

std::vector<std::uint8_t> write(const Archive& archive);

}  // namespace quor_fixtures::jpk
