/*
 * Runs `list_routes` against a sample installation written to a temporary folder, and once against
 * a catalogue built by hand. The print callback collects the lines in order, so a test can tell by
 * index which call produced which line. Profiles are read back from disk and compared with what
 * `profile` makes for the same choice.
 */
#include "quor_app/menus/event_menu/route_listing.hpp"

#include <gtest/gtest.h>

#include "quor_app/menus/event_menu/choice_files.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::event_menu {
namespace {

struct Listing {
  quor_fixtures::TempDir dir;
  // Initialised from `dir`, so `dir` has to stay declared above it.
  std::filesystem::path root = dir.path() / "sample";
  Catalog catalog;
  std::vector<std::string> lines;

  Listing() {
    EXPECT_TRUE(quor_fixtures::sample_install::write(root));
    const auto labels = pause_menu::Labels::load(root);
    catalog = Catalog::load(root, labels.table ? &*labels.table : nullptr);
  }
  Result<> list(const std::filesystem::path* folder) {
    return list_routes(catalog, folder, [this](std::string_view line) { lines.emplace_back(line); });
  }
};

constexpr std::string_view sample_line =
    R"(menu_route route=tracks/europe/donington/route_0 venue="Donington Park GP Circuit" events=race:lac,time_trial:lac,gt1:lac)";

TEST(RouteListing, ListsTheSampleRouteWithItsEvents) {
  Listing listing;
  ASSERT_TRUE(listing.list(nullptr));
  EXPECT_EQ(listing.lines, (std::vector<std::string>{std::string(sample_line)}));
}

TEST(RouteListing, WritesAProfilePerRouteAndType) {
  Listing listing;
  const auto folder = listing.dir.folder("profiles");
  ASSERT_TRUE(listing.list(&folder));
  // One route line, then one profile line for each of the route's three event types.
  ASSERT_EQ(listing.lines.size(), 4u);
  const struct {
    std::string type;
    Kind kind;
  } profiles[] = {{"race", Kind::Race}, {"time_trial", Kind::TimeTrial}, {"gt1", Kind::SeriesRace}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [type, kind] = profiles[i];
    // The file name is the route without its leading "tracks/", slashes turned to dashes, then the
    // type: "europe-donington-route_0-gt1.ini" for the last one.
    const auto path = folder / ("europe-donington-route_0-" + type + ".ini");
    EXPECT_EQ(listing.lines[i + 1], "menu_route_profile route=tracks/europe/donington/route_0 type=" + type +
                                        " car=lac subroute=0 path=" + path.string());
    Choice start;
    start.type = type;
    start.route = "tracks/europe/donington/route_0";
    const auto text = quor_base::file::read_text(path, 1 << 20);
    ASSERT_TRUE(text) << path;
    // `types[i]` relies on the catalogue keeping the order race, time_trial, gt1 of the table
    // above.
    EXPECT_EQ(*text, profile(kind, listing.catalog.types[i].choice(start)));
  }
  const auto race = quor_base::file::read_text(folder / "europe-donington-route_0-race.ini", 1 << 20);
  ASSERT_TRUE(race);
  // Fixed text, because the comparison above uses `profile` on both sides and would follow a
  // change in it. The leading newline pins each match to the start of a line.
  for (const std::string_view line :
       {"\nenabled = on\nlaps = 3\nopponents = 11\ngrid_position = random\n", "\n[ai]\ndifficulty = 0.606\ncatchup = on\n",
        "\nai_characteristics = ai-driver-characteristics.tsv\n"}) {
    EXPECT_NE(race->find(line), std::string::npos) << line;
  }
}

TEST(RouteListing, ReturnsAWriteErrorAfterTheLinesPrinted) {
  Listing listing;
  const auto folder = listing.dir.folder("profiles");
  listing.dir.folder("profiles/europe-donington-route_0-race.ini");  // a folder where the file goes
  const auto listed = listing.list(&folder);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "cannot write " + (folder / "europe-donington-route_0-race.ini").string() +
                                ": " + std::make_error_code(std::errc::is_a_directory).message());
  // The route line was out before the write failed, and the failed profile gets no line of its
  // own.
  EXPECT_EQ(listing.lines, (std::vector<std::string>{std::string(sample_line)}));
}

TEST(RouteListing, QuotesAndEscapesTheVenue) {
  Catalog catalog;
  EventType type;
  type.id = "race";
  // The type has no cars, which the listing shows as "race:-". The two names are joined by a space
  // inside the quotes.
  type.layouts = {{"tracks/a/b/route_0", "Say \"hi\"", "back\\slash"}};
  catalog.types = {type};
  std::vector<std::string> lines;
  ASSERT_TRUE(list_routes(catalog, nullptr, [&](std::string_view line) { lines.emplace_back(line); }));
  EXPECT_EQ(lines, (std::vector<std::string>{R"(menu_route route=tracks/a/b/route_0 venue="Say \"hi\" back\\slash" events=race:-)"}));
}

}  // namespace
}  // namespace quor_app::event_menu
