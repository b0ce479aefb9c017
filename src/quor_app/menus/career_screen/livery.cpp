/*
 * Steps one part of a team livery through the ids that the catalogue offers. step_livery() picks
 * the value and its list of ids, and step_in() moves the value in place and reports whether it
 * changed.
 */
#include "quor_app/menus/career_screen/livery.hpp"

#include <algorithm>
#include <vector>

namespace quor_app::career_screen {
namespace {

bool step_in(std::int32_t& value, const std::vector<std::int32_t>& list, int step) {
  if (list.empty()) return false;
  const auto found = std::ranges::find(list, value);
  std::int32_t next = list.front();
  if (found != list.end()) {
    // The position is signed so that stepping back from the first entry gives -1, which the clamp
    // turns into 0; an unsigned one would wrap to a huge index.
    const auto at = static_cast<std::ptrdiff_t>(found - list.begin()) + step;
    next = list[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(at, 0, std::ssize(list) - 1))];
  }
  const bool changed = next != value;
  value = next;
  return changed;
}

}  // namespace

bool step_livery(quor_tools::career::state::TeamLivery& design, LiveryPart part, std::size_t colour, int step,
                 const quor_tools::career::data::LiveryChoices& choices) {
  std::vector<std::int32_t> list;
  switch (part) {
    case LiveryPart::colour:
      // Must come before design.colours is indexed.
      if (colour > 2) return false;
      for (const auto& c : choices.colours) list.push_back(c.id);
      return step_in(design.colours[colour], list, step);
    case LiveryPart::pattern:
      for (const auto& p : choices.patterns) list.push_back(p.id);
      return step_in(design.pattern, list, step);
    case LiveryPart::number: return step_in(design.number, choices.numbers, step);
  }
  return false;
}

}  // namespace quor_app::career_screen
