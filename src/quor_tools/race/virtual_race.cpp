/*
 * Makes up results for entrants nobody drives to the end, in two independent halves. For circuits,
 * the racing line's length and the field's pace give a base lap time, and the LapEstimator built
 * on it completes one lap record per call. For drift events, a pool entry read from the game's
 * configuration feeds a VirtualRace, which draws one score per call. Both classes own a seeded
 * generator, so drawn results depend on the seed and on the order of calls.
 */
#include "quor_tools/race/virtual_race.hpp"

#include <algorithm>
#include <numeric>

#include <array>
#include <cmath>
#include <system_error>

#include "quor_base/result.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_tools/events/game_config.hpp"
#include "quor_tools/race/line.hpp"

namespace quor_tools::virtual_race {

// Counts of 0 or 7 both become 4, so sectors_ is never 0 and estimate can divide by it and take
// the last sector.
LapEstimator::LapEstimator(std::int64_t base_lap_time, std::uint32_t sectors, std::uint32_t seed)
    : base_lap_time_(base_lap_time), sectors_(sectors >= 1 && sectors <= 3 ? sectors : 4), generator_(seed) {}

void LapEstimator::estimate(LapRecord& lap, const std::optional<LapRecord>& previous, bool /*player_unfinished*/,
                            float pace, float fraction) {
  std::int64_t time = 0;
  // For example, 30,000,000 µs over a fraction of 0.25 gives 120,000,000 µs. Only the last branch
  // draws, so laps estimated from driven time or a previous lap leave later draws unchanged.
  if (fraction > 0.0001f) {
    time = quor_base::saturating_cast<std::int64_t>(static_cast<double>(lap.lap_time) / static_cast<double>(fraction));
  } else if (previous) {
    time = previous->lap_time;
  } else {
    // Within 2 % either side of the base, in steps of a thousandth of a percent.
    const auto step = static_cast<std::int64_t>(generator_.range(0, 4001)) - 2000;
    // A step of 500 turns a base of 100,000,000 into 100,500,000 before the pace scales it.
    const double drawn = static_cast<double>(base_lap_time_) * (1.0 + static_cast<double>(step) / 100'000.0);
    time = quor_base::saturating_cast<std::int64_t>(drawn * static_cast<double>(pace));
  }
  time = std::max<std::int64_t>(time, 0);

  const std::size_t count = sectors_;
  const std::int64_t share = time / static_cast<std::int64_t>(count);
  // Resizing fills in only missing sectors; those already recorded keep their times. With a lap of
  // 120 s and a first sector of 50 s, the second gets 40 s and the last is then set to 30 s.
  lap.sectors.resize(count, share);
  const std::int64_t others = std::accumulate(lap.sectors.begin(), lap.sectors.end() - 1, std::int64_t{0});
  lap.sectors.back() = std::max(time - others, min_last_sector);
  // Summed again rather than set to time, because the 2 s minimum may have lengthened the lap.
  lap.lap_time = others + lap.sectors.back();
  lap.complete = true;
}

float pace_speed(float difficulty) noexcept {
  const float d = std::clamp(difficulty, 0.0f, 1.0f);
  // A NaN passes through clamp and fails d == d, so it counts as difficulty 0. Difficulty 0.5
  // gives 37.5 m/s.
  return 30.0f + 15.0f * (d == d ? d : 0.0f);
}

std::int64_t base_lap_time(float length, float difficulty) noexcept {
  // Computed in double, since a float holds every whole microsecond only up to 16,777,216, less
  // than 17 s.
  return quor_base::saturating_cast<std::int64_t>(static_cast<double>(length) / static_cast<double>(pace_speed(difficulty)) *
                                                  1'000'000.0);
}

std::expected<LapEstimator, std::string> circuit_estimator(const std::filesystem::path& game_root,
                                                          const route::Route& route, float difficulty) {
  QUOR_TRY(const auto line, ai_driver::Line::load_route(game_root, route));
  // The fixed seed makes each new estimator for the same line and difficulty start with the same
  // draws.
  return LapEstimator(base_lap_time(line.length(), difficulty), circuit_sectors, estimator_seed);
}

namespace {

std::string pool_error(std::string_view what) { return "drift_pool.xml " + std::string(what); }

}  // namespace

std::expected<std::optional<DriftPoolEntry>, std::string> drift_pool_from_document(
    const quor_formats::binxml::Document& document, std::string_view discipline, std::string_view track) {
  QUOR_TRY(const auto root, game_config::first_element(document, "drift_pool.xml", "DriftPool"));
  for (const std::size_t child : root->children) {
    const quor_formats::binxml::Element& e = document.elements[child];
    if (e.name != "Entry") continue;
    // Entries for other events are skipped before their numbers are looked at, so a malformed one
    // matters only when it is the first match.
    if (e.attribute("discipline") != discipline || e.attribute("track") != track) continue;
    const auto entrants_text = e.attribute("entrants");
    const auto base_text = e.attribute("base_result");
    if (!entrants_text || !base_text) return std::unexpected(pool_error("Entry needs entrants and base_result"));
    const auto entrants = quor_base::parse::integer<std::uint32_t>(*entrants_text);
    if (!entrants) return std::unexpected(pool_error("entrants: " + std::string(entrants.error().message())));
    const auto base = quor_base::parse::f32(*base_text);
    if (!base) return std::unexpected(pool_error("base_result: " + std::string(base.error().message())));
    // The parser accepts "inf", so finiteness needs its own check; a base of 0 is allowed.
    if (!std::isfinite(*base) || *base < 0.0f) return std::unexpected(pool_error("base_result not a finite score"));
    return DriftPoolEntry{*entrants, *base};
  }
  return std::optional<DriftPoolEntry>{};
}

std::expected<std::optional<DriftPoolEntry>, std::string> drift_pool(const std::filesystem::path& game_root,
                                                                    std::string_view discipline,
                                                                    std::string_view track) {
  // An installation without pools fields no simulated rivals.
  std::error_code error;
  // The overload with an error code does not throw; a check that fails also counts as no pool.
  if (!std::filesystem::exists(game_root / drift_pool_file, error)) return std::optional<DriftPoolEntry>{};
  return game_config::load(game_root, drift_pool_file, [&](const quor_formats::binxml::Document& document) {
    return drift_pool_from_document(document, discipline, track);
  });
}

float difficulty(std::uint32_t /*kind*/, std::uint32_t star_level) noexcept {
  static constexpr std::array<float, 6> strengths{0.506f, 0.606f, 0.706f, 0.8f, 0.9f, 1.0f};
  // The level is capped before indexing: level 9 reads the last strength, 1.0.
  return strengths[std::min<std::size_t>(star_level, strengths.size() - 1)];
}

VirtualRace::VirtualRace(std::optional<DriftPoolEntry> entry, float difficulty, std::uint32_t seed)
    : entry_(entry), difficulty_(difficulty), generator_(seed) {}

float VirtualRace::drift_score(std::uint32_t laps, float factor) {
  // Drawn before the entry is looked at, so the generator advances by the same step with or
  // without a pool.
  const auto step = static_cast<std::int32_t>(generator_.range(0, 10001)) - 5000;
  if (!entry_) return 0.0f;
  const float spread = 1.0f + static_cast<float>(step) / 100'000.0f;
  const float score = entry_->base_result * static_cast<float>(laps) * factor * difficulty_ * spread;
  // Overflow, NaN and negative products all become 0, so callers get a finite score of at least 0.
  return std::isfinite(score) && score > 0.0f ? score : 0.0f;
}

}  // namespace quor_tools::virtual_race
