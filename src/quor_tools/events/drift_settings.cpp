// Reading "gameconfig/drift.xml" into the drift settings.
#include <cmath>
#include <string_view>
#include <utility>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_tools/events/drift.hpp"
#include "quor_tools/events/game_config.hpp"

namespace quor_tools::drift {
namespace {

using quor_formats::binxml::Document;
using quor_formats::binxml::Element;
using Outcome = std::expected<Settings, std::string>;

// The float attributes of "DriftSettings", in the order they are read.
constexpr std::pair<std::string_view, float Settings::*> float_attributes[] = {
    {"thresholdSlideAngle", &Settings::threshold_slide_angle},
    {"thresholdSlideTime", &Settings::threshold_slide_time},
    {"comboTime", &Settings::combo_time},
    {"thresholdSpeedEnter", &Settings::threshold_speed_enter},
    {"thresholdSpeedExit", &Settings::threshold_speed_exit},
    {"scoreUpdateInterval", &Settings::score_update_interval},
    {"scoreDivisor", &Settings::score_divisor},
    {"minimumComboDriftLength", &Settings::minimum_combo_drift_length},
    {"smokeFactor", &Settings::smoke_factor},
    {"maxSmokeMultiplier", &Settings::max_smoke_multiplier},
    {"maxCloseDriftBonus", &Settings::max_close_drift_bonus},
    {"closeDriftRadius", &Settings::close_drift_radius},
    {"closeDriftInnerRadius", &Settings::close_drift_inner_radius},
    {"wrongWayThreshold", &Settings::wrong_way_threshold},
    {"driftScoreMainMultiplierIncrease", &Settings::drift_score_main_multiplier_increase},
    {"collisionThreshold", &Settings::collision_threshold},
    {"driftBattleFirstMultiplier", &Settings::drift_battle_first_multiplier},
    {"driftBattleLastMultiplier", &Settings::drift_battle_last_multiplier},
};
// The integer collisionPenalty is read separately in from_document, so it is not counted here. A
// new row has to raise this number.
static_assert(std::size(float_attributes) == 18);

// The result converts to an expected of whatever value type, so one helper serves each reader
// below.
std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

// A float as the file writes it: blanks round it and "f" after it allowed ("0.5f"); finite.
std::expected<float, std::string> number(std::string_view name, std::string_view raw) {
  // Blanks go first so that a suffix before them is found: "0.5f " becomes "0.5". Stripping also
  // turns "inf" into "in", which does not parse, and isfinite turns down a parsed value that is
  // infinite or NaN.
  std::string_view text = quor_base::unicode::trim(raw);
  while (text.ends_with('f')) text.remove_suffix(1);
  const auto value = quor_base::parse::f32(text);
  if (!value || !std::isfinite(*value)) {
    return refuse("drift.xml " + std::string(name) + "=" + quor_base::text::quoted(raw) + " is not a number");
  }
  return *value;
}

// Returns no message, so each caller words its own. Unlike number(), it takes no "f" suffix.
template <class T>
std::optional<T> whole(std::string_view raw) {
  const auto value = quor_base::parse::integer<T>(quor_base::unicode::trim(raw));
  if (!value) return std::nullopt;
  return *value;
}

// The returned view does not own its text, which is why drift_type copies the name into a string.
std::expected<std::string_view, std::string> required(const Element& e, std::string_view name) {
  if (auto value = e.attribute(name)) return *value;
  return refuse("drift.xml " + std::string(e.name) + " lacks " + std::string(name));
}

std::expected<DriftType, std::string> drift_type(const Element& e) {
  DriftType type;
  QUOR_TRY(auto name, required(e, "name"));
  type.name = std::string(name);
  QUOR_TRY(auto time, required(e, "time"));
  QUOR_TRY(auto seconds, number("time", time));
  type.time = seconds;
  QUOR_TRY(auto bonus, required(e, "bonus"));
  const auto points = whole<std::int32_t>(bonus);
  if (!points) return refuse("drift.xml DriftType bonus");
  type.bonus = *points;
  return type;
}

std::expected<void, std::string> difficulty_bias(const Element& e, Settings& settings) {
  QUOR_TRY(auto level_text, required(e, "level"));
  const auto level = whole<std::uint64_t>(level_text);
  if (!level) return refuse("drift.xml DifficultyBias level");
  QUOR_TRY(auto bias_text, required(e, "bias"));
  QUOR_TRY(auto bias, number("bias", bias_text));
  // Checked after the bias is parsed, so level 6 with a bias of "?" is reported as a bad bias. It
  // must stay ahead of the write below, which indexes an array of six. A negative level already
  // fails as an unsigned number.
  if (*level >= difficulty_levels) return refuse("drift.xml DifficultyBias level " + std::to_string(*level));
  settings.bias[static_cast<std::size_t>(*level)] = bias;
  return {};
}

}  // namespace

// The times rise with the index because Scorer::update tests just the next level and moves on once
// it is reached. The blank at the end of "Drift King " is part of the name.
std::vector<DriftType> built_in_types() {
  return {{"Drift", 0.0f, 0},
          {"Great Drift", 2.0f, 500},
          {"Fantastic Drift", 3.0f, 1000},
          {"Incredible Drift", 4.0f, 1500},
          {"Insane Drift", 5.0f, 2000},
          {"Drift King ", 6.0f, 5000},
          {"Drift Legend", 7.0f, 10000}};
}

Outcome Settings::load(const std::filesystem::path& game_root) {
  return game_config::load(game_root, "gameconfig/drift.xml", from_document);
}

Outcome Settings::from_document(const Document& document) {
  // The first match in the document's flat element list is taken, whatever its depth.
  const Element* root = nullptr;
  for (const Element& e : document.elements) {
    if (e.name == "DriftSettings") {
      root = &e;
      break;
    }
  }
  if (root == nullptr) return refuse("drift.xml has no DriftSettings");

  // Starting from the defaults lets an absent attribute keep its built-in value.
  Settings settings;
  for (const auto& [name, field] : float_attributes) {
    const auto raw = root->attribute(name);
    if (!raw) continue;
    QUOR_TRY(auto value, number(name, *raw));
    settings.*field = value;
  }
  if (const auto raw = root->attribute("collisionPenalty")) {
    const auto penalty = whole<std::int32_t>(*raw);
    if (!penalty) return refuse("drift.xml collisionPenalty=" + quor_base::text::quoted(*raw));
    settings.collision_penalty = *penalty;
  }

  // Collected apart so that the file's levels replace the built-in list as a whole; with none in
  // the file, the built-in list stays.
  std::vector<DriftType> types;
  for (std::size_t index : root->children) {
    if (index >= document.elements.size()) continue;
    const Element& child = document.elements[index];
    if (child.name == "DriftType") {
      // Scorer keeps one rating slot per level in arrays of this size, so an eighth level is
      // refused before it is parsed.
      if (types.size() == max_types) return refuse("more Drift Types than were expected");
      QUOR_TRY(auto type, drift_type(child));
      types.push_back(std::move(type));
    } else if (child.name == "DifficultyBias") {
      QUOR_TRY(difficulty_bias(child, settings));
    }
  }
  if (!types.empty()) settings.types = std::move(types);

  // Scorer::update divides by the divisor and steps its tick loop by the interval, which would
  // never end at zero or below. The detector divides by the difference of the two radii, so equal
  // radii are refused too.
  if (settings.score_divisor == 0.0f || !(settings.score_update_interval > 0.0f) ||
      !(settings.close_drift_radius > settings.close_drift_inner_radius)) {
    return refuse("drift.xml values out of range");
  }
  return settings;
}

}  // namespace quor_tools::drift
