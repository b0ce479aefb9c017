/*
 * Checks the name tag code in layers, from pure helpers up to whole frames. The first tests pin
 * down which car a tag goes over, the wrapped gap and its fade, the flag scroll, the cut of names
 * and the ray onto the tag's plane. The frame tests then pass hand-made TagFrame values to run
 * with a Recorder in place of a display scene, and compare both the logged operations and the
 * returned records. One TagState is carried through successive run calls, so the order of the
 * calls within such a test matters. The last test writes a small record database to a temporary
 * directory and loads flags from it.
 */
#include "quor_app/race/presentation/osd_race/name_tags.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include <fmt/format.h>

#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::name_tag {
namespace {

namespace fx = quor_fixtures::database;
namespace math = quor_engine::math;

// The number stays 0 under the leader rule, whose record line reads plain "Leader"; a car rule's
// number does show there, as in "Car(2)".
RivalRule leader() { return RivalRule{RivalRule::Kind::leader, 0}; }
RivalRule car(std::uint64_t n) { return RivalRule{RivalRule::Kind::car, n}; }

// Car 0 is the player, so a leading player passes the leader rule on to the next car in the order:
// {0, 2, 1} gives 2. A rule that lands on the team mate's car gives no rival at all rather than
// the next best one. With two entrants the leader rule gives none, even when the other car leads.
// Cars count from 0, so of four entrants 3 is the last valid number and 4 gives none.
TEST(NameTags, TheRivalIsPickedByItsRuleAndNeverTheTeamMate) {
  const Rival by_leader{leader(), {}};
  struct Case {
    const char* what;
    std::optional<std::uint64_t> mate;
    Rival rival;
    std::vector<std::size_t> order;
    std::size_t entrants;
    std::array<std::optional<std::uint64_t>, 2> want;
  };
  const std::vector<Case> cases{
      {"leader, the player leading", std::nullopt, by_leader, {0, 2, 1}, 3, {std::nullopt, 2}},
      {"leader, another leading", std::nullopt, by_leader, {1, 0, 2}, 3, {std::nullopt, 1}},
      {"leader, two entrants", std::nullopt, by_leader, {1, 0}, 2, {std::nullopt, std::nullopt}},
      {"leader, a one-car order", std::nullopt, by_leader, {0}, 3, {std::nullopt, std::nullopt}},
      {"leader is the team mate", 2, by_leader, {2, 0, 1}, 3, {2, std::nullopt}},
      {"car 3 is the team mate", 3, Rival{car(3), {}}, {0, 1, 2, 3}, 4, {3, std::nullopt}},
      {"car 3 of four", std::nullopt, Rival{car(3), {}}, {0, 1, 2, 3}, 4, {std::nullopt, 3}},
      {"car 4 of four", std::nullopt, Rival{car(4), {}}, {0, 1, 2, 3}, 4, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    // The 0 from value_or is a filler: a case without a team mate passes a null pointer below, so
    // that car number is not used.
    const TeamMate mate{std::nullopt, c.mate.value_or(0)};
    EXPECT_EQ(candidates(c.mate ? &mate : nullptr, &c.rival, c.order, c.entrants), c.want) << c.what;
  }
  EXPECT_EQ(candidates(nullptr, nullptr, std::vector<std::size_t>{1, 0, 2}, 3),
            (std::array<std::optional<std::uint64_t>, 2>{}));
}

TEST(NameTags, DistancesWrapRoundAClosedLapAndFadeOutTowardsSixtyMetres) {
  // The plain difference is 4990 m, but backwards over the line it is only 10 m, hence -10. The
  // next line crosses the other way: 10 - 4990 = -4980, and one lap more gives 20. On an open
  // line, or with a lap length of 0, the plain difference stands.
  EXPECT_DOUBLE_EQ(gap(0.0, 4990.0, true, 5000.0), -10.0);
  EXPECT_DOUBLE_EQ(gap(4990.0, 10.0, true, 5000.0), 20.0);
  EXPECT_DOUBLE_EQ(gap(0.0, 4990.0, false, 5000.0), 4990.0);
  EXPECT_DOUBLE_EQ(gap(0.0, 4990.0, true, 0.0), 4990.0);
  // 59 / 60 cubed is about 0.9508, which leaves 0.0492. The sign of the distance does not matter,
  // and past 60 m the ratio is held at 1, so the result is exactly 0.
  EXPECT_NEAR(alpha(59.0), 0.0492, 0.0005);
  EXPECT_NEAR(alpha(-59.0), 0.0492, 0.0005);
  EXPECT_EQ(alpha(0.0), 1.0f);
  EXPECT_EQ(alpha(61.0), 0.0f);
}

TEST(NameTags, FlagsScrollTheAtlasAndNamesAreCut) {
  // Flags run down the atlas's columns, nine to a column and eight columns: x is (flag / 9) / 7
  // and y is (flag % 9) / 9, with whole-number division inside the brackets. Flag 12 is column 1,
  // row 3; flag 71 is column 7, row 8, the last one, so 72 and negative numbers give none.
  EXPECT_EQ(flag_scroll(71), (std::array<float, 2>{1.0f, 8.0f / 9.0f}));
  EXPECT_EQ(flag_scroll(0), (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(flag_scroll(12), (std::array<float, 2>{1.0f / 7.0f, 3.0f / 9.0f}));
  EXPECT_EQ(flag_scroll(72), std::nullopt);
  EXPECT_EQ(flag_scroll(-1), std::nullopt);
  EXPECT_EQ(flag_scroll(std::nullopt), std::nullopt);
  EXPECT_EQ(short_name(std::string(40, 'a')), std::string(32, 'a'));
  EXPECT_EQ(short_name("Ann"), "Ann");
  // Characters, not bytes: 33 two-byte letters keep 32 of them whole.
  std::string wide;
  // Each pass adds one letter of two UTF-8 bytes, 66 bytes in total; 32 whole letters are the
  // first 64 bytes.
  for (int i = 0; i < 33; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(short_name(wide), wide.substr(0, 64));
}

TEST(NameTags, TheRayFromTheDisplayCameraMeetsTheTagsPlane) {
  // A camera at (0, 0, 10) looking down -z; the tag's parent is scaled by 2 and moved.
  math::Affine camera;
  camera.translation = {0.0f, 0.0f, 10.0f};
  const float fov = std::numbers::pi_v<float> / 2.0f;  // tan = 1
  const Ray centre = ray(camera, fov, 2.0f, 0.0f, 0.0f);
  EXPECT_EQ(centre.direction, (math::Vec3{0.0f, 0.0f, -1.0f}));
  // With tan 1 the height reaches 1 at unit depth and the width reaches the aspect, 2. So x is 0.5
  // * 2 = 1 and y is -0.5, and the direction is not scaled to unit length.
  const Ray corner = ray(camera, fov, 2.0f, 0.5f, -0.5f);
  EXPECT_FLOAT_EQ(corner.direction.x, 1.0f);
  EXPECT_FLOAT_EQ(corner.direction.y, -0.5f);

  math::Affine parent;
  parent.columns = {math::Vec3{2.0f, 0.0f, 0.0f}, math::Vec3{0.0f, 2.0f, 0.0f}, math::Vec3{0.0f, 0.0f, 2.0f}};
  parent.translation = {1.0f, 0.0f, 0.0f};
  // The plane z = 1 of the parent lies at world z = 2: 8 in front of the camera.
  const auto at = on_ray(parent, corner, 1.0f);
  ASSERT_TRUE(at.has_value());
  // The ray drops 1 in z per step, so it needs 8 steps and reaches world (8, -4, 2). Taking off
  // the parent's translation and then dividing by its scale gives (3.5, -2).
  EXPECT_FLOAT_EQ((*at)[0], (8.0f - 1.0f) / 2.0f);
  EXPECT_FLOAT_EQ((*at)[1], -4.0f / 2.0f);
  // A plane behind the camera, and a ray along the plane, meet nothing.
  EXPECT_EQ(on_ray(parent, corner, 6.0f), std::nullopt);
  // This direction has no z part, so the ray stays at z = 10 and never reaches the plane at z = 2.
  const Ray along{{0.0f, 0.0f, 10.0f}, {1.0f, 0.0f, 0.0f}};
  EXPECT_EQ(on_ray(parent, along, 1.0f), std::nullopt);
}

// A display scene that records what the tags do.
class Recorder final : public Pills {
 public:
  // std::less<> lets the set be searched with a string_view without building a string first. Tests
  // erase a name to act out a scene that lacks that node.
  std::set<std::string, std::less<>> nodes{std::string(node_of(Tag::team_mate)), std::string(node_of(Tag::rival))};
  std::vector<std::string> log;

  bool has(std::string_view node) const override { return nodes.contains(node); }
  // Always succeeds with "node/child", so a log line shows which child an operation went to.
  std::optional<std::string> find(std::string_view node, std::string_view child) const override {
    return fmt::format("{}/{}", node, child);
  }
  void show(std::string_view node, bool shown) override { log.push_back(fmt::format("show {} {}", node, shown)); }
  // Three decimals keep the logged line stable for an exact text comparison, so 59 m reads 0.049.
  void fade(std::string_view node, float a) override { log.push_back(fmt::format("fade {} {:.3f}", node, a)); }
  void set_text(std::string_view node, std::string_view text) override {
    log.push_back(fmt::format("text {} {}", node, text));
  }
  void scroll(std::string_view node, float x, float y) override {
    log.push_back(fmt::format("scroll {} {:.4f} {:.4f}", node, x, y));
  }
  void play_once(std::string_view node, std::string_view range) override {
    log.push_back(fmt::format("play_once {} {}", node, range));
  }
  bool saw(std::string_view line) const { return std::ranges::find(log, line) != log.end(); }
};

// The odd place 1.234 shows the record's rounding to two decimals, "1.23,-5.00".
TagFrame shown(std::uint64_t car, double distance, std::optional<std::int32_t> flag = std::nullopt) {
  return TagFrame{car, Shown{distance, {1.234f, -5.0f}, 2, "Ann", flag}};
}

TEST(NameTags, ATagShowsFadedWithItsTextsAndWritesItsRecordsOnChangesOnly) {
  Recorder pills;
  TagState state;
  const std::string rival(node_of(Tag::rival));
  auto records = run(state, pills, {TagFrame{}, shown(2, 59.0, 71)});
  EXPECT_EQ(records, (std::vector<std::string>{
                         "osd_tag version=1 event=shown tag=rival car=2 distance=59.0 position=2 alpha=0.049 at=1.23,-5.00"}));
  // The team mate's empty frame still hides its node, yet adds no record, since that tag was not
  // showing before.
  EXPECT_TRUE(pills.saw("show " + std::string(node_of(Tag::team_mate)) + " false"));
  EXPECT_TRUE(pills.saw("show " + rival + " true"));
  // The fade goes to the seven children one by one, by the paths that find returned.
  for (const char* child : {"name_pill_cap", "flag_pill", "number_pill", "name_pill", "flag", "number", "name"}) {
    EXPECT_TRUE(pills.saw(fmt::format("fade {}/{} 0.049", rival, child))) << child;
  }
  EXPECT_TRUE(pills.saw("text " + rival + "/number 2"));
  EXPECT_TRUE(pills.saw("text " + rival + "/name Ann"));
  EXPECT_TRUE(pills.saw("scroll " + rival + "/flag 1.0000 0.8889"));
  EXPECT_TRUE(pills.saw("play_once " + rival + " expand"));

  // The same car again: no record; another car: a new one.
  pills.log.clear();
  // The distance has changed too, but only a change of car or of visibility writes a record. Flag
  // 72 lies outside the atlas, so the flag child is hidden while the rest of the tag stays.
  EXPECT_TRUE(run(state, pills, {TagFrame{}, shown(2, 30.0, 72)}).empty());
  EXPECT_TRUE(pills.saw("show " + rival + "/flag false"));
  EXPECT_EQ(run(state, pills, {TagFrame{}, shown(3, -12.5)}).size(), 1u);

  // Out of reach: hidden, with one record only.
  const TagFrame far{3, std::nullopt};
  // The hidden record names the car the tag was over. The second identical frame finds the tag
  // already hidden and writes nothing.
  EXPECT_EQ(run(state, pills, {TagFrame{}, far}),
            (std::vector<std::string>{"osd_tag version=1 event=hidden tag=rival car=3"}));
  EXPECT_TRUE(run(state, pills, {TagFrame{}, far}).empty());
}

TEST(NameTags, ATagWithoutItsNodeIsSkipped) {
  Recorder pills;
  pills.nodes.erase(std::string(node_of(Tag::team_mate)));
  TagState state;
  // The team mate's car is in reach at 5 m, but without the node the tag neither writes a record
  // nor counts as shown.
  const auto records = run(state, pills, {shown(1, 5.0), TagFrame{}});
  EXPECT_TRUE(records.empty());
  EXPECT_FALSE(state.shown[0]);
}

struct RecordDatabase {
  quor_fixtures::TempDir dir;

  explicit RecordDatabase(const std::vector<fx::Table>& tables) {
    const auto schema = fx::write_schema(tables);
    const auto data = fx::write_data(tables);
    dir.write("database/schema.bin", std::string(schema.begin(), schema.end()));
    dir.write("database/database.bin", std::string(data.begin(), data.end()));
  }
};

TEST(NameTags, FlagsComeFromTheDriversNationality) {
  // Driver 1 leads to nationality 2 and flag 71, driver 2 to nationality 1 and flag 12. Driver 3
  // points at nationality 9, which has no row.
  const RecordDatabase db({{"driver",
                            {{"id", "int", 0}, {"nationality_id", "int", 0}},
                            {{std::int32_t{1}, std::int32_t{2}}, {std::int32_t{2}, std::int32_t{1}},
                             {std::int32_t{3}, std::int32_t{9}}}},
                           {"nationality",
                            {{"id", "int", 0}, {"flag_id", "int", 0}},
                            {{std::int32_t{1}, std::int32_t{12}}, {std::int32_t{2}, std::int32_t{71}}}}});
  const TeamMate mate = TeamMate::load(db.dir.path(), 2, 1);
  EXPECT_EQ(mate, (TeamMate{71, 2}));
  EXPECT_EQ(team_mate_line(mate), "osd_tag version=1 event=team_mate car=2 flag=Some(71)");
  EXPECT_EQ(TeamMate::load(db.dir.path(), 2, std::nullopt), (TeamMate{std::nullopt, 2}));
  // In order: flag 12, no driver id, a nationality without a row, and a driver without a row. The
  // last three stay in the list as none, so positions still match the opponents, and the record
  // counts one flag.
  const std::vector<std::optional<std::int32_t>> ids{2, std::nullopt, 3, 7};
  const Rival rival = Rival::load(db.dir.path(), leader(), ids);
  EXPECT_EQ(rival.flags, (std::vector<std::optional<std::int32_t>>{12, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(rival_line(rival), "osd_tag version=1 event=rival rule=Leader flags=1");
  // Without a database the tags go without flags.
  const quor_fixtures::TempDir empty;
  EXPECT_EQ(TeamMate::load(empty.path(), 1, 1), (TeamMate{std::nullopt, 1}));
  EXPECT_EQ(rival_line(Rival::load(empty.path(), car(2), ids)), "osd_tag version=1 event=rival rule=Car(2) flags=0");
}

}  // namespace
}  // namespace quor_app::name_tag
