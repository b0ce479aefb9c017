#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/menus/event_menu/catalog.hpp"
#include "quor_app/menus/event_menu/choice_files.hpp"
#include "quor_app/core/result.hpp"

// The route listing mode: every route the event menu offers, with the events that offer it,
// and on request a race profile per route and event type.
namespace quor_app::event_menu {

using Print = std::function<void(std::string_view)>;

// One "menu_route" line per route of the catalogue, in first-appearance order. With a profile
// folder, writes a profile per route and type there and prints a "menu_route_profile" line for
// each. The first error is returned; lines printed before it stay.
[[nodiscard]] Result<> list_routes(const Catalog& catalog, const std::filesystem::path* profile_folder,
                                   const Print& print, const PrivateLines& privates = {});

// The mode itself: an optional profile folder first, then the usual settings arguments.
[[nodiscard]] Result<> list_routes(const std::vector<std::string>& args);

}  // namespace quor_app::event_menu
