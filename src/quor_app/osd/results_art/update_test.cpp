/*
 * Runs the post-race art on fixture files written to a temporary directory and checks what each
 * page draws. The fixture-based tests store a page in the shared Shown resource, run one update
 * per frame, then read entity components and the text that update printed. Nothing reacts to a new
 * page until that update runs, so every check of the world follows a frame. The scrolling, text
 * and visibility rules are tested without an app, by passing hand-built views and items straight
 * to the functions.
 */
#include "quor_app/osd/results_art/update.hpp"

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"

namespace ra = quor_app::results_art;
namespace rv = quor_engine::render::view;
using quor_app::post_race::View;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// The view borrows the vector's bytes, so it is good only while that vector lives; here it is used
// within the write call.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The sample's art, loaded and spawned under a main view camera.
struct Sample {
  // Declared before the app so that it is destroyed after it: the files stay on disk for as long
  // as the app exists.
  quor_fixtures::TempDir dir;
  quor_engine::App app;

  Sample() {
    for (const auto& [path, bytes] : quor_fixtures::sample_front_end::files()) dir.write(path, chars(bytes));
    for (const auto& [path, bytes] : quor_fixtures::osd_dial::files()) dir.write(path, chars(bytes));
    // The job runner calls each job on the spot, so a job has finished when the runner returns and
    // the tests need not wait for a thread.
    ra::install(app, dir.path(), ra::Switches{}, [](std::function<void()> job) {
      job();
      return true;
    });
    app.world().spawn_with(quor_app::ViewerCamera{});
    // What spawning prints is captured and dropped. The capture must end before frame() begins its
    // own, since GoogleTest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    ra::spawn(app.world());
    (void)testing::internal::GetCapturedStdout();
  }
  World& world() { return app.world(); }
  ra::Live& live() { return *world().resource_mut<ra::Live>(); }

  void show(std::optional<View> view) { world().resource_mut<ra::Shown>()->view = std::move(view); }
  // Runs one update and returns just what it printed; an empty string means the frame reported
  // nothing.
  std::string frame() {
    testing::internal::CaptureStdout();
    ra::update(world());
    return testing::internal::GetCapturedStdout();
  }
  // Sets the step that later frames read. It stays in place until the next call, so one tick(0.5)
  // makes every following frame half a second long.
  void tick(double seconds) {
    auto& real = world().insert_resource_if_absent<quor_engine::time::RealTime>();
    real.delta = quor_engine::time::from_seconds(seconds);
  }

  // Finds a screen's instances by item name, ordered by row slot. Art holds an index into its own
  // screen's items, so the screen is compared before that index is used. An instance without a row
  // sorts as row 0, and its order against the real row 0 is not fixed.
  std::vector<Entity> instances(ra::Screen screen, std::string_view name) {
    std::vector<Entity> out;
    for (const Entity e : world().query<const ra::Art>().entities()) {
      const ra::Art& art = *world().get<ra::Art>(e);
      if (art.screen == screen && live().screens[static_cast<std::size_t>(screen)].items[art.item].name == name) {
        out.push_back(e);
      }
    }
    std::ranges::sort(out, {}, [&](Entity e) { return world().get<ra::Art>(e)->row.value_or(0); });
    return out;
  }
  // Looks at the entity's own component only: inherited counts as visible, whatever its parents
  // say.
  bool visible(Entity e) { return *world().get<rv::Visibility>(e) != rv::Visibility::hidden; }
};

// Entry 0 of the rows is the header, so results(4) holds five entries and driver n sits at index
// n. Highlighted uses the same numbering: 2 means Driver 2, which an unscrolled table draws in row
// slot 1.
View results(std::size_t data_rows) {
  View view;
  view.heading = {"Race results", "Sample circuit"};
  view.rows.push_back({"Pos", "Driver", "Time", "Car", "Team", "Points"});
  for (std::size_t i = 0; i < data_rows; ++i) {
    view.rows.push_back({std::to_string(i + 1), "Driver " + std::to_string(i + 1), "1:0" + std::to_string(i) + ".000", "",
                         "", ""});
  }
  view.lines = {"Best lap 1:01.234", "Top speed 212"};
  view.screen = ra::Screen::Results;
  return view;
}

}  // namespace

TEST(ResultsArtUpdate, AShownPageRebuildsTheScreenOnce) {
  Sample art;
  EXPECT_EQ(art.frame(), "");  // nothing shown
  View view = results(4);
  view.highlighted = 2;
  art.show(view);
  // The row count leaves out the header. With no motions to play, the enter finishes in the frame
  // that builds the board, hence 0.00 seconds.
  EXPECT_EQ(art.frame(),
            "results_art board rows=4 drift=false drawn=23 screen=Results motions=0\n"
            "results_art enter screen=Results seconds=0.00 done\n");
  auto& world = art.world();
  EXPECT_TRUE(world.get<quor_engine::camera::Camera>(art.live().camera)->active);
  EXPECT_EQ(*world.get<quor_engine::ui::node::Visibility>(art.live().display), quor_engine::ui::node::Visibility::inherited);

  // Four rows of twelve are drawn; the highlighted row takes the first state's material.
  const auto panels = art.instances(ra::Screen::Results, "null=panel");
  ASSERT_EQ(panels.size(), 12u);
  const ra::LiveScreen& screen = art.live().screens[0];
  for (std::size_t k = 0; k < panels.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(art.visible(panels[k]), k < 4);
    const auto& slots = screen.materials[screen.items[world.get<ra::Art>(panels[k])->item].material];
    // Highlighted entry 2 is slot 1 once the header is taken off, so only k == 1 expects slot 0 of
    // the materials.
    EXPECT_EQ(world.get<quor_engine::render::material::MeshMaterial3d>(panels[k])->material, slots[k == 1 ? 0 : 1]);
  }
  const auto drivers = art.instances(ra::Screen::Results, "text=driver");
  std::vector<std::optional<std::string>> texts;
  for (const Entity e : drivers) {
    // Instances without a row are passed over, which leaves texts[k] as the text of row slot k.
    if (world.get<ra::Art>(e)->row) texts.push_back(world.get<ra::Art>(e)->text);
  }
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_EQ(texts[0], "Driver 1");
  EXPECT_EQ(texts[3], "Driver 4");
  EXPECT_EQ(texts[4], std::nullopt);  // never drawn, never built
  // Other screens stay hidden; the same page again changes nothing.
  for (const Entity e : art.instances(ra::Screen::Stats, "text=1")) EXPECT_FALSE(art.visible(e));
  EXPECT_EQ(art.frame(), "");
  // Nothing shown: the camera stops and the nodes hide.
  art.show(std::nullopt);
  EXPECT_EQ(art.frame(), "");
  EXPECT_FALSE(world.get<quor_engine::camera::Camera>(art.live().camera)->active);
  EXPECT_EQ(*world.get<quor_engine::ui::node::Visibility>(art.live().backdrop), quor_engine::ui::node::Visibility::hidden);
}

TEST(ResultsArtUpdate, TheOldScreenPlaysItsExitBeforeTheNextEnters) {
  Sample art;
  // The results screen leaves over 1.5 s.
  ra::Motion leaving;
  leaving.exit = quor_formats::osd::Event{"exit", {quor_formats::osd::PlayTo{1.0f}}, 0.0f, 0.0f, 1.5f};
  // It carries the row panels 3 units along x as it goes.
  for (const float x : {0.0f, 3.0f}) {
    const float t = x / 3.0f;
    // The second pass finds the size already 1, so the key added by the first pass is kept. The
    // curve ends up with x 0 at time 0 and x 3 at time 1.
    leaving.channel.curves.resize(1);
    leaving.channel.curves[0].keys.push_back(quor_formats::osd::Key{t, x, x, t, x, t});
  }
  art.live().screens[0].motions.push_back(leaving);
  for (auto& item : art.live().screens[0].items) {
    // The 0 is an index into the screen's motions and has to name the motion pushed just above.
    if (item.name == "null=panel") item.motions = {0};
  }

  // The results page must become the current one first; otherwise the switch below would have no
  // screen to play out.
  art.show(results(2));
  (void)art.frame();
  View stats;
  stats.screen = ra::Screen::Stats;
  stats.stats = quor_app::post_race::StatsPage{{"Laps 3", "Best 1:01.2", "Top 212"}, 0};
  art.show(stats);
  // Set once for four frames. The first starts the exit at 0 s, the next two reach 0.5 s and 1.0
  // s, and the fourth reaches 1.5 s, where the exit ends.
  art.tick(0.5);
  std::string out;
  std::vector<float> xs;
  const Entity panel = art.instances(ra::Screen::Results, "null=panel")[0];
  for (int i = 0; i < 3; ++i) {
    out += art.frame();
    xs.push_back(art.world().get<quor_engine::transform::Transform>(panel)->translation.x);
  }
  EXPECT_EQ(out, "");
  // While the exit plays, the current page is still the old one, although Shown already holds the
  // new one.
  EXPECT_EQ(art.live().current->screen, ra::Screen::Results);
  // Standing at the switch, then on its way out, further each frame.
  EXPECT_FLOAT_EQ(xs[0], 0.0f);
  // Only order and bounds are checked, so the test does not depend on how the curve eases between
  // its keys.
  EXPECT_GT(xs[1], 0.0f);
  EXPECT_GT(xs[2], xs[1]);
  EXPECT_LE(xs[2], 3.0f);
  // The end of the exit, the new board and the whole enter fall in one frame, in this order. The
  // stats view has no table, so its board reports no rows.
  EXPECT_EQ(art.frame(),
            "results_art exit screen=Results seconds=1.50 done\n"
            "results_art board rows=0 drift=false drawn=4 screen=Stats motions=0\n"
            "results_art enter screen=Stats seconds=0.00 done\n");
  EXPECT_EQ(art.live().current->screen, ra::Screen::Stats);
  for (const Entity e : art.instances(ra::Screen::Results, "null=panel")) EXPECT_FALSE(art.visible(e));
  ASSERT_EQ(art.instances(ra::Screen::Stats, "text=2").size(), 1u);
  EXPECT_EQ(art.world().get<ra::Art>(art.instances(ra::Screen::Stats, "text=2")[0])->text, "Best 1:01.2");
}

TEST(ResultsArtUpdate, TheTableScrollsToTheHighlightedRow) {
  View view = results(20);
  view.highlighted = 18;
  // Centring entry 18 would start the table past row 8, but 20 rows in a window of 12 leave 20 -
  // 12 = 8 as the last start that fills it.
  EXPECT_EQ(ra::first_row(view, 12), 8u);
  view.highlighted = 3;
  EXPECT_EQ(ra::first_row(view, 12), 0u);
  view.highlighted.reset();
  EXPECT_EQ(ra::first_row(view, 12), 0u);
  view = results(5);
  view.highlighted = 5;
  // Five rows fit in twelve, so the start stays 0; an unsigned 5 - 12 would wrap to a huge number.
  EXPECT_EQ(ra::first_row(view, 12), 0u);

  // Row slot k then shows entry 9 + k of the list (the header being entry 0).
  view = results(20);
  view.highlighted = 18;
  ra::Item cell;
  cell.text_kind = 3;
  cell.text_column = 1;
  EXPECT_EQ(ra::item_text(cell, view, 0, 8), "Driver 9");
  EXPECT_EQ(ra::item_text(cell, view, 11, 8), "Driver 20");
  // Slot 12 would be entry 8 + 12 + 1 = 21, one past the last index of the 21 entries, and gives
  // an empty text rather than a read out of range.
  EXPECT_EQ(ra::item_text(cell, view, 12, 8), "");
}

TEST(ResultsArtUpdate, TextsFollowTheirSourceAndColumnMode) {
  View view = results(1);
  // Each cell spells its own row and index, so an expected text shows which cell was read.
  view.rows[0] = {"h0", "h1", "h2", "h3", "h4", "h5"};
  view.rows[1] = {"d0", "d1", "d2", "d3", "d4", "d5"};
  view.pairs = {{"Speed", "88"}};
  struct Case {
    ra::TextKind kind;
    std::size_t column;
    std::size_t field;
    std::uint8_t mode;
    std::string text;
  };
  // The item's column is not always a cell index: 10 reads h1, 11 reads h3 and 8 reads d0. Some
  // columns also depend on the mode, as 6 gives d4 in mode 1 and nothing in mode 0. Kind 3 without
  // a row reads the first data row, and a second pair that does not exist gives an empty text.
  for (const Case& c : {Case{0, 0, 0, 0, "Race results"}, Case{1, 0, 0, 0, "Sample circuit"}, Case{2, 10, 0, 0, "h1"},
                        Case{2, 11, 0, 0, "h3"}, Case{2, 7, 0, 1, ""}, Case{2, 7, 0, 3, "h5"}, Case{3, 4, 0, 2, ""},
                        Case{3, 5, 0, 2, "d4"}, Case{3, 6, 0, 1, "d4"}, Case{3, 6, 0, 0, ""}, Case{3, 8, 0, 0, "d0"},
                        Case{4, 0, 0, 0, "Speed"}, Case{4, 0, 1, 0, "88"}, Case{4, 1, 0, 0, ""}, Case{6, 0, 0, 0, ""}}) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " " << c.column << " " << c.field << " " << int(c.mode));
    ra::Item item;
    item.text_kind = c.kind;
    item.text_column = c.column;
    item.text_field = c.field;
    view.column_mode = c.mode;
    EXPECT_EQ(ra::item_text(item, view, std::nullopt, 0), c.text);
  }
  ra::Item line;
  line.text_kind = 5;
  EXPECT_EQ(ra::item_text(line, view, 1, 0), "Top speed 212");
  // Unlike a table cell, a line without a row shows nothing instead of falling back to the first.
  EXPECT_EQ(ra::item_text(line, view, std::nullopt, 0), "");
  EXPECT_EQ(ra::item_text(line, view, 2, 0), "");
}

TEST(ResultsArtUpdate, WhatAPageShows) {
  View view = results(3);
  view.highlighted = 2;
  struct Case {
    const char* name;
    ra::Item item;
    std::optional<std::size_t> row;
    bool drift;
    bool shown;
  };
  ra::Item row;
  row.template_row = true;
  // Copied from the row item, so it keeps the template flag and must pass the row test as well as
  // match the highlight, entry 2 in slot 1.
  ra::Item pill = row;
  pill.pill = true;
  ra::Item bar;
  bar.scroll_bar = true;
  ra::Item stats_page;
  stats_page.stats_variant = 1;
  ra::Item race_head;
  race_head.head_variant = 1;
  ra::Item drift_head;
  drift_head.head_variant = 2;
  for (const Case& c : {Case{"row within", row, 2, false, true}, Case{"row past", row, 3, false, false},
                        Case{"pill on highlight", pill, 1, false, true}, Case{"pill elsewhere", pill, 0, false, false},
                        Case{"no scrolling", bar, std::nullopt, false, false},
                        Case{"no page", stats_page, std::nullopt, false, false},
                        Case{"race head on drift", race_head, std::nullopt, true, false},
                        Case{"race head", race_head, std::nullopt, false, true},
                        Case{"drift head", drift_head, std::nullopt, false, false},
                        Case{"drift head on drift", drift_head, std::nullopt, true, true}}) {
    SCOPED_TRACE(c.name);
    view.drift = c.drift;
    EXPECT_EQ(ra::shown_on(c.item, view, c.row, 0, 12), c.shown);
  }
  // The stats item with variant 1 appears only when the page is present and its kind is 1; kind 0
  // hides it again.
  view.stats = quor_app::post_race::StatsPage{{}, 1};
  EXPECT_TRUE(ra::shown_on(stats_page, view, std::nullopt, 0, 12));
  view.stats->kind = 0;
  EXPECT_FALSE(ra::shown_on(stats_page, view, std::nullopt, 0, 12));
  // Thirteen data rows are one more than the window of twelve, the smallest table that needs the
  // bar.
  EXPECT_TRUE(ra::shown_on(bar, results(13), std::nullopt, 0, 12));
}

TEST(ResultsArtUpdate, ABlankLineLeavesItsCellsAbsentAndTheNextStartsTheRow) {
  Sample art;
  const ra::LiveScreen& screen = art.live().screens[0];
  ASSERT_TRUE(screen.strip.has_value());
  const ra::Strip& strip = *screen.strip;
  ASSERT_EQ(strip.lines.size(), 2u);
  const auto& fonts = art.live().fonts;

  // A line holding just a space counts as blank but keeps its place in the result, so board index
  // and line index still agree.
  const auto gapped = ra::board(strip, {" ", "Top speed 212", "Third"}, fonts);
  ASSERT_EQ(gapped.size(), 3u);
  EXPECT_TRUE(std::ranges::none_of(gapped[0], [](const ra::Cell& c) { return c.has_value(); }));
  // The second line stands where a first line of the same text would.
  const auto alone = ra::board(strip, {"Top speed 212"}, fonts);
  ASSERT_TRUE(gapped[1][strip.lines[1]].has_value());
  ASSERT_TRUE(alone[0][strip.lines[0]].has_value());
  // The two cells belong to different nodes yet match exactly: the blank line takes up no width,
  // and the placement comes from the text before it.
  EXPECT_EQ(*gapped[1][strip.lines[1]], *alone[0][strip.lines[0]]);

  // Two lines follow each other left to right, the third reusing the last line's node.
  const auto two = ra::board(strip, {"Best lap", "Top speed 212", "Third"}, fonts);
  ASSERT_EQ(two.size(), 3u);
  // Element 12 of a cell is its horizontal position, so a smaller value stands further left.
  EXPECT_LT((*two[0][strip.lines[0]])[12], (*two[1][strip.lines[1]])[12]);
  EXPECT_LT((*two[1][strip.lines[1]])[12], (*two[2][strip.lines[1]])[12]);
  // A strip without line nodes gives an empty board even when there is text to place.
  EXPECT_TRUE(ra::board(ra::Strip{}, {"x"}, fonts).empty());
}
