/*
 * Turns one career race into the text of its settings file. `field_profile` first checks the route
 * and the car, then walks the field once to build four comma-joined lists, and only then writes
 * the `[game]`, `[drive]` and `[ai]` blocks and appends `private_block`. A refused text returns
 * its error before any of the file's text is put together.
 */
#include "quor_app/menus/career_screen/field_profile.hpp"

#include "quor_app/settings/settings.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::career_screen {
namespace {

using quor_base::text::plain;

std::string private_value(const settings::Private& p) {
  return p.kind == settings::Private::Kind::derive ? std::string("derive") : p.path.string();
}

}  // namespace

std::string private_block(const settings::Settings& screen) {
  std::string out = "[private]\n";
  const bool any = screen.body_contacts || screen.body_events || screen.deformation;
  const std::pair<std::string_view, const std::optional<settings::Private>*> keys[] = {
      {"body_contacts", &screen.body_contacts}, {"body_events", &screen.body_events}, {"deformation", &screen.deformation}};
  for (const auto& [key, value] : keys) {
    // With `any` true this skips the unset keys, and with `any` false the choice below takes
    // "derive" without evaluating `**value`, so an empty optional is never dereferenced.
    if (any && !*value) continue;
    out += std::string(key) + " = " + (any ? private_value(**value) : std::string("derive")) + "\n";
  }
  return out;
}

Result<> check_item(std::string_view text) {
  if (text.find_first_of(",\n\r") != std::string_view::npos) {
    return fail("career race text " + quor_base::text::quoted(text) + " holds a comma or a line break");
  }
  return {};
}

Result<std::string> field_profile(std::span<const FieldEntry> field, std::string_view route, std::string_view car,
                                  const Race& race, bool team_mate_races, std::int32_t team_livery, float difficulty,
                                  const settings::Settings& screen) {
  QUOR_TRY(check_item(route));
  QUOR_TRY(check_item(car));
  std::string cars, liveries, names, drivers;
  std::size_t teammate = 0;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const FieldEntry& e = field[i];
    QUOR_TRY(check_item(e.car));
    QUOR_TRY(check_item(e.name));
    // All four lists get their separator together, so position i in each of them belongs to the
    // same entry.
    if (i > 0) {
      cars += ',';
      liveries += ',';
      names += ',';
      drivers += ',';
    }
    cars += e.car;
    names += e.name;
    drivers += plain(e.id);
    // A plain field entry is written as 0 whatever its `livery` holds, and a team mate takes
    // `team_livery` over its own.
    std::int32_t livery = 0;
    if (e.kind == FieldEntry::Kind::team_mate) livery = team_livery;
    if (e.kind == FieldEntry::Kind::own_livery) livery = e.livery;
    liveries += plain(livery);
    // One-based, as 0 stands for no team mate; the `teammate == 0` test keeps the first of
    // several.
    if (team_mate_races && teammate == 0 && e.kind == FieldEntry::Kind::team_mate) teammate = i + 1;
  }
  std::string out;
  const auto line = [&](std::string_view text) {
    out += text;
    out += '\n';
  };
  line(race_comment);
  line("[game]");
  line("route = " + std::string(route));
  line("car = " + std::string(car));
  line("opponent_cars = " + cars);
  line("opponent_liveries = " + liveries);
  line("opponent_names = " + names);
  line("opponent_drivers = " + drivers);
  line("teammate = " + plain(teammate));
  line("[drive]");
  line("enabled = on");
  line("laps = " + plain(race.laps));
  line("opponents = " + plain(field.size()));
  // Zero-based slot to one-based position; widening before the addition keeps the largest 32-bit
  // slot from wrapping to 0.
  line("grid_position = " + plain(std::uint64_t{race.grid} + 1));
  line("ai_characteristics = ai-driver-characteristics.tsv");
  line("[ai]");
  line("difficulty = " + plain(difficulty));
  line("catchup = on");
  line("choreographer = on");
  line("mistakes = on");
  out += private_block(screen);
  return out;
}

}  // namespace quor_app::career_screen
