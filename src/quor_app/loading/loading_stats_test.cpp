/*
 * Checks the loading screen statistics from both ends: fact selection and texts built from real
 * save files in temporary folders, and text lines built from a generated sample scene. The fact
 * tests write a career, read it back through Stats::read and follow the indices through order and
 * facts. The line tests parse sample bytes into a scene and pass lines a small substitute for the
 * material lookup. Expected numbers are mostly fixed by hand, so a change to the table's row
 * order, the random arithmetic or the order of matrix products shows up here.
 */
#include "quor_app/loading/loading_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/career/save.hpp"
#include "quor_tools/career/state.hpp"

namespace quor_app::loading_stats {
namespace {

namespace fe = quor_fixtures::sample_front_end;
namespace osd = quor_formats::osd;

// Owns a fresh folder for one test and deletes it with its contents on leaving scope, also when a
// failed ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    // The process id separates test processes running at the same time, and the counter separates
    // folders within one process.
    path_ = std::filesystem::temp_directory_path() /
            ("quor-loading-stats-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Stores a career with the given counts through the same save module that Stats::read loads from.
// A failed ASSERT here returns from this helper only, so the calling test goes on and has to check
// career_read itself.
void write_career(const std::filesystem::path& data, std::size_t cars, std::size_t offers, std::int32_t won) {
  quor_tools::career::state::Career career;
  for (std::size_t i = 0; i < cars; ++i) {
    quor_tools::career::state::OwnedCar car;
    car.vehicle = static_cast<std::int32_t>(i + 1);
    career.cars.push_back(car);
  }
  // Each offer gets its own id, starting at 10, so that the number of entries equals `offers`.
  for (std::size_t i = 0; i < offers; ++i) career.completed_offers.insert(static_cast<std::int32_t>(i + 10));
  career.races_won = won;
  ASSERT_TRUE(quor_tools::career::save::store(data / "career.save", career));
}

// Takes the entries by value so that their strings can be moved into the table; keys left out fall
// back to the key text when looked up.
pause_menu::Labels labels(std::vector<std::pair<std::string, std::string>> entries) {
  quor_formats::language::Language table;
  for (auto& [key, text] : entries) table.texts.emplace(std::move(key), std::move(text));
  return pause_menu::Labels{std::move(table)};
}

TEST(LoadingStatsFacts, NoCareerSaveGivesTheCareerResultsAlone) {
  const TempDir data;
  const Stats stats = Stats::read(data.path());
  EXPECT_FALSE(stats.career_read);
  EXPECT_EQ(stats.mask(), 1u);
  std::uint32_t seed = 777;
  const auto indices = order(stats, seed);
  EXPECT_EQ(indices, (std::vector<std::size_t>{5}));
  // One row means no swap step, so the seed must come back untouched.
  EXPECT_EQ(seed, 777u);
  const auto shown = facts(stats, indices, labels({{"fact_career_results_body", "Races won: [VALUE]"}}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (Fact{"fact_career_results_header", "Races won: 0", ""}));
  // A text that consists of the marker alone must become just the number.
  const auto bare = facts(stats, indices, labels({{"fact_career_results_body", "[VALUE]"}}));
  EXPECT_EQ(bare[0][1], "0");
}

TEST(LoadingStatsFacts, AnUnreadableSaveIsNoError) {
  const TempDir data;
  // The file exists but does not parse, which has to end in the same state as a missing file
  // rather than in an error.
  std::ofstream(data.path() / "career.save") << "not a career\n";
  const Stats stats = Stats::read(data.path());
  EXPECT_EQ(stats.career_read, false);
  EXPECT_EQ(stats.owned_cars, 0u);
  std::uint32_t seed = 5;
  EXPECT_EQ(order(stats, seed), (std::vector<std::size_t>{5}));
}

TEST(LoadingStatsFacts, CarsAndOffersShuffleBySeed) {
  const TempDir data;
  // Three different counts, so that a mix-up between the fields would be noticed.
  write_career(data.path(), 2, 4, 7);
  const Stats stats = Stats::read(data.path());
  ASSERT_TRUE(stats.career_read);
  EXPECT_EQ(stats.owned_cars, 2u);
  EXPECT_EQ(stats.completed_offers, 4u);
  EXPECT_EQ(stats.races_won, 7);
  EXPECT_EQ(stats.mask(), 3u);

  struct Case {
    std::uint32_t seed;
    std::vector<std::size_t> order;
    std::uint32_t state;
  };
  // Two swap steps: i = 1 then i = 2, each with one advance of the state.
  const auto expected = [](std::uint32_t seed) {
    // The rows that survive the filter, in table order: career_results, owned_cars and
    // driver_offers.
    std::vector<std::size_t> kept{5, 6, 21};
    std::uint32_t s = seed;
    for (std::size_t i = 1; i < kept.size(); ++i) {
      s = s * 214013u + 2531011u;
      std::swap(kept[i], kept[((s >> 16) & 0x7FFF) % (i + 1)]);
    }
    return Case{seed, kept, s};
  };
  // The first case pins literal numbers; the others repeat the arithmetic in the lambda. Seed
  // 12345 draws 7584, and 7584 % 2 = 0 gives {6, 5, 21}; it then draws 19164, and 19164 % 3 = 0
  // gives {21, 5, 6}. Seed 0xFFFFFFFF covers wrapping: it acts as -1, so the first state is
  // 2531011 - 214013 = 2316998.
  for (const Case& c : {Case{12345, {21, 5, 6}, 1255958651u}, expected(1), expected(0xFFFFFFFFu), expected(42)}) {
    std::uint32_t seed = c.seed;
    EXPECT_EQ(order(stats, seed), c.order) << c.seed;
    // The caller's state must have moved on by exactly two steps, or a later shuffle would repeat
    // or skip draws.
    EXPECT_EQ(seed, c.state) << c.seed;
  }

  const auto shown = facts(stats, {21, 5, 6}, labels({{"fact_owned_cars_header", " Garage "},
                                                      {"fact_owned_cars_body", "[VALUE] cars, [VALUE] in all"},
                                                      {"fact_owned_cars_details", "[VALUE] sold"}}));
  ASSERT_EQ(shown.size(), 3u);
  // Covers three rules at once: the header is trimmed, both markers in the body are replaced, and
  // the detail stays empty although a text for it exists, because the row has no second value.
  EXPECT_EQ(shown[2], (Fact{"Garage", "2 cars, 2 in all", ""}));
  // Without the fact keys the keys show, and the body key holds no place for the number.
  EXPECT_EQ(shown[0], (Fact{"fact_driver_offers_header", "fact_driver_offers_body", ""}));
  EXPECT_EQ(shown[1], (Fact{"fact_career_results_header", "fact_career_results_body", ""}));
}

TEST(LoadingStatsFacts, OnlyThreeRowsHaveValues) {
  // Aggregate order: 3 cars, 4 offers, 5 wins, career read.
  Stats stats{3, 4, 5, true};
  for (std::size_t i = 0; i < fact_rows; ++i) {
    const auto v = stats.values(i);
    const std::string_view key = facts_table[i].key;
    if (key == "career_results" || key == "owned_cars" || key == "driver_offers") {
      ASSERT_TRUE(v) << key;
      EXPECT_FALSE(v->second);
    } else {
      EXPECT_FALSE(v) << key;
    }
  }
  // fact_rows is one past the last valid index.
  EXPECT_FALSE(stats.values(fact_rows));
  EXPECT_EQ(stats.values(21)->first, "4");
  // Without a career row 5 still answers "0", while row 6 gives nothing.
  EXPECT_EQ(Stats{}.values(5)->first, "0");
  EXPECT_FALSE(Stats{}.values(6));
}

TEST(LoadingStatsFacts, SeedFromTheClock) {
  EXPECT_EQ(seed_from(-1), 1u);
  EXPECT_EQ(seed_from(0), 0u);
  EXPECT_EQ(seed_from(1767225600), 1767225600u);
  // The shift binds tighter than the or, so this is 2^32 + 9; the cut to 32 bits leaves 9.
  EXPECT_EQ(seed_from(std::int64_t{1} << 32 | 9), 9u);
}

TEST(LoadingStatsTiming, Texts) {
  const std::string refused = "persistentdatacommon.xml: no <loading_stats> times";
  struct Case {
    std::string text;
    // Empty where the text must be refused.
    std::optional<Timing> timing;
  };
  const Case cases[] = {
      {"<loading_stats definedanimations=\"3\"><on_time desired=\"4.5\"/><off_time desired=\"2\"/></loading_stats>",
       Timing{3, 4.5f, 2.0f}},
      {"<loading_stats definedanimations=\"-2\"><on_time desired=\"1\"/><off_time desired=\"1\"/></loading_stats>",
       Timing{0, 1, 1}},
      {"<loading_stats definedanimations=\"nan\"><on_time desired=\"1\"/><off_time desired=\"1\"/></loading_stats>",
       Timing{0, 1, 1}},
      {"<loading_stats definedanimations=\"1e12\"><on_time desired=\"1\"/><off_time desired=\"1\"/></loading_stats>",
       Timing{0xFFFFFFFFu, 1, 1}},
      {"<loading_stats definedanimations=\" 9.7 \" ><on_time desired=\"1\"/><off_time desired=\"1\"/></loading_stats>",
       Timing{9, 1, 1}},
      // An unclosed quote runs to the tag's end.
      {"<loading_stats definedanimations=\"5><on_time desired=\"1\"/><off_time desired=\"1\"/></loading_stats>",
       Timing{5, 1, 1}},
      {"<loading_stats definedanimations=\"3\"><on_time desired=\"1\"/></loading_stats>", std::nullopt},
      {"<loading_stats definedanimations=\"3\"><on_time desired=\"1\"/><off_time desired=\"1\"/>", std::nullopt},
      {"<loading_stats><on_time desired=\"1\"/><off_time desired=\"1\"/></loading_stats>", std::nullopt},
      {"<loading_stats definedanimations=\"x\"><on_time desired=\"1\"/><off_time desired=\"1\"/></loading_stats>",
       std::nullopt},
      {"<loading_stats definedanimations=\"3\"><on_time wanted=\"1\"/><off_time desired=\"1\"/></loading_stats>",
       std::nullopt},
      // The times are read inside the element only.
      {"<loading_stats definedanimations=\"3\"><on_time desired=\"1\"/></loading_stats><off_time desired=\"1\"/>",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto timing = Timing::read(c.text);
    if (c.timing) {
      ASSERT_TRUE(timing) << c.text << ": " << timing.error();
      EXPECT_EQ(*timing, *c.timing) << c.text;
    } else {
      ASSERT_FALSE(timing) << c.text;
      // Whatever is missing or malformed, the message is the same one.
      EXPECT_EQ(timing.error(), refused);
    }
  }
  // The sample front-end file is held as bytes, so it is viewed as characters for the parser.
  const auto sample = fe::common();
  EXPECT_EQ(Timing::read(std::string_view(reinterpret_cast<const char*>(sample.data()), sample.size())),
            (Timing{3, 3.0f, 2.0f}));
}

// Parses from the caller's `keep` rather than from the argument, which may be a temporary, so the
// buffer lives on after the call. Each call overwrites `keep`, so two scenes in use together need
// two buffers.
osd::Scene scene_of(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& keep) {
  keep = bytes;
  auto tree = quor_formats::pssg::read_tree(keep);
  EXPECT_TRUE(tree) << tree.error().text();
  auto scene = osd::read_scene(*tree);
  EXPECT_TRUE(scene) << scene.error().text();
  return *scene;
}

// A stand-in for the front-end material lookup: every "fe3d" shader is family 0.
Result<std::optional<Effect>> front_end(const osd::Material& material) {
  // The empty optional means "not a front-end material", which lines() turns into its "effect"
  // error; it is not a failure of the lookup itself.
  if (!material.shader_group.starts_with("fe3d")) return std::optional<Effect>{};
  Effect e;
  e.values[0] = 1.0f;
  return std::optional(e);
}

TEST(LoadingStatsLines, TheSamplePanel) {
  std::vector<std::uint8_t> bytes;
  const osd::Scene scene = scene_of(fe::database(), bytes);
  const auto found = lines(scene, front_end);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Line& line = (*found)[i];
    EXPECT_EQ(line.slot, i);
    EXPECT_EQ(line.name, "text=" + std::to_string(i + 1));
    EXPECT_EQ(line.font, fe::font_name);
    EXPECT_EQ(line.dirt, std::optional<std::string>(fe::dirt_texture));
    EXPECT_EQ(line.pattern, std::optional<std::string>(fe::pattern_texture));
    // The group and the text node; only the group is animated.
    ASSERT_EQ(line.links.size(), 2u);
    EXPECT_EQ(line.links[0].channels.size(), 1u);
    EXPECT_TRUE(line.links[1].channels.empty());
    // The root stands at (1, 2, 0) under an identity scene root.
    EXPECT_EQ(line.base[12], 1.0f);
    EXPECT_EQ(line.base[13], 2.0f);
  }
  // At the show range's start the group is 4 to the left; at its end in place.
  const Matrix start = (*found)[0].world(6.0f);
  EXPECT_NEAR(start[12], 1.0f - 4.0f, 1e-5f);
  // The root contributes 2 to y and the links 0.5. For the third line below the links contribute
  // -0.5, giving 1.5.
  EXPECT_NEAR(start[13], 2.5f, 1e-5f);
  const Matrix end = (*found)[2].world(7.333333f);
  EXPECT_NEAR(end[12], 1.0f, 1e-5f);
  EXPECT_NEAR(end[13], 1.5f, 1e-5f);
}

TEST(LoadingStatsLines, Refusals) {
  struct Case {
    fe::Panel panel;
    std::string message;
  };
  // Each panel departs from the sample in one respect, so each message can be traced to one check.
  fe::Panel two;
  two.lines = {"text=1", "text=3"};
  fe::Panel still;
  still.animation = false;
  fe::Panel plain;
  // The material is checked while lines are being gathered, so this fails on the first line
  // reached, before the count of lines is looked at.
  plain.shader = "osd3d_font.fx";
  fe::Panel twice;
  // Four lines, each with a valid name: the duplicate alone must cause the refusal.
  twice.lines = {"text=1", "text=2", "text=2", "text=3"};
  fe::Panel other;
  // "text=4" is skipped rather than reported, so the message lists the other two.
  other.lines = {"text=1", "text=2", "text=4"};
  const Case cases[] = {
      {two, "screen/loading_stats=loading_stats: lines [\"text=1\", \"text=3\"]"},
      {still, "no Anim!1"},
      {plain, "text=1: effect osd3d_font.fx"},
      {twice, "screen/loading_stats=loading_stats: lines [\"text=1\", \"text=2\", \"text=2\", \"text=3\"]"},
      {other, "screen/loading_stats=loading_stats: lines [\"text=1\", \"text=2\"]"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    const osd::Scene scene = scene_of(fe::database(c.panel), bytes);
    const auto found = lines(scene, front_end);
    ASSERT_FALSE(found) << c.message;
    EXPECT_EQ(found.error(), c.message);
  }
  std::vector<std::uint8_t> bytes;
  osd::Scene scene = scene_of(fe::database(), bytes);
  // Renames the root in the parsed scene, so that the lookup by id finds nothing.
  for (auto& node : scene.nodes) {
    if (node.id == root_name) node.id = "screen/other";
  }
  EXPECT_EQ(lines(scene, front_end).error(), "no screen/loading_stats=loading_stats");
  // The front-end material lookup's own failure is passed on.
  const auto refused = lines(scene_of(fe::database(), bytes), [](const osd::Material&) -> Result<std::optional<Effect>> {
    return fail("the effect lookup refused");
  });
  EXPECT_EQ(refused.error(), "the effect lookup refused");
}

TEST(LoadingStatsLines, RootWithoutParentStandsAtTheOrigin) {
  fe::Panel panel;
  panel.root_has_parent = false;
  std::vector<std::uint8_t> bytes;
  const auto found = lines(scene_of(fe::database(panel), bytes), front_end);
  ASSERT_TRUE(found) << found.error();
  // In the sample panel, where the root has a parent, the base carries the offset (1, 2); here it
  // must be exactly the identity.
  EXPECT_EQ((*found)[0].base, osd::identity);
}

// A curve with a single key, so that sampling gives v and the expected positions can be worked out
// by hand.
osd::Curve constant(float v) { return osd::Curve{{osd::Key{0, v, v, 0, v, 0}}}; }

// Gives the three curves that Line::world requires. The target "n" has no effect there, since
// lines() is what matches channels to nodes.
osd::Channel channel(osd::Semantic semantic, float a, float b, float c) {
  return osd::Channel{"n", semantic, {constant(a), constant(b), constant(c)}};
}

// Pins down the order of the matrix products and of the Euler turns, which a test with
// translations alone could not tell apart.
TEST(LoadingStatsLines, WorldAppliesTheLinkFirstAndZThenYThenX) {
  // Two links: an animated parent (rotation about x and z, then a translation) and a child with a
  // fixed offset. The base is a translation, so that the product's order shows.
  Line line;
  line.base = quor_formats::osd::identity;
  line.base[12] = 10.0f;
  Link parent;
  // The angles are 90 degrees in radians. The Parameter channel also has three curves, so it
  // passes the size check and must then be ignored by the switch.
  parent.channels = {channel(osd::Semantic::RotationEuler, 1.5707964f, 0.0f, 1.5707964f),
                     channel(osd::Semantic::Translation, 0.0f, 3.0f, 0.0f), channel(osd::Semantic::Parameter, 9, 9, 9)};
  parent.local[0] = 2.0f;  // its scale of 2 along x stays
  Link child;
  child.local[12] = 1.0f;  // one along x
  line.links = {parent, child};
  const Matrix world = line.world(0.0f);
  // The child's point (1, 0, 0) scaled by 2, turned by Rz(90)·Rx(90) (Rx leaves x alone, Rz
  // takes x to y), moved by (0, 3, 0), then by the base: (10, 5, 0).
  EXPECT_NEAR(world[12], 10.0f, 1e-5f);
  EXPECT_NEAR(world[13], 5.0f, 1e-5f);
  EXPECT_NEAR(world[14], 0.0f, 1e-5f);
  // Rx applied after Rz would give (10, 3, 2); the product the other way round (the
  // accumulated transform applied first) moves the base's offset through the links.
  Matrix other = line.base;
  for (const Link& link : line.links) {
    Matrix local = link.local;
    if (!link.channels.empty()) {
      // With an identity base and a single link, world() returns that link's animated matrix
      // alone.
      Line alone;
      alone.links = {link};
      local = alone.world(0.0f);
    }
    // The arguments are deliberately swapped compared with Line::world. The base's (10, 0, 0) is
    // then scaled to 20, turned onto y and moved by 3, and the child adds 1 along x, giving (1,
    // 23, 0).
    other = quor_formats::scene::compose(other, local);
  }
  // The two orders give (1, 23) and (10, 5), a summed difference of 27, so the bound of 1 leaves
  // ample room for rounding.
  EXPECT_GT(std::abs(other[12] - world[12]) + std::abs(other[13] - world[13]), 1.0f);
}

}  // namespace
}  // namespace quor_app::loading_stats
