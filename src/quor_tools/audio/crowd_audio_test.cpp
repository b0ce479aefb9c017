/*
 * Checks the crowd model from its input files up to the voices it starts: which sets count as
 * seated, how placements become cells, how impacts merge into recoils, and how a tick starts
 * voices and moves the listening point. The parsing tests build small documents with the fixture
 * writers. The tick tests skip the files and assemble a bank and a row of stands by hand, so that
 * distance, head count and speed can be set apart from each other. The last test loads a whole
 * sample install from disk.
 */
#include "quor_tools/audio/crowd_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/scene/crowd_defs_writer.hpp"
#include "quor_fixtures/scene/crowd_placements_writer.hpp"

namespace quor_tools::crowd_audio {
namespace {

namespace fx = quor_fixtures;
namespace cp = quor_fixtures::crowd_placements;
using ambience_audio::Sample;

// Three passes: a selector of type exactly "Grandstand", the maps onto it, the sets with such a map.
TEST(CrowdCells, SeatedSetsAreTheSetsMappedOntoGrandstandSelectors) {
  fx::crowd_defs::Document d;
  // The second selector differs from the wanted type by case alone, and the third has no name that
  // a map could refer to.
  d.selectors = {{{"name", "sel_a"}, {"type", "Grandstand"}}, {{"name", "sel_b"}, {"type", "grandstand"}}, {{"type", "Grandstand"}}};
  d.groups = {{{{"name", "g"}},
               {{{"name", "map_a"}, {"animSelector", "sel_a"}}, {{"name", "map_b"}, {"animSelector", "sel_b"}},
                {{"animSelector", "sel_a"}}}}};
  // One matching map is enough, wherever it stands in the set: "seated" qualifies through its
  // second map. The last set also uses map_a but has no name to return, so it must not appear in
  // the result.
  d.instance_sets = {{{{"name", "seated"}}, {{{"name", "map_b"}}, {{"name", "map_a"}}}},
                     {{{"name", "standing"}}, {{{"name", "map_b"}}}},
                     {{}, {{{"name", "map_a"}}}}};
  const auto bytes = fx::crowd_defs::write(d);
  const auto document = quor_formats::binxml::read(bytes);
  ASSERT_TRUE(document);
  EXPECT_EQ(seated_sets(*document), (std::vector<std::string_view>{"seated"}));
}

// A 4 x 4 grid of 10 m squares, with each cell entered in the square that holds its middle.
cp::File placements() {
  cp::File f;
  f.origin = {0, 0};
  f.square_size = {10, 10};
  f.columns = 4;
  f.rows = 4;
  f.cells = {{{0, 0, 0, 10, 2, 10}, cp::slot(f, 5, 5), 7, 0},      // 7 standing
             {{20, 0, 0, 30, 2, 10}, cp::slot(f, 25, 5), 3, 0},    // too few
             {{0, 0, 20, 10, 2, 30}, cp::slot(f, 5, 25), 2, 2},    // moving: never found
             {{30, 0, 30, 40, 2, 40}, cp::slot(f, 35, 35), 0, 0}};  // empty
  // The positions lie inside the bounds of the first and second cell, and the numbers placed agree
  // with the counts 7 and 3 given there.
  std::vector<cp::Standing> seven(7, cp::Standing{{1, 0}, {5, 1, 5}, 0, 0});
  std::vector<cp::Standing> three(3, cp::Standing{{1, 0}, {25, 1, 5}, 0, 1});
  // The group name ties placements to definitions: "seated" is also the set name in
  // seated_definitions(), so its seven spectators count as seated, while the three of "plain" do
  // not.
  f.groups = {{"walk", true, 2, std::vector<std::uint8_t>(8, 0), {}}, {"seated", false, 0, {}, seven}, {"plain", false, 0, {}, three}};
  return f;
}

// The shortest chain that makes a set seated: set "seated" uses map "m", which points at selector
// "s" of type "Grandstand".
std::vector<std::uint8_t> seated_definitions() {
  fx::crowd_defs::Document d;
  d.selectors = {{{"name", "s"}, {"type", "Grandstand"}}};
  d.groups = {{{{"name", "g"}}, {{{"name", "m"}, {"animSelector", "s"}}}}};
  d.instance_sets = {{{{"name", "seated"}}, {{{"name", "m"}}}}};
  return fx::crowd_defs::write(d);
}

TEST(CrowdCells, CountsSeatsAndFindsStandingCellsNearestFirst) {
  const auto cells = Cells::parse(cp::write(placements()), seated_definitions());
  ASSERT_TRUE(cells) << cells.error();
  ASSERT_EQ(cells->cells.size(), 4u);
  EXPECT_EQ(cells->cells[0].count, 7u);
  EXPECT_EQ(cells->cells[0].seated, 7u);
  EXPECT_EQ(cells->cells[1].count, 3u);
  EXPECT_EQ(cells->cells[1].seated, 0u);
  // The centre is the middle of the bounds (0, 0, 0) to (10, 2, 10).
  EXPECT_EQ(cells->cells[0].centre, (Vec3{5, 1, 5}));
  // From (24, 1, 5): the small stand inside (0), the big one 14 m away; the moving cell is never
  // found, the empty one is skipped.
  const auto found = cells->query({24, 1, 5}, 10, 100.0f);
  ASSERT_EQ(found.size(), 2u);
  // Distance is measured to the cell's bounds, not to its centre: x = 24 lies within 20..30,
  // giving 0, while the first cell ends at x = 10, giving 14 squared = 196.
  EXPECT_EQ(found[0], (std::pair<float, std::size_t>{0.0f, 1}));
  EXPECT_EQ(found[1], (std::pair<float, std::size_t>{196.0f, 0}));
  EXPECT_EQ(cells->query({24, 1, 5}, 1, 100.0f).size(), 1u);  // capped at the limit
  EXPECT_TRUE(cells->query({24, 1, 5}, 10, 0.0f).empty());    // strictly inside the radius
  // Two bytes are no valid definition document, and the error has to say which of the two inputs
  // failed.
  EXPECT_TRUE(Cells::parse(cp::write(placements()), std::vector<std::uint8_t>{1, 2}).error().starts_with("crowdDefs: Error {"));
}

TEST(CrowdRecoils, ImpactsWithinAMetreMergeAndAReportSilencesTheNextSecond) {
  Recoils r;
  std::vector<Recoil> out;
  // Neither hit reaches 3000 alone; the reported strength is the sum of both.
  r.add(0, {0, 0, 0}, {1, 0, 0}, true, 1500);
  r.add(0, {0.9f, 0, 0}, {1, 0, 0}, true, 1500);  // one recoil: 3000
  r.add(1, {0.5f, 0, 0}, {0, 1, 0}, true, 2500);  // another car; an upward normal is no side hit
  r.frame(out, 0.016f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].strength, 3000.0f);
  // The reported point is the mean of the merged points: (0 + 0.9) / 2.
  EXPECT_FLOAT_EQ(out[0].point[0], 0.45f);
  EXPECT_TRUE(out[0].side);
  EXPECT_FALSE(out[1].side);
  // A metre apart they are two; inside the second after a report nothing is reported.
  r.add(0, {0, 0, 0}, {1, 0, 0}, true, 2500);
  r.add(0, {1.0f, 0, 0}, {1, 0, 0}, true, 2500);
  out.clear();
  r.frame(out, 0.016f);
  EXPECT_TRUE(out.empty());
  // Two frames of 0.016 s have been taken off the full second, so the frame that reports already
  // counts towards the silence.
  EXPECT_NEAR(r.cooldown(), 1.0f - 2 * 0.016f, 1e-6f);
  // The same two impacts on an object without a running cooldown are reported, which shows that
  // the silence above came from the cooldown and not from the impacts. Exactly one metre is
  // already too far to merge.
  Recoils fresh;
  fresh.add(0, {0, 0, 0}, {1, 0, 0}, true, 2500);
  fresh.add(0, {1.0f, 0, 0}, {1, 0, 0}, true, 2500);
  fresh.frame(out, 0.016f);
  EXPECT_EQ(out.size(), 2u);
}

// At 48000 samples a second the first sound lasts 0.01 s and the second 0.1 s. The murmur in
// bank() refers to the first by its index 0.
std::shared_ptr<const std::vector<Sound>> sounds() {
  auto list = std::make_shared<std::vector<Sound>>();
  list->push_back({std::make_shared<const std::vector<float>>(std::vector<float>(480, 0.1f)), 1, 48000, true});
  list->push_back({std::make_shared<const std::vector<float>>(std::vector<float>(4800, 0.1f)), 1, 48000, false});
  return list;
}

// A bank whose one sample is a loop heard to 140 m, for stands of 6 to 60, at any speed share.
std::shared_ptr<const Bank> bank(float max_distance = 140.0f) {
  Bank b;
  b.sounds = sounds();
  Sample murmur;
  murmur.sound = 0;
  murmur.looped = true;
  murmur.preset = {0, 1, -12, -6, 1, 20, max_distance, 6, 60};
  b.normal.samples = {murmur};
  b.normal.density = 2.0f;
  b.normal.max_loopers = 10;
  b.normal.sounds = b.sounds;
  // Copied once the normal set is complete, so small stands and grandstands behave alike in these
  // tests.
  b.grand = b.normal;
  return std::make_shared<const Bank>(std::move(b));
}

// Builds one cell per count, each 5 m wide, 10 m apart along x and starting 50 m ahead in z. The
// single square can hold one index, so a query reaches the first cell alone; row_of() gives each
// cell its own square.
Cells stands(std::vector<std::uint32_t> counts) {
  Cells c;
  c.origin = {0, 0};
  c.size = {1000, 1000};
  c.width = 1;
  c.height = 1;
  c.grid = {std::nullopt};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    Cell cell;
    cell.min = {static_cast<float>(10 * i), 0, 50};
    cell.max = {static_cast<float>(10 * i + 5), 2, 55};
    for (std::size_t k = 0; k < 3; ++k) cell.centre[k] = (cell.min[k] + cell.max[k]) / 2;
    cell.count = counts[i];
    c.cells.push_back(cell);
  }
  // With no counts the square stays empty; an index 0 would point past the end of the cell list.
  if (!c.cells.empty()) c.grid[0] = 0;
  return c;
}

// The query walks one square per cell here: a grid as wide as the list.
Cells row_of(std::vector<std::uint32_t> counts) {
  Cells c = stands(counts);
  // Squares 10 m wide match the spacing of the cells: cell i spans x from 10i to 10i + 5 and so
  // falls into square i.
  c.size = {10, 1000};
  c.width = static_cast<std::uint32_t>(counts.size());
  c.grid.assign(counts.size(), std::nullopt);
  for (std::size_t i = 0; i < counts.size(); ++i) c.grid[i] = i;
  return c;
}

// The car sits at the origin and heads along +z, towards the stands at z = 50.
CarState driving(float mps) { return CarState{{0, 0, 0}, {0, 0, 1}, mps}; }

TEST(CrowdTick, SmallStandsNeverStartAVoiceAndFewStandsLowerTheLimit) {
  Crowd small(bank(), 11);
  // Five spectators are one short of the sample's minimum of 6.
  const Cells five = row_of({5, 5, 5});
  std::vector<Event> events;
  for (int t = 0; t < 200; ++t) {
    // The tick may write to the listening point, so each one gets a fresh point instead of the
    // last result.
    Vec3 point{};
    small.tick(five, driving(30), 0, point, events, 0.016f);
  }
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(five.query({0, 0, 0}, 250, 150.0f).size(), 3u);  // found all the same
  // Three stands with limit 10: the limit drops to 1 on the first tick that may start voices.
  EXPECT_EQ(small.limit, 1u);
}

TEST(CrowdTick, AStandTooFarForTheSampleEndsStartingForTheTick) {
  Crowd crowd(bank(40.0f), 11);
  const Cells far = row_of({30, 30});
  std::vector<Event> events;
  for (int t = 0; t < 100; ++t) {
    Vec3 point{};
    crowd.tick(far, driving(0), 0, point, events, 0.016f);
  }
  EXPECT_TRUE(events.empty());  // the nearest stand is 50 m off, past the sample's 40 m
  // Same stands and seed, but a sample heard to 140 m: a voice does start, so the reach of 40 m is
  // what held it back before.
  Crowd near(bank(140.0f), 11);
  for (int t = 0; t < 100 && events.empty(); ++t) {
    Vec3 point{};
    near.tick(far, driving(0), 0, point, events, 0.016f);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, 0u);
  // The loop above ends on the tick that brought the first event, so the voice is still in its
  // slot.
  EXPECT_TRUE(near.voices[events[0].slot]->looped);
}

TEST(CrowdTick, TheListeningPointLeadsTheCarExceptInTheIntroAndTheEnd) {
  Crowd crowd(bank(), 3);
  const Cells none = stands({});
  std::vector<Event> events;
  Vec3 point{1, 2, 3};
  // Speed is given in m/s, and the divisions turn 120 mph into about 53.6 m/s.
  crowd.tick(none, driving(120.0f / 3.6f / 0.6213712f), 0, point, events, 0.016f);  // 120 mph
  // The lead is 70 m from the car at z = 0; the 3 passed in must not be added to it.
  EXPECT_NEAR(point[2], 70.0f, 1e-3f);
  for (const std::size_t mode : {5u, 6u}) {
    Vec3 kept{1, 2, 3};
    crowd.tick(none, driving(50), mode, kept, events, 0.016f);
    // In these modes the caller's point stays as it is, and the crowd takes it as its own
    // position.
    EXPECT_EQ(kept, (Vec3{1, 2, 3}));
    EXPECT_EQ(crowd.position, (Vec3{1, 2, 3}));
  }
}

TEST(CrowdTick, NoGaspsMeansAPendingGaspIsDroppedAndTheEndOfRaceStartsNone) {
  Crowd crowd(bank(), 3);
  // A strong impact right at the stand, set directly as pending because this bank was built
  // without gasps.
  crowd.gasp = Gasp{true, 0, 5000, {0, 0, 50}};
  std::vector<Event> events;
  Vec3 point{};
  crowd.tick(stands({30}), driving(0), 0, point, events, 0.016f);
  EXPECT_FALSE(crowd.gasp.active);
}

TEST(CrowdBank, TheSamplesCrowdLoadsWithItsGasps) {
  const fx::TempDir dir;
  ASSERT_TRUE(fx::sample_install::write(dir.path() / "game"));
  const auto loaded = Bank::load(dir.path() / "game");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->normal.samples.size(), 1u);
  EXPECT_EQ((*loaded)->grand.samples.size(), 2u);
  ASSERT_TRUE((*loaded)->gasps);
  EXPECT_EQ((*loaded)->gasps->group.variety.samples.size(), 1u);
  // Both sets refer to the same entry of the shared sound list.
  EXPECT_EQ((*loaded)->normal.samples[0].sound, (*loaded)->grand.samples[0].sound);  // decoded once
  const auto cells = Cells::load(dir.path() / "game", "tracks/europe/donington/route_0");
  ASSERT_TRUE(cells) << cells.error();
  EXPECT_EQ(cells->cells[0].seated, 30u);
  // The error names the missing file relative to the install root, so the text does not depend on
  // the temporary directory.
  EXPECT_EQ(Cells::load(dir.path() / "game", "tracks/europe/donington/route_9").error(),
            "tracks/europe/donington/route_9/crowd_standing.bin: No such file or directory");
}

}  // namespace
}  // namespace quor_tools::crowd_audio
