/*
 * Checks the career menu from two sides: what each tested page offers through Screen::actions(),
 * and what cs::act does to the screen when an action is chosen. One small catalogue is built in
 * memory and shared, while screen() gives tests a fresh career over it, with a fixed clock and a
 * temporary data directory. The action tests go through run(), which captures the trace printed to
 * stdout and the fade requested, and then compare page, message, career and files. Expected
 * amounts follow from the fixture's numbers, so changing a price, an id or the opening money means
 * changing the expected strings too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_base/result.hpp"
#include "quor_fixtures/container/career_tables.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/career/save.hpp"

namespace {

namespace cs = quor_app::career_screen;
namespace data = quor_tools::career::data;
namespace fx = quor_fixtures::database;
using K = cs::Page::Kind;
using A = cs::Action::Kind;
using data::Region;

// Ranks at 0 and 100; a European tier with event 100 (two races on track model 1, the car "lac"
// for sale at 20000 and admitted) and a Le Mans tier with event 500; a team mate whose signing
// fee is 4000; two sponsors.
const data::Catalogue& catalogue() {
  // Built on the first call and kept for the whole test program. The reference is const, so a test
  // that needs different data changes the catalogue member of its own screen.
  static const data::Catalogue built = [] {
    fx::CareerTables c;
    c.ranks = {{1, "rank_a", 0}, {2, "rank_b", 100}};
    c.tiers = {{10, "career_tier_club", 1, 1, 0, false, 1}, {50, "lm", 1, 1, 0, false, 5}};
    c.events = {{100, 10, "e"}, {500, 50, "lm"}};
    // Seven digits, so that the label "$1,234,567" needs two thousands separators.
    c.events[0].prize_money_for_first = 1234567;
    c.races = {{1, 100, 1, 3, 0, ""}, {2, 100, 1, 2, 1, ""}, {5, 500, 1, 9, 0, ""}};
    // Event 100 admits both cars. A screen that owns only the lac therefore lists the lac to enter
    // with and the bmw to buy on the same Cars page.
    c.event_vehicles = {{100, 1}, {100, 2}, {500, 2}};
    c.vehicles = {{1, "lac", true, 20000, 12000, 1}, {2, "bmw", true, 5000, 1000, 1}};
    c.teams = {{3, "team", 1, 0}};
    c.drivers = {{7, "Bo", "Lind", 3, 0.5f, 0, true, 1, 1, 4000, 10}};
    c.team_mates = {7};
    c.sponsors = {{1, "Oil", "oil", 1}, {2, "Tyre", "tyre", 2}};
    // Kept in a variable because the schema and the data must be written from the same tables. The
    // catalogue is then read back from those two, so the fixture passes through the database
    // reader as well.
    const auto tables = c.tables();
    auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
    return quor_base::must(data::Catalogue::from_database(quor_base::must(std::move(database))));
  }();
  return built;
}

// A founded team "Ace" with $50,000 and one "lac", the offers refreshed, at the given page.
cs::Screen screen(const std::filesystem::path& dir, cs::Page page = cs::Page::of(K::Home)) {
  cs::Screen s;
  s.catalogue = catalogue();
  s.career.team_founded = true;
  s.career.team_name = "Ace";
  s.career.money = 50000;
  // The 1 is the vehicle id of the lac. Owning it is why the Cars page has no "Buy New lac" entry
  // and why the used market offers only the bmw.
  s.career.cars = {{0.0, 1, 0, {}}};
  s.stems = {{1, "lac"}, {2, "bmw"}};
  s.routes = {{1, "tracks/eu/ring/r0"}};
  s.data_dir = dir;
  // A constant time makes results that depend on the clock predictable: the event stamp and the
  // series seed both come out as 1234, and random liveries repeat.
  s.clock = [] { return std::uint64_t{1234}; };
  // Comes after the catalogue, career and clock are set, so the offers are made from the finished
  // state. A test that changes the career later works with offers made before that change.
  s.refresh_offers();
  s.page = std::move(page);
  return s;
}

// Keeps the order of the entries, so comparing the result with a list also catches an entry that
// is missing, extra or moved.
std::vector<std::string> labels(const cs::Screen& s) {
  std::vector<std::string> out;
  for (const auto& e : s.actions()) out.push_back(e.label);
  return out;
}

TEST(CareerActions, LabelsPerPage) {
  quor_fixtures::TempDir dir;
  using V = std::vector<std::string>;
  // The 3 in the race is what the Event page later shows as "3 laps". The event is put straight
  // into the screen, so this test neither enters an event nor writes its file.
  cs::InProgress running;
  running.event = 100;
  running.races = {{"tracks/eu/ring/r0", 3, 0, 0, {}}};
  const struct Case {
    cs::Page page;
    V labels;
  } cases[] = {
      {cs::Page::of(K::Home),
       {"Race Events (1)", "Driver Offers (0)", "My Team", "View Cars (1)", "Main Menu"}},
      {cs::Page::of(K::Regions), {"Europe", "Le Mans", "Back"}},
      {cs::Page::events(Region::Europe), {"career_tier_club ($1,234,567)", "Back"}},
      {cs::Page::with_index(K::Details, 0), {"Select Car", "Back"}},
      {cs::Page::with_index(K::Cars, 0), {"lac", "Buy New bmw ($5,000)", "Buy On eBay", "Back"}},
      {cs::Page::of(K::Team), {"Team Mate", "Sponsors", "Change Name", "Branding", "Back"}},
      {cs::Page::with_index(K::SponsorClear, 3), {"Yes", "No", "Back"}},
      {cs::Page::of(K::Garage), {"lac", "Buy On eBay", "Back"}},
      {cs::Page::with_index(K::Car, 0), {"Sell Car ($12,000)", "List On eBay", "Back"}},
      {cs::Page::of(K::LeMans), {"Driver Offers (0)", "Team Entry (0)", "Skip Le Mans 24hr", "Quor World"}},
      {cs::Page::of(K::ConfirmSkipLeMans), {"Yes", "No", "Back"}},
      {cs::Page::team_name("x"), {"OK", "Back"}},
      {cs::Page::livery_page({}),
       {"Number", "Pattern", "Base Colour", "Primary Colour", "Secondary Colour", "Randomise", "Confirm", "Back"}},
      {cs::Page::rewards_page({{}, {}}, 0), {"Continue"}},
  };
  // Each case gets its own screen, so no page sees state left by the case before.
  for (const Case& c : cases) {
    const cs::Screen s = screen(dir.path(), c.page);
    EXPECT_EQ(labels(s), c.labels) << cs::page_name(c.page);
    const auto entries = s.actions();
    // A page with a parent must end with the entry that opens that parent. Home has none, its last
    // entry being Quit. The emptiness check has to be an ASSERT, since back() on an empty vector
    // is undefined.
    if (const auto back = s.parent(c.page)) {
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().action, cs::Action::open(*back)) << cs::page_name(c.page);
    }
  }

  // With an event under way Home offers it; the Event page names its next race.
  cs::Screen s = screen(dir.path());
  // actions() works from the current state at each call, so setting the event is enough to add
  // "Event in progress" just before "Main Menu".
  s.event = running;
  EXPECT_EQ(labels(s), (V{"Race Events (1)", "Driver Offers (0)", "My Team", "View Cars (1)", "Event in progress",
                          "Main Menu"}));
  s.page = cs::Page::of(K::Event);
  EXPECT_EQ(labels(s), (V{"Race 1: tracks/eu/ring/r0 (3 laps, grid 12)", "Abandon event", "Quor World"}));
}

// A driver board of `rows` rows with the player (id 0) at `player` (none past the end) and the
// team mate's driver 7 at row 3; the team board with the player's team second.
void boards(cs::Screen& s, std::size_t rows, std::size_t player) {
  // Emptied first because the tests call this several times on one screen; otherwise the rows
  // would pile up.
  s.career.lb_drivers.clear();
  for (std::size_t i = 0; i < rows; ++i) {
    // The player is tested before the mate, so with the player at row 3 driver 7 is not on the
    // board. The other ids start at 100 and cannot clash with 0 or 7.
    const std::int32_t id = i == player ? 0 : i == 3 ? 7 : static_cast<std::int32_t>(100 + i);
    s.career.lb_drivers.push_back({id, 0, static_cast<std::uint32_t>(i), 0});
  }
  s.career.lb_teams = {{3, 0, 0, 0}, {0, 0, 1, 0}};
}

TEST(CareerActions, TheRankingsFindThePlayerTheTeamAndTheMate) {
  quor_fixtures::TempDir dir;
  using V = std::vector<std::string>;
  // The arguments are the board, the first row shown and whether the page belongs to the season's
  // end.
  cs::Screen s = screen(dir.path(), cs::Page::rankings(cs::Board::Drivers, 0, false));
  boards(s, 20, 15);
  // Driver 7 is the one boards() puts at row 3, so "Find my team mate" has a row to go to.
  s.career.team_mate = std::pair(7, 7);
  auto entries = s.actions();
  EXPECT_EQ(labels(s), (V{"Team Rankings", "Driver Rankings", "Find me", "Find my team mate", "Back"}));
  // Stops the test before the indexed reads below if the list is shorter.
  ASSERT_EQ(entries.size(), 5u);
  // "Find me" opens at the player's own row, 15, whereas the season's end opens the same 20-row
  // board at row 8.
  EXPECT_EQ(entries[2].action, cs::Action::open(cs::Page::rankings(cs::Board::Drivers, 15, false)));
  EXPECT_EQ(entries[3].action, cs::Action::open(cs::Page::rankings(cs::Board::Drivers, 3, false)));

  // With the last argument true, the closing entry is "Continue", which ends the season, in place
  // of "Back". The teams board has the player's id 0 in its second row, hence the target row 1
  // below.
  s.page = cs::Page::rankings(cs::Board::Teams, 0, true);
  entries = s.actions();
  EXPECT_EQ(labels(s), (V{"Team Rankings", "Driver Rankings", "Find my team", "Continue"}));
  EXPECT_EQ(entries[2].action, cs::Action::open(cs::Page::rankings(cs::Board::Teams, 1, true)));
  EXPECT_EQ(entries[3].action, cs::Action::of(A::EndSeason));

  // No team mate, or a player without a row: nothing to find.
  s.career.team_mate.reset();
  s.page = cs::Page::rankings(cs::Board::Drivers, 0, false);
  EXPECT_EQ(labels(s), (V{"Team Rankings", "Driver Rankings", "Find me", "Back"}));
  // Row 99 is past the 20 rows, so no row gets id 0 and "Find me" goes away.
  boards(s, 20, 99);
  EXPECT_EQ(labels(s), (V{"Team Rankings", "Driver Rankings", "Back"}));

  // The season's end opens the driver board six rows above the player, never past twelve rows
  // above its end.
  const struct Case {
    std::size_t rows, player, top;
  } tops[] = {{20, 15, 8}, {20, 3, 0}, {10, 9, 0}, {30, 10, 4}, {20, 99, 0}};
  // With 20 rows and the player at 15, six rows above is 9, but 20 - 12 = 8 is the limit, so 8
  // wins. With 30 rows and the player at 10 the result is 4, well under the limit of 18. Results
  // below zero become 0, as in 3 - 6 or 10 - 12, and a player who is not on the board also gives
  // 0.
  for (const Case& c : tops) {
    s.page = cs::Page::of(K::SeasonEnd);
    boards(s, c.rows, c.player);
    entries = s.actions();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, cs::Action::open(cs::Page::rankings(cs::Board::Drivers, c.top, true)))
        << c.rows << " rows, the player at " << c.player;
  }
}

TEST(CareerActions, ActionsOfHomeAndCars) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path());
  auto entries = s.actions();
  EXPECT_EQ(entries[0].action, cs::Action::open(cs::Page::of(K::Regions)));
  EXPECT_EQ(entries[1].action, cs::Action::open(cs::Page::of(K::DriverOffers)));
  EXPECT_EQ(entries.back().action, cs::Action::of(A::Quit));
  // At the Le Mans stage both of the first two open the Le Mans page.
  s.career.season.assign(4, quor_tools::career::state::SeasonEntry::event(100));
  // The stage follows from the number of season entries: the fresh career has its normal Home
  // page, four entries lead to Le Mans, and with five, as in the season end test, the season can
  // be ended.
  entries = s.actions();
  EXPECT_EQ(entries[0].action, cs::Action::open(cs::Page::of(K::LeMans)));
  EXPECT_EQ(entries[1].action, cs::Action::open(cs::Page::of(K::LeMans)));

  // A new screen drops the four season entries set above.
  s = screen(dir.path(), cs::Page::with_index(K::Cars, 0));
  entries = s.actions();
  // Entering names the car by its stem and the event by the page's index, 0. Buying uses the
  // vehicle id instead, 2 for the bmw, and the eBay page takes the event index along.
  EXPECT_EQ(entries[0].action, cs::Action::with_text(A::EnterEvent, "lac", 0));
  EXPECT_EQ(entries[1].action, cs::Action::with_id(A::BuyCar, 2));
  EXPECT_EQ(entries[2].action, cs::Action::open(cs::Page::ebay(0)));
}

TEST(CareerActions, LabelsComeFromTheTable) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path(), cs::Page::of(K::Details));
  s.labels.table = quor_formats::language::Language{};
  // Spaces around a table text are dropped, and the lower-case "back" is expected as "Back".
  s.labels.table->texts = {{"vehicle_select_title", "  Pick a car "}, {"back", "back"}};
  EXPECT_EQ(labels(s), (std::vector<std::string>{"Pick a car", "Back"}));
}

// Holds what an action leaves outside the screen: the text it printed and the fade it asked for.
struct Acted {
  std::string out;
  quor_app::transition::Fade fade;
};

// The fade starts empty on each call, so a fade found in the result was requested by this action.
// The screen is changed in place and carries over to the next call.
Acted run(cs::Screen& s, const cs::Action& a) {
  Acted r;
  // Must start before act and be collected after it, or trace lines would escape the comparison.
  // GoogleTest allows one stdout capture at a time, so run() must not be called inside another.
  testing::internal::CaptureStdout();
  cs::act(s, a, r.fade);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// The record printed when an action opens a page. Where an action has a record of its own, as with
// a sale, this line follows it.
std::string page_line(const cs::Page& p) { return "drive_career version=1 event=page page=" + cs::page_name(p) + "\n"; }

TEST(CareerAct, EachKind) {
  quor_fixtures::TempDir dir;
  const cs::Page home = cs::Page::of(K::Home);
  const struct Case {
    std::string name;
    cs::Page from;
    cs::Action action;
    K page;
    std::string message;
    std::string trace;
  } cases[] = {
      {"bought", cs::Page::with_index(K::Cars, 0), cs::Action::with_id(A::BuyCar, 2), K::Cars,
       "Bought a new bmw for $5,000.", "drive_career version=1 event=bought vehicle=2 price=5000 money=45000\n"},
      {"absent car", home, cs::Action::with_id(A::BuyCar, 9), K::Home, "vehicle 9 absent", ""},
      {"sold", cs::Page::with_index(K::Car, 0), cs::Action::with(A::SellCar, 0), K::Garage,
       "Sold the lac for $12,000.",
       "drive_career version=1 event=sold vehicle=1 price=12000 money=62000\n" + page_line(cs::Page::of(K::Garage))},
      {"no car to sell", home, cs::Action::with(A::SellCar, 4), K::Home, "no such car", ""},
      {"listed", cs::Page::with_index(K::Car, 0), cs::Action::with(A::ListUsed, 0), K::Car, "lac listed on eBay.",
       "drive_career version=1 event=ebay_listed vehicle=1 start=4800 fixed=12000 duration=5\n"},
      {"no such event", home, cs::Action::with_text(A::EnterEvent, "lac", 7), K::Home, "no such event", ""},
      {"no such offer", home, cs::Action::with(A::AcceptOffer, 0), K::Home, "no such offer", ""},
      {"refused", cs::Page::of(K::ConfirmSkipLeMans), cs::Action::of(A::RefuseLeMans), K::Home, "",
       "drive_career version=1 event=lemans_refused season=1\n" + page_line(home)},
      {"team named", cs::Page::team_name("Bee"), cs::Action::with_text(A::NameTeam, "Bee"), K::Team, "",
       "drive_career version=1 event=team_named name=Bee\n" + page_line(cs::Page::of(K::Team))},
      {"livery", cs::Page::livery_page({}), cs::Action::confirm({1, {1, 2, 1}, 7}), K::Livery, "",
       "drive_career version=1 event=team_livery pattern=1 colours=1,2,1 number=7\n"},
      {"quit", home, cs::Action::of(A::Quit), K::Home, "", "drive_career version=1 event=quit\n"},
      {"season not over", home, cs::Action::of(A::EndSeason), K::Home, "the season is not over yet", ""},
      {"open", home, cs::Action::open(cs::Page::of(K::Garage)), K::Garage, "", page_line(cs::Page::of(K::Garage))},
  };
  // The cases share a directory, so earlier ones may leave a save there. That does not matter,
  // because screen() builds the career in memory and loads nothing. Money starts at 50000 each
  // time: buying the bmw leaves 45000, selling the lac makes 62000.
  for (const Case& c : cases) {
    cs::Screen s = screen(dir.path(), c.from);
    const Acted r = run(s, c.action);
    // Compares the kind alone; an index or a text held by the page is not checked here.
    EXPECT_EQ(s.page.kind, c.page) << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    // Quitting also starts a fade, whose record is added to the expected trace here. Actions that
    // are refused expect no trace at all.
    EXPECT_EQ(r.out, c.trace.empty() || c.trace.find("event=quit") == std::string::npos
                         ? c.trace
                         : c.trace + "screen_transition version=1 event=fade_to_black seconds=1.00 reason=career_quit\n")
        << c.name;
  }
}

TEST(CareerAct, HiringAndTheSeasonEnd) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path(), cs::Page::of(K::TeamMate));
  s.career.reputation = {700, 700, 700, 0, 0};  // ready to hire
  const auto entries = s.actions();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].label, "Bo Lind ($4,000)");
  // The signing fee is paid at once: 50000 - 4000 = 46000.
  Acted r = run(s, entries[2].action);
  EXPECT_EQ(s.message, "Hired Bo Lind.");
  EXPECT_EQ(r.out, "drive_career version=1 event=hired driver=7 money=46000\n");

  s = screen(dir.path(), cs::Page::rankings(cs::Board::Drivers, 0, true));
  // Five entries make the season complete; with the fresh career the same action answers "the
  // season is not over yet". The three figures set next are those the season_ended record must
  // repeat.
  s.career.season.assign(5, quor_tools::career::state::SeasonEntry::event(100));
  s.career.season_event_wins = 2;
  s.career.season_earnings = 900;
  s.career.season_reputation = 30;
  r = run(s, cs::Action::of(A::EndSeason));
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(r.out, "drive_career version=1 event=season_ended season=1 event_wins=2 money_won=900 "
                   "reputation_earned=30\n" + page_line(cs::Page::of(K::SeasonStart)));
}

TEST(CareerAct, MateFilterAndSponsorSlots) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path(), cs::Page::of(K::TeamMate));
  // Starts with the filter of a fresh screen, -1. Four steps go through 0, 1 and 2 and wrap round
  // to -1.
  std::vector<int> filters = {s.mate_filter};
  for (int i = 0; i < 4; ++i) {
    run(s, cs::Action::of(A::CycleMateFilter));
    filters.push_back(s.mate_filter);
  }
  EXPECT_EQ(filters, (std::vector<int>{-1, 0, 1, 2, -1}));

  s.career.sponsor_slots[0] = 1;
  s.career.sponsor_slots[2] = 2;
  // Slot 0 cannot be cleared even though it holds sponsor 1, whereas slot 2 can. A swap may still
  // change what slot 0 holds.
  run(s, cs::Action::with(A::ClearSponsor, 0));
  EXPECT_EQ(s.career.sponsor_slots[0], 1);
  EXPECT_EQ(s.message, "no such sponsor slot");
  run(s, cs::Action::with(A::SwapSponsors, 0, 2));
  EXPECT_EQ(s.career.sponsor_slots[0], 2);
  EXPECT_EQ(s.career.sponsor_slots[2], 1);
  run(s, cs::Action::with(A::ClearSponsor, 2));
  EXPECT_EQ(s.career.sponsor_slots[2], std::nullopt);
  // Slot 8 is out of range. The refused swap changes nothing, so the file saved by the clearing
  // before it still matches the career compared below.
  run(s, cs::Action::with(A::SwapSponsors, 0, 8));
  EXPECT_EQ(s.message, "no such sponsor slot");
  // The save holds the career as it stands (the market's generators are rebuilt after a load).
  const auto loaded = quor_base::must(quor_tools::career::save::load(dir.path() / "career.save"));
  // Compares the two careers in their written form, which leaves out the parts that are not saved.
  EXPECT_EQ(quor_tools::career::save::write(loaded), quor_tools::career::save::write(s.career));
}

TEST(CareerAct, BuyingUsed) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path(), cs::Page::of(K::Garage));
  Acted r = run(s, cs::Action::open(cs::Page::ebay(std::nullopt)));
  EXPECT_EQ(r.out, page_line(cs::Page::ebay(std::nullopt)));
  // The market offers the bmw (the lac is owned, so its offers are refused).
  const auto bmw = std::ranges::find(s.used, 2, &quor_tools::career::ebay::UsedCar::vehicle);
  // Has to stop the test here, because the iterator is dereferenced next.
  ASSERT_NE(bmw, s.used.end());
  // Copied, and its index worked out, before the purchase: buying may change the listings and
  // leave the iterator dangling.
  const auto car = *bmw;
  const auto index = static_cast<std::size_t>(bmw - s.used.begin());
  // Used cars come first on the page in the order of s.used, so one index serves both the entry
  // and the BuyUsed action. The price comes from the market, so the expected texts are computed
  // from it.
  EXPECT_EQ(s.actions()[index].label, "bmw ($" + cs::thousands(car.price) + ")");
  r = run(s, cs::Action::with(A::BuyUsed, index));
  EXPECT_EQ(s.message, "Bought a used bmw for $" + cs::thousands(car.price) + ".");
  EXPECT_EQ(r.out, "drive_career version=1 event=ebay_bought vehicle=2 price=" + std::to_string(car.price) +
                       " money=" + std::to_string(50000 - car.price) + "\n");
  EXPECT_EQ(s.career.cars.size(), 2u);
  // The size is one past the last index, the smallest value that must be refused.
  run(s, cs::Action::with(A::BuyUsed, s.used.size()));
  EXPECT_EQ(s.message, "no such listing");
}

TEST(CareerAct, DesigningTheLivery) {
  quor_fixtures::TempDir dir;
  // The catalogue's choices: pattern 1, colours 1 and 2, number 7.
  cs::Screen s = screen(dir.path(), cs::Page::livery_page({1, {1, 1, 1}, 7}));
  // The last argument picks the colour slot, so slot 1 moves from colour 1 to colour 2 and the
  // others stay. Slot 3 in the next step is past the last of the three, 0 to 2.
  run(s, cs::Action::with(A::StepLivery, 1, 1));
  EXPECT_EQ(s.page.livery, (quor_tools::career::state::TeamLivery{1, {1, 2, 1}, 7}));
  run(s, cs::Action::with(A::StepLivery, 1, 3));
  EXPECT_EQ(s.message, "no such livery colour");
  run(s, cs::Action::of(A::RandomiseLivery));
  const auto drawn = s.page.livery;
  // Starts from an empty design instead of the one stepped above, which shows that the draw
  // depends on the clock and not on the design it replaces.
  cs::Screen again = screen(dir.path(), cs::Page::livery_page({}));
  run(again, cs::Action::of(A::RandomiseLivery));
  EXPECT_EQ(again.page.livery, drawn);  // the same clock draws the same design
  // With one pattern and one number in the catalogue, these two are certain. The colours have a
  // choice of two and are left unchecked.
  EXPECT_EQ(drawn.pattern, 1);
  EXPECT_EQ(drawn.number, 7);
  // Off the designer page neither changes anything.
  s.page = cs::Page::of(K::Team);
  run(s, cs::Action::with(A::StepLivery, 0));
  run(s, cs::Action::of(A::RandomiseLivery));
  EXPECT_EQ(s.page, cs::Page::of(K::Team));
}

TEST(CareerAct, EnterRaceAndAbandon) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path(), cs::Page::with_index(K::Cars, 0));
  Acted r = run(s, cs::Action::with_text(A::EnterEvent, "lac", 0));
  EXPECT_EQ(s.message, "");
  ASSERT_TRUE(s.event);
  EXPECT_EQ(s.page.kind, K::Event);
  EXPECT_EQ(r.out, page_line(cs::Page::of(K::Event)));
  EXPECT_EQ(s.event->races.size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "career-event.txt"));
  // Stamped with the screen's wall clock, and the stamp is kept in the file.
  EXPECT_EQ(s.event->stamp, 1234u);
  // Read from the file instead of the screen, since a career screen started later has only the
  // file to learn the stamp from.
  EXPECT_EQ(quor_base::must(cs::InProgress::read(quor_app::test::slurp(dir.path() / "career-event.txt"))).stamp, 1234u);
  // A copy of the whole event, so that any change made by the refused second entry shows up.
  const cs::InProgress entered = *s.event;
  s.page = cs::Page::with_index(K::Cars, 0);
  run(s, cs::Action::with_text(A::EnterEvent, "lac", 0));
  EXPECT_EQ(s.message, "an event is under way");
  EXPECT_EQ(*s.event, entered);
  s.page = cs::Page::of(K::Event);

  // Going to a race writes the settings file for it and requests a fade that ends with code 22.
  // The event stays under way.
  r = run(s, cs::Action::of(A::Race));
  EXPECT_EQ(s.message, "");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "career-race.ini"));
  EXPECT_NE(r.out.find("screen_transition version=1 event=fade_to_black seconds=1.00 reason=career_go\n"),
            std::string::npos);
  EXPECT_EQ(r.fade.next, quor_app::transition::Next::with_code(22));

  r = run(s, cs::Action::of(A::Abandon));
  EXPECT_FALSE(s.event);
  EXPECT_EQ(s.page.kind, K::Home);
  EXPECT_EQ(r.out, "drive_career version=1 event=abandoned\n" + page_line(cs::Page::of(K::Home)));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "career-event.txt"));
  // Abandoning with no file still ends the event.
  s.event = cs::InProgress{};
  // The event file was removed by the first abandoning, so this one finds nothing to delete.
  run(s, cs::Action::of(A::Abandon));
  EXPECT_FALSE(s.event);

  // A race that cannot be written shows why.
  s.page = cs::Page::of(K::Event);
  // The event has just been abandoned, so there is nothing to race. The reason goes into the
  // message and no fade is requested, which keeps the player on the menu.
  r = run(s, cs::Action::of(A::Race));
  EXPECT_EQ(s.message, "no event");
  EXPECT_FALSE(r.fade.next);
}

// An event of the Le Mans selection races its series, seeded from the wall clock, with the
// catalogue's Le Mans drivers named; the 24-hour race is the Le Mans class's.
TEST(CareerAct, ALeMansEventRacesItsSeries) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path(), cs::Page::with_index(K::Cars, 0));
  // Set before entering, because the series, its seed and the names are fixed in the event at
  // entry.
  s.catalogue.events.at(100).use_lemans_selection = true;
  s.catalogue.lemans_drivers = {7, 99};  // driver 99 is not in the catalogue
  run(s, cs::Action::with_text(A::EnterEvent, "lac", 0));
  EXPECT_EQ(s.message, "");
  ASSERT_TRUE(s.event);
  EXPECT_EQ(s.event->series, std::optional<std::string>("le_mans_series"));
  EXPECT_EQ(s.event->series_seed, 1234);
  // Driver 7 becomes "Bo Lind", while the unknown 99 is skipped without failing the entry.
  EXPECT_EQ(s.event->field, (std::vector<std::string>{"Bo Lind"}));
  EXPECT_EQ(quor_base::must(cs::InProgress::read(s.event->write())), *s.event);
  const std::string ini = quor_base::must(s.race_settings());
  // The leading line break makes "car" start a line, and the single string also fixes the order of
  // the four settings.
  EXPECT_NE(ini.find("\ncar = lac\nseries = le_mans_series\nseries_seed = 1234\nopponent_names = Bo Lind\n"),
            std::string::npos)
      << ini;

  EXPECT_EQ(cs::lemans_plan(s, *s.catalogue.tier(50)).series, "le_mans");
}

TEST(CareerAct, FailedSaveKeepsTheChangeAndEmptyNameStoresTheDefault) {
  quor_fixtures::TempDir dir;
  cs::Screen s = screen(dir.path(), cs::Page::team_name(""));
  // Without a name this counts as the first naming and leads to Home. Renaming "Ace" to "Bee" in
  // the table of actions leads to the Team page instead.
  s.career.team_name.clear();
  run(s, cs::Action::with_text(A::NameTeam, ""));
  EXPECT_EQ(s.career.team_name, "My Team");
  EXPECT_EQ(s.page.kind, K::Home);  // the first naming lands on Home

  // Saving fails when the save's folder is a file.
  const auto blocked = dir.path() / "blocked";
  // The temporary stream closes at the end of the statement, so the file exists before the save is
  // tried.
  std::ofstream(blocked) << "x";
  s.data_dir = blocked;
  s.page = cs::Page::with_index(K::Cars, 0);
  const Acted r = run(s, cs::Action::with_id(A::BuyCar, 2));
  // Checks the prefix alone, since the rest describes the particular failure.
  EXPECT_TRUE(s.message.starts_with("career save: ")) << s.message;
  // The purchase is not traced when saving fails, yet the car stays: one owned before plus the bmw
  // makes two.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(s.career.cars.size(), 2u);
}

}  // namespace
