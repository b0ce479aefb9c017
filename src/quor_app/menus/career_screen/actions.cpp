/*
 * Builds the entries a page shows and the lists those entries point into. refresh_offers fills the
 * planned events and driver offers, and refresh_used fills the used cars, taking its event from
 * the planned list, so the offers must be refreshed first. actions changes nothing: it switches on
 * the page's kind and returns labels with their actions, many of which carry a position in one of
 * those lists. Such an entry is valid only until the list is rebuilt, after which the entries must
 * be built again.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/menus/career_screen/screen.hpp"

// The entries of each career screen page.
namespace quor_app::career_screen {
namespace {

namespace data = quor_tools::career::data;
using data::Region;
using K = Page::Kind;
using A = Action::Kind;

std::string counted(std::string label, std::size_t count) { return label + " (" + std::to_string(count) + ")"; }
std::string money(std::int64_t amount) { return "$" + thousands(amount); }

// The podium header key of each region and its English fallback.
std::pair<std::string_view, std::string_view> region_label(Region region) {
  // There is no default case; the return after the switch covers a value outside the enumeration,
  // such as one cast from a number.
  switch (region) {
    case Region::Europe: return {"podium_region_header_eu", "Europe"};
    case Region::UnitedStates: return {"podium_region_header_us", "United States"};
    case Region::Japan: return {"podium_region_header_jp", "Japan"};
    case Region::International: return {"podium_region_header_int", "International"};
    case Region::LeMans: return {"podium_region_header_lemans", "Le Mans"};
  }
  return {"podium_region_header_eu", "Europe"};
}

// The order here is the order of the entries on the region page.
constexpr Region all_regions[] = {Region::Europe, Region::UnitedStates, Region::Japan, Region::International,
                                  Region::LeMans};

// Empty when the event or its tier is unknown. An empty result equals no region, so such an event
// is listed under none of them.
std::optional<Region> region_of(const data::Catalogue& catalogue, std::int32_t event_id) {
  const data::Event* event = catalogue.event(event_id);
  if (event == nullptr) return std::nullopt;
  const data::Tier* tier = catalogue.tier(event->tier_id);
  if (tier == nullptr) return std::nullopt;
  return tier->region;
}

// Compares the model, not the single car: one car of a model is enough to count it as owned.
bool owns(const quor_tools::career::state::Career& career, std::int32_t vehicle) {
  return std::ranges::any_of(career.cars, [&](const auto& car) { return car.vehicle == vehicle; });
}

// The cars on the grid: the player and the field cars that start, or a full grid of twelve for
// an event without a drawn field (the race settings ask for eleven opponents).
std::size_t grid_size(const InProgress& event, const Race& race) {
  // The added 1 is the player. A field of 20 with no starters named gives 21, and with 8 starters
  // named it gives 9.
  if (event.field.empty()) return 12;
  return (race.starters.empty() ? event.field.size() : race.starters.size()) + 1;
}

}  // namespace

std::string Screen::route_of(std::int32_t track_model) const {
  // A track without a known route still gets a readable name, for example "track 17".
  if (const auto found = routes.find(track_model); found != routes.end()) return found->second;
  return "track " + std::to_string(track_model);
}

// The result points into the catalogue's own list, so it must not outlive a change to that list.
// Its order is the catalogue's, which mate_index relies on.
std::vector<const data::TeamMate*> Screen::mate_candidates() const {
  std::vector<const data::TeamMate*> out;
  for (const data::TeamMate& mate : catalogue.team_mates) {
    // The negative filter is tested first, because -1 cast to unsigned would match no region
    // instead of admitting them all.
    if (mate_filter < 0 || data::position(mate.region) == static_cast<std::uint32_t>(mate_filter)) out.push_back(&mate);
  }
  return out;
}

namespace {

// The row of a leaderboard that holds `id` (0: the player's own), counted from the top.
std::optional<std::size_t> board_row(const std::vector<quor_tools::career::state::LeaderboardEntry>& rows,
                                     std::int32_t id) {
  const auto found = std::ranges::find(rows, id, &quor_tools::career::state::LeaderboardEntry::id);
  if (found == rows.end()) return std::nullopt;
  return static_cast<std::size_t>(found - rows.begin());
}

}  // namespace

// Rebuilds both lists from the career's present state. Positions in them are what the event and
// offer pages carry, so a position kept across a call may name another entry.
void Screen::refresh_offers() {
  planned.clear();
  for (const auto& [id, event] : catalogue.events) {
    if (career.event_open(catalogue, id)) planned.push_back(id);
  }
  offers = career.driver_offers_shown(catalogue);
}

void Screen::refresh_used(std::optional<std::size_t> planned_event) {
  used.clear();
  // The market is brought up to date before its offers are read below.
  career.market.bring_up_to_date(catalogue);
  std::vector<std::int32_t> vehicles;
  // With a planned event only the models it allows are searched, and a position past the end
  // leaves the list empty. Without one, the purchasable models of the whole catalogue are
  // searched.
  if (planned_event) {
    if (*planned_event < planned.size()) {
      if (const data::Event* e = catalogue.event(planned[*planned_event])) vehicles = e->vehicles;
    }
  } else {
    for (const auto& [id, vehicle] : catalogue.vehicles) {
      if (vehicle.purchasable) vehicles.push_back(id);
    }
  }
  for (const std::int32_t v : vehicles) {
    for (auto& car : career.market.offers(catalogue, v, 1.0f, 1.0f)) used.push_back(car);
  }
}

// The page's own entries come first, in the order they are added, and the way back comes last.
// Entries whose data is missing are left out, so a page may be left with only the way back, or
// with none.
std::vector<Entry> Screen::actions() const {
  std::vector<Entry> out;
  const auto add = [&](std::string label, Action action) { out.push_back({std::move(label), std::move(action)}); };
  const auto open = [&](std::string label, Page p) { add(std::move(label), Action::open(std::move(p))); };
  // While this holds, both Race Events and Driver Offers on the home page lead to the Le Mans
  // page, where the player chooses between an offer, a team entry and skipping.
  const bool lemans = lemans_stage();
  switch (page.kind) {
    case K::Home:
      open(counted(text("career_menu_choose_region_button_title", "Race Events"), planned.size()),
           Page::of(lemans ? K::LeMans : K::Regions));
      open(counted(text("career_menu_driver_offers_button_title", "Driver Offers"), offers.size()),
           Page::of(lemans ? K::LeMans : K::DriverOffers));
      open(text("career_menu_team_management_button_title", "My Team"), Page::of(K::Team));
      open(counted(text("career_menu_view_vehicles_button_title", "View Cars"), career.cars.size()),
           Page::of(K::Garage));
      if (event) open("Event in progress", Page::of(K::Event));
      add(text("career_menu_buttontext_back", "Main Menu"), Action::of(A::Quit));
      break;
    case K::Regions:
      for (const Region region : all_regions) {
        // Looks at the whole catalogue, not at the open events, so a region is offered even when
        // none of its events can be entered now.
        const bool known = std::ranges::any_of(catalogue.events, [&](const auto& item) {
          return region_of(catalogue, item.first) == region;
        });
        if (!known) continue;
        const auto [key, fallback] = region_label(region);
        open(text(key, fallback), Page::events(region));
      }
      break;
    case K::Events:
      for (std::size_t i = 0; i < planned.size(); ++i) {
        // Skipped events still count in i, so the page gets a position in the planned list and not
        // the row on show. If the second and fourth planned events match, they carry 1 and 3.
        if (region_of(catalogue, planned[i]) != page.region) continue;
        const data::Event* e = catalogue.event(planned[i]);
        // Neither pointer is tested because region_of has just found both the event and its tier
        // in order to name the region.
        const data::Tier* tier = catalogue.tier(e->tier_id);
        // The tier's name is both the text key and the fallback, so a name without a translation
        // is shown as it stands.
        open(text(tier->name, tier->name) + " (" + money(e->prize_money_for_first) + ")",
             Page::with_index(K::Details, i));
      }
      break;
    case K::Details: open(text("vehicle_select_title", "Select Car"), Page::with_index(K::Cars, page.index)); break;
    case K::Cars: {
      const data::Event* e = page.index < planned.size() ? catalogue.event(planned[page.index]) : nullptr;
      if (e != nullptr) {
        for (const auto& car : career.cars) {
          // Only owned cars of a model the event allows can enter. Two owned cars of the same
          // model give two equal entries, since the entry names the model.
          if (std::ranges::find(e->vehicles, car.vehicle) == e->vehicles.end()) continue;
          add(stem(car.vehicle), Action::with_text(A::EnterEvent, stem(car.vehicle), page.index));
        }
        for (const std::int32_t v : e->vehicles) {
          const auto found = catalogue.vehicles.find(v);
          // A new car is offered only for a model that is on sale and not yet owned, so a model
          // appears either above or here, never both.
          if (found == catalogue.vehicles.end() || !found->second.purchasable || owns(career, v)) continue;
          add(text("buy_new_button_header", "Buy New") + " " + stem(v) + " (" +
                  money(found->second.purchase_price) + ")",
              Action::with_id(A::BuyCar, v));
        }
      }
      // Carries the planned event along, so that opening the page fills it with used cars this
      // event allows.
      open(text("buy_on_ebay_button_header", "Buy On eBay"), Page::ebay(page.index));
      break;
    }
    case K::DriverOffers:
      for (std::size_t i = 0; i < offers.size(); ++i) {
        const auto found = catalogue.driver_offers.find(offers[i]);
        // Numbered from 1 for the player, while the page carries the position from 0. The team's
        // name replaces the number when the catalogue has it.
        std::string label = "Offer " + std::to_string(i + 1);
        if (found != catalogue.driver_offers.end()) {
          if (const auto team = catalogue.team_names.find(found->second.team_id); team != catalogue.team_names.end()) {
            label = text(team->second, team->second);
          }
        }
        open(label, Page::with_index(K::OfferDetails, i));
      }
      break;
    case K::OfferDetails: add(text("accept", "Accept"), Action::with(A::AcceptOffer, page.index)); break;
    case K::Team:
      // Before the team is founded there is nothing to manage, and no entry is added here.
      if (career.team_founded) {
        open(text("team_management_team_mates_button_title", "Team Mate"), Page::of(K::TeamMate));
        open(text("team_management_current_sponsors_button_title", "Sponsors"), Page::of(K::Sponsors));
        open(text("team_management_team_name_button_title", "Change Name"), Page::team_name(career.team_name));
        // The designer starts from the team's livery, else from the catalogue's first choices,
        // else from a default design when the catalogue has none to give.
        open(text("team_management_design_livery_button_title", "Branding"),
             Page::livery_page(career.team_livery.value_or(
                 quor_tools::career::state::TeamLivery::first(catalogue.liveries).value_or(
                     quor_tools::career::state::TeamLivery{}))));
      }
      break;
    case K::TeamMate: {
      add(mate_filter < 0 ? std::string("Any") : text(region_label(static_cast<Region>(mate_filter)).first,
                                                        region_label(static_cast<Region>(mate_filter)).second),
          Action::of(A::CycleMateFilter));
      add(text("next", "Next"), Action::of(A::NextMate));
      const auto candidates = mate_candidates();
      // Hiring is offered only when somebody passes the filter and the career allows it; the
      // emptiness test also protects the remainder below from dividing by zero.
      if (!candidates.empty() && career.can_hire(catalogue)) {
        // The remainder keeps the index inside the list if it has become shorter since the index
        // was set: index 5 with 4 candidates shows the one at 1.
        const data::TeamMate& mate = *candidates[mate_index % candidates.size()];
        add(mate.first_name + " " + mate.surname + " (" + money(mate.signing_fee) + ")",
            Action::with_id(A::HireDriver, mate.driver_id));
      }
      break;
    }
    case K::Sponsors:
      // Slot 0 is the major sponsor. It is listed like the others, but clearing it is refused when
      // the action is performed.
      for (std::size_t slot = 0; slot < quor_tools::career::state::sponsor_slot_count; ++slot) {
        std::string label = slot == 0 ? "Major sponsor" : "Minor sponsor " + std::to_string(slot);
        if (const auto& held = career.sponsor_slots[slot]) {
          if (const auto found = catalogue.sponsors.find(*held); found != catalogue.sponsors.end()) {
            label += ": " + found->second.name;
          }
        }
        open(label, Page::with_index(K::SponsorSlot, slot));
      }
      break;
    case K::SponsorSlot: {
      const std::string replace = text("sponsor_buttontext_replace", "Replace");
      for (const auto& [id, sponsor] : catalogue.sponsors) {
        // A sponsor already in one of the slots is left out, this slot's own included, so the same
        // one is not offered for two slots.
        if (std::ranges::find(career.sponsor_slots, std::optional(id)) != career.sponsor_slots.end()) continue;
        add(replace + " " + sponsor.name, Action::with_id(A::PlaceSponsor, id, page.index));
      }
      // Opens a yes or no page first; nothing is cleared until the player confirms there.
      open(text("sponsor_buttontext_remove", "Remove"), Page::with_index(K::SponsorClear, page.index));
      open(text("sponsor_buttontext_swap", "Swap"), Page::with_index(K::SponsorSwap, page.index));
      break;
    }
    case K::SponsorSwap:
      for (std::size_t slot = 0; slot < quor_tools::career::state::sponsor_slot_count; ++slot) {
        if (slot == page.index) continue;
        add("Slot " + std::to_string(slot), Action::with(A::SwapSponsors, page.index, slot));
      }
      break;
    case K::SponsorClear:
      add(text("yes", "Yes"), Action::with(A::ClearSponsor, page.index));
      open(text("no", "No"), Page::with_index(K::SponsorSlot, page.index));
      break;
    case K::Garage:
      // Only the first 16 cars get an entry; the position is also the car's place in the garage,
      // which selling and listing use.
      for (std::size_t i = 0; i < career.cars.size() && i < 16; ++i) {
        open(stem(career.cars[i].vehicle), Page::with_index(K::Car, i));
      }
      // No event is given, so the page is filled from all purchasable models.
      open(text("buy_on_ebay_button_header", "Buy On eBay"), Page::ebay(std::nullopt));
      break;
    case K::Car:
      // The garage may have shrunk since the page was opened, so the position is checked before
      // the car is read.
      if (page.index < career.cars.size()) {
        const auto found = catalogue.vehicles.find(career.cars[page.index].vehicle);
        const std::int64_t price = found == catalogue.vehicles.end() ? 0 : found->second.sale_price;
        add(text("sell_vehicle_button_header", "Sell Car") + " (" + money(price) + ")",
            Action::with(A::SellCar, page.index));
        add(text("list_on_ebay_button_header", "List On eBay"), Action::with(A::ListUsed, page.index));
      }
      break;
    case K::Ebay:
      for (std::size_t i = 0; i < used.size(); ++i) {
        add(stem(used[i].vehicle) + " (" + money(used[i].price) + ")", Action::with(A::BuyUsed, i));
      }
      break;
    case K::Event:
      // Once the last race is done the index equals the number of races, and only abandoning and
      // the way home remain. The label counts races from 1.
      if (event && event->race_index() < event->races.size()) {
        const Race& race = event->races[event->race_index()];
        add("Race " + std::to_string(event->race_index() + 1) + ": " + race.route + " (" + std::to_string(race.laps) +
                " laps, grid " + std::to_string(grid_size(*event, race)) + ")",
            Action::of(A::Race));
      }
      add("Abandon event", Action::of(A::Abandon));
      open(text("career_menu_screen_title", "Quor World"), Page::of(K::Home));
      break;
    case K::Rewards: add("Continue", Action::of(A::NextReward)); break;
    case K::LeMans: {
      // Counts only open events in the Le Mans region, which is what the team entry page will
      // list. The driver offers beside it are counted without regard to region.
      const std::size_t lemans_events = static_cast<std::size_t>(std::ranges::count_if(
          planned, [&](std::int32_t id) { return region_of(catalogue, id) == Region::LeMans; }));
      open(counted(text("lemans_select_driver_offers", "Driver Offers"), offers.size()), Page::of(K::DriverOffers));
      open(counted(text("lemans_select_team_entry", "Team Entry"), lemans_events), Page::events(Region::LeMans));
      open(text("lemans_select_reject", "Skip Le Mans 24hr"), Page::of(K::ConfirmSkipLeMans));
      open(text("career_menu_screen_title", "Quor World"), Page::of(K::Home));
      break;
    }
    case K::ConfirmSkipLeMans:
      add(text("yes", "Yes"), Action::of(A::RefuseLeMans));
      open(text("no", "No"), Page::of(K::LeMans));
      break;
    // The name goes out as it is on the page; an empty one is replaced by the default when the
    // action is performed.
    case K::TeamName: add(text("ok", "OK"), Action::with_text(A::NameTeam, page.name)); break;
    case K::Livery:
      // The first number is the part (2 number, 0 pattern, 1 colour) and the second, used for
      // colours only, is which of the three colours to step.
      add(text("livery_designer_numbers_subheader", "Number"), Action::with(A::StepLivery, 2));
      add(text("livery_designer_patterns_subheader", "Pattern"), Action::with(A::StepLivery, 0));
      add(text("livery_designer_primary_colour_subheader", "Base Colour"), Action::with(A::StepLivery, 1, 0));
      add(text("livery_designer_secondary_colour_subheader", "Primary Colour"), Action::with(A::StepLivery, 1, 1));
      add(text("livery_designer_tertiary_colour_subheader", "Secondary Colour"), Action::with(A::StepLivery, 1, 2));
      add(text("livery_buttontext_randomise", "Randomise"), Action::of(A::RandomiseLivery));
      // Holds a copy of the design as it is now, so the entries must be rebuilt after each step or
      // Confirm would keep an earlier design.
      add(text("livery_designer_main_menu_confirm", "Confirm"), Action::confirm(page.livery));
      break;
    case K::Rankings: {
      // The season end flag is passed on to each board page, or Continue would vanish as soon as
      // the player changed boards.
      open(text("team_leaderboard_title", "Team Rankings"), Page::rankings(Board::Teams, 0, page.season_end));
      open(text("driver_leaderboard_title", "Driver Rankings"), Page::rankings(Board::Drivers, 0, page.season_end));
      // The finding rows open the board at the row sought; a row not on the board is not offered.
      const auto find = [&](std::string label, Board board, std::int32_t id) {
        const auto& rows = board == Board::Drivers ? career.lb_drivers : career.lb_teams;
        if (const auto row = board_row(rows, id)) open(std::move(label), Page::rankings(board, *row, page.season_end));
      };
      // The finding rows follow the board on show. The player is row id 0 on both boards; the team
      // mate is sought only among the drivers.
      if (page.board == Board::Teams) {
        find(text("team_leaderboard_goto_player", "Find my team"), Board::Teams, 0);
      } else {
        find(text("driver_leaderboard_goto_player", "Find me"), Board::Drivers, 0);
        if (career.team_mate) {
          find(text("driver_leaderboard_goto_team_mate", "Find my team mate"), Board::Drivers, career.team_mate->second);
        }
      }
      if (page.season_end) add("Continue", Action::of(A::EndSeason));
      break;
    }
    case K::SeasonEnd: {
      // The board opens six rows above the player's row, yet no lower than twelve rows before its
      // end (at its top when it is shorter).
      std::size_t top = 0;
      // With 40 rows and the player at 30, the smaller of 28 and 24 opens the board at 24; at 38
      // it is 28, which still fills twelve rows. The sums are signed, so a player at row 3 gives
      // -3, raised to 0, and does not wrap. A player not on the board leaves it at the top.
      if (const auto row = board_row(career.lb_drivers, 0)) {
        const auto rows = static_cast<std::int64_t>(career.lb_drivers.size());
        const auto player = static_cast<std::int64_t>(*row);
        top = static_cast<std::size_t>(std::min(std::max<std::int64_t>(rows - 12, 0), std::max<std::int64_t>(player - 6, 0)));
      }
      open("Continue", Page::rankings(Board::Drivers, top, true));
      break;
    }
    case K::SeasonStart: open("Continue", Page::of(K::Home)); break;
  }
  // Added after the switch so that it ends the list; a page without a parent gets none.
  if (const auto back = parent(page)) open(text("back", "Back"), *back);
  return out;
}

}  // namespace quor_app::career_screen
