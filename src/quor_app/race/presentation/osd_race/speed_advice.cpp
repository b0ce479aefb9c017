/*
 * Turns a route's polyline and a vehicle class's speed samples into a warning level for the car.
 * The table is loaded once at installation and kept in a world resource together with the tracking
 * state. Each frame the car's position is projected onto the line, a sample somewhat further on is
 * looked up, and the speed above it becomes the level. The position found in one frame is the
 * centre of the next frame's search, so frames must be fed in order to the same resource.
 */
#include "quor_app/race/presentation/osd_race/speed_advice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quor_app/race/tick/driving.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_formats/container/jpk.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_app::speed_advice {

namespace {

// Half the 24-bit range, so that stored values lie on both sides of zero: 0x8000C8 is 200 steps
// above it and gives 1 m, 0x7FFF38 is 200 below and gives -1 m.
constexpr std::uint32_t coordinate_bias = 8388608;
constexpr float coordinate_unit = 0.005f;

float coordinate(std::span<const std::uint8_t> bytes, std::size_t at) {
  // In range: the caller passes whole records.
  const std::uint32_t raw = quor_formats::load_u24_be(bytes, at).value_or(coordinate_bias);
  // Both sides become signed before the subtraction; unsigned, a coordinate below the bias would
  // wrap to a huge positive number.
  return static_cast<float>(static_cast<std::int32_t>(raw) - static_cast<std::int32_t>(coordinate_bias)) *
         coordinate_unit;
}

float distance(const Point& a, const Point& b) {
  const float x = a[0] - b[0];
  const float y = a[1] - b[1];
  const float z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// `value` modulo `length`, never negative.
float wrap(float value, float length) {
  // fmod keeps the sign of `value`, so -1 on a length of 400 comes out as -1 and is lifted to 399.
  // `length` must be above zero.
  const float r = std::fmod(value, length);
  return r < 0.0f ? r + length : r;
}

struct Found {
  float position = 0.0f;
  float distance_squared = std::numeric_limits<float>::infinity();
};

void consider(const Table& table, std::size_t index, const Point& p, Found& best) {
  const auto [position, d2] = table.segment(index, p);
  // The strict comparison keeps the first of equally near segments and rejects a NaN distance, so
  // a NaN car position leaves `best` at its defaults.
  if (d2 < best.distance_squared) best = {position, d2};
}

}  // namespace

Result<std::optional<Table>> Table::read(std::span<const std::uint8_t> archive, std::string_view vehicle_class) {
  const auto index = quor_formats::jpk::inspect(archive);
  if (!index) return fail(std::string(archive_name) + ": " + index.error().debug());
  const std::string class_entry = std::string(vehicle_class) + ".rm";
  const quor_formats::jpk::Entry* line = nullptr;
  const quor_formats::jpk::Entry* speeds = nullptr;
  for (const auto& entry : index->entries) {
    // Names match without regard to case, and the first of several equal names wins.
    if (line == nullptr && quor_base::ascii::iequals(entry.name, line_entry)) line = &entry;
    if (speeds == nullptr && quor_base::ascii::iequals(entry.name, class_entry)) speeds = &entry;
  }
  if (line == nullptr || speeds == nullptr) return std::nullopt;
  // The index keeps every entry inside the archive, start before end.
  const auto line_bytes = archive.subspan(line->start, line->end - line->start);
  const auto speed_bytes = archive.subspan(speeds->start, speeds->end - speeds->start);
  // Two points make at least one segment, and the minimum class size leaves two samples after the
  // header. The projection and the interpolation in `advance` rely on both without checking again.
  if (line_bytes.size() < 2 * point_record || line_bytes.size() % point_record != 0 ||
      speed_bytes.size() < class_minimum) {
    return fail(std::string(archive_name) + ": bad sizes " + std::to_string(line_bytes.size()) + " / " +
                std::to_string(speed_bytes.size()));
  }

  Table t;
  t.points.reserve(line_bytes.size() / point_record);
  for (std::size_t at = 0; at < line_bytes.size(); at += point_record) {
    t.points.push_back({coordinate(line_bytes, at), coordinate(line_bytes, at + 3), coordinate(line_bytes, at + 6)});
  }
  t.scale = quor_formats::load_f32_be(speed_bytes, 0).value_or(0.0f);
  // The division drops an odd last byte: 2057 bytes still give 2 samples.
  const std::size_t count = (speed_bytes.size() - class_header) / 2;
  t.samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) t.samples.push_back(speed_bytes[class_header + 2 * i]);
  const float gap = distance(t.points.back(), t.points.front());
  // Zero doubles as the mark of an open line. For 400 points whose ends are 1 m apart the length
  // is 399 + 1 = 400.
  t.loop_length = gap > loop_gap ? 0.0f : static_cast<float>(t.points.size() - 1) + gap;
  return t;
}

Result<std::optional<Table>> Table::load(const std::filesystem::path& game_root, std::string_view route,
                                         std::string_view vehicle_class) {
  // Only a route without the archive has no table: anything else in its place is refused by
  // name, like the archive's own faults.
  const auto bytes = quor_base::file::read(game_root / route / archive_name, archive_limit);
  if (!bytes && bytes.error().not_found()) return std::nullopt;
  const std::string file = std::string(route) + "/" + std::string(archive_name);
  if (!bytes) return fail(quor_base::file::refusal(file, bytes.error()));
  return read(*bytes, vehicle_class);
}

// `index` must be below the last point's, because the point after it is read too.
std::pair<float, float> Table::segment(std::size_t index, const Point& point) const {
  const Point& a = points[index];
  const Point& b = points[index + 1];
  const Point ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Point ap{point[0] - a[0], point[1] - a[1], point[2] - a[2]};
  float t = (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / (ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
  // Two equal neighbouring points give 0 / 0; the NaN is replaced first because clamping would not
  // remove it. Clamping then keeps the projection between the two points, so a car beyond the far
  // end of segment 90 gets position 91.
  t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  const Point near{a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]};
  const float x = point[0] - near[0];
  const float y = point[1] - near[1];
  const float z = point[2] - near[2];
  return {static_cast<float>(index) + t, x * x + y * y + z * z};
}

void advance(SpeedAdvice& advice, const Point& position, float speed, float frame_step) {
  if (!advice.table) {
    advice.level = 0.0f;
    return;
  }
  const Table& table = *advice.table;
  const std::size_t n = table.points.size();  // at least 2
  const std::size_t segments = n - 1;
  // A NaN or infinite speed counts as standing still, which keeps it out of the search window, the
  // look-ahead and the level.
  const float v = std::isfinite(speed) ? speed : 0.0f;

  bool accepted = false;
  Found best;
  if (advice.tracked) {
    const auto h = quor_base::saturating_cast<std::int64_t>(advice.position);
    // Segments to search either side, growing with the distance covered in the frame: 100 m/s for
    // 0.016 s gives 6.2, cut to 6, and the loop adds one more at each end.
    const auto r = quor_base::saturating_cast<std::int64_t>(v * frame_step * 2.0f + 3.0f);
    // A window wider than the line visits every point: the line's length bounds the work.
    const auto span = std::min<std::int64_t>(std::max<std::int64_t>(r, 0), static_cast<std::int64_t>(n));
    const auto count = static_cast<std::int64_t>(n);
    for (std::int64_t k = h - span - 1; k <= h + span + 1; ++k) {
      // The remainder of a negative number is negative in C++, so the count is added and reduced
      // again: -2 of 400 becomes 398.
      const auto index = static_cast<std::size_t>(((k % count) + count) % count);
      // The last point starts no segment.
      if (index == n - 1) continue;
      consider(table, index, position, best);
    }
    accepted = best.distance_squared <= tracked_distance_squared;
  }
  if (!accepted) {
    // The first search takes every segment. Its result and that of a later coarse search are used
    // however far the car is from the line.
    const std::size_t step = advice.tracked ? lost_search_step : 1;
    // The rejected window result is cleared, or it could still beat every coarse candidate.
    best = {};
    for (std::size_t index = 0; index < segments; index += step) consider(table, index, position, best);
  }

  float ahead = 0.0f;
  if (table.loop_length > 0.0f) {
    advice.position = wrap(best.position, table.loop_length);
    // The speed is added directly as point units, plus 2: from 392 at 11 m/s the look-ahead is
    // 405, which on a loop of 400 is 5.
    ahead = wrap(v + 2.0f + advice.position, table.loop_length);
  } else {
    advice.position = best.position;
    ahead = best.position + v + 2.0f;
  }
  advice.tracked = true;

  // Stops one short of the final sample so that `i + 1` stays inside. Further ahead than that, the
  // clamped fraction of 1 yields the final sample.
  const std::size_t last = table.samples.size() - 2;  // at least two samples
  const std::size_t i = std::min(quor_base::saturating_cast<std::size_t>(std::max(ahead, 0.0f)), last);
  const float s0 = table.samples[i];
  const float s1 = table.samples[i + 1];
  // Looking at 9.5 between samples 10 and 40 gives 25 before scaling.
  const float advised = (s0 + (s1 - s0) * std::clamp(ahead - static_cast<float>(i), 0.0f, 1.0f)) * table.scale;
  // With 20 m/s advised, 25 m/s gives 0.5 and anything from 30 m/s gives 1.
  advice.level = v <= advised ? 0.0f : std::min((v - advised) / 10.0f, 1.0f);
}

void update(quor_engine::ecs::World& world) {
  auto* advice = world.resource_mut<SpeedAdvice>();
  const auto* driving = world.resource<Driving>();
  if (advice == nullptr || driving == nullptr) return;
  const auto* clock = world.resource<quor_engine::time::RealTime>();
  // Without a clock the step is 0, and the search window shrinks to its fixed minimum.
  const float step = clock != nullptr ? static_cast<float>(quor_engine::time::seconds(clock->delta)) : 0.0f;
  const auto& car = driving->car();
  const auto pose = flat_pose(car.pose());
  const auto v = car.velocity();
  // The length of the whole velocity vector, so the direction of travel does not matter.
  const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  advance(*advice, {pose[12], pose[13], pose[14]}, speed, step);
}

std::string error_line(std::string_view message) {
  return "speed_advice version=1 event=error " + std::string(message);
}

std::string table_line(std::string_view route, std::string_view vehicle_class, bool loaded) {
  return "speed_advice version=1 event=table route=" + std::string(route) + " class=" + std::string(vehicle_class) +
         " loaded=" + (loaded ? "true" : "false");
}

void install(quor_engine::App& app, const std::filesystem::path& game_root, std::string_view route,
             std::string_view vehicle_class) {
  SpeedAdvice advice;
  auto table = Table::load(game_root, route, vehicle_class);
  // A missing archive or entry counts as success with an empty table: it prints only the table
  // record with loaded=false, while a failure also prints the error and a warning.
  if (table) {
    advice.table = std::move(*table);
  } else {
    quor_base::trace::line(error_line(table.error()));
    quor_base::trace::error_line("warning: Speed advice unavailable: " + table.error());
  }
  quor_base::trace::line(table_line(route, vehicle_class, advice.table.has_value()));
  // Inserted even without a table, in which case `advance` holds the level at 0.
  app.world().insert_resource(std::move(advice));
}

}  // namespace quor_app::speed_advice
