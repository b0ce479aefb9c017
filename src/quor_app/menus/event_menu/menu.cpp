/*
 * Keeps the menu's choice in step with the catalog. EventType::choice fits a choice to one type,
 * Menu::rows lists what that type lets the player change, and Menu::change steps one value round
 * its list. A new discipline goes through EventType::choice again, because routes, cars and limits
 * belong to the type. rows, layout and change all call type(), so the choice must name a type of
 * the catalog before they are used.
 */
#include "quor_app/menus/event_menu/menu.hpp"

#include <algorithm>
#include <array>

#include "quor_base/text/ascii.hpp"
#include "quor_base/assert.hpp"

namespace quor_app::event_menu {
namespace {

using GridKind = settings::GridOption::Kind;

// The value after (or before) `current` in `list`, wrapping; a value not in the list counts as
// the first.
template <class T>
T stepped(const std::vector<T>& list, const T& current, bool forward) {
  // An empty list would make the remainders below divide by zero.
  QUOR_ASSERT(!list.empty());
  const auto found = std::ranges::find(list, current);
  const std::size_t at = found == list.end() ? 0 : static_cast<std::size_t>(found - list.begin());
  // Adding the size before taking 1 keeps the unsigned index from passing below zero: back from 0
  // in a list of 4 is (0 + 4 - 1) % 4 = 3.
  const std::size_t next = forward ? (at + 1) % list.size() : (at + list.size() - 1) % list.size();
  return list[next];
}

// Both ends are included, so `last` must be below the greatest value of T, or the loop would not
// end.
template <class T>
std::vector<T> counting(T first, T last) {
  std::vector<T> out;
  for (T v = first; v <= last; ++v) out.push_back(v);
  return out;
}

// Ignores case; the pointer leads into the catalog and holds only while its types stay in place.
const EventType* find_type(const Catalog& catalog, std::string_view id) {
  for (const auto& type : catalog.types) {
    if (quor_base::ascii::iequals(type.id, id)) return &type;
  }
  return nullptr;
}

}  // namespace

Choice EventType::choice(const Choice& saved) const {
  Choice out = saved;
  out.type = id;
  const auto layout = std::ranges::find(layouts, saved.route, &Layout::route);
  out.route = layout != layouts.end() ? layout->route : (layouts.empty() ? std::string() : layouts.front().route);
  if (std::ranges::find(cars, saved.car) == cars.end()) out.car = cars.empty() ? std::string() : cars.front();
  // Laps and opponents carry over only within the same type, and otherwise take the new type's
  // defaults. Route, car and time carry over wherever the new type offers them.
  const bool same = saved.type == id;
  if (!has_laps) {
    out.laps = 1;
  } else if (!(same && saved.laps >= 1 && saved.laps <= 10)) {
    out.laps = default_laps;
  }
  if (!opponents) {
    out.opponents = 0;
  } else if (!(same && saved.opponents >= 1 && saved.opponents <= opponents->max)) {
    out.opponents = opponents->default_;
  }
  if (times.empty()) {
    out.time = 0;
  } else if (std::ranges::find(times, saved.time, &Time::minutes) == times.end()) {
    // A time that the type lacks becomes 2 minutes where that is offered, else the first in the
    // list.
    out.time = std::ranges::find(times, 2u, &Time::minutes) != times.end() ? 2 : times.front().minutes;
  }
  out.uphill = saved.uphill && directions;
  // "ninja" reads as 5 and becomes 4 here, the highest that the menu steps to.
  out.difficulty = std::min(saved.difficulty, 4u);
  return out;
}

const EventType& Menu::type() const {
  const EventType* found = find_type(catalog, choice.type);
  if (!found) quor_base::assertion_failed("the choice's type is in the catalog", __FILE__, __LINE__);
  return *found;
}

std::vector<Row> Menu::rows() const {
  const EventType& t = type();
  std::vector<Row> out{Row::Discipline, Row::Car, Row::Location, Row::Route};
  if (t.has_laps) out.push_back(Row::Laps);
  if (!t.times.empty()) out.push_back(Row::Time);
  if (t.opponents) out.push_back(Row::Opponents);
  if (t.directions) out.push_back(Row::Direction);
  if (t.kind != Kind::TimeTrial) {
    out.push_back(Row::Difficulty);
    // The kinds left out are those whose profile does not use the choice's grid.
    if (t.kind == Kind::Race || t.kind == Kind::SeriesRace || t.kind == Kind::DriftBattle ||
        t.kind == Kind::Demolition || t.kind == Kind::LeMans) {
      out.push_back(Row::Grid);
    }
  }
  out.push_back(Row::Continue);
  return out;
}

const Layout& Menu::layout() const {
  const EventType& t = type();
  const auto found = std::ranges::find(t.layouts, choice.route, &Layout::route);
  // An unknown route falls back to the first layout, so the type must have at least one.
  return found != t.layouts.end() ? *found : t.layouts.front();
}

void Menu::change(Row row, bool forward) {
  const EventType& t = type();
  switch (row) {
    case Row::Discipline: {
      std::vector<std::string> ids;
      for (const auto& entry : catalog.types) ids.push_back(entry.id);
      const std::string next = stepped(ids, choice.type, forward);
      const EventType* found = find_type(catalog, next);
      if (!found) quor_base::assertion_failed("listed type", __FILE__, __LINE__);
      // The fitted choice is built in full from the old one before it replaces it.
      choice = found->choice(choice);
      break;
    }
    case Row::Car:
      choice.car = stepped(t.cars, choice.car, forward);
      break;
    case Row::Location: {
      std::vector<std::string> tracks;
      for (const auto& l : t.layouts) {
        // Layouts of one track share an entry, so that a step always leads to another track, if
        // there is one.
        if (std::ranges::find(tracks, l.track) == tracks.end()) tracks.push_back(l.track);
      }
      const std::string next = stepped(tracks, layout().track, forward);
      // A new track starts at its first listed route.
      choice.route = std::ranges::find(t.layouts, next, &Layout::track)->route;
      break;
    }
    case Row::Route: {
      std::vector<std::string> routes;
      const std::string track = layout().track;
      for (const auto& l : t.layouts) {
        // Stepping stays within the current track; only Row::Location leaves it.
        if (l.track == track) routes.push_back(l.route);
      }
      choice.route = stepped(routes, choice.route, forward);
      break;
    }
    case Row::Laps:
      choice.laps = stepped(counting<std::uint32_t>(1, 10), choice.laps, forward);
      break;
    case Row::Time: {
      std::vector<std::uint32_t> minutes;
      for (const auto& time : t.times) minutes.push_back(time.minutes);
      choice.time = stepped(minutes, choice.time, forward);
      break;
    }
    case Row::Opponents:
      choice.opponents = stepped(counting<std::uint64_t>(1, t.opponents ? t.opponents->max : 1), choice.opponents, forward);
      break;
    case Row::Direction:
      // With two values, both directions of stepping do the same.
      choice.uphill = !choice.uphill;
      break;
    case Row::Difficulty:
      choice.difficulty = stepped(counting<std::uint32_t>(0, 4), choice.difficulty, forward);
      break;
    case Row::Grid: {
      static const std::vector<GridKind> order{GridKind::front, GridKind::middle, GridKind::back, GridKind::random};
      choice.grid.kind = stepped(order, choice.grid.kind, forward);
      break;
    }
    case Row::Continue:
      break;
  }
}

}  // namespace quor_app::event_menu
