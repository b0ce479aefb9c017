/*
 * Gives regions and pages the fixed names used in trace records. page_name() switches on the
 * page's kind and adds just the fields that this kind carries, such as an index, a region or a
 * board.
 */
#include "quor_app/menus/career_screen/page.hpp"

#include "quor_base/text/text.hpp"

namespace quor_app::career_screen {

using quor_tools::career::data::Region;

std::string_view region_name(Region region) {
  switch (region) {
    case Region::Europe: return "Europe";
    case Region::UnitedStates: return "UnitedStates";
    case Region::Japan: return "Japan";
    case Region::International: return "International";
    case Region::LeMans: return "LeMans";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new region lacks a name.
  return "Europe";
}

std::string page_name(const Page& page) {
  using K = Page::Kind;
  // Joins the name and index with a colon, as in "details:3". The sponsor slot pages use brackets
  // instead, as in "sponsorslot(0)", and so don't go through it.
  const auto indexed = [&](std::string_view name) { return std::string(name) + ":" + std::to_string(page.index); };
  switch (page.kind) {
    case K::Home: return "home";
    case K::Regions: return "regions";
    case K::Events: return "events:" + std::string(region_name(page.region));
    case K::Details: return indexed("details");
    case K::Cars: return indexed("cars");
    case K::DriverOffers: return "driveroffers";
    case K::OfferDetails: return indexed("offerdetails");
    case K::Team: return "team";
    case K::TeamMate: return "teammate";
    case K::Sponsors: return "sponsors";
    case K::SponsorSlot: return "sponsorslot(" + std::to_string(page.index) + ")";
    case K::SponsorSwap: return "sponsorswap(" + std::to_string(page.index) + ")";
    case K::SponsorClear: return "sponsorclear(" + std::to_string(page.index) + ")";
    case K::Garage: return "garage";
    case K::Car: return indexed("car");
    case K::Ebay:
      return "ebay:" + quor_base::text::optional(page.event, [](std::size_t i) { return std::to_string(i); });
    case K::Event: return "event";
    // The first number is the index counted from 0, the second the number of report pages: the
    // first of three is "rewards:0/3".
    case K::Rewards: return "rewards:" + std::to_string(page.index) + "/" + std::to_string(page.rewards.size());
    case K::SeasonEnd: return "season_end";
    case K::SeasonStart: return "season_start";
    case K::LeMans: return "lemans";
    case K::ConfirmSkipLeMans: return "confirm_skip_lemans";
    case K::TeamName: return "team_name";
    case K::Livery: return "livery";
    case K::Rankings:
      return std::string("rankings:") + (page.board == Board::Teams ? "teams" : "drivers") + ":" +
             std::to_string(page.index);
  }
  return "home";
}

}  // namespace quor_app::career_screen
