#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/race/series/series.hpp"

// Lap times of entrants nobody drives to the end: when a race closes before an AI car finishes,
// its remaining laps are estimated from what it has driven, or drawn round the circuit's base
// lap time. Drift events field simulated rivals from a pool per discipline and track, each with
// a score drawn round the pool's base result (docs/DISCIPLINES.md).
namespace quor_tools::virtual_race {

// One lap, in whole microseconds.
struct LapRecord {
  std::vector<std::int64_t> sectors;
  std::int64_t lap_time = 0;
  bool complete = false;

  bool operator==(const LapRecord&) const = default;
};

class LapEstimator {
 public:
  // A base lap time in microseconds, the sectors per lap (1 to 3; any other count gives 4) and
  // the seed of the estimator's own generator.
  LapEstimator(std::int64_t base_lap_time, std::uint32_t sectors, std::uint32_t seed);

  // Fills `lap`: with more than 0.0001 of the lap driven its time is the time spent so far (the
  // record's lap time) over that fraction; otherwise the previous lap's time, or, without one, a
  // time drawn within 2 % of the base lap time and scaled by `pace`. The sectors are filled up
  // to the sector count, equal shares of the lap, the last one taking what the others leave but
  // at least 2 s, and the lap time becomes their sum; the record is marked complete. Whether a
  // player is still out on the track changes nothing here.
  void estimate(LapRecord& lap, const std::optional<LapRecord>& previous, bool player_unfinished, float pace,
                float fraction);

  std::int64_t base_lap_time() const noexcept { return base_lap_time_; }
  std::uint32_t sectors() const noexcept { return sectors_; }

 private:
  std::int64_t base_lap_time_ = 0;
  std::uint32_t sectors_ = 4;
  series::Mt generator_;
};

// The shortest a last sector may be, in microseconds.
inline constexpr std::int64_t min_last_sector = 2'000'000;
// The sectors of a circuit lap and the seed of a circuit's estimator.
inline constexpr std::uint32_t circuit_sectors = 3;
inline constexpr std::uint32_t estimator_seed = 24301;

// The pace of the field round a circuit, m/s: 30 at difficulty 0 up to 45 at difficulty 1
// (difficulty clamped to 0 .. 1).
float pace_speed(float difficulty) noexcept;
// The base lap time of a lap of `length` metres at that pace, in whole microseconds.
std::int64_t base_lap_time(float length, float difficulty) noexcept;

// The lap estimator of the route's circuit: its base lap time is the length of the route's AI
// racing line at the field's pace for the difficulty. Errors: the line's.
[[nodiscard]] std::expected<LapEstimator, std::string> circuit_estimator(const std::filesystem::path& game_root,
                                                                        const route::Route& route, float difficulty);

// The simulated field of one drift discipline on one track: how many entrants the event has in
// all (the player among them) and the score a rival reaches over one lap at full strength.
struct DriftPoolEntry {
  std::uint32_t entrants = 0;
  float base_result = 0.0f;

  bool operator==(const DriftPoolEntry&) const = default;
};

// The file of the drift pools under the game root.
inline constexpr std::string_view drift_pool_file = "gameconfig/drift_pool.xml";

// The pool entry of `discipline` ("drift_grand_prix", ...) on the track called `track`, from
// the "DriftPool" document's "Entry" elements (attributes discipline, track, entrants,
// base_result; the first match counts). None when no entry matches or the installation has no
// pool file. Errors: "drift_pool.xml ..." for a malformed file, and the file's.
[[nodiscard]] std::expected<std::optional<DriftPoolEntry>, std::string> drift_pool(
    const std::filesystem::path& game_root, std::string_view discipline, std::string_view track);
[[nodiscard]] std::expected<std::optional<DriftPoolEntry>, std::string> drift_pool_from_document(
    const quor_formats::binxml::Document& document, std::string_view discipline, std::string_view track);

// The strength of a simulated field at a star level: the flashback's strength of that level
// (0.506 at level 0 to 1.0 at level 5 and above), so that star_level gives the level back. The
// kind (2 for a drift event) does not change it yet.
float difficulty(std::uint32_t kind, std::uint32_t star_level) noexcept;

// The seed a drift event's simulated rivals are drawn with.
inline constexpr std::uint32_t drift_seed = 24301;

// The simulated results of the entrants nobody drives. Equal copies draw equal scores.
class VirtualRace {
 public:
  // No entry: every simulated score is 0.
  VirtualRace(std::optional<DriftPoolEntry> entry, float difficulty, std::uint32_t seed);

  // base result x laps x factor x difficulty, times a draw within 5 % either side (in steps of
  // a thousandth of a percent); each call draws once.
  float drift_score(std::uint32_t laps, float factor);

  const std::optional<DriftPoolEntry>& entry() const noexcept { return entry_; }
  float difficulty() const noexcept { return difficulty_; }

  bool operator==(const VirtualRace&) const = default;

 private:
  std::optional<DriftPoolEntry> entry_;
  float difficulty_ = 1.0f;
  series::Mt generator_;
};

}  // namespace quor_tools::virtual_race
