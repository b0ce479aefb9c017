/*
 * Builds the bytes of a glass shard-point file in one growing buffer, and a small set of entries
 * to feed it. The count and the entry records get their space first, then points are appended
 * while each record is filled in.
 */
#include "quor_fixtures/vehicle/shard_points.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace quor_fixtures::shard_points {
namespace {

void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> write(const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> out(4 + 40 * entries.size());
  put(out, 0, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::size_t at = 4 + 40 * i;
    // A shorter name keeps the buffer's zero fill after it; one of 32 bytes or more has no
    // terminator.
    std::memcpy(out.data() + at, e.name.data(), std::min<std::size_t>(e.name.size(), 32));
    put(out, at + 32, static_cast<std::uint32_t>(e.points.size()));
    // The buffer's end is where this entry's points start, so this must run before they are
    // appended. With two entries and two points in the first, the offsets are 84 and 84 + 2 * 24 =
    // 132.
    put(out, at + 36, static_cast<std::uint32_t>(out.size()));
    for (const auto& point : e.points) {
      for (const float f : point) {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        for (std::size_t k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
      }
    }
  }
  return out;
}

std::vector<Entry> sample() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Entry> out;
  const std::array<const char*, 6> windows{"b", "bl", "br", "f", "fl", "fr"};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const float side = i % 2 == 0 ? 0.6f : -0.6f;
    const float along = i < 3 ? -1.2f : 1.0f;
    Entry e{std::string("lac_window_") + windows[i] + "_0", {}};
    e.points.push_back({side, 1.1f, along, 0.0f, 0.0f, along < 0.0f ? -1.0f : 1.0f});
    e.points.push_back({side * 0.5f, 1.25f, along, 0.0f, 0.0f, along < 0.0f ? -1.0f : 1.0f});
    if (i == 3) e.points.push_back({nan, 1.2f, along, 0.0f, 0.0f, 1.0f});
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quor_fixtures::shard_points
