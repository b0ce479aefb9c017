#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/core/bytes.hpp"

// A route's lap progress ("progress_track.xml"): whether the track is a closed circuit or a road
// run from one end to the other, its length, the timing gates across the road, the points of its
// centre line and the routes over it with the gates that split them. Failures carry, in the
// offset field, the index of the offending element in the document's element list (0 where the
// whole document is at fault).
namespace quor_formats::progress {

using Vec3 = std::array<float, 3>;

enum class Kind : std::uint8_t { circuit, point_to_point };

struct Gate {
  float distance = 0.0f;  // metres along the track
  Vec3 left{};
  Vec3 right{};

  bool operator==(const Gate&) const = default;
};

struct Point {
  float distance = 0.0f;
  Vec3 position{};

  bool operator==(const Point&) const = default;
};

enum class SplitKind : std::uint8_t { finish, time, start, speed };

struct Split {
  std::size_t gate = 0;  // an index into the gates
  SplitKind kind = SplitKind::finish;

  bool operator==(const Split&) const = default;
};

struct Route {
  bool reverse = false;
  std::vector<Split> splits;

  bool operator==(const Route&) const = default;
};

struct Progress {
  Kind kind = Kind::circuit;
  float total_distance = 0.0f;
  std::vector<Gate> gates;
  std::vector<Point> points;
  std::vector<Route> routes;

  bool operator==(const Progress&) const = default;
};

// Reads a parsed "progress_track.xml": the root "progress_track_data" (exporter version "2.0.0")
// with exactly the four sections "track", "gates", "routes" and "points", in any order. Gate and
// point distances lie within the track length and strictly increase; a circuit's length itself
// is no distance on it, a road run's is its end.
[[nodiscard]] Result<Progress> read(const binxml::Document& document);

}  // namespace quor_formats::progress
