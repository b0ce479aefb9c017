/*
 * Prints a line for each route that the catalogue's types offer and, given a folder, writes a
 * starting profile for each route, type and direction. The version that takes arguments loads the
 * settings, the game folder, the labels and the catalogue, then hands over to the one that takes a
 * catalogue. All route lines are printed before the first profile is written. The first write that
 * fails ends the run, and profiles already written stay.
 */
#include "quor_app/menus/event_menu/route_listing.hpp"

#include <algorithm>

#include "quor_app/menus/event_menu/choice_files.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/settings/game_root.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/install/install.hpp"

namespace quor_app::event_menu {
namespace {

namespace fs = std::filesystem;

// Gathers the types that offer one route. The pointers refer into the catalogue, so it must
// outlive the group and its list of types must not change meanwhile.
struct Group {
  std::string route;
  std::string venue;
  std::vector<const EventType*> types;
};

std::vector<Group> groups(const Catalog& catalog) {
  std::vector<Group> out;
  // Taken by reference, because the address of `type` is stored; a copy would leave the pointer
  // dangling.
  for (const auto& type : catalog.types) {
    for (const auto& layout : type.layouts) {
      auto group = std::ranges::find(out, layout.route, &Group::route);
      if (group == out.end()) {
        out.push_back(Group{layout.route, layout.track + " " + layout.route_name, {}});
        // Adding may move the vector's elements, so the iterator has to be taken anew.
        group = out.end() - 1;
      }
      // A type that lists the same route twice is still entered once.
      if (std::ranges::find(group->types, &type) == group->types.end()) group->types.push_back(&type);
    }
  }
  return out;
}

// The route without "tracks/" and with "-" for "/", then the type: every type offering a route
// gets a profile of its own, rather than each overwriting the one before.
std::string file_name(std::string_view route, std::string_view type, bool uphill) {
  // "tracks/japan/yokohama_docks/route_1" with the type "Free_Drift" uphill becomes
  // "japan-yokohama_docks-route_1-Free_Drift-up.ini".
  std::string name(route.starts_with("tracks/") ? route.substr(7) : route);
  std::ranges::replace(name, '/', '-');
  return name + "-" + std::string(type) + (uphill ? "-up" : "") + ".ini";
}

// Saved whole beside the old profile and renamed into place, so a listing cut short never leaves
// a profile half written. The save's own error names the file and says what went wrong.
Result<> write_file(const fs::path& path, std::string_view text) {
  if (auto saved = quor_base::save::file(path, text); !saved) return fail("cannot write " + saved.error());
  return {};
}

}  // namespace

// A null `profile_folder` means that only the route lines are printed.
Result<> list_routes(const Catalog& catalog, const fs::path* profile_folder, const Print& print,
                     const PrivateLines& privates) {
  const auto listed = groups(catalog);
  for (const auto& group : listed) {
    std::string events;
    for (const EventType* type : group.types) {
      if (!events.empty()) events += ',';
      // Gives for example "race:lac,time_trial:lac": each type with its first car, or "-" when it
      // has none.
      events += type->id + ":" + (type->cars.empty() ? std::string("-") : type->cars.front());
    }
    print("menu_route route=" + group.route + " venue=" + quor_base::text::quoted(group.venue) + " events=" + events);
  }
  if (!profile_folder) return {};
  for (const auto& group : listed) {
    for (const EventType* type : group.types) {
      for (const bool uphill : {false, true}) {
        if (uphill && !type->directions) continue;
        Choice start;
        start.type = type->id;
        start.route = group.route;
        start.uphill = uphill;
        // Only the type, route and direction are set; the fitting fills in the rest, such as the
        // car.
        const Choice choice = type->choice(start);
        const fs::path path = *profile_folder / file_name(group.route, type->id, uphill);
        if (auto written = write_file(path, profile(type->kind, choice, privates)); !written) return written;
        // Printed after the write, so each such line stands for a profile that was saved.
        print("menu_route_profile route=" + group.route + " type=" + type->id + " car=" + choice.car +
              " subroute=" + (uphill ? "1" : "0") + " path=" + path.string());
      }
    }
  }
  return {};
}

Result<> list_routes(const std::vector<std::string>& args) {
  std::vector<std::string> rest = args;
  std::optional<fs::path> folder;
  // Only the first argument can be the folder, and only if it does not begin with "--"; the rest
  // go to the settings as options.
  if (!rest.empty() && !rest.front().starts_with("--")) {
    folder = rest.front();
    rest.erase(rest.begin());
  }
  auto loaded = settings::load(rest);
  if (!loaded) return fail(loaded.error());
  auto root = game_root_of(rest, loaded->root);
  if (!root) return fail(root.error());
  const auto labels = pause_menu::Labels::load(*root);
  const Catalog catalog = Catalog::load(*root, labels.table ? &*labels.table : nullptr);
  // A missing database is only a warning, since the other events can still be listed.
  if (!catalog.database_unavailable.empty()) {
    quor_base::trace::error_line("warning: Events of the record database unavailable; listing the others: " +
                                 catalog.database_unavailable);
  }
  // An installation that offers nothing lists nothing to run: say so, and why.
  if (catalog.types.empty()) {
    const std::string why = quor_tools::install::is_install(*root)
                                ? "none of the events' routes and cars is installed there"
                                : "it is not an installation of the game (no " + std::string(quor_tools::install::kMarker) +
                                      "); pass the installation's folder with --game-root";
    return fail("no event can run with the game data in " + root->string() + " (docs/EVENT_MENU): " + why);
  }
  // Created only once there is something to list, so a run that fails earlier makes no folder.
  if (folder) {
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return fail("cannot create " + folder->string() + ": " + error.message());
  }
  return list_routes(catalog, folder ? &*folder : nullptr, [](std::string_view line) { quor_base::trace::line(line); },
                     private_lines(*loaded, *root));
}

}  // namespace quor_app::event_menu
