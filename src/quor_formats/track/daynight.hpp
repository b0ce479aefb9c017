#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

// A track's day-night timeline ("daynight.xml", binary XML): timepoints at clock times of the
// day, each with values for named parameters, turned into one channel of keys per name.
namespace quor_formats::daynight {

inline constexpr std::size_t max_timepoints = 4'096;

// (minute of the day 0..1439, value) in file order, so minutes strictly increase.
using Key = std::pair<std::uint16_t, float>;

using Channels = std::map<std::string, std::vector<Key>, std::less<>>;

struct Timepoints {
  std::size_t count = 0;  // timepoint elements, 1 to 4,096
  Channels channels;

  bool operator==(const Timepoints&) const = default;
};

// The root "daynight" with flat "timepoint" children, each with a "clock1" of four digits HHMM
// and at least one parameter of a finite 32-bit float. Errors about a timepoint carry its element
// index as the offset; the others offset 0.
[[nodiscard]] Result<Timepoints> read(const binxml::Document& document);

}  // namespace quor_formats::daynight
