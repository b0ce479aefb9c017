#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/track/dynamic_props/pursuit.hpp"

// The race's breakable props on the application's side: the scripted run into one prop.
namespace quor_app::dynamic_props {

// The pursuit of a scripted prop run (QUOR_PROP_SCRIPT): the drive loop takes the player's
// controls from it every tick.
struct PropScript {
  quor_tools::dynamic_props::PropPursuit pursuit;
  std::string target;
};

// The pursuit of `target` on the drive's prop catalog, at `speed` m/s (QUOR_PROP_SCRIPT_SPEED,
// else 15). A drive without a catalog has no props to pursue: "prop_script needs --body-contacts".
[[nodiscard]] Result<PropScript> prop_script(const std::filesystem::path& game_root,
                                             const quor_tools::route::Route& route,
                                             const quor_tools::dynamic_props::Catalog* catalog, std::string_view target,
                                             std::optional<double> speed);

// "drive_prop_script target={target} goal={goal}" with the prop's position as a bracketed list.
std::string script_line(const PropScript& script);

}  // namespace quor_app::dynamic_props
