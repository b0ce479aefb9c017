#pragma once

#include <cstdint>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

// The sample's result screens inside the persistent front-end database: one camera and target
// moved by one animation (with "enter", "exit" and "post_race_stats_cam" events) past the
// results table, the drift scoreboard and the statistics page. Each table has its titles, rows
// 0 and 1 and a panel behind every row; the results screen has a two-line stacked row and a
// badge placed by reference from the non-persistent database; texts use the sample front end's
// font and the row panels its dirt texture. The two other database packages hold a small
// screen each.
namespace quor_fixtures::sample_results {

using pssg::Element;

// The libraries the screens add to the persistent database, and the node that holds them.
struct Parts {
  std::vector<Element> libraries;
  Element root;
};
Parts screens(const char* font, const char* dirt_texture);

// "frontend/feNonPersistentDatabase.pssg" (with the badge the results screen refers to) and
// "frontend/fe_DLC_0.pssg".
std::vector<std::uint8_t> small_database(const char* name, bool badge);

}  // namespace quor_fixtures::sample_results
