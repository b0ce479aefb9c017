/*
 * Walks a new career from naming the team to starting the sample race, using the entries that the
 * screen itself lists. The screen is filled from fixture tables in memory; each step finds an
 * entry by its label and passes its action to act, which changes the screen and prints events. The
 * steps depend on their order, because a label is looked up on the page the step before it opened.
 * At the end the printed text, the saved career and the race settings file are compared as wholes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "quor_app/menus/career_screen/screen.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_career.hpp"
#include "quor_tools/career/save.hpp"

namespace {

namespace cs = quor_app::career_screen;
namespace data = quor_tools::career::data;
namespace fx = quor_fixtures::database;
using K = cs::Page::Kind;
using A = cs::Action::Kind;

// The screen over the sample's catalogue and language table, for a new career whose team is
// founded but not named yet.
cs::Screen sample_screen(const std::filesystem::path& dir) {
  std::vector<fx::Table> tables;
  quor_fixtures::sample_install::add_career_tables(tables);
  auto database = quor_formats::database::read(fx::write_schema(tables), fx::write_data(tables));
  cs::Screen s;
  s.catalogue = quor_base::must(data::Catalogue::from_database(quor_base::must(std::move(database))));
  s.labels.table = quor_formats::language::Language{};
  for (const auto& e : quor_fixtures::sample_install::career_texts()) s.labels.table->texts[e.identifier] = e.text;
  s.career.team_founded = true;
  s.career.cars = {{0.0, s.catalogue.initial_vehicle_id, 0, {}}};
  s.stems = {{1, "lac"}};
  s.routes = {{1, "tracks/europe/donington/route_0"}};
  s.data_dir = dir;
  s.refresh_offers();
  // Home is asked for, but with a team that is founded and still unnamed the landing page is the
  // team name page, as the first check of the test shows.
  s.page = s.landing(cs::Page::of(K::Home));
  return s;
}

// The entry of the page on show whose label is `label`.
cs::Action entry(const cs::Screen& s, std::string_view label) {
  // A missing label is recorded as a failure and answered with Quit, so the end iterator is not
  // dereferenced and the walk can run on to its other checks.
  const auto entries = s.actions();
  const auto found = std::ranges::find(entries, label, &cs::Entry::label);
  EXPECT_NE(found, entries.end()) << label << " on " << cs::page_name(s.page);
  return found == entries.end() ? cs::Action::of(A::Quit) : found->action;
}

TEST(CareerWalk, FromANewCareerToTheSampleRace) {
  quor_fixtures::TempDir dir;
  cs::Screen s = sample_screen(dir.path());
  EXPECT_EQ(s.page, cs::Page::team_name(""));
  quor_app::transition::Fade fade;
  // Capturing starts before the first action, so the naming event is the first line of the
  // compared text.
  testing::internal::CaptureStdout();
  cs::act(s, cs::Action::with_text(A::NameTeam, "Ace"), fade);
  // The padded label shows trimmed, the key given back shows its fallback.
  const auto home = s.actions();
  EXPECT_NE(std::ranges::find(home, std::string("Team HQ"), &cs::Entry::label), home.end());
  // The five labels lead from home to the regions, the events of Europe, details 0, cars 0 and
  // then the event page.
  for (const std::string_view label : {"Race Events (1)", "Europe", "Club Series ($10,000)", "Choose a Car", "lac"}) {
    cs::act(s, entry(s, label), fade);
  }
  // The details page is set on a copy, so the walk's own screen stays on the event page that holds
  // the race entry.
  cs::Screen at_event = s;
  at_event.page = cs::Page::with_index(K::Details, 0);
  EXPECT_EQ(at_event.actions().back().label, "Back");
  cs::act(s, entry(s, "Race 1: tracks/europe/donington/route_0 (3 laps, grid 12)"), fade);
  const std::string out = testing::internal::GetCapturedStdout();

  // The text is compared in full, so an extra, missing or reordered event line fails the test.
  EXPECT_EQ(out,
            "drive_career version=1 event=team_named name=Ace\n"
            "drive_career version=1 event=page page=home\n"
            "drive_career version=1 event=page page=regions\n"
            "drive_career version=1 event=page page=events:Europe\n"
            "drive_career version=1 event=page page=details:0\n"
            "drive_career version=1 event=page page=cars:0\n"
            "drive_career version=1 event=page page=event\n"
            "drive_career version=1 event=go event_id=1 race=1 route=tracks/europe/donington/route_0 laps=3 grid=1\n"
            "screen_transition version=1 event=fade_to_black seconds=1.00 reason=career_go\n");
  EXPECT_EQ(s.message, "");
  // Both careers are compared in their written form, so the check covers what the save format
  // stores.
  const auto loaded = quor_base::must(quor_tools::career::save::load(dir.path() / "career.save"));
  EXPECT_EQ(quor_tools::career::save::write(loaded), quor_tools::career::save::write(s.career));
  ASSERT_TRUE(s.event);
  EXPECT_EQ(quor_base::must(s.race_settings()),
            quor_base::must(quor_base::file::read_text(dir.path() / "career-race.ini", 1 << 20)));
}

}  // namespace
