/*
 * Finds disciplines by name and checks a run against the needs its table row states.
 */
#include "quor_app/race/run_end/discipline.hpp"

namespace quor_app::discipline {

// The enumerator of each row is its index.
static_assert([] {
  // `facts` indexes the table by enumerator without a search, so a row out of place must stop the
  // build.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (static_cast<std::size_t>(table[i].discipline) != i) return false;
  }
  return true;
}());

std::optional<Discipline> parse(std::string_view text) noexcept {
  for (const Facts& row : table) {
    if (row.name == text) return row.discipline;
  }
  return std::nullopt;
}

Named named(std::string_view text) {
  if (auto discipline = parse(text)) return *discipline;
  // The error owns a copy of the text, as the view's source may be gone when it is read.
  return std::unexpected(std::string(text));
}

bool needs_met(const Facts& facts, bool drive, std::optional<std::uint64_t> opponents, bool laps) noexcept {
  if (facts.needs_drive && !drive) return false;
  if (facts.needs_laps && !laps) return false;
  switch (facts.opponents) {
    case Opponents::any: return true;
    case Opponents::some: return opponents.has_value();
    case Opponents::none: return !opponents.has_value();
    // An absent count reads as 0 and so never passes as one.
    case Opponents::one: return opponents.value_or(0) == 1;
  }
  return true;
}

}  // namespace quor_app::discipline
