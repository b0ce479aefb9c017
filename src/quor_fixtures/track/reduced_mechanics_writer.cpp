/*
 * Packs a polyline and per-class samples into one archive. write() puts the line entry first and
 * then the class entries in the order given; coordinate() supplies the bytes for each axis of a
 * point.
 */
#include "quor_fixtures/track/reduced_mechanics_writer.hpp"

#include <bit>
#include <cmath>

#include "quor_fixtures/container/jpk_writer.hpp"

namespace quor_fixtures::reduced_mechanics {

std::array<std::uint8_t, 3> coordinate(float metres) {
  // 1 m is 200 steps, so 8388808, bytes 80 00 C8; -1 m gives 7F FF 38. Three bytes cover about
  // -41943 to 41943 m, and higher bits are dropped.
  const auto raw = static_cast<std::uint32_t>(std::lround(static_cast<double>(metres) / 0.005) + 8388608);
  return {static_cast<std::uint8_t>(raw >> 16), static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw)};
}

std::vector<std::uint8_t> line_entry(const std::vector<Point>& points) {
  std::vector<std::uint8_t> out;
  for (const Point& p : points) {
    for (const float c : p) {
      const auto bytes = coordinate(c);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), 8, 0);
  }
  return out;
}

std::vector<std::uint8_t> class_entry(float scale, const std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> out(2052, 0);
  const auto bits = std::bit_cast<std::uint32_t>(scale);
  // Highest byte first: a scale of 1 is stored as 3F 80 00 00. The rest of the header stays zero.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
  for (const std::uint8_t s : samples) {
    out.push_back(s);
    out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> write(const std::vector<Point>& points, const std::vector<Class>& classes) {
  jpk::Archive archive;
  archive.entries.push_back({"tread_tm", line_entry(points), {}, std::nullopt});
  for (const Class& c : classes) archive.entries.push_back({c.name + ".rm", class_entry(c.scale, c.samples), {}, std::nullopt});
  return jpk::write(archive);
}

}  // namespace quor_fixtures::reduced_mechanics
