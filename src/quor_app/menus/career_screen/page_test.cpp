/*
 * Checks the navigation rules of the career screen and the text helpers around them. The parent
 * and landing tests build a `cs::Screen` with three planned events and then set how far its season
 * has come, since both answers depend on that state. A test that needs a screen makes its own, so
 * nothing carries over from one to the next. The last test covers label lookup, car stems and
 * digit grouping.
 */
#include "quor_app/menus/career_screen/page.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quor_app/menus/career_screen/screen.hpp"

namespace {

namespace cs = quor_app::career_screen;
namespace data = quor_tools::career::data;
using K = cs::Page::Kind;
using data::Region;

TEST(CareerPage, NamesEveryKind) {
  // The names are compared as exact text, so the different index styles count: `details:3` has a
  // colon, `sponsorslot(2)` brackets. The rewards name gives the index from 0 and the page count,
  // so the first of three pages is `0/3`. The team's name and the last argument of `rankings` do
  // not show in the name.
  const std::vector<std::pair<cs::Page, std::string>> cases = {
      {cs::Page::of(K::Home), "home"},
      {cs::Page::of(K::Regions), "regions"},
      {cs::Page::events(Region::UnitedStates), "events:UnitedStates"},
      {cs::Page::events(Region::LeMans), "events:LeMans"},
      {cs::Page::with_index(K::Details, 3), "details:3"},
      {cs::Page::with_index(K::Cars, 3), "cars:3"},
      {cs::Page::of(K::DriverOffers), "driveroffers"},
      {cs::Page::with_index(K::OfferDetails, 0), "offerdetails:0"},
      {cs::Page::of(K::Team), "team"},
      {cs::Page::of(K::TeamMate), "teammate"},
      {cs::Page::of(K::Sponsors), "sponsors"},
      {cs::Page::with_index(K::SponsorSlot, 2), "sponsorslot(2)"},
      {cs::Page::with_index(K::SponsorSwap, 1), "sponsorswap(1)"},
      {cs::Page::with_index(K::SponsorClear, 7), "sponsorclear(7)"},
      {cs::Page::of(K::Garage), "garage"},
      {cs::Page::with_index(K::Car, 1), "car:1"},
      {cs::Page::ebay(2), "ebay:Some(2)"},
      {cs::Page::ebay(std::nullopt), "ebay:None"},
      {cs::Page::of(K::Event), "event"},
      {cs::Page::rewards_page({{}, {}, {}}, 0), "rewards:0/3"},
      {cs::Page::of(K::SeasonEnd), "season_end"},
      {cs::Page::of(K::SeasonStart), "season_start"},
      {cs::Page::of(K::LeMans), "lemans"},
      {cs::Page::of(K::ConfirmSkipLeMans), "confirm_skip_lemans"},
      {cs::Page::team_name("Ace"), "team_name"},
      {cs::Page::livery_page({}), "livery"},
      {cs::Page::rankings(cs::Board::Teams, 0, false), "rankings:teams:0"},
      {cs::Page::rankings(cs::Board::Drivers, 14, true), "rankings:drivers:14"},
  };
  for (const auto& [page, name] : cases) EXPECT_EQ(cs::page_name(page), name);
}

// Event 10 in a European tier, 20 in a Le Mans tier, 30 in a tier the catalogue lacks.
cs::Screen planned_screen() {
  cs::Screen s;
  for (const auto& [id, region] : {std::pair(1, Region::Europe), std::pair(2, Region::LeMans)}) {
    data::Tier tier;
    tier.id = id;
    tier.region = region;
    s.catalogue.tiers.push_back(tier);
  }
  for (const auto& [id, tier] : {std::pair(10, 1), std::pair(20, 2), std::pair(30, 9)}) {
    data::Event event;
    event.id = id;
    event.tier_id = tier;
    s.catalogue.events[id] = event;
  }
  s.planned = {10, 20, 30};
  return s;
}

// The tests take the number of season entries as the stage, so one event repeated is enough.
// `assign` replaces the old entries, which lets a test move the same screen from 3 to 4.
void at_stage(cs::Screen& s, std::size_t entries) {
  s.career.season.assign(entries, quor_tools::career::state::SeasonEntry::event(10));
}

TEST(CareerPage, ParentsAndTheLeMansStage) {
  cs::Screen s = planned_screen();
  at_stage(s, 3);
  // The index of a `Details` page points into `planned`: 0 is event 10 in tier 1, so the way back
  // is the European list.
  EXPECT_EQ(s.parent(cs::Page::with_index(K::Details, 0)), cs::Page::events(Region::Europe));
  EXPECT_EQ(s.parent(cs::Page::with_index(K::Details, 2)), cs::Page::of(K::Regions));  // tier unknown
  EXPECT_EQ(s.parent(cs::Page::with_index(K::Details, 3)), cs::Page::of(K::Regions));  // beyond the list
  EXPECT_EQ(s.parent(cs::Page::events(Region::LeMans)), cs::Page::of(K::Regions));
  EXPECT_EQ(s.parent(cs::Page::of(K::DriverOffers)), cs::Page::of(K::Home));
  // Nested pages hand their index on: from the cars of planned event 1 the way back is the details
  // of event 1, not the list.
  EXPECT_EQ(s.parent(cs::Page::with_index(K::Cars, 1)), cs::Page::with_index(K::Details, 1));
  EXPECT_EQ(s.parent(cs::Page::with_index(K::SponsorSwap, 5)), cs::Page::with_index(K::SponsorSlot, 5));
  EXPECT_EQ(s.parent(cs::Page::ebay(1)), cs::Page::with_index(K::Cars, 1));
  EXPECT_EQ(s.parent(cs::Page::ebay(std::nullopt)), cs::Page::of(K::Garage));
  EXPECT_EQ(s.parent(cs::Page::rankings(cs::Board::Teams, 0, false)), cs::Page::of(K::Team));
  EXPECT_EQ(s.parent(cs::Page::rankings(cs::Board::Drivers, 0, true)), std::nullopt);
  for (const K k : {K::Home, K::Event, K::SeasonEnd, K::SeasonStart, K::LeMans}) {
    EXPECT_EQ(s.parent(cs::Page::of(k)), std::nullopt) << cs::page_name(cs::Page::of(k));
  }

  // With four entries the Le Mans list and the driver offers lead back to the `LeMans` page, while
  // Japan's list still leads to the regions. Refusing Le Mans brings back both earlier parents at
  // the same season length.
  at_stage(s, 4);
  EXPECT_EQ(s.parent(cs::Page::events(Region::LeMans)), cs::Page::of(K::LeMans));
  EXPECT_EQ(s.parent(cs::Page::events(Region::Japan)), cs::Page::of(K::Regions));
  EXPECT_EQ(s.parent(cs::Page::of(K::DriverOffers)), cs::Page::of(K::LeMans));
  s.career.lemans_refused = true;
  EXPECT_EQ(s.parent(cs::Page::events(Region::LeMans)), cs::Page::of(K::Regions));
  EXPECT_EQ(s.parent(cs::Page::of(K::DriverOffers)), cs::Page::of(K::Home));
}

TEST(CareerPage, Landing) {
  struct Case {
    std::size_t stage;
    bool refused;
    bool unnamed_team;
    K lands;
  };
  // Four entries land on the season's end only once Le Mans is refused; five do so without a
  // refusal. An unnamed team comes first: with five entries it lands on `TeamName`.
  const Case cases[] = {
      {0, false, false, K::Home},     {3, false, false, K::Home},      {4, false, false, K::Home},
      {4, true, false, K::SeasonEnd}, {5, false, false, K::SeasonEnd}, {5, false, true, K::TeamName},
      {0, false, true, K::TeamName},
  };
  for (const Case& c : cases) {
    cs::Screen s = planned_screen();
    at_stage(s, c.stage);
    s.career.lemans_refused = c.refused;
    s.career.team_founded = true;
    s.career.team_name = c.unnamed_team ? "" : "Ace";
    const cs::Page landed = s.landing(cs::Page::of(K::Home));
    EXPECT_EQ(landed.kind, c.lands) << c.stage << c.refused << c.unnamed_team;
    if (c.lands == K::TeamName) {
      EXPECT_EQ(landed.name, "");
    }
    // Off `Home` nothing changes, nor with an event under way.
    EXPECT_EQ(s.landing(cs::Page::of(K::Garage)), cs::Page::of(K::Garage));
    // Set last, because the landing checked above needs a screen with no event under way.
    s.event = cs::InProgress{};
    EXPECT_EQ(s.landing(cs::Page::of(K::Home)), cs::Page::of(K::Home));
  }
}

TEST(CareerPage, TextStemAndThousands) {
  cs::Screen s;
  EXPECT_EQ(s.text("back", "Back"), "Back");  // no table
  s.labels.table = quor_formats::language::Language{};
  // A text comes back trimmed, and one equal to its own key counts as missing, so `ok` gives the
  // fallback `OK`.
  s.labels.table->texts = {{"back", "  Go back \t"}, {"ok", "ok"}, {"", "nothing"}};
  EXPECT_EQ(s.text("back", "Back"), "Go back");
  EXPECT_EQ(s.text("ok", "OK"), "OK");        // the key given back
  EXPECT_EQ(s.text("", "Empty"), "Empty");    // an empty key
  EXPECT_EQ(s.text("missing", "Gone"), "Gone");

  s.stems[7] = "lac";
  EXPECT_EQ(s.stem(7), "lac");
  EXPECT_EQ(s.stem(42), "car 42");
  EXPECT_EQ(s.stem(-3), "car -3");

  // No comma may follow the sign: -999999 reads `-999,999`. The lowest 64-bit value has no
  // positive counterpart in its own type, so plain negation would overflow there.
  const std::pair<std::int64_t, std::string> numbers[] = {
      {0, "0"},         {999, "999"},   {100, "100"},           {1000, "1,000"},
      {-1, "-1"},       {-5000, "-5,000"}, {1234567, "1,234,567"}, {-999999, "-999,999"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& [value, text] : numbers) EXPECT_EQ(cs::thousands(value), text) << value;
}

}  // namespace
