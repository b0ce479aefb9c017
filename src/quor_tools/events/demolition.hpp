#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quor_formats/container/binxml.hpp"

// The rules of demolition derbies from "gameconfig/demolition_derby.xml": how long a car may lie
// flipped or stand still before it is out, and the thresholds of the wrong-way and warning
// checks.
namespace quor_tools::demolition {

struct Settings {
  float flipped_countdown = 5.0f;
  float flipped_threshold = 1.0f;
  float wrong_way_threshold = 1.0f;
  float warning_threshold = 0.5f;
  float not_moving_threshold = 10.0f;
  float not_moving_countdown = 10.0f;

  // "gameconfig/demolition_derby.xml" under the game root: the attributes of the document's
  // first element "DemolitionDerbySettings" over the defaults; other attributes are ignored.
  // Errors: the file's, the binary XML reader's, "demolition_derby.xml empty", "expected
  // DemolitionDerbySettings", the float reader's, "demolition_derby.xml {name} not finite".
  [[nodiscard]] static std::expected<Settings, std::string> load(const std::filesystem::path& game_root);
  [[nodiscard]] static std::expected<Settings, std::string> from_document(
      const quor_formats::binxml::Document& document);

  bool operator==(const Settings&) const = default;
};

}  // namespace quor_tools::demolition
