/*
 * Writes small career databases, reads them back as a Catalogue and checks both what was read and
 * the exact message of each refusal. Most tests take the tables of small(), change a few rows and
 * pass them through built(), which stays in memory and ends in Catalogue::from_database. The tests
 * of Catalogue::load put the same tables into a temporary directory with install() and add
 * configuration documents beside them. List parsing and the rewards element are also tested on
 * their own, and the last test loads a complete sample installation. Rows are positional
 * initialisers, so their meaning depends on the field order of the fixture types.
 */
#include "quor_tools/career/data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/career_tables.hpp"
#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_base/file.hpp"
#include "quor_formats/display/language.hpp"

namespace quor_tools::career::data {
namespace {

namespace fx = quor_fixtures::database;
using Tables = std::vector<fx::Table>;

// A small career: four ranks, a tier in Europe with two events, a driver in a team, a sponsor
// offer and a car for sale.
fx::CareerTables small() {
  // Ids tie the rows together: event 100 carries the races, driver, vehicle and sponsor offer,
  // while event 101 stays bare. Tests expect these exact ids and counts, so a change here reaches
  // most of them.
  fx::CareerTables c;
  c.ranks = {{1, "rank_a", 0}, {2, "rank_b", 100}, {3, "rank_c", 300}, {4, "rank_d", 600}};
  c.tiers = {{10, "tier_eu", 1, 1, 0, false, 1}};
  c.events = {{100, 10, "event_a"}, {101, 10, "event_b"}};
  // The fifth value is the order index. Race 1001 has 0 and race 1000 has 1, so table order is the
  // reverse of race order and a missing sort would show.
  c.races = {{1000, 100, 1, 3, 1, "1, 2"}, {1001, 100, 1, 5, 0, ""}};
  c.event_drivers = {{100, 7, 1}};
  c.event_vehicles = {{100, 1}};
  c.sponsor_offers = {{9, 100, 1, 2, 5000}};
  c.vehicles = {{1, "lac", true, 20000, 12000, 1}};
  c.liveries = {{1, 1, "lac_01", "", -1, "-1"}};
  c.teams = {{3, "team_red", 1, 2}};
  // Driver 7 is in team 3 with skill 0.75. The values 2, 4000 and 15 near the end are the region
  // id, signing fee and winnings percentage used once team_mates names the driver.
  c.drivers = {{7, "first_7", "last_7", 3, 0.75f, 1, true, 1, 2, 4000, 15}};
  c.team_mates = {7};
  c.sponsors = {{1, "sponsor_one", "sponsor_one.dds", 1}};
  return c;
}

// Takes the tables through the binary writer and reader, so the catalogue is tested on a database
// that was really parsed. EXPECT is used because a GoogleTest ASSERT cannot return from a function
// that has a result; after a failed read the test goes on with an empty database.
quor_formats::database::Database opened(const Tables& tables) {
  auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
  EXPECT_TRUE(database) << database.error().text();
  return database ? *std::move(database) : quor_formats::database::Database{};
}

// The database is a temporary that ends with this statement, so the tests look at the catalogue
// after its source is gone.
Result<Catalogue> built(const Tables& tables) { return Catalogue::from_database(opened(tables)); }

TEST(CareerCatalogue, ReadsEveryTableOfASmallCareer) {
  const auto catalogue = built(small().tables());
  ASSERT_TRUE(catalogue) << catalogue.error().text();
  ASSERT_EQ(catalogue->ranks.size(), 4u);
  EXPECT_EQ(catalogue->ranks[3].reputation_to_unlock, 600);
  ASSERT_EQ(catalogue->tiers.size(), 1u);
  EXPECT_EQ(catalogue->tiers[0].region, Region::Europe);
  // small() sets neither this list nor the prize money below, so both expectations rest on the
  // default rows of CareerTables.
  EXPECT_EQ(catalogue->reputation_percentages, (std::vector<double>{100, 50, 25}));

  const Event* event = catalogue->event(100);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->money, (std::vector<double>{10000, 5000, 2500}));
  ASSERT_EQ(event->races.size(), 2u);
  EXPECT_EQ(event->races[0].id, 1001);  // order index 0 first
  // Index 1 is race 1000 after sorting; its text "1, 2" became two numbers, with the blank after
  // the comma trimmed.
  EXPECT_EQ(event->races[1].base_results, (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(event->sponsor_offers.size(), 1u);
  EXPECT_EQ(event->sponsor_offers[0].objective, SponsorObjective::Type2);
  EXPECT_EQ(event->vehicles, (std::vector<std::int32_t>{1}));
  ASSERT_EQ(event->drivers.size(), 1u);
  EXPECT_EQ(event->drivers[0].driver_id, 7);
  EXPECT_FALSE(event->player_livery_number);
  // Compares addresses: the lookup returns a pointer to the offer stored inside its event, not to
  // a copy, so the pointer is good only as long as the catalogue's event is.
  EXPECT_EQ(catalogue->sponsor_offer(9), &event->sponsor_offers[0]);
  EXPECT_EQ(catalogue->sponsor_offer(8), nullptr);

  EXPECT_EQ(catalogue->vehicles.at(1).purchase_price, 20000);
  EXPECT_EQ(catalogue->vehicles.at(1).region, Region::Europe);
  EXPECT_EQ(catalogue->drivers.at(7).skill, 0.75f);
  EXPECT_EQ(catalogue->driver_ranks, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{7, 1}}));
  EXPECT_EQ(catalogue->team_ranks, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{3, 2}}));
  ASSERT_EQ(catalogue->team_mates.size(), 1u);
  // The same driver row feeds both lists. Region id 2 becomes the enumerator UnitedStates for a
  // team mate, while the hireable below keeps the plain number 2.
  EXPECT_EQ(catalogue->team_mates[0].region, Region::UnitedStates);
  EXPECT_EQ(catalogue->team_mates[0].signing_fee, 4000);
  ASSERT_EQ(catalogue->hireables.size(), 1u);
  EXPECT_EQ(catalogue->hireables[0].region_id, 2);
  EXPECT_EQ(catalogue->points.at(1).front(), 10);
  EXPECT_EQ(catalogue->team_mate_fees, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1000, 5000}}));
  EXPECT_EQ(catalogue->currency, (std::vector<double>{1.0}));
  EXPECT_EQ(catalogue->liveries.pattern_file(1), "stripes");
  EXPECT_EQ(catalogue->liveries.colour(2)->green, 240);
  EXPECT_FALSE(catalogue->liveries.colour(3));
  // from_database never sees rewards.xml, so the built-in values must still be there; only load
  // replaces them.
  EXPECT_EQ(catalogue->assist_rewards, AssistRewards{});
}

// One case per failing step: the exact message, and no catalogue.
TEST(CareerCatalogue, RefusesEachBrokenStepWithItsMessage) {
  using Rows = std::function<void(fx::CareerTables&)>;
  using Raw = std::function<void(Tables&)>;
  // Each case breaks one thing. `rows` edits the typed rows before they become tables; `raw` edits
  // the finished tables, for faults the typed rows cannot express, such as a lost table or a
  // changed column type. An empty function means that stage is left alone.
  const struct {
    const char* message;
    Rows rows;
    Raw raw;
  } cases[] = {
      {"database table tier absent", {},
       [](Tables& t) { std::erase_if(t, [](const fx::Table& x) { return x.name == "tier"; }); }},
      {"database column skill absent", {},  // an integer where a float belongs is not read as one
       [](Tables& t) {
         auto& driver = fx::table_named(t, "driver");
         // The position is looked up by name, and the same index then serves the field and the
         // cell of every row.
         const auto field = static_cast<std::size_t>(
             std::ranges::find(driver.fields, std::string("skill"), &fx::Field::name) - driver.fields.begin());
         // The declared type and the stored values change together, so the file itself stays
         // readable and the refusal comes from the catalogue's column helper, which reports a
         // wrong type as an absent column.
         driver.fields[field].type = "int";
         for (auto& row : driver.rows) row[field] = std::int32_t{1};
       }},
      {"career region id 0", [](fx::CareerTables& c) { c.tiers[0].region = 0; }, {}},
      {"sponsor objective type 5", [](fx::CareerTables& c) { c.sponsor_offers[0].objective = 5; }, {}},
      {"team_mate driver 77 absent", [](fx::CareerTables& c) { c.team_mates = {7, 77}; }, {}},
      {"career_global_settings has no row", [](fx::CareerTables& c) { c.global_settings = false; }, {}},
      {"event_reputation_reward has no row", {},
       [](Tables& t) { fx::table_named(t, "event_reputation_reward").rows.clear(); }},
      {"list item \"x\" in \"10, x\"", [](fx::CareerTables& c) { c.points[0].points = "10, x"; }, {}},
      {"career region id 6", [](fx::CareerTables& c) { c.drivers[0].region = 6; }, {}},  // the team mate's
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    // Every case starts from a new small(), so no fault carries over into the next one.
    fx::CareerTables c = small();
    if (test.rows) test.rows(c);
    Tables tables = c.tables();
    if (test.raw) test.raw(tables);
    const auto catalogue = built(tables);
    // Must stop the test here, because error() may only be called on a result that holds no value.
    ASSERT_FALSE(catalogue);
    EXPECT_EQ(catalogue.error().text(), test.message);
  }
}

TEST(CareerCatalogue, KeepsOnlyCareerOneTiersSortedById) {
  fx::CareerTables c = small();
  // The third value is the career: tier 20 belongs to career 2 and is dropped. Its region 0 would
  // give "career region id 0" if it were converted, so success shows that the filter comes first.
  // The ids run downwards to make the sort visible.
  c.tiers = {{30, "t30", 1, 1, 0, false, 2}, {20, "t20", 2, 1, 0, false, 0}, {10, "t10", 1, 1, 0, false, 3}};
  const auto catalogue = built(c.tables());
  ASSERT_TRUE(catalogue) << catalogue.error().text();
  ASSERT_EQ(catalogue->tiers.size(), 2u);  // the other career's region 0 is never looked at
  EXPECT_EQ(catalogue->tiers[0].id, 10);
  EXPECT_EQ(catalogue->tiers[1].id, 30);
  EXPECT_EQ(catalogue->tier(20), nullptr);
  EXPECT_EQ(catalogue->tier(30)->region, Region::UnitedStates);
}

TEST(CareerCatalogue, ListsLeMansEntrantsOverTheRawTierTableWithinTheirCaps) {
  fx::CareerTables c = small();
  // A Le Mans tier of another career, with 70 drivers in 70 teams; the first team is of type 4.
  c.tiers.push_back({50, "tier_lm", 2, 1, 0, false, 5});
  // This tier is in Le Mans and in career 1, but it is a driver-offer tier, so driver 999 of its
  // event must not appear. Tier 50 above is the opposite case: left out of `tiers` as another
  // career's, yet its entrants count.
  c.tiers.push_back({51, "tier_lm_offer", 1, 1, 0, true, 5});
  c.events.push_back({500, 50, "event_lm"});
  c.events.push_back({510, 51, "event_lm_offer"});
  c.event_drivers.push_back({510, 999, 1});  // a driver-offer tier adds no one
  // Gives teams 101 to 170 and drivers 201 to 270, one driver to a team, which is more than either
  // cap.
  for (std::int32_t i = 1; i <= 70; ++i) {
    c.teams.push_back({100 + i, "team", i == 1 ? 4 : 1, 0});
    c.drivers.push_back({200 + i, "f", "s", 100 + i, 0.5f});
    c.event_drivers.push_back({500, 200 + i, 1});
  }
  c.event_drivers.push_back({500, 201, 1});  // listed once
  const auto catalogue = built(c.tables());
  ASSERT_TRUE(catalogue) << catalogue.error().text();
  // With the cap of 64 the drivers run from 201 to 201 + 63 = 264. The teams begin at 102, since
  // 101 is excluded, and the cap of 32 ends them at 102 + 31 = 133.
  ASSERT_EQ(catalogue->lemans_drivers.size(), 64u);
  EXPECT_EQ(catalogue->lemans_drivers.front(), 201);
  EXPECT_EQ(catalogue->lemans_drivers.back(), 264);
  ASSERT_EQ(catalogue->lemans_teams.size(), 32u);
  EXPECT_EQ(catalogue->lemans_teams.front(), 102);  // team 101 is of type 4
  EXPECT_EQ(catalogue->lemans_teams.back(), 133);
}

TEST(CareerCatalogue, ARepeatedEventIdKeepsTheLaterRowWithNothingCollected) {
  fx::CareerTables c = small();
  // Reuses id 100, the event that all the dependent rows of small() point to. The later row wins,
  // and the races, offers, vehicles and drivers expected below are empty, not those of the first
  // row.
  c.events.push_back({100, 10, "event_again"});
  c.races.push_back({1002, 404, 1, 3, 0, ""});  // names no event: dropped
  const auto catalogue = built(c.tables());
  ASSERT_TRUE(catalogue) << catalogue.error().text();
  const Event* event = catalogue->event(100);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->name, "event_again");
  EXPECT_TRUE(event->races.empty());
  EXPECT_TRUE(event->sponsor_offers.empty());
  EXPECT_TRUE(event->vehicles.empty());
  EXPECT_TRUE(event->drivers.empty());
  // Three event rows with two distinct ids, 100 and 101; the race naming event 404 creates no
  // event.
  EXPECT_EQ(catalogue->events.size(), 2u);
}

TEST(CareerCatalogue, AVehicleOfRegionZeroHasNoRegion) {
  fx::CareerTables c = small();
  // The last value is the region id. Zero is accepted for a vehicle and leaves the optional empty,
  // whereas the same id on a career-one tier refuses the whole catalogue.
  c.vehicles.push_back({2, "bmw", false, 0, 0, 0});
  const auto catalogue = built(c.tables());
  ASSERT_TRUE(catalogue) << catalogue.error().text();
  EXPECT_FALSE(catalogue->vehicles.at(2).region);
}

TEST(CareerCatalogue, OrdersATiersEventsByOrderIndexThenId) {
  fx::CareerTables c = small();
  // The fourth value is the order index: 102 has 0 and comes first, then 101 and 103 share 1 and
  // go by id, and 104 belongs to another tier. The rows of small() that still name event 100 now
  // point nowhere and do not make the build fail.
  c.events = {{103, 10, "e", 1}, {101, 10, "e", 1}, {102, 10, "e", 0}, {104, 11, "e", 0}};
  const auto catalogue = built(c.tables());
  ASSERT_TRUE(catalogue) << catalogue.error().text();
  std::vector<std::int32_t> ids;
  for (const Event* e : catalogue->tier_events(10)) ids.push_back(e->id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{102, 101, 103}));
  EXPECT_FALSE(catalogue->tier_closed(10));
  // Tier 12 has no row at all; the answer depends only on events and driver offers, so an unknown
  // id counts as closed.
  EXPECT_TRUE(catalogue->tier_closed(12));
}

TEST(CareerCatalogue, ParsesListsSkippingEmptyItems) {
  // The pieces are "1", " 2", "", " 3 "; the third is skipped and the others are trimmed before
  // parsing.
  EXPECT_EQ(parse_list<std::int32_t>("1, 2,, 3 "), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(parse_list<double>(""), std::vector<double>{});
  // A leading plus is accepted, which std::from_chars would not take by itself.
  EXPECT_EQ(parse_list<float>("0.5,+2"), (std::vector<float>{0.5f, 2.0f}));
  EXPECT_EQ(parse_list<std::int64_t>("1, a").error().text(), "list item \"a\" in \"1, a\"");
  // Above 2147483647, the largest 32-bit value, so it is refused like any unreadable item instead
  // of wrapping round.
  EXPECT_EQ(parse_list<std::int32_t>("3000000000").error().text(), "list item \"3000000000\" in \"3000000000\"");
}

TEST(CareerCatalogue, ReadsTheAssistRewardsElement) {
  namespace bx = quor_fixtures::binxml;
  const auto document = [](bx::Element root) {
    // Static, so the bytes outlive the lambda in case the returned document refers to them. The
    // next call overwrites them, so a document must be used up before another is made.
    static std::vector<std::uint8_t> bytes;
    bytes = bx::write(root);
    return *quor_formats::binxml::read(bytes);
  };
  // The element is found below the root, blanks around a number are ignored and a negative value
  // is allowed. Attributes that are not given, such as fixHeadCamera, keep their built-in value.
  const auto rewards = AssistRewards::from_document(
      document({"config", {}, std::nullopt, {{"rewards", {{"proMode", " 30 "}, {"breakingAssist", "-2"}}, std::nullopt, {}}}}));
  ASSERT_TRUE(rewards) << rewards.error().text();
  EXPECT_EQ(rewards->proMode, 30);
  EXPECT_EQ(rewards->breakingAssist, -2);
  EXPECT_EQ(rewards->fixHeadCamera, 10);
  EXPECT_EQ(AssistRewards::from_document(document({"config", {}, std::nullopt, {}})).error().text(),
            "rewards.xml has no rewards element");
  // Here the root itself is the rewards element. A value must be a number to its end, so "2x" is
  // refused and not read as 2.
  EXPECT_EQ(AssistRewards::from_document(document({"rewards", {{"proMode", "2x"}}, std::nullopt, {}})).error().text(),
            "rewards.xml proMode=\"2x\"");
}

// An installation holding only the record database of `tables`.
void install(const quor_fixtures::TempDir& root, const Tables& tables) {
  // Copies by iterator range, so zero bytes in the binary files do not cut the string short.
  const auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  root.write("database/schema.bin", text(fx::write_schema(tables)));
  root.write("database/database.bin", text(fx::write_data(tables)));
}

TEST(CareerCatalogue, LoadKeepsTheDefaultsOfAbsentDocuments) {
  const quor_fixtures::TempDir root;
  install(root, small().tables());
  const auto catalogue = Catalogue::load(root.path());
  ASSERT_TRUE(catalogue) << catalogue.error();
  const AssistRewards& r = catalogue->assist_rewards;
  // Spelled out as numbers, since a comparison with AssistRewards{} would still pass if a built-in
  // value changed by mistake.
  EXPECT_EQ((std::vector<std::int32_t>{r.realisticDamage, r.fixHeadCamera, r.proMode, r.surfaceAssist, r.tractionControl,
                                       r.manualGears, r.steeringAssist, r.breakingAssist}),
            (std::vector<std::int32_t>{5, 10, 20, 5, 5, 5, 5, 5}));
  EXPECT_EQ(catalogue->ebay_settings, ebay::Settings{});
}

TEST(CareerCatalogue, LoadReadsTheDocumentsAndPassesTheirErrorsOn) {
  namespace bx = quor_fixtures::binxml;
  const auto bytes = [](const bx::Element& root) {
    const auto b = bx::write(root);
    return std::string(b.begin(), b.end());
  };
  {
    const quor_fixtures::TempDir root;
    install(root, small().tables());
    root.write("gameconfig/rewards.xml", bytes({"rewards", {{"manualGears", "8"}}, std::nullopt, {}}));
    root.write("gameconfig/ebay.xml",
               bytes({"ebay", {}, std::nullopt, {{"EbaySettings", {{"maxAuctionLength", "9"}, {"minMillage", "1.5"}}, std::nullopt, {}}}}));
    // A leaderboard document with only an unknown attribute is no error.
    root.write("gameconfig/season_leaderboards_setup.xml", bytes({"leaderboards", {{"any", "thing"}}, std::nullopt, {}}));
    const auto catalogue = Catalogue::load(root.path());
    ASSERT_TRUE(catalogue) << catalogue.error();
    EXPECT_EQ(catalogue->assist_rewards.manualGears, 8);
    EXPECT_EQ(catalogue->ebay_settings.maxAuctionLength, 9);
    // 1.5 is exact in binary, so plain equality is enough here.
    EXPECT_EQ(catalogue->ebay_settings.minMillage, 1.5f);
  }
  // The expected text is the document reader's own message; load hands it on without adding a
  // path.
  const struct {
    const char* file;
    std::string contents;
    const char* message;
  } cases[] = {
      {"gameconfig/ebay.xml", bytes({"ebay", {}, std::nullopt, {}}), "ebay.xml has no EbaySettings element"},
      {"gameconfig/ebay.xml",
       bytes({"ebay", {}, std::nullopt, {{"EbaySettings", {{"maxAuctionLength", "1.5"}}, std::nullopt, {}}}}),
       "ebay.xml maxAuctionLength=\"1.5\""},
      {"gameconfig/rewards.xml", bytes({"other", {}, std::nullopt, {}}), "rewards.xml has no rewards element"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    const quor_fixtures::TempDir root;
    install(root, small().tables());
    root.write(test.file, test.contents);
    const auto catalogue = Catalogue::load(root.path());
    ASSERT_FALSE(catalogue);
    EXPECT_EQ(catalogue.error(), test.message);
  }
  const quor_fixtures::TempDir root;
  // In an empty directory the schema is the first file missed; the end of the message is the
  // system's text for a missing file.
  EXPECT_EQ(Catalogue::load(root.path()).error(), "database/schema.bin: No such file or directory");
  // A well-formed database with none of the career tables: the message names career_rank because
  // that table is asked for first.
  install(root, {fx::Table{"other", {{"id", "int", 0}}, {}}});
  EXPECT_EQ(Catalogue::load(root.path()).error(), "database table career_rank absent");
}

TEST(CareerCatalogue, LoadRefusesWhatIsNoRegularFileAtADocumentsPathAtOnce) {
  namespace hostile = quor_fixtures::hostile;
  for (const auto kind : hostile::all) {
    // The oversized kind needs a size and has a message of its own, so it is tested after the
    // loop.
    if (kind == hostile::Kind::oversized) continue;
    SCOPED_TRACE(hostile::name(kind));
    const quor_fixtures::TempDir root;
    install(root, small().tables());
    // This is the last document load reads, so the database and the places of the other two have
    // already been passed when the refusal comes.
    hostile::plant(root.path() / "gameconfig/season_leaderboards_setup.xml", kind);
    const auto catalogue = Catalogue::load(root.path());
    ASSERT_FALSE(catalogue);
    EXPECT_EQ(catalogue.error(), "gameconfig/season_leaderboards_setup.xml: " + hostile::reason(kind));
  }
  const quor_fixtures::TempDir root;
  install(root, small().tables());
  // One byte over the limit, 4194305 bytes, is enough to be refused.
  hostile::plant(root.path() / "gameconfig/ebay.xml", hostile::Kind::oversized, max_document_bytes + 1);
  EXPECT_EQ(Catalogue::load(root.path()).error(), "gameconfig/ebay.xml: exceeds 4 MiB");
}

}  // namespace
}  // namespace quor_tools::career::data

namespace quor_tools::career::data {
namespace {

TEST(CareerCatalogue, LoadsTheCareerOfAFreshSampleInstallation) {
  const quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto catalogue = Catalogue::load(root);
  ASSERT_TRUE(catalogue) << catalogue.error();
  ASSERT_EQ(catalogue->ranks.size(), 4u);
  // The club series, and the club drives a new career starts with: one offer of team two on the
  // series' event, raced on its own lap of the sample route.
  ASSERT_EQ(catalogue->tiers.size(), 2u);
  EXPECT_TRUE(catalogue->tiers[1].driver_offer);
  ASSERT_EQ(catalogue->driver_offers.size(), 1u);
  // begin() may be dereferenced because the size was asserted just before.
  const DriverOffer& offer = catalogue->driver_offers.begin()->second;
  EXPECT_EQ(offer.event_id, 1);
  EXPECT_EQ(offer.team_id, 2);
  ASSERT_EQ(offer.races.size(), 1u);
  EXPECT_EQ(offer.races[0].num_laps, 1);
  ASSERT_TRUE(offer.livery);
  EXPECT_EQ(offer.livery->vehicle_id, 1);
  EXPECT_FALSE(catalogue->tier_closed(offer.tier_id));
  EXPECT_EQ(catalogue->start_race_team, 5000);
  const auto events = catalogue->tier_events(catalogue->tiers[0].id);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0]->races.size(), 2u);
  // at() throws for an unknown key, which GoogleTest reports as a failure, so these lookups also
  // check that the sample's ids refer to existing rows.
  EXPECT_EQ(catalogue->track_models.at(events[0]->races[0].track_model_id), 1);  // the sample route's track
  EXPECT_FALSE(catalogue->points.at(events[0]->points_id).empty());
  const Vehicle& car = catalogue->vehicles.at(catalogue->initial_vehicle_id);
  EXPECT_EQ(car.file, "lac");
  EXPECT_TRUE(car.purchasable);
  ASSERT_EQ(catalogue->team_mates.size(), 1u);
  EXPECT_EQ(catalogue->drivers.size(), 2u);
  EXPECT_EQ(catalogue->team_names.size(), 2u);
  EXPECT_FALSE(catalogue->difficulties.empty());
  EXPECT_FALSE(catalogue->currency.empty());
  EXPECT_FALSE(catalogue->liveries.patterns.empty());
  EXPECT_EQ(catalogue->ebay_settings.maxNumOfCarsOnAuction, 3);
  EXPECT_EQ(catalogue->ebay_settings.maxAuctionLength, 4);
  EXPECT_EQ(catalogue->ebay_settings.numOfMilesForOnePercent, 2000.0f);
  // Compared with a default-built Settings and not with a number, so this expectation follows the
  // built-in value.
  EXPECT_EQ(catalogue->ebay_settings.winningChancePercentage, ebay::Settings{}.winningChancePercentage);

  const auto bytes = quor_base::file::read(root / "language/language_eng.lng", 1 << 20);
  ASSERT_TRUE(bytes);
  const auto language = quor_formats::language::read(*bytes);
  ASSERT_TRUE(language);
  // Rank names are language keys, so each is looked up in the sample's English table; a key
  // without text is printed with the failure.
  for (const Rank& rank : catalogue->ranks) EXPECT_TRUE(language->get(rank.name)) << rank.name;
  EXPECT_EQ(language->get(catalogue->tiers[0].name), "Club Series");
}

}  // namespace
}  // namespace quor_tools::career::data
