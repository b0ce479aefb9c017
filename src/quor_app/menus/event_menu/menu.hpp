#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quor_app/menus/event_menu/catalog.hpp"
#include "quor_app/menus/event_menu/choice.hpp"

// The event menu without its screen: the rows that the current type shows and how each row's
// value steps forward and back, wrapping around, while the choice stays fitted to its type.
namespace quor_app::event_menu {

enum class Row : std::uint8_t {
  Discipline = 0,
  Car = 1,
  Location = 2,
  Route = 3,
  Laps = 4,
  Time = 5,
  Opponents = 6,
  Direction = 7,
  Difficulty = 8,
  Grid = 9,
  Continue = 10,
};

struct Menu {
  Catalog catalog;  // never empty
  Choice choice;    // always fitted to a type of the catalogue
  std::size_t selected = 0;
  std::vector<std::string> cues;  // interface cue names waiting to be sent
  bool repeat = false;
  std::uint8_t held = 0;  // 0 up, 1 down, 2 left, 3 right
  float repeat_timer = 0.0f;

  // The catalogue entry whose id equals the choice's type ignoring ASCII case.
  const EventType& type() const;
  std::vector<Row> rows() const;
  // The current type's layout with the choice's route, else its first.
  const Layout& layout() const;
  void change(Row row, bool forward);
};

}  // namespace quor_app::event_menu
