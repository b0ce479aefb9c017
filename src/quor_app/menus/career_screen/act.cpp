/*
 * Carries out the action behind a picked menu entry. act clears the message, hands the action to
 * perform, rebuilds the offer lists and traces a change of page; perform picks the case, changes
 * the career or the page, and reports a refusal through the screen's message. Cases that change
 * the career save it through saved before they trace and announce success. Both ways into an event
 * go through enter, which builds the record, and start_event, which writes it to disk and only
 * then puts it on the screen. Leaving the screen is done by setting the fade's pending exit.
 */
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "quor_app/menus/career_screen/livery.hpp"
#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/menus/career_screen/supervisor.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_base/save.hpp"
#include "quor_base/trace.hpp"

// What each entry of the career screen does.
namespace quor_app::career_screen {
namespace {

namespace data = quor_tools::career::data;
using K = Page::Kind;
using A = Action::Kind;
using quor_base::trace::line;

constexpr std::uint8_t race_code = 22;

std::string num(auto value) { return std::to_string(value); }

// Saves the career: the store's error becomes the message. The change stays in memory.
bool saved(Screen& s) {
  // False tells the caller to stop, since a success text set afterwards would overwrite the error.
  if (auto result = s.save(); !result) {
    s.message = result.error();
    return false;
  }
  return true;
}

// The landing rule may put another page in place of Home, so the page is not set to Home directly.
void to_home(Screen& s) { s.page = s.landing(Page::of(K::Home)); }

// The in-progress record of a planned event, or an offer's event, with the chosen car.
Result<InProgress> enter(const Screen& s, const data::Event& e, std::string car, std::optional<std::int32_t> offer,
                         const std::vector<data::EventRace>& races) {
  // Looked up before the record is built because the Le Mans plan below needs the tier itself, not
  // only its id.
  const data::Tier* tier = s.catalogue.tier(e.tier_id);
  if (tier == nullptr) return fail("event " + num(e.id) + " has no tier");
  InProgress p;
  p.event = e.id;
  p.car = std::move(car);
  p.offer = offer;
  p.stamp = s.clock();
  // Without this flag the field stays empty, which the event page's grid size takes to mean a full
  // grid of twelve.
  if (e.use_lemans_selection) {
    LeMansPlan plan = lemans_plan(s, *tier);
    p.series = std::move(plan.series);
    p.series_seed = plan.seed;
    p.field = std::move(plan.field);
  }
  // Pointers are sorted instead of the races, so the catalogue's own list keeps its order and
  // nothing is copied.
  std::vector<const data::EventRace*> ordered;
  for (const auto& r : races) ordered.push_back(&r);
  // The id settles equal order indexes: (2, 5), (1, 9), (1, 4) as (order_index, id) run as (1, 4),
  // (1, 9), (2, 5).
  std::ranges::stable_sort(ordered, {}, [](const data::EventRace* r) { return std::pair(r->order_index, r->id); });
  for (const data::EventRace* r : ordered) {
    Race race;
    race.route = s.route_of(r->track_model_id);
    race.laps = r->num_laps;
    // The catalogue counts grid places from 1; the record keeps the 0-based slot. The range the
    // place may be drawn from is not drawn yet: the player starts at its base.
    race.grid = static_cast<std::uint32_t>(std::max(r->player_grid_position_base - 1, 0));
    race.time_limit = r->time_limit_seconds;
    p.races.push_back(std::move(race));
  }
  // The races may come from the event or from an offer, so the check is made on what was actually
  // collected.
  if (p.races.empty()) return fail("event " + num(e.id) + " has no races");
  Entrant player;
  player.name = "You";
  player.car = p.car;
  p.entrants.push_back(player);
  // The hired team mate joins the team's own entries only; a drive taken from an offer starts
  // without them.
  if (s.career.team_mate && !offer) {
    Entrant mate;
    mate.kind = Entrant::Kind::team_mate;
    mate.id = s.career.team_mate->second;
    // A driver the catalogue lacks is still entered, with the id set and the name left empty.
    if (const auto d = s.catalogue.drivers.find(mate.id); d != s.catalogue.drivers.end()) {
      mate.name = d->second.first_name + " " + d->second.surname;
    }
    mate.car = p.car;
    p.entrants.push_back(mate);
  }
  for (const data::EventDriver& driver : e.drivers) {
    Entrant ai;
    ai.kind = Entrant::Kind::ai;
    ai.id = driver.driver_id;
    ai.livery = driver.vehicle_livery_id;
    if (const auto d = s.catalogue.drivers.find(driver.driver_id); d != s.catalogue.drivers.end()) {
      ai.name = d->second.first_name + " " + d->second.surname;
      ai.team = d->second.team_id;
    }
    ai.car = p.car;  // the event races one model
    p.entrants.push_back(ai);
  }
  return p;
}

// Takes the result of enter as it is, so that a failed build ends up in the message here and
// neither caller has to unpack it. The record is already built when the check for an event under
// way runs; it is then simply dropped.
void start_event(Screen& s, Result<InProgress> built) {
  // Entering another event would overwrite the one under way and lose its results.
  if (s.event) {
    s.message = "an event is under way";
    return;
  }
  if (!built) {
    s.message = built.error();
    return;
  }
  // Written before the screen takes the event over: if the write fails, s.event stays empty and
  // the page does not change, so the player can try again.
  if (auto written = quor_base::save::file(s.data_dir / std::string(event_file), built->write()); !written) {
    s.message = written.error();
    return;
  }
  s.event = std::move(*built);
  s.page = Page::of(K::Event);
}

// A refused action sets the message and returns before its success text. A save that fails does
// not undo the change: the car, driver or sponsor stays as changed in memory.
void perform(Screen& s, const Action& a, transition::Fade& fade) {
  auto& career = s.career;
  const auto& catalogue = s.catalogue;
  switch (a.kind) {
    case A::Open:
      // The used list is filled here, on opening the page, because the page's entries only read it
      // and buy by position in it.
      if (a.page.kind == K::Ebay) s.refresh_used(a.page.event);
      s.page = a.page.kind == K::Home ? s.landing(a.page) : a.page;
      return;
    case A::EnterEvent: {
      // The index is a position in s.planned, not an event id, and is checked before it is used.
      const data::Event* e = a.index < s.planned.size() ? catalogue.event(s.planned[a.index]) : nullptr;
      if (e == nullptr) {
        s.message = "no such event";
        return;
      }
      start_event(s, enter(s, *e, a.text, std::nullopt, e->races));
      return;
    }
    case A::BuyCar: {
      if (auto bought = career.buy_car(catalogue, a.id); !bought) {
        s.message = bought.error();
        return;
      }
      if (!saved(s)) return;
      const std::int64_t price = catalogue.vehicles.at(a.id).purchase_price;
      line("drive_career version=1 event=bought vehicle=" + num(a.id) + " price=" + num(price) +
           " money=" + num(career.money));
      s.message = "Bought a new " + s.stem(a.id) + " for $" + thousands(price) + ".";
      return;
    }
    case A::AcceptOffer: {
      if (a.index >= s.offers.size()) {
        s.message = "no such offer";
        return;
      }
      // s.offers holds offer ids; both the offer and its event must be found before either is
      // read.
      const auto offer = catalogue.driver_offers.find(s.offers[a.index]);
      const data::Event* e = offer == catalogue.driver_offers.end() ? nullptr : catalogue.event(offer->second.event_id);
      if (e == nullptr) {
        s.message = "no such offer";
        return;
      }
      // The offer's livery decides the car. Without one it is the first vehicle the event allows,
      // and an event with no vehicles gives an empty name.
      const std::string car = offer->second.livery ? s.stem(offer->second.livery->vehicle_id)
                              : e->vehicles.empty() ? std::string()
                                                    : s.stem(e->vehicles.front());
      // An offer's own races replace the event's when it has any. Passing the offer's id also
      // makes enter leave the hired team mate out.
      start_event(s, enter(s, *e, car, offer->first, offer->second.races.empty() ? e->races : offer->second.races));
      return;
    }
    case A::CycleMateFilter:
      // Steps through -1 (any region), 0, 1, 2 and back to -1. The index restarts because the new
      // filter gives a different list.
      s.mate_filter = s.mate_filter >= 2 ? std::int8_t{-1} : static_cast<std::int8_t>(s.mate_filter + 1);
      s.mate_index = 0;
      return;
    case A::NextMate: {
      const std::size_t count = s.mate_candidates().size();
      // Wraps from the last candidate to the first, and gives 0 when there are no candidates: with
      // three, 0, 1, 2, 0.
      s.mate_index = s.mate_index + 1 < count ? s.mate_index + 1 : 0;
      return;
    }
    case A::HireDriver: {
      if (auto hired = career.hire_driver(catalogue, a.id); !hired) {
        s.message = hired.error();
        return;
      }
      if (!saved(s)) return;
      line("drive_career version=1 event=hired driver=" + num(a.id) + " money=" + num(career.money));
      // The id serves as the name unless the catalogue's team mates hold this driver.
      std::string name = "driver " + num(a.id);
      for (const auto& mate : catalogue.team_mates) {
        if (mate.driver_id == a.id) name = mate.first_name + " " + mate.surname;
      }
      s.message = "Hired " + name + ".";
      return;
    }
    case A::PlaceSponsor:
      if (auto placed = career.place_in_slot(a.id, a.index); !placed) {
        s.message = placed.error();
        return;
      }
      // The result can be ignored: nothing follows, and a failed save has already set the message.
      saved(s);
      return;
    case A::SwapSponsors:
      if (a.index >= career.sponsor_slots.size() || a.other >= career.sponsor_slots.size()) {
        s.message = "no such sponsor slot";
        return;
      }
      std::swap(career.sponsor_slots[a.index], career.sponsor_slots[a.other]);
      saved(s);
      return;
    case A::ClearSponsor:
      // The major sponsor's slot is never left empty.
      if (a.index < 1 || a.index >= career.sponsor_slots.size()) {
        s.message = "no such sponsor slot";
        return;
      }
      career.sponsor_slots[a.index].reset();
      saved(s);
      return;
    case A::BuyUsed: {
      if (a.index >= s.used.size()) {
        s.message = "no such listing";
        return;
      }
      // A copy, because the listing is erased from s.used below while the trace and the message
      // still need its vehicle and price.
      const auto car = s.used[a.index];
      if (auto bought = career.buy_used(catalogue, car); !bought) {
        s.message = bought.error();
        return;
      }
      // Done before the save: the car is already bought in memory, so the listing must go even if
      // the save fails.
      s.used.erase(s.used.begin() + static_cast<std::ptrdiff_t>(a.index));
      if (!saved(s)) return;
      line("drive_career version=1 event=ebay_bought vehicle=" + num(car.vehicle) + " price=" + num(car.price) +
           " money=" + num(career.money));
      s.message = "Bought a used " + s.stem(car.vehicle) + " for $" + thousands(car.price) + ".";
      return;
    }
    case A::ListUsed: {
      if (a.index >= career.cars.size()) {
        s.message = "no such car";
        return;
      }
      // Read before the call, so that the trace and message do not depend on what the garage holds
      // at this index afterwards.
      const std::int32_t vehicle = career.cars[a.index].vehicle;
      const auto found = catalogue.vehicles.find(vehicle);
      // A vehicle missing from the catalogue, or one with a negative sale price, is listed at 0.
      const std::int64_t fixed = found == catalogue.vehicles.end() ? 0 : std::max<std::int64_t>(found->second.sale_price, 0);
      // The clamp keeps the starting price between 0 and the fixed price. The division drops the
      // fraction: 50 percent of 12345 gives 6172.
      const std::int64_t start =
          fixed * std::clamp(catalogue.ebay_settings.startingPotentialAuctionValuePercentageBet, 0, 100) / 100;
      const std::int32_t length = std::max(catalogue.ebay_settings.maxAuctionLength, 1);
      if (auto listed = career.list_on_ebay(catalogue, a.index, start, fixed, length); !listed) {
        s.message = listed.error();
        return;
      }
      if (!saved(s)) return;
      line("drive_career version=1 event=ebay_listed vehicle=" + num(vehicle) + " start=" + num(start) +
           " fixed=" + num(fixed) + " duration=" + num(length));
      s.message = s.stem(vehicle) + " listed on eBay.";
      return;
    }
    case A::SellCar: {
      if (a.index >= career.cars.size()) {
        s.message = "no such car";
        return;
      }
      const std::int32_t vehicle = career.cars[a.index].vehicle;
      auto sold = career.sell_car(catalogue, a.index);
      if (!sold) {
        s.message = sold.error();
        return;
      }
      // Comes before the save, since the page's index would point at another car or past the end
      // even when the save fails.
      if (s.page.kind == K::Car) s.page = Page::of(K::Garage);  // the car is gone
      if (!saved(s)) return;
      line("drive_career version=1 event=sold vehicle=" + num(vehicle) + " price=" + num(*sold) +
           " money=" + num(career.money));
      s.message = "Sold the " + s.stem(vehicle) + " for $" + thousands(*sold) + ".";
      return;
    }
    case A::Race:
      // The fade starts only after go succeeds; on failure the player stays on the page with the
      // error.
      if (auto gone = s.go(); !gone) {
        s.message = gone.error();
        return;
      }
      fade.play(false, "fade_to_black", "career_go", transition::leave_level);
      fade.next = transition::Next::with_code(race_code);
      return;
    case A::Abandon: {
      // With an error code remove does not throw, and the event is dropped from the screen
      // whatever the outcome.
      std::error_code ignored;
      std::filesystem::remove(s.data_dir / std::string(event_file), ignored);
      line("drive_career version=1 event=abandoned");
      s.event.reset();
      to_home(s);
      return;
    }
    case A::NextReward:
      // Adding 1 to the index, not taking 1 from the size, keeps an empty reward list from
      // wrapping below zero. Three rewards show 0, 1, 2 and then lead home.
      if (s.page.kind == K::Rewards && s.page.index + 1 < s.page.rewards.size()) {
        ++s.page.index;
        return;
      }
      to_home(s);
      return;
    case A::EndSeason: {
      // These are taken before end_season runs, so that the trace reports the season just closed.
      const std::int32_t season = career.season_number;
      const std::uint32_t wins = career.season_event_wins;
      const std::int64_t won = career.season_earnings;
      const std::int64_t reputation = career.season_reputation;
      if (!career.end_season()) {
        s.message = "the season is not over yet";
        return;
      }
      if (!saved(s)) return;
      line("drive_career version=1 event=season_ended season=" + num(season) + " event_wins=" + num(wins) +
           " money_won=" + num(won) + " reputation_earned=" + num(reputation));
      s.page = Page::of(K::SeasonStart);
      return;
    }
    case A::RefuseLeMans:
      career.lemans_refused = true;
      if (!saved(s)) return;
      line("drive_career version=1 event=lemans_refused season=" + num(career.season_number));
      to_home(s);
      return;
    case A::NameTeam: {
      // Must be read before the name is set: a first naming leads home, a later change returns to
      // the team page.
      const bool first = career.team_name.empty();
      // An empty name would send a founded team back here through the landing rule.
      career.team_name = a.text.empty() ? std::string(default_team_name) : a.text;
      if (!saved(s)) return;
      line("drive_career version=1 event=team_named name=" + career.team_name);
      if (first) {
        to_home(s);
      } else {
        s.page = Page::of(K::Team);
      }
      return;
    }
    case A::StepLivery:
      // The design being edited lives in the page, so there is nothing to step on another page.
      if (s.page.kind != K::Livery) return;
      if (a.index == 1 && a.other > 2) {
        s.message = "no such livery colour";
        return;
      }
      if (a.index > 2) {
        s.message = "no such livery part";
        return;
      }
      // The checks above keep the part within 0 to 2, so the cast is in range. Only the page's
      // design changes; the career's livery waits for ConfirmLivery.
      step_livery(s.page.livery, static_cast<LiveryPart>(a.index), a.other, 1, catalogue.liveries);
      return;
    case A::RandomiseLivery: {
      if (s.page.kind != K::Livery) return;
      const auto& choices = catalogue.liveries;
      // An empty list would make n - 1 in pick wrap round to the largest size and index far
      // outside the list.
      if (choices.patterns.empty() || choices.colours.empty() || choices.numbers.empty()) {
        s.message = "no livery choices";
        return;
      }
      std::mt19937 draw(static_cast<std::mt19937::result_type>(s.clock()));
      // The distribution includes both ends, so five choices draw from 0 to 4.
      const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(draw); };
      auto& design = s.page.livery;
      design.pattern = choices.patterns[pick(choices.patterns.size())].id;
      // Each colour is drawn on its own, so two parts may get the same one.
      for (auto& colour : design.colours) colour = choices.colours[pick(choices.colours.size())].id;
      design.number = choices.numbers[pick(choices.numbers.size())];
      return;
    }
    case A::ConfirmLivery: {
      career.team_livery = a.livery;
      if (!saved(s)) return;
      const auto& l = a.livery;
      line("drive_career version=1 event=team_livery pattern=" + num(l.pattern) + " colours=" + num(l.colours[0]) +
           "," + num(l.colours[1]) + "," + num(l.colours[2]) + " number=" + num(l.number));
      return;
    }
    case A::Quit:
      line("drive_career version=1 event=quit");
      fade.play(false, "fade_to_black", "career_quit", transition::leave_level);
      fade.next = transition::Next::close();
      return;
  }
}

}  // namespace

void act(Screen& screen, const Action& action, transition::Fade& fade) {
  // A copy, since perform changes the page in place and the comparison at the end needs the old
  // one.
  const Page before = screen.page;
  screen.message.clear();
  perform(screen, action, fade);
  // Runs after failed actions too, so that the indexes in the next set of entries match the
  // current lists. It must follow perform, which reads the old lists by the indexes the picked
  // entry was built with.
  screen.refresh_offers();
  if (screen.page != before) line("drive_career version=1 event=page page=" + page_name(screen.page));
}

}  // namespace quor_app::career_screen
