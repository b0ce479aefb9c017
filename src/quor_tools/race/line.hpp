#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_formats/track/ai.hpp"
#include "quor_tools/race/route.hpp"

// The racing line that AI drivers follow and that the race measures progress along: the gates of
// one AI track put in driving order by its links, one point per gate with the lateral limits
// around it, and the arc distance at every gate. Arcs and projections are horizontal (x and z;
// y is up); heights are only carried along.
namespace quor_tools::ai_driver {

using Vec3 = std::array<float, 3>;
using Limits = std::array<float, 2>;  // (left, right) lateral offsets along the normal

// The size limit of a route's "ai_track.xml", far above any real one.
inline constexpr std::size_t max_track_bytes = 16 * 1024 * 1024;

// The line at an arc distance.
struct LineSample {
  Vec3 position{};
  Vec3 direction{};  // horizontal unit tangent of the segment
  Vec3 normal{};     // horizontal unit lateral direction
  Limits racing_limits{};
  std::size_t slot = 0;  // the segment's start slot
};

// Where a world position lies along the line.
struct LineProjection {
  std::size_t slot = 0;  // the nearest segment's start slot
  float arc = 0.0f;
  float offset = 0.0f;  // signed, along the normal at `arc`

  bool operator==(const LineProjection&) const = default;
};

struct LineLocation {
  float arc = 0.0f;
  float offset = 0.0f;
};

// A smoothed point of the line and its lateral normal.
struct CurvePoint {
  Vec3 position{};
  Vec3 normal{};
};

// Where a car is put back on the line.
struct ResetTarget {
  Vec3 position{};
  Vec3 direction{};
};

class Line {
 public:
  // Orders the gates by the links: one more gate than links makes an open chain from its single
  // head, as many links as gates a closed loop from the first link's target. A closed loop must
  // have a length: a gate linked to itself, or points that coincide, would leave every arc
  // undefined ("AI loop has zero length").
  [[nodiscard]] static std::expected<Line, std::string> make(const quor_formats::ai::Track& track);

  // Reads the route's "ai_track.xml" and builds the line of its track "default" (subroute 0) or
  // "reverse" (subroute 1), optimal kind. The file's, binary XML and reader errors pass unchanged.
  [[nodiscard]] static std::expected<Line, std::string> load_route(const std::filesystem::path& game_root,
                                                                   const route::Route& route);

  // The line at an arc distance. An open chain extrapolates its end segments; a closed loop
  // takes the distance round the loop.
  LineSample at(float distance) const;
  // The line smoothed through its neighbouring points.
  CurvePoint curve(float distance) const;
  // The track limits' lateral offsets at an arc distance.
  Limits track_limits_at(float distance) const;
  // The nearest point of the line; with a hint only the eight segments around that slot are
  // searched.
  LineProjection project(const Vec3& position, std::optional<std::size_t> hint) const;
  float arc(const Vec3& position) const;
  ResetTarget reset_target(const Vec3& position) const;
  // Whether more than half of the points lie between the track edges around the slot nearest
  // their centroid.
  bool on_track(std::span<const Vec3> points, std::optional<std::size_t> hint) const;
  // The segment among the 32 from one before `start` whose end planes enclose (x, z): the first
  // such with `first_match`, else the one nearest its track corridor.
  std::optional<LineLocation> locate_in_window(std::size_t start, bool first_match, float x, float z) const;

  std::size_t slots() const noexcept { return points_.size(); }
  float length() const noexcept { return length_; }
  bool open() const noexcept { return open_; }
  std::span<const Vec3> points() const noexcept { return points_; }
  std::span<const Vec3> normals() const noexcept { return normals_; }
  std::span<const Limits> racing_limits() const noexcept { return racing_limits_; }
  std::span<const Limits> track_limits() const noexcept { return track_limits_; }
  std::span<const std::array<Vec3, 2>> edges() const noexcept { return edges_; }
  std::span<const float> distances() const noexcept { return distances_; }
  std::span<const std::size_t> slot_of_gate() const noexcept { return slot_of_gate_; }

 private:
  struct Segment {
    std::size_t i = 0;
    std::size_t j = 0;
    float t = 0.0f;
  };
  Segment segment(float distance) const;
  std::size_t segment_end(std::size_t start) const noexcept;
  float end_distance(std::size_t start) const noexcept;

  std::vector<Vec3> points_;
  std::vector<Vec3> normals_;
  std::vector<Limits> racing_limits_;
  std::vector<Limits> track_limits_;
  std::vector<std::array<Vec3, 2>> edges_;  // (left, right) track edge points
  std::vector<float> distances_;
  std::vector<std::size_t> slot_of_gate_;
  float length_ = 0.0f;
  bool open_ = false;
};

}  // namespace quor_tools::ai_driver
