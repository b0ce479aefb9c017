/*
 * Reads the duel's rules from a binary XML document into a Settings and puts entrants in finishing
 * order. Settings::load hands from_document to the shared config loader, so both entry points
 * apply the same checks, and the first failing attribute ends the reading. classify sorts its own
 * copy of the list and does not consult the settings: the penalties arrive in each Standing
 * already in seconds.
 */
#include "quor_tools/events/touge.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string_view>
#include <utility>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_tools/events/game_config.hpp"

namespace quor_tools::touge {
namespace {

// from_document walks the rows in this order, so with two bad attributes the earlier row's error
// is the one reported.
constexpr std::pair<std::string_view, float Settings::*> attributes[] = {
    {"minorPenaltyTimePenalty", &Settings::minor_penalty},
    {"majorPenaltyTimePenalty", &Settings::major_penalty},
    {"ignoreCollisionTime", &Settings::ignore_collision_time},
    {"alongsideLengthOffset", &Settings::alongside_length_offset},
    {"alongsideThresholdTweakMax", &Settings::alongside_threshold_tweak_max},
};

std::size_t runs(const Standing& s) { return (s.first_run ? 1 : 0) + (s.second_run ? 1 : 0); }

// Totals in IEEE total order, except that every not-a-number sorts after every number.
std::strong_ordering compare_totals(double a, double b) {
  // A NaN against a number compares true with false and so sorts later; two NaNs tie. Without this
  // line a NaN with its sign bit set would precede every number.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) <=> std::isnan(b);
  return std::strong_order(a, b);
}

}  // namespace

std::expected<Settings, std::string> Settings::load(const std::filesystem::path& game_root) {
  return game_config::load(game_root, "gameconfig/touge.xml", from_document);
}

std::expected<Settings, std::string> Settings::from_document(const quor_formats::binxml::Document& document) {
  QUOR_TRY(const auto root, game_config::first_element(document, "touge.xml", "TougeSettings"));
  Settings settings;
  for (const auto& [name, field] : attributes) {
    const auto text = root->attribute(name);
    if (!text) return std::unexpected("touge.xml " + std::string(name) + " absent");
    const auto value = quor_base::parse::f32(*text);
    if (!value) return std::unexpected(std::string(value.error().message()));
    // "-0" passes, since -0.0 < 0.0 is false.
    if (!std::isfinite(*value) || *value < 0.0f)
      return std::unexpected("touge.xml " + std::string(name) + " out of range");
    settings.*field = *value;
  }
  return settings;
}

std::vector<Standing> classify(std::vector<Standing> standings) {
  std::ranges::stable_sort(standings, [](const Standing& a, const Standing& b) {
    const bool a_done = runs(a) == 2;
    const bool b_done = runs(b) == 2;
    if (a_done != b_done) return a_done;
    if (a_done) {
      // Both entrants have both runs here, so the four dereferences find a value.
      const auto order = compare_totals(*a.first_run + a.first_penalty + *a.second_run + a.second_penalty,
                                        *b.first_run + b.first_penalty + *b.second_run + b.second_penalty);
      if (order != 0) return order < 0;
      return a.index < b.index;
    }
    if (runs(a) != runs(b)) return runs(a) > runs(b);
    return a.index < b.index;
  });
  return standings;
}

}  // namespace quor_tools::touge
