#include "quor_tools/race/virtual_race.hpp"

#include <algorithm>
#include <numeric>

#include "quor_base/text/convert.hpp"
#include "quor_tools/race/line.hpp"

namespace quor_tools::virtual_race {

LapEstimator::LapEstimator(std::int64_t base_lap_time, std::uint32_t sectors, std::uint32_t seed)
    : base_lap_time_(base_lap_time), sectors_(sectors >= 1 && sectors <= 3 ? sectors : 4), generator_(seed) {}

void LapEstimator::estimate(LapRecord& lap, const std::optional<LapRecord>& previous, bool /*player_unfinished*/,
                            float pace, float fraction) {
  std::int64_t time = 0;
  if (fraction > 0.0001f) {
    time = quor_base::saturating_cast<std::int64_t>(static_cast<double>(lap.lap_time) / static_cast<double>(fraction));
  } else if (previous) {
    time = previous->lap_time;
  } else {
    // Within 2 % either side of the base, in steps of a thousandth of a percent.
    const auto step = static_cast<std::int64_t>(generator_.range(0, 4001)) - 2000;
    const double drawn = static_cast<double>(base_lap_time_) * (1.0 + static_cast<double>(step) / 100'000.0);
    time = quor_base::saturating_cast<std::int64_t>(drawn * static_cast<double>(pace));
  }
  time = std::max<std::int64_t>(time, 0);

  const std::size_t count = sectors_;
  const std::int64_t share = time / static_cast<std::int64_t>(count);
  lap.sectors.resize(count, share);
  const std::int64_t others = std::accumulate(lap.sectors.begin(), lap.sectors.end() - 1, std::int64_t{0});
  lap.sectors.back() = std::max(time - others, min_last_sector);
  lap.lap_time = others + lap.sectors.back();
  lap.complete = true;
}

float pace_speed(float difficulty) noexcept {
  const float d = std::clamp(difficulty, 0.0f, 1.0f);
  return 30.0f + 15.0f * (d == d ? d : 0.0f);
}

std::int64_t base_lap_time(float length, float difficulty) noexcept {
  return quor_base::saturating_cast<std::int64_t>(static_cast<double>(length) / static_cast<double>(pace_speed(difficulty)) *
                                                  1'000'000.0);
}

std::expected<LapEstimator, std::string> circuit_estimator(const std::filesystem::path& game_root,
                                                          const route::Route& route, float difficulty) {
  const auto line = ai_driver::Line::load_route(game_root, route);
  if (!line) return std::unexpected(line.error());
  return LapEstimator(base_lap_time(line->length(), difficulty), circuit_sectors, estimator_seed);
}

}  // namespace quor_tools::virtual_race
