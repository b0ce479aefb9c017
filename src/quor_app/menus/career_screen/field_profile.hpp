#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/menus/career_screen/in_progress.hpp"

namespace quor_app::settings {
struct Settings;
}

// The body of "career-race.ini" for a career event with a drawn field of its own: the field's
// cars, liveries, drivers and the team mate's place, the race and the AI.
namespace quor_app::career_screen {

// One opponent of the field, in grid order.
struct FieldEntry {
  enum class Kind : std::uint8_t { field = 0, team_mate = 1, own_livery = 2 };
  std::string car;  // folder stem
  std::string name;
  std::uint64_t id = 0;
  Kind kind = Kind::field;
  std::int32_t livery = 0;  // own_livery only
  bool operator==(const FieldEntry&) const = default;
};

// The "[private]" block every race settings file ends with: the career screen's own settings'
// "[private]" keys when it set any (a key it did not set is left out), else each key "derive".
// The race child reads this file over the data folder's settings, so the block must not undo
// private files the user set there.
std::string private_block(const settings::Settings& screen);

// A text the file writes after "key = " or into a ","-joined list: a "," or a line break would
// split the list or start a new key, so it is refused, naming the text.
[[nodiscard]] Result<> check_item(std::string_view text);

// The whole file for the field: `team_livery` is the team's livery number (0 for none),
// `team_mate_races` whether the team mate's entry counts as the team mate, `difficulty` the AI's.
[[nodiscard]] Result<std::string> field_profile(std::span<const FieldEntry> field, std::string_view route,
                                                std::string_view car, const Race& race, bool team_mate_races,
                                                std::int32_t team_livery, float difficulty,
                                                const settings::Settings& screen);

inline constexpr std::string_view race_comment =
    "# Written by the career screen (docs/CAREER_SCREEN.md) for the next career race.";

}  // namespace quor_app::career_screen
