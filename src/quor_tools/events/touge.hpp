#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_formats/container/binxml.hpp"

// Touge duels: two runs down a mountain road with the starting places swapped, each run's time
// with its penalties added; the rules come from "gameconfig/touge.xml".
namespace quor_tools::touge {

struct Settings {
  float minor_penalty = 0.0f;  // seconds
  float major_penalty = 0.0f;  // seconds
  float ignore_collision_time = 0.0f;
  float alongside_length_offset = 0.0f;
  float alongside_threshold_tweak_max = 0.0f;

  // "gameconfig/touge.xml" under the game root: the document's first element "TougeSettings"
  // with all five attributes, each a finite number not below 0. Errors: the file's, the binary
  // XML reader's, "touge.xml empty", "expected TougeSettings", "touge.xml {name} absent", the
  // float reader's, "touge.xml {name} out of range".
  [[nodiscard]] static std::expected<Settings, std::string> load(const std::filesystem::path& game_root);
  [[nodiscard]] static std::expected<Settings, std::string> from_document(
      const quor_formats::binxml::Document& document);

  bool operator==(const Settings&) const = default;
};

// One entrant of the duel.
struct Standing {
  std::optional<double> first_run;   // seconds
  std::optional<double> second_run;  // seconds
  std::size_t index = 0;             // the entrant's slot
  double first_penalty = 0.0;        // seconds added to the runs
  double second_penalty = 0.0;

  bool operator==(const Standing&) const = default;
};

// The entrants in finishing order: those with both runs by their total with penalties (a total
// that is not a number after every number; equal totals by slot), then the others, more runs
// first, by slot.
std::vector<Standing> classify(std::vector<Standing> standings);

}  // namespace quor_tools::touge
