/*
 * Reads derby settings by laying the attributes of one XML element over a set of defaults.
 * Settings::load names the file and passes from_document on as the step that interprets it, so
 * from_document also works alone on a document already in memory. A table pairs each known
 * attribute name with the member it fills.
 */
#include "quor_tools/events/demolition.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_tools/events/game_config.hpp"

namespace quor_tools::demolition {
namespace {

// The attribute names as the file spells them ("Treshold" among them).
constexpr std::pair<std::string_view, float Settings::*> attributes[] = {
    {"flippedCountdown", &Settings::flipped_countdown},     {"flippedThreshold", &Settings::flipped_threshold},
    {"wrongWayThreshold", &Settings::wrong_way_threshold},  {"warningThreshold", &Settings::warning_threshold},
    {"notMovingTreshold", &Settings::not_moving_threshold}, {"notMovingCountdown", &Settings::not_moving_countdown},
};

}  // namespace

std::expected<Settings, std::string> Settings::load(const std::filesystem::path& game_root) {
  return game_config::load(game_root, "gameconfig/demolition_derby.xml", from_document);
}

std::expected<Settings, std::string> Settings::from_document(const quor_formats::binxml::Document& document) {
  QUOR_TRY(const auto root, game_config::first_element(document, "demolition_derby.xml", "DemolitionDerbySettings"));
  Settings settings;
  for (const auto& [name, text] : root->attributes) {
    for (const auto& [known, field] : attributes) {
      // Only exact names match, and the text of an unknown attribute is not parsed, so it cannot
      // cause an error.
      if (name != known) continue;
      const auto value = quor_base::parse::f32(text);
      if (!value) return std::unexpected(std::string(value.error().message()));
      // The float reader accepts "inf" and "nan", so they are refused here; negative values pass.
      if (!std::isfinite(*value)) return std::unexpected("demolition_derby.xml " + std::string(name) + " not finite");
      settings.*field = *value;
    }
  }
  return settings;
}

}  // namespace quor_tools::demolition
