#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_engine {
class App;
namespace ecs {
class World;
}
}  // namespace quor_engine

// Speed advice: how far the car is above the advised speed for the stretch of track just ahead,
// as a level from 0 to 1. The advised speeds come from the route's "reducedmechanics.jpk": a
// polyline of the route ("tread_tm") and, per vehicle class, speed samples along it
// ("{class}.rm"). The car's place on the polyline is tracked from frame to frame in a small
// window round the last one, so a frame costs a few segments rather than the whole line.
namespace quor_app::speed_advice {

using Point = std::array<float, 3>;

inline constexpr std::string_view archive_name = "reducedmechanics.jpk";
inline constexpr std::string_view line_entry = "tread_tm";
// "tread_tm": three 24-bit big-endian coordinates and eight unused bytes per point.
inline constexpr std::size_t point_record = 17;
// "{class}.rm": the scale (big-endian f32) at the start of a 2052-byte header, then 16-bit words
// whose first byte is one sample each.
inline constexpr std::size_t class_header = 2052;
inline constexpr std::size_t class_minimum = 2056;
// A polyline whose ends lie further apart than this does not close.
inline constexpr float loop_gap = 100.0f;
// A tracked position is kept while the car is within 60 m of the line.
inline constexpr float tracked_distance_squared = 3600.0f;
// Once the track is lost, the search takes every 30th segment until it finds it again.
inline constexpr std::size_t lost_search_step = 30;
// The largest archive read.
inline constexpr std::size_t archive_limit = std::size_t{256} << 20;

struct Table {
  std::vector<Point> points;          // metres
  std::vector<std::uint8_t> samples;  // advised speeds along the polyline, times `scale`
  float loop_length = 0.0f;  // (points - 1) + the closing gap, or 0 when the line does not close
  float scale = 0.0f;        // from a sample to metres per second

  // The route's table for the vehicle class: none when the archive cannot be read or lacks either
  // entry; "reducedmechanics.jpk: {index error}" for an index that does not parse and
  // "reducedmechanics.jpk: bad sizes {tread_tm length} / {rm length}" for entries of the wrong size.
  [[nodiscard]] static Result<std::optional<Table>> load(const std::filesystem::path& game_root, std::string_view route,
                                                         std::string_view vehicle_class);
  // The same from the archive's bytes.
  [[nodiscard]] static Result<std::optional<Table>> read(std::span<const std::uint8_t> archive,
                                                         std::string_view vehicle_class);

  // The point projected onto the segment from point `index` to `index` + 1: its position along
  // the line (index + fraction) and its squared distance from the segment.
  std::pair<float, float> segment(std::size_t index, const Point& point) const;
};

// The advice of the running race.
struct SpeedAdvice {
  std::optional<Table> table;
  bool tracked = false;
  float position = 0.0f;  // along the polyline, in point units
  float level = 0.0f;     // 0 at or below the advised speed, 1 from 10 m/s above it
};

// One frame: the car at `position` moving at `speed` (m/s), `frame_step` seconds after the last
// frame. Without a table the level is 0.
void advance(SpeedAdvice& advice, const Point& position, float speed, float frame_step);

// The per-frame system: the player's car of `Driving` and the real-time clock's frame step; does
// nothing without `SpeedAdvice` or `Driving`.
void update(quor_engine::ecs::World& world);

// "speed_advice version=1 event=error {message}"
std::string error_line(std::string_view message);
// "speed_advice version=1 event=table route={route} class={class} loaded={true or false}"
std::string table_line(std::string_view route, std::string_view vehicle_class, bool loaded);

// Loads the table, prints the records and inserts `SpeedAdvice` (without a table after an error).
void install(quor_engine::App& app, const std::filesystem::path& game_root, std::string_view route,
             std::string_view vehicle_class);

}  // namespace quor_app::speed_advice
