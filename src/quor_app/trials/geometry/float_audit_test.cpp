/*
 * Checks the float audit through whole runs over a temporary install and through direct calls to
 * its helpers. Install writes the two files a run cannot do without, audit() runs with standard
 * output captured, and the tests compare the report file and the summary text. Parts come from
 * box(), counted here as placed objects, and from surface(), counted as route or track vertices.
 * The later tests call draw_distance, gate_line, distance_to_line, held and referenced on inputs
 * small enough to work out by hand.
 */
#include "quor_app/trials/geometry/float_audit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quor_app/package/part_mesh.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/track_objects.hpp"
#include "quor_fixtures/scene/ground_cover_writer.hpp"

namespace quor_app::float_audit {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The view borrows the vector's bytes. The calls below pass temporaries, which live until the end
// of the full expression, so the write finishes first; a view kept in a variable would dangle.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A file that cannot be opened reads as an empty string, so a missing report and an empty one look
// alike here.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A box from `lo` to `hi`, its twelve triangles facing out.
Part box(std::string name, P3 lo, P3 hi, std::string material = "objects/crate") {
  std::vector<quor_formats::mesh::Vec3> corners;
  // Bits 0, 1 and 2 of the corner number choose the high x, y and z, so corner 5 is (hi x, lo y,
  // hi z). The face list below depends on this numbering.
  for (int i = 0; i < 8; ++i) {
    corners.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
  }
  // Two triangles a side, in the order -z, +z, -y, +y, -x, +x. The first, 0 2 1, has edges along
  // +y and +x, whose cross product points to -z, out of the box.
  std::vector<std::uint16_t> faces{0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                   2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
  Part p = triangle_part(corners, std::move(faces));
  p.name = std::move(name);
  p.shader = std::move(material);
  return p;
}

// One triangle of a surface at height y.
Part surface(std::string name, std::string material, float y) {
  // The edges run along +x and +z, so their cross product points down. The drawn road case still
  // expects a box resting on this triangle to be held.
  Part p = triangle_part(std::vector<quor_formats::mesh::Vec3>{{0, y, 0}, {2, y, 0}, {0, y, 2}}, {0, 1, 2});
  p.name = std::move(name);
  p.shader = std::move(material);
  return p;
}

// "objects/bare" has no entry here, which is what makes the parts that use it untextured.
const std::map<std::string, std::string> materials{
    {"objects/crate", "crate.dds"}, {"route/kerb", "kerb.dds"}, {"road", "road.dds"}};
const std::set<std::string> textures{"crate.dds", "kerb.dds", "road.dds"};

// A route on flat collision at height 0 over 128 m round the origin, with an empty object library.
struct Install {
  // dir must stay declared before report: members are initialised in declaration order, and report
  // takes its path from dir.
  quor_fixtures::TempDir dir;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  fs::path report = dir.path() / "float.tsv";

  Install() {
    dir.write(route.file("track.jpk"), chars(quor_fixtures::track_archive::write(
                                           quor_fixtures::track_archive::flat(-64, -64, 128, 1, 4, 0, 1))));
    dir.write(route.track_file("objects.pssg"), chars(quor_fixtures::pssg::empty_optional_package()));
  }

  struct Outcome {
    Result<> result;
    std::string out;
    std::string report;
  };
  Outcome audit(const std::vector<Part>& parts) const {
    // The capture is ended after success and failure alike, so the next audit can start its own.
    // The report is read back from disk, so after a failed run it shows what an earlier run left.
    testing::internal::CaptureStdout();
    Outcome o{run(dir.path(), route, parts, materials, textures, report), {}, {}};
    o.out = testing::internal::GetCapturedStdout();
    o.report = slurp(report);
    return o;
  }
};

constexpr std::string_view header = "kind\tpart\tmaterial\tdrawn_gap\tx\ty\tz\tgap\tsize\n";

// The limits are met from both sides. A lift of 0.06 m is past the 0.05 m touch and floats. In the
// stack, "middle" starts at 1.04, 0.04 above the top of "low", and is held through it, while "top"
// starts at 2.24, 0.2 above the middle's 2.04, and floats. "middle" comes last in the list, so
// being held must not depend on part order.
TEST(FloatAudit, ObjectsOnFlatCollision) {
  // "buried" is 0.5 m high with its bottom 0.8 m down, so it is sunk; "half" is 1 m high and only
  // 0.4 m down, so it is held. Of the kerbs at 0.5, 1.0 and 0.05 m only the first is raised, as
  // both limits are exclusive. Raised track vertices show in the counts but get no report line.
  const struct {
    const char* name;
    std::vector<Part> parts;
    std::string lines;
    std::string counts;
  } cases[] = {
      {"resting at gap 0", {box("crate", {0, 0, 0}, {1, 1, 1})}, "", "instances=1 held=1 floating=0 sunk=0 no_ground=0"},
      {"lifted 0.06 m",
       {box("crate", {0, 0.06f, 0}, {1, 1.06f, 1})},
       "floating\tcrate\tobjects/crate\tNaN\t0.50\t0.060\t0.50\t0.060\t1.0\n",
       "instances=1 held=0 floating=1 sunk=0 no_ground=0"},
      {"stacked within 0.05 m on a held box, a third 0.2 m higher",
       {box("low", {0, 0, 0}, {1, 1, 1}), box("top", {0, 2.24f, 0}, {1, 3.24f, 1}),
        box("middle", {0, 1.04f, 0}, {1, 2.04f, 1})},
       "floating\ttop\tobjects/crate\tNaN\t0.50\t2.240\t0.50\t2.240\t1.0\n",
       "instances=3 held=2 floating=1 sunk=0 no_ground=0"},
      {"buried deeper than its height",
       {box("buried", {0, -0.8f, 0}, {1, -0.3f, 1})},
       "sunk\tburied\tobjects/crate\tNaN\t0.50\t-0.800\t0.50\t-0.800\t1.0\n",
       "instances=1 held=0 floating=0 sunk=1 no_ground=0"},
      {"half buried", {box("half", {0, -0.4f, 0}, {1, 0.6f, 1})}, "", "instances=1 held=1 floating=0"},
      {"off the collision",
       {box("away", {100, 0, 100}, {101, 2, 101})},
       "no_ground\taway\tobjects/crate\tNaN\t100.50\t0.000\t100.50\tNaN\t2.0\n",
       "instances=1 held=0 floating=0 sunk=0 no_ground=1"},
      {"lifted onto a drawn road",
       {surface("road", "road", 0.3f), box("on_road", {0.1f, 0.3f, 0.1f}, {0.5f, 0.6f, 0.5f})},
       "",
       "instances=1 held=1 floating=0 sunk=0 no_ground=0 route_vertices=0 route_raised=0 track_vertices=3 "
       "track_raised=3"},
      {"route vertices 0.5 m and 1.0 m up",
       {surface("kerb", "route/kerb", 0.5f), surface("high", "route/kerb", 1.0f), surface("low", "route/kerb", 0.05f)},
       "route_vertex\tkerb\troute/kerb\t1\t0.00\t0.500\t0.00\t0.500\t0\n"
       "route_vertex\tkerb\troute/kerb\t1\t2.00\t0.500\t0.00\t0.500\t0\n"
       "route_vertex\tkerb\troute/kerb\t1\t0.00\t0.500\t2.00\t0.500\t0\n",
       "instances=0 held=0 floating=0 sunk=0 no_ground=0 route_vertices=9 route_raised=3 track_vertices=0"},
      {"untextured, counted per part even when skipped",
       {box("bare", {0, 0, 0}, {1, 1, 1}, "objects/bare"), box("dynamic/piece/bare", {0, 5, 0}, {1, 6, 1}, "objects/bare")},
       "untextured\t-\tobjects/bare\t2\t\t\t\t\t\n",
       "instances=1 held=1 floating=0 sunk=0 no_ground=0"},
  };
  for (const auto& c : cases) {
    // A fresh install for each case keeps one case's report from being read as the next one's.
    const Install install;
    const auto o = install.audit(c.parts);
    ASSERT_TRUE(o.result) << c.name << ": " << o.result.error();
    // The report is compared whole, so an unexpected extra line fails too; the summary is only
    // searched for the leading counts the case gives.
    EXPECT_EQ(o.report, std::string(header) + c.lines) << c.name;
    EXPECT_THAT(o.out, HasSubstr("float_audit route=tracks/europe/donington/route_0 " + c.counts)) << c.name;
  }
}

TEST(FloatAudit, TheSummaryNamesEveryCount) {
  Install install;
  // Three patches of four vertices each: 0.5 m up, 0.1 m up (under the 0.25 m grass limit), and
  // one at 200 m, past the collision's edge at 64 m. That gives 12 vertices, 8 of them raised.
  install.dir.write(install.route.track_file("grass.grs"),
                    chars(quor_fixtures::ground_cover::write_patches(
                        {quor_fixtures::ground_cover::square(30, 0.5f, 30, 2), quor_fixtures::ground_cover::square(4, 0.1f, 4, 2),
                         quor_fixtures::ground_cover::square(200, 0, 200, 2)})));
  // The crate floats at 0.2 m and the bare box rests on the ground, hence one floating and one
  // held. The kerb adds three raised route vertices, the road three track vertices that are not
  // raised.
  const auto o = install.audit({box("crate", {20, 0.2f, 20}, {21, 1.2f, 21}), surface("kerb", "route/kerb", 0.5f),
                                surface("road", "road", 0.0f), box("bare", {10, 0, 10}, {11, 1, 11}, "objects/bare")});
  ASSERT_TRUE(o.result) << o.result.error();
  EXPECT_EQ(o.out,
            "float_audit route=tracks/europe/donington/route_0 instances=2 held=1 floating=1 sunk=0 no_ground=0 "
            "route_vertices=3 route_raised=3 track_vertices=3 track_raised=0 grass_vertices=12 grass_raised=8 "
            "grass_raised_in_reach=0 untextured_materials=1 touch=0.05\n");
  // Without progress_track.xml no gate line is near; a patch with no surface under it in either
  // look is raised without end.
  EXPECT_THAT(o.report, HasSubstr("\ngrass_patch\t0\tgrass.grs\t-\t31.00\t0.50\t31.00\t0.500\t4\tinf\t0\n"));
  EXPECT_THAT(o.report, HasSubstr("\ngrass_patch\t2\tgrass.grs\t-\t201.00\t0.00\t201.00\tinf\t4\tinf\t0\n"));
  // A patch that is not raised gets no line, but keeps its number: the next one is still patch 2.
  EXPECT_THAT(o.report, ::testing::Not(HasSubstr("grass_patch\t1\t")));
}

TEST(FloatAudit, MissingFilesAndAFailedRunLeaveTheEarlierReport) {
  Install install;
  const auto first = install.audit({box("crate", {0, 0.5f, 0}, {1, 1.5f, 1})});
  ASSERT_TRUE(first.result) << first.result.error();
  // No grass.grs, ground_cover.xml or progress_track.xml: none is needed.
  EXPECT_THAT(first.report, HasSubstr("floating\tcrate\t"));

  fs::remove(install.dir.path() / install.route.track_file("objects.pssg"));
  const auto second = install.audit({});
  ASSERT_FALSE(second.result);
  EXPECT_EQ(second.result.error(),
            (install.dir.path() / install.route.track_file("objects.pssg")).string() + ": No such file or directory");
  // The summary is printed only by a run that succeeds, so a failure leaves standard output empty.
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.report, first.report);

  fs::remove(install.dir.path() / install.route.file("track.jpk"));
  // Both files are gone by now, and the error names track.jpk, so the collision is loaded before
  // the object library.
  EXPECT_EQ(install.audit({}).result.error(),
            (install.dir.path() / install.route.file("track.jpk")).string() + ": No such file or directory");
}

TEST(FloatAudit, ReachAndGateLine) {
  Install install;
  EXPECT_EQ(draw_distance(install.dir.path(), install.route), 150.0f);
  EXPECT_EQ(gate_line(install.dir.path(), install.route)->size(), 0u);
  // The largest distance stands in the middle of the list, so taking the first or last entry would
  // not give 200.
  install.dir.write(install.route.track_file("ground_cover.xml"),
                    chars(quor_fixtures::binxml::write(
                        quor_fixtures::ground_cover::distances({{"lod0", "80"}, {"lod1", "200"}, {"lod2", "5"}}))));
  EXPECT_EQ(draw_distance(install.dir.path(), install.route), 200.0f);

  const std::vector<P3> line{{0, 0, 0}, {10, 0, 0}, {10, 0, 10}};
  EXPECT_EQ(distance_to_line({}, {1, 2, 3}), std::numeric_limits<float>::infinity());
  // A line of one point has no segment, so the distance is to the point itself: 3, 4, 0 gives 5.
  EXPECT_EQ(distance_to_line(std::span(line).first(1), {3, 4, 0}), 5.0f);
  EXPECT_EQ(distance_to_line(line, {5, 2, 0}), 2.0f);
  EXPECT_EQ(distance_to_line(line, {12, 0, 5}), 2.0f);
  // The nearest point is clamped to the segment's start at the origin, giving 5; the segment
  // extended past its end would give 4.
  EXPECT_EQ(distance_to_line(line, {-3, 0, -4}), 5.0f);
}

TEST(FloatAudit, CellsAndScanFindTheSameHeldInstances) {
  std::vector<Instance> instances;
  // A tower of boxes each 0.03 m above the one below, the lowest on the ground, and one apart.
  const auto make = [](P3 lo, P3 hi, std::optional<float> gap) {
    Part p = box("b", lo, hi);
    const auto r = referenced(p.mesh);
    Instance in;
    in.world = r->positions;
    in.triangles = std::make_shared<const std::vector<Triangle>>(r->triangles);
    in.min = lo;
    in.max = hi;
    // drawn_gap stays empty, so an instance can be held only by its ground gap or by touching a
    // held one.
    in.ground_gap = gap;
    return in;
  };
  for (int i = 0; i < 6; ++i) {
    // Only the lowest box has a ground gap within 0.05 m; the second already has 1.03. The others
    // are held through a chain five steps long, so one pass over direct neighbours of the ground
    // is not enough. The x and z range 3.5 to 4.5 straddles a 4 m cell border.
    const float y = static_cast<float>(i) * 1.03f;
    instances.push_back(make({3.5f, y, 3.5f}, {4.5f, y + 1.0f, 4.5f}, y));
  }
  instances.push_back(make({20, 0.5f, 20}, {21, 1.5f, 21}, 0.5f));
  const std::vector<bool> expected{true, true, true, true, true, true, false};
  EXPECT_EQ(held(instances, Search::cells), expected);
  EXPECT_EQ(held(instances, Search::scan), expected);
}

TEST(FloatAudit, ReferencedDropsIndicesPastThePositions) {
  quor_engine::render::mesh::Mesh mesh =
      triangle_part(std::vector<quor_formats::mesh::Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2}).mesh;
  // Position 3 is named by no index and is dropped. Index 9 is past the four positions, so the
  // triangle 1 2 9 goes, and the lone 2 at the end makes no triangle.
  mesh.indices = std::vector<std::uint32_t>{2, 1, 0, 1, 2, 9, 2};
  const auto r = referenced(mesh);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->positions, (std::vector<P3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(r->triangles, (std::vector<Triangle>{{2, 1, 0}}));
  mesh.attributes.erase(quor_engine::render::mesh::attribute::position);
  EXPECT_FALSE(referenced(mesh));
}

}  // namespace
}  // namespace quor_app::float_audit
