#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writes a route's "reducedmechanics.jpk": the polyline "tread_tm" (17-byte records of three
// 24-bit big-endian coordinates in 5 mm steps about 8388608, then eight unused bytes) and one
// "{class}.rm" entry per vehicle class (a 2052-byte header opening with the big-endian f32
// scale, then one 16-bit word per sample, the sample in its first byte).
namespace quor_fixtures::reduced_mechanics {

using Point = std::array<float, 3>;

struct Class {
  std::string name;  // the entry is "{name}.rm"
  float scale = 1.0f;
  std::vector<std::uint8_t> samples;
};

// The coordinate's three bytes: metres / 0.005 rounded, plus 8388608.
std::array<std::uint8_t, 3> coordinate(float metres);
std::vector<std::uint8_t> line_entry(const std::vector<Point>& points);
std::vector<std::uint8_t> class_entry(float scale, const std::vector<std::uint8_t>& samples);

std::vector<std::uint8_t> write(const std::vector<Point>& points, const std::vector<Class>& classes);

}  // namespace quor_fixtures::reduced_mechanics
