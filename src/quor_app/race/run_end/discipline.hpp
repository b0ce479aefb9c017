#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

// The race disciplines: one table with each discipline's name and what the settings, the
// option checks and the assembly need of it. The lists of names inside messages are texts only;
// which names are accepted comes from this table.
namespace quor_app::discipline {

enum class Discipline : std::uint8_t { race, pro_touge, drift_battle, drift_freestyle, drift_grand_prix, demolition_derby };

// The opponents a discipline needs.
enum class Opponents : std::uint8_t {
  any,   // whatever the run asks for
  some,  // at least one
  none,
  one,   // exactly one
};

// The discipline's own event modules, which the assembly installs.
enum class Event : std::uint8_t { none, drift, demolition, touge };

struct Facts {
  Discipline discipline;
  std::string_view name;  // as the command line and the settings files give it
  bool needs_drive;
  bool needs_laps;
  Opponents opponents;
  bool single_lap;          // the lap count becomes 1
  std::string_view refusal;  // when a need is not met
  Event event;
};

// In enumerator order.
inline constexpr std::array<Facts, 6> table = {{
    {Discipline::race, "race", false, false, Opponents::any, false, "", Event::none},
    {Discipline::pro_touge, "pro_touge", true, false, Opponents::one, false,
     "pro_touge needs --drive and one opponent (docs/TOUGE.md)", Event::touge},
    {Discipline::drift_battle, "drift_battle", false, true, Opponents::some, false,
     "drift_battle needs laps and opponents (docs/DISCIPLINES.md)", Event::drift},
    {Discipline::drift_freestyle, "drift_freestyle", true, false, Opponents::none, true,
     "drift_freestyle needs --drive and no opponents (docs/DISCIPLINES.md)", Event::drift},
    {Discipline::drift_grand_prix, "drift_grand_prix", false, true, Opponents::none, false,
     "drift_grand_prix needs laps and no opponents (docs/DISCIPLINES.md)", Event::drift},
    {Discipline::demolition_derby, "demolition_derby", false, true, Opponents::some, false,
     "demolition_derby needs laps and opponents (docs/DEMOLITION_DERBY.md)", Event::demolition},
}};

constexpr const Facts& facts(Discipline discipline) noexcept { return table[static_cast<std::size_t>(discipline)]; }
constexpr std::string_view name(Discipline discipline) noexcept { return facts(discipline).name; }

// The discipline of exactly that name (letter case matters), or none.
std::optional<Discipline> parse(std::string_view text) noexcept;

// A discipline as the command line gives it, compared as given: one of the table's, or the text
// that names none, which the resolution refuses with that text.
using Named = Result<Discipline>;
Named named(std::string_view text);

// Whether the run's opponents, laps and drive meet the discipline's needs.
bool needs_met(const Facts& facts, bool drive, std::optional<std::uint64_t> opponents, bool laps) noexcept;

}  // namespace quor_app::discipline
