#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_tools/race/route.hpp"
#include "quor_tools/race/series.hpp"

// Lap times of entrants nobody drives to the end: when a race closes before an AI car finishes,
// its remaining laps are estimated from what it has driven, or drawn round the circuit's base
// lap time.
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

}  // namespace quor_tools::virtual_race
