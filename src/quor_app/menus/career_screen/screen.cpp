/*
 * Turns the career event under way into the ini text that a race is started from, and answers
 * where the screen's pages lead. Screen::race_settings picks one of four shapes for the text (a
 * series, a drawn field, a solo race, a list of opponents) and then inserts the points, speech,
 * rival and livery lines behind the "[game]" line. Screen::go builds that text first and writes it
 * only when it is complete. parent and landing read the career, the planned events and the event
 * under way and return a page without changing any state; the caller assigns it. The remaining
 * functions format numbers, look up labels and store the career.
 */
#include "quor_app/menus/career_screen/screen.hpp"

#include <algorithm>
#include <chrono>

#include "quor_app/race/start/team_livery.hpp"
#include "quor_base/result.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/career/rules.hpp"
#include "quor_tools/career/save.hpp"

namespace quor_app::career_screen {
namespace {

namespace rules = quor_tools::career::rules;
namespace data = quor_tools::career::data;
using quor_base::text::plain;

// Used twice: ai_block prints it for the series and opponent-list races, and race_settings passes
// it to field_profile for a drawn field. Changing it here keeps those races alike.
constexpr float difficulty = 0.606f;
constexpr std::string_view ai_characteristics = "ai-driver-characteristics.tsv";

std::string on(bool value) { return value ? "on" : "off"; }

// The comma goes ahead of each item but the first, so an empty list gives an empty string and no
// list ends in a comma: 25, 18 and 15 become "25,18,15". Items are not escaped, so an item with a
// comma in it would read as two.
template <class T, class F>
std::string joined(const std::vector<T>& items, F text) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += text(items[i]);
  }
  return out;
}

// The entrants that are not the player, in event order: field car k is the k-th of them.
std::vector<const Entrant*> others(const InProgress& event) {
  // The pointers lead into event.entrants: they hold only as long as the event lives and its
  // entrants are not added to or removed.
  std::vector<const Entrant*> out;
  for (const Entrant& e : event.entrants) {
    if (e.kind != Entrant::Kind::player) out.push_back(&e);
  }
  return out;
}

std::string ai_block() {
  return "[ai]\ndifficulty = " + plain(difficulty) + "\ncatchup = on\nchoreographer = on\nmistakes = on\n";
}

// The entrants of the race by its car order after the player's: the field plan's, or every other
// entrant of an event without a drawn field.
std::vector<const Entrant*> race_opponents(const InProgress& event, const Race& race, bool solo) {
  // A solo race has no opponents even if the event lists other entrants.
  if (solo) return {};
  const auto rest = others(event);
  if (event.field.empty()) return rest;
  std::vector<const Entrant*> out;
  // A race that names no starters takes everyone, as career_plan does for its field, so both agree
  // on the car order.
  if (race.starters.empty()) return rest;
  for (const std::uint32_t k : race.starters) {
    // A starter beyond the entrants is skipped, which can leave the list shorter than
    // race.starters. With A, B and C as the others, starters 2, 0 and 5 give C, A.
    if (k < rest.size()) out.push_back(rest[k]);
  }
  return out;
}

// An entrant without a line in the standings, such as one before the first result, counts as 0
// points, so a caller needs no check for absence.
std::int32_t points_of(std::span<const rules::Standing> standings, const rules::Entrant& who) {
  for (const auto& s : standings) {
    if (s.entrant == who) return s.points;
  }
  return 0;
}

}  // namespace

// A starter index outside the drawn field ends the plan with an error, because there is no car to
// give it. An index inside the field but beyond the entrants is accepted: that entry has its car
// and keeps the default name, id and kind.
Result<Plan> career_plan(const InProgress& event, const Race& race) {
  const auto rest = others(event);
  Plan plan;
  std::vector<std::uint32_t> order = race.starters;
  // No named starters means the whole field in its own order: three cars give 0, 1, 2.
  if (order.empty()) {
    for (std::uint32_t k = 0; k < event.field.size(); ++k) order.push_back(k);
  }
  for (const std::uint32_t k : order) {
    if (k >= event.field.size()) return fail("field entry " + plain(k) + " absent");
    FieldEntry entry;
    entry.car = event.field[k];
    if (k < rest.size()) {
      const Entrant& e = *rest[k];
      entry.name = e.name;
      // A negative id becomes 0, because the cast alone would turn -1 into the largest 64-bit
      // value.
      entry.id = e.id < 0 ? 0 : static_cast<std::uint64_t>(e.id);
      // The team mate is tested ahead of the livery number, so a team mate with a number of its
      // own is still entered as the team mate and its number is not copied.
      if (e.kind == Entrant::Kind::team_mate) {
        entry.kind = FieldEntry::Kind::team_mate;
        plan.team_mate_races = true;
      } else if (e.livery != 0) {
        entry.kind = FieldEntry::Kind::own_livery;
        entry.livery = e.livery;
      }
    }
    plan.field.push_back(std::move(entry));
  }
  return plan;
}

LeMansPlan lemans_plan(const Screen& s, const data::Tier& tier) {
  LeMansPlan plan;
  plan.series = tier.region == data::Region::LeMans ? "le_mans" : "le_mans_series";
  // The wall clock's seconds: each entry draws its own grid.
  plan.seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.clock()));
  // driver_name gives a made-up name for an unknown id, so ids the catalogue does not hold are
  // left out here instead of entering the field under such a name.
  for (const std::int32_t id : s.catalogue.lemans_drivers) {
    if (s.catalogue.drivers.contains(id)) plan.field.push_back(s.driver_name(id));
  }
  return plan;
}

void seed_season(const SeasonSeed& seed, quor_tools::career::state::Career& career, bool& seeded) {
  seeded = true;
  // Taking the larger value means a seed cannot set the counter back: a career in season 3 seeded
  // with 1 stays in season 3.
  career.season_number = std::max(career.season_number, seed.season);
  for (const auto& [key, event] : seed.events) career.count_in_season(quor_tools::career::state::SeasonEntry::event(event));
}

Result<std::string> Screen::race_settings() const {
  if (!event) return fail("no event");
  const InProgress& e = *event;
  // An index at or beyond the number of races means there is no next race. The check also guards
  // the access to e.races below.
  const std::size_t index = e.race_index();
  if (index >= e.races.size()) return fail("event finished");
  const Race& race = e.races[index];
  const auto found = catalogue.events.find(e.event);
  // An event id the catalogue does not hold is no error: entry stays null, the race is not solo,
  // and the points and the tier's speech line fall back to their empty forms.
  const data::Event* entry = found == catalogue.events.end() ? nullptr : &found->second;
  const bool solo = entry != nullptr && std::ranges::find(solo_disciplines, entry->discipline) != std::end(solo_disciplines);

  // Route, car and names are checked before they are joined into the text, so one the file cannot
  // hold ends the build with an error and not with a damaged file.
  QUOR_TRY(check_item(race.route));
  QUOR_TRY(check_item(e.car));
  // Grid places count from 0 in the race and from 1 in the file, so 4 is written as 5. The value
  // is widened before 1 is added, so that the highest value of a narrower type does not wrap to 0.
  // Only the opponent-list branch prints it.
  const std::string grid = plain(std::uint64_t{race.grid} + 1);
  std::string text;
  // The series test has to come before the one for a drawn field: a series fills e.field too, but
  // with opponent names, while a drawn field holds cars there.
  if (e.series) {
    QUOR_TRY(check_item(*e.series));
    for (const auto& name : e.field) QUOR_TRY(check_item(name));
    // Each race of a series gets its own seed, the event's plus the race index: seed 100 gives 102
    // for the third race. The sum is unsigned, so an overflow wraps in a defined way.
    text = std::string(race_comment) + "\n[game]\nroute = " + race.route + "\ncar = " + e.car +
           "\nseries = " + *e.series +
           "\nseries_seed = " + plain(static_cast<std::uint32_t>(e.series_seed) + static_cast<std::uint32_t>(index)) +
           "\nopponent_names = " + joined(e.field, [](const std::string& s) { return s; }) +
           "\n[drive]\nenabled = on\nlaps = " + plain(race.laps) + "\nai_characteristics = " +
           std::string(ai_characteristics) + "\n" + ai_block() + private_block(settings);
  } else if (!e.field.empty()) {
    QUOR_TRY(const Plan plan, career_plan(e, race));
    // 0 stands for a team without a livery of its own.
    const std::int32_t team_livery = career.team_livery ? career.team_livery->number : 0;
    QUOR_TRY(text, field_profile(plan.field, race.route, e.car, race, plan.team_mate_races, team_livery, difficulty,
                                 settings));
  } else if (solo) {
    // Driving alone needs neither opponents nor the "[ai]" block, so both are left out.
    text = std::string(race_comment) + "\n[game]\nroute = " + race.route + "\ncar = " + e.car +
           "\n[drive]\nenabled = on\nlaps = " + plain(race.laps) + "\n" + private_block(settings);
  } else {
    const auto opponents = race_opponents(e, race, false);
    for (const Entrant* o : opponents) QUOR_TRY(check_item(o->car));
    text = std::string(race_comment) + "\n[game]\nroute = " + race.route + "\ncar = " + e.car +
           "\nopponent_cars = " + joined(opponents, [](const Entrant* o) { return o->car; }) +
           "\n[drive]\nenabled = on\nlaps = " + plain(race.laps) + "\nopponents = 11\ngrid_position = " + grid +
           "\nai_characteristics = " + std::string(ai_characteristics) + "\n" + ai_block() + private_block(settings);
  }

  // The points table right after the first "[game]" line.
  const std::string game = "[game]\n";
  std::vector<std::int32_t> points;
  if (entry != nullptr) {
    if (const auto table = catalogue.points.find(entry->points_id); table != catalogue.points.end()) {
      points = table->second;
    }
  }
  // The position is found once and serves both insertions. It stays right after the first, because
  // text is inserted behind it and nothing ahead of it moves.
  const std::size_t at = text.find(game);
  if (!points.empty()) {
    text.insert(at + game.size(), "points = " + joined(points, [](std::int32_t p) { return plain(p); }) + "\n");
  }

  // What the commentary says, the rival and the team livery, also right after "[game]".
  // An event without a points table has no standings; a series draws its own field.
  const auto standings = points.empty() ? std::vector<rules::Standing>{} : rules::standings(points, e.results);
  const auto opponents = e.series ? std::vector<const Entrant*>{} : race_opponents(e, race, solo);
  std::string extra;
  // The index counts from 0, so in an event of five races this is on at index 4.
  extra += "speech_final_race = " + on(index + 1 == e.races.size()) + "\n";
  bool international = false;
  if (entry != nullptr) {
    for (const auto& tier : catalogue.tiers) {
      // The tier's name is compared in lower case and by its end: "GT International" matches,
      // "International GT" does not.
      if (tier.id == entry->tier_id) international = quor_base::ascii::lower(tier.name).ends_with("international");
    }
  }
  extra += "speech_final_event = " + on(international) + "\n";
  // A win needs the player on the first line of a result and classified there. A result without
  // lines is passed over before front() is called, which an empty list does not allow.
  std::uint32_t race_wins = 0;
  for (const auto& result : e.results) {
    if (!result.lines.empty() && result.lines.front().classified &&
        result.lines.front().entrant == rules::Entrant::player()) {
      ++race_wins;
    }
  }
  extra += "speech_race_wins = " + plain(race_wins) + "\n";
  extra += "speech_event_wins = " + plain(career.season_event_wins) + "\n";
  if (!points.empty()) {
    // Points so far by the race's car order, the player first; and the best-placed entrant of
    // the standings who does not start in this race.
    std::vector<std::int32_t> by_car = {points_of(standings, rules::Entrant::player())};
    // An opponent without a standing still adds a 0, so the n-th value keeps belonging to the n-th
    // car. With the player on 25, a first opponent on 18 and a second without points the line
    // reads 25,18,0.
    for (const Entrant* o : opponents) by_car.push_back(points_of(standings, o->rules()));
    extra += "speech_standing = " + joined(by_car, [](std::int32_t p) { return plain(p); }) + "\n";
    // The standings come best first, so the first entrant found absent is the best-placed one and
    // the loop stops there. If everyone races, no such line is written.
    for (const auto& s : standings) {
      const bool racing = s.entrant == rules::Entrant::player() ||
                          std::ranges::any_of(opponents, [&](const Entrant* o) { return o->rules() == s.entrant; });
      if (!racing) {
        extra += "speech_standing_absent = " + plain(s.points) + "\n";
        break;
      }
    }
  }
  if (std::ranges::any_of(opponents, [](const Entrant* o) { return o->kind == Entrant::Kind::team_mate; })) {
    extra += "speech_one_two = on\n";
  }
  // Points into the catalogue; an event without an offer, or with an id the catalogue lacks,
  // leaves it null and the bonus lines below out.
  const data::DriverOffer* offer = nullptr;
  if (e.offer) {
    if (const auto o = catalogue.driver_offers.find(*e.offer); o != catalogue.driver_offers.end()) offer = &o->second;
  }
  if (offer != nullptr && offer->objective == data::OfferObjective::FinishingPlace) {
    extra += "speech_bonus_place = " + plain(offer->objective_finishing_place) + "\n";
  }
  if (offer != nullptr && offer->objective == data::OfferObjective::NoDamage) extra += "speech_no_damage = on\n";

  // The rival: the nearest entrant ahead of the player in the standings, or just behind a
  // leading player; never the team mate.
  std::optional<std::size_t> rival;
  const auto player_at = std::ranges::find_if(standings, [](const rules::Standing& s) {
    return s.entrant == rules::Entrant::player();
  });
  if (player_at != standings.end()) {
    const auto p = static_cast<std::size_t>(player_at - standings.begin());
    const auto candidate = [&](std::size_t i) { return standings[i].entrant.kind == rules::Entrant::Kind::Field; };
    // Walks upwards from the place just ahead of the player. The condition compares before it
    // decrements, so a player at index 0 skips the loop and the unsigned index is not used after
    // wrapping. With a field entrant at 0, the team mate at 1 and the player at 2, index 1 is
    // refused and 0 becomes the rival.
    for (std::size_t i = p; i-- > 0 && !rival;) {
      if (candidate(i)) rival = i;
    }
    // Finds something only when nobody ahead qualified, which includes a player who trails just
    // the team mate.
    for (std::size_t i = p + 1; i < standings.size() && !rival; ++i) {
      if (candidate(i)) rival = i;
    }
  }
  // The place is written counting from 1. "leader" covers each case without a rival: no points
  // table, a player missing from the standings, or no field entrant in them.
  extra += "rival = " + (rival ? plain(*rival + 1) : std::string("leader")) + "\n";

  // The team's own livery, unless the event is driven for another team's offer.
  if (career.team_livery && !e.offer) {
    const auto& l = *career.team_livery;
    const auto file = catalogue.liveries.pattern_file(l.pattern);
    if (file) {
      team_livery::Design design;
      design.pattern = std::string(*file);
      // The livery line is written only with its pattern file and all three colours known; one
      // colour missing from the catalogue drops the line and the race text is still made.
      bool whole = true;
      for (std::size_t c = 0; c < 3; ++c) {
        const auto colour = catalogue.liveries.colour(l.colours[c]);
        if (!colour) {
          whole = false;
          break;
        }
        design.colours[c] = {colour->red, colour->green, colour->blue};
      }
      if (whole) {
        QUOR_TRY(check_item(design.pattern));
        extra += "team_livery = " + design.write() + "\n";
      }
    }
  }
  // Inserted at the same position as the points line and after it, so these lines end up between
  // "[game]" and "points".
  text.insert(at + game.size(), extra);
  return text;
}

Result<> Screen::go() const {
  // The text is built before the file is touched, so a failure here leaves an earlier file as it
  // was. Success also proves that an event is under way and its race index is in range, which the
  // two references below rely on.
  QUOR_TRY(const std::string text, race_settings());
  if (auto saved = quor_base::save::file(data_dir / "career-race.ini", text); !saved) return fail(saved.error());
  const InProgress& e = *event;
  const Race& race = e.races[e.race_index()];
  quor_base::trace::line("drive_career version=1 event=go event_id=" + plain(e.event) +
                         " race=" + plain(e.race_index() + 1) + " route=" + race.route + " laps=" + plain(race.laps) +
                         " grid=" + plain(std::uint64_t{race.grid} + 1));
  return {};
}

}  // namespace quor_app::career_screen

namespace quor_app::career_screen {

using quor_tools::career::data::Region;

std::string thousands(std::int64_t value) {
  // The magnitude as unsigned, so that the lowest value has one too.
  const std::uint64_t magnitude =
      value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma falls where the digits still to come are a multiple of three: 1234567 has seven
    // digits, so commas go in before the digits at index 1 and 4. Index 0 is excluded, or "123"
    // would start with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::uint64_t wall_clock() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

bool Screen::lemans_stage() const noexcept { return season_stage() == 4 && !career.lemans_refused; }

std::optional<Page> Screen::parent(const Page& p) const {
  using K = Page::Kind;
  // The switch has no default, so a compiler that warns about unhandled enumerators points to a
  // page kind added later; the return below it serves values outside the enumeration.
  switch (p.kind) {
    case K::Regions:
    case K::Team:
    case K::Garage: return Page::of(K::Home);
    case K::Events:
      if (p.region == Region::LeMans && lemans_stage()) return Page::of(K::LeMans);
      return Page::of(K::Regions);
    case K::Details:
      // The index counts into planned, which refresh_offers can change. An index past its end, or
      // an event or tier the catalogue lacks, leads back to the regions.
      if (p.index < planned.size()) {
        if (const auto* e = catalogue.event(planned[p.index])) {
          if (const auto* tier = catalogue.tier(e->tier_id)) return Page::events(tier->region);
        }
      }
      return Page::of(K::Regions);
    // The index is handed on, so that going back shows the same planned event; the sponsor pages
    // below do this with their slot.
    case K::Cars: return Page::with_index(K::Details, p.index);
    case K::DriverOffers: return Page::of(lemans_stage() ? K::LeMans : K::Home);
    case K::OfferDetails: return Page::of(K::DriverOffers);
    case K::TeamMate:
    case K::Sponsors:
    case K::TeamName:
    case K::Livery: return Page::of(K::Team);
    case K::SponsorSlot: return Page::of(K::Sponsors);
    case K::SponsorSwap:
    case K::SponsorClear: return Page::with_index(K::SponsorSlot, p.index);
    case K::Car: return Page::of(K::Garage);
    case K::Ebay:
      // The listing is reached from two places: with an event set it goes back to that event's
      // cars, otherwise to the garage.
      if (p.event) return Page::with_index(K::Cars, *p.event);
      return Page::of(K::Garage);
    case K::ConfirmSkipLeMans: return Page::of(K::LeMans);
    case K::Rankings:
      if (p.season_end) return std::nullopt;
      return Page::of(K::Team);
    case K::Home:
    case K::Event:
    case K::Rewards:
    case K::SeasonEnd:
    case K::SeasonStart:
    case K::LeMans: return std::nullopt;
  }
  return std::nullopt;
}

Page Screen::landing(const Page& p) const {
  if (p.kind != Page::Kind::Home || event) return p;
  // A founded team without a name comes before the season stage, so the name page opens even when
  // the season is over.
  if (career.team_founded && career.team_name.empty()) return Page::team_name("");
  const std::size_t stage = season_stage();
  if (stage < 4) return Page::of(Page::Kind::Home);
  // At stage 4 a refused Le Mans entry ends the season just as a stage beyond 4 does; stage 4
  // without a refusal falls through to Home.
  if (stage > 4 || career.lemans_refused) return Page::of(Page::Kind::SeasonEnd);
  return Page::of(Page::Kind::Home);
}

std::string Screen::text(std::string_view key, std::string_view fallback) const {
  if (!labels.table || key.empty()) return std::string(fallback);
  // A lookup that hands the key itself back counts as not found, so a raw key does not reach the
  // screen.
  const std::string_view found = labels.get(key);
  if (found == key) return std::string(fallback);
  return std::string(found);
}

std::string Screen::stem(std::int32_t vehicle) const {
  if (const auto found = stems.find(vehicle); found != stems.end()) return found->second;
  return "car " + std::to_string(vehicle);
}

Result<> Screen::save() const {
  if (auto stored = quor_tools::career::save::store(data_dir / "career.save", career); !stored) {
    // The store reports its own error type, which is turned into this screen's result as text.
    return fail(stored.error().text());
  }
  return {};
}

}  // namespace quor_app::career_screen
