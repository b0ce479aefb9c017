#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "quor_tools/career/data.hpp"
#include "quor_tools/career/state.hpp"

// The pages of the career screen: which page is on show and what it carries, and the names
// that the screen's trace records give them.
namespace quor_app::career_screen {

// The two leaderboards.
enum class Board : std::uint8_t { Drivers = 0, Teams = 1 };

// One page of the after-race report.
struct RewardPage {
  std::string title;
  std::vector<std::string> lines;
  bool operator==(const RewardPage&) const = default;
};

// The page on show. Only the fields of its kind mean anything; the constructors set them.
struct Page {
  enum class Kind : std::uint8_t {
    Home,
    Regions,
    Events,
    Details,
    Cars,
    DriverOffers,
    OfferDetails,
    Team,
    TeamMate,
    Sponsors,
    SponsorSlot,
    SponsorSwap,
    SponsorClear,
    Garage,
    Car,
    Ebay,
    Event,
    Rewards,
    SeasonEnd,
    SeasonStart,
    LeMans,
    ConfirmSkipLeMans,
    TeamName,
    Livery,
    Rankings,
  };
  Kind kind = Kind::Home;
  // Details and Cars: a planned event; OfferDetails: an offer; Car: a garage car; the sponsor
  // pages: a slot; Rewards: the report page on show; Rankings: the first row shown.
  std::size_t index = 0;
  quor_tools::career::data::Region region = quor_tools::career::data::Region::Europe;  // Events
  std::optional<std::size_t> event;                                                     // Ebay
  std::vector<RewardPage> rewards;                                                      // Rewards
  std::string name;                                                                     // TeamName
  quor_tools::career::state::TeamLivery livery;                                         // Livery
  Board board = Board::Drivers;                                                         // Rankings
  bool season_end = false;                                                              // Rankings

  bool operator==(const Page&) const = default;

  static Page of(Kind kind) {
    Page p;
    p.kind = kind;
    return p;
  }
  static Page events(quor_tools::career::data::Region region) {
    Page p = of(Kind::Events);
    p.region = region;
    return p;
  }
  static Page with_index(Kind kind, std::size_t index) {
    Page p = of(kind);
    p.index = index;
    return p;
  }
  static Page ebay(std::optional<std::size_t> event) {
    Page p = of(Kind::Ebay);
    p.event = event;
    return p;
  }
  static Page rewards_page(std::vector<RewardPage> pages, std::size_t shown) {
    Page p = with_index(Kind::Rewards, shown);
    p.rewards = std::move(pages);
    return p;
  }
  static Page team_name(std::string name) {
    Page p = of(Kind::TeamName);
    p.name = std::move(name);
    return p;
  }
  static Page livery_page(quor_tools::career::state::TeamLivery design) {
    Page p = of(Kind::Livery);
    p.livery = design;
    return p;
  }
  static Page rankings(Board board, std::size_t top, bool season_end) {
    Page p = with_index(Kind::Rankings, top);
    p.board = board;
    p.season_end = season_end;
    return p;
  }
};

// The region's name as the catalogue spells it: "Europe", "UnitedStates", "Japan",
// "International", "LeMans".
std::string_view region_name(quor_tools::career::data::Region region);

// The page's name in trace records: "home", "events:Europe", "details:3", "ebay:Some(2)",
// "rewards:0/3", "rankings:teams:0", "season_end" and so on.
std::string page_name(const Page& page);

}  // namespace quor_app::career_screen
