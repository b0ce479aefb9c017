#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"

// The index of a JPAK archive: a fixed header, a table of named entries and their payloads,
// stored uncompressed. Payloads are not read; callers slice the archive with `start` and `end`.
namespace quor_formats::jpk {

struct Entry {
  std::string_view name;  // bytes of the name without its zero byte, viewed in the archive
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::array<std::uint32_t, 4> words{};  // entry words 1 to 4, kept unchanged
  std::uint32_t declared_size = 0;       // loaders require it to equal end - start
};

struct Index {
  std::vector<Entry> entries;  // in table order
  std::uint32_t count = 0;
  std::array<std::uint32_t, 5> header_words{};  // header words 1 to 5, kept unchanged
};

[[nodiscard]] Result<Index> inspect(std::span<const std::uint8_t> buffer);

}  // namespace quor_formats::jpk
