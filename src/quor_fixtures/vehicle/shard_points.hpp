#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A car's glass shard-point file: a count, then 40-byte entries (a 32-byte name, a point count
// and the byte offset of the points), then the points, six floats each.
namespace quor_fixtures::shard_points {

struct Entry {
  std::string name;  // at most 32 bytes kept
  std::vector<std::array<float, 6>> points;
};

// The entries in order, each entry's points right after the entry records, in entry order.
std::vector<std::uint8_t> write(const std::vector<Entry>& entries);

// The sample car's file: its six windows, a few points each, one of them not a number.
std::vector<Entry> sample();

}  // namespace quor_fixtures::shard_points
