#pragma once

#include <cstdint>
#include <string>

#include "quor_app/settings/settings.hpp"

// The event that the menu edits: type, route, car and the event's options.
namespace quor_app::event_menu {

struct Choice {
  std::string type;  // an event type's id
  std::string route;
  std::string car;
  std::uint64_t opponents = 0;
  std::uint32_t difficulty = 1;  // 0 basic .. 4 extreme after fitting; "ninja" reads as 5
  std::uint32_t laps = 0;
  std::uint32_t time = 0;  // minutes
  settings::GridOption grid{settings::GridOption::Kind::random};
  bool uphill = false;
  bool operator==(const Choice&) const = default;
};

}  // namespace quor_app::event_menu
