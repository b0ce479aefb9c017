#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes a route's lap progress, "progress_track.xml": the track's kind and length, its gates,
// routes with their splits, and centre-line points, from plain descriptions. Texts stay texts so
// a test can write what the reader must refuse; the tree is returned as well as the bytes, so a
// test can spoil one element.
namespace quor_fixtures::progress {

using Vec3 = std::array<float, 3>;

struct Gate {
  float distance = 0.0f;
  Vec3 left{};
  Vec3 right{};
};

struct Point {
  float distance = 0.0f;
  Vec3 position{};
};

struct Split {
  std::string type = "finish";  // finish, time, start or speed
  std::size_t gate = 0;
};

struct Route {
  std::string direction = "forwards";
  std::vector<Split> splits;
};

struct Progress {
  std::string type = "circuit";  // or point_to_point
  float total_distance = 0.0f;
  std::vector<Gate> gates;
  std::vector<Point> points;
  std::vector<Route> routes;
};

// "left", "right" or "position": format "float3", the three numbers as text.
binxml::Element float3(std::string name, const Vec3& v);
// The root "progress_track_data" (exporter version 2.0.0) with "track", "gates", "routes" and
// "points" in that order; counts and ids as the lists give them.
binxml::Element document(const Progress& progress);
std::vector<std::uint8_t> write(const Progress& progress);

// A straight road along +x: `gates` gates 10 m wide, one every `spacing` metres from x = 0, the
// gate distances their x, and a point at every gate.
Progress straight(std::size_t gates, float spacing, std::string type);

// The lap progress of the closed oval that the AI track writer lays out (`ai::oval`, radii
// along x and z): one gate across the road, `half_width` either side, at each of the `gates`
// places of the AI gates, distances the running length of the polygon through them, a point at
// each gate, and one forward route with the finish on gate 0 and a time split on every gate
// listed.
Progress oval(std::size_t gates, float radius_x, float radius_z, float half_width,
              const std::vector<std::size_t>& time_splits);

}  // namespace quor_fixtures::progress
