/*
 * Checks the ray report against a flat track and hand-made triangle walls, comparing the printed
 * lines and error texts word for word. The in-memory cases go through lines_of, which shares one
 * track and keeps the lines printed before a failure. The last test runs ray_report on files in a
 * temporary directory and captures standard output. A change to the report's number format or
 * error texts needs the same change here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor_app/package/part_mesh.hpp"
#include "quor_app/trials/graphics_audit.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/track/track.hpp"

namespace quor_app::graphics_audit {
namespace {

using ::testing::ElementsAre;

// Flat ground at height 0 over 128 m round the origin.
quor_tools::track::Track flat_track() {
  const auto archive = quor_fixtures::track_archive::write(quor_fixtures::track_archive::flat(-64, -64, 128, 1, 4, 0, 1));
  auto track = quor_tools::track::Track::read(archive);
  EXPECT_TRUE(track) << track.error();
  return std::move(*track);
}

// The corners run from y -1 to 1 and the transform lifts them by 1, so the wall stands on the
// ground with its tip at height 2. A ray along z at x 0 and height 1 therefore crosses it.
Part wall(std::string name, std::string material, float z) {
  Part p = triangle_part(std::vector<quor_formats::mesh::Vec3>{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {0, 1, 2});
  p.name = std::move(name);
  p.shader = std::move(material);
  // Written column by column: the last four numbers hold the translation 0, 1, z.
  p.transforms = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, z, 1}};
  return p;
}

// Keeps the outcome and the lines side by side, since a report that fails part way has already
// handed over the lines before the bad one.
struct Run {
  Result<> result;
  std::vector<std::string> lines;
};

Run lines_of(std::span<const Part> parts, std::string_view text) {
  static const auto track = flat_track();
  Run run;
  run.result = ray_lines(track, parts, text, 640, 360, [&](const std::string& line) { run.lines.push_back(line); });
  return run;
}

TEST(RayReport, EachLineGivesTheNearestPartsAndTheGround) {
  // Eye 3 m up looking 4 m ahead onto the ground: the ground is 5 m along the view axis (met a
  // hair below 0, which one decimal shows as -0.0). The top-left pixel of a camera looking up and
  // along +z leans to +x, its left.
  const std::vector<Part> parts{wall("far", "objects/far", 30), wall("near", "objects/near", 10),
                                wall("behind", "objects/behind", -10)};
  // The text also has outer spaces, a blank line and no final newline, none of which may add a
  // line or an error. The second ray runs level at height 1, so it never meets the ground; it must
  // list near before far although far comes first in the parts, and leave out the wall behind the
  // eye.
  const auto run = lines_of(parts, "  0,3,0,9 0,0,4 319.5 179.5  \n\n0,1,0 0,1,1 319.5 179.5\n0,100,0 0,101,1 0 0");
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_THAT(run.lines,
              ElementsAre("graphics_audit_ray eye=[0, 3, 0] px=319.5,179.5 dir=[0.000, -0.600, 0.800] "
                          "collision=5.0@0.0,-0.0,4.0 hits=0 nearest=-",
                          "graphics_audit_ray eye=[0, 1, 0] px=319.5,179.5 dir=[0.000, 0.000, 1.000] collision=- "
                          "hits=2 nearest=near|objects/near@10.0 far|objects/far@30.0",
                          "graphics_audit_ray eye=[0, 100, 0] px=0,0 dir=[0.562, 0.764, 0.317] collision=- hits=0 "
                          "nearest=-"));
}

TEST(RayReport, ABadLineEndsTheReportAfterTheLinesBefore) {
  // A vector with too few numbers is reported by the first missing component: "1,2" lacks z, "1"
  // lacks y. The third case has one good line first, so one line is printed before the error.
  const struct {
    std::string_view text;
    std::string_view error;
    std::size_t printed;
  } cases[] = {
      {"1,2 0,0,0 1 1", "z", 0},
      {"1 0,0,0 1 1", "y", 0},
      {"0,1,0 0,1,1 1 1\n1,2,3 4,5,6 1 1 1", "ray line \"1,2,3 4,5,6 1 1 1\": eye look px py", 1},
      {"1,2,3 4,5,6 1", "ray line \"1,2,3 4,5,6 1\": eye look px py", 0},
      {"1,x,3 4,5,6 1 1", "invalid float literal", 0},
      {"1,2,3 4,5,6 1 y", "invalid float literal", 0},
  };
  for (const auto& c : cases) {
    const auto run = lines_of({}, c.text);
    ASSERT_FALSE(run.result) << c.text;
    EXPECT_EQ(run.result.error(), c.error) << c.text;
    EXPECT_EQ(run.lines.size(), c.printed) << c.text;
  }
}

TEST(RayReport, AnIndexPastThePositionsNamesThePart) {
  Part broken = wall("broken", "objects/broken", 10);
  // Three positions allow indices 0 to 2, so 7 is the first one out of range.
  broken.mesh.indices = std::vector<std::uint32_t>{0, 1, 7};
  const auto run = lines_of(std::vector<Part>{broken}, "0,1,0 0,1,1 319.5 179.5");
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), "ray report: part broken names vertex 7 of 3 positions");
}

TEST(RayReport, FilesAreReadFromTheRouteAndTheRayPath) {
  quor_fixtures::TempDir dir;
  const auto route = quor_tools::route::Route::default_route();
  const auto rays = dir.write("rays.txt", "0,1,0 0,1,1 319.5 179.5\n");
  // The ray file already exists here, so the only missing input is the track and the error must
  // name its path.
  const auto missing = ray_report(dir.path(), route, {}, rays, 640, 360);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir.path() / route.file("track.jpk")).string() + ": No such file or directory");
  const auto archive = quor_fixtures::track_archive::write(quor_fixtures::track_archive::flat(-64, -64, 128, 1, 4, 0, 1));
  // The size is passed explicitly because the archive is binary and may hold zero bytes, which
  // would cut a plain C string short.
  dir.write(route.file("track.jpk"), std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
  testing::internal::CaptureStdout();
  const auto done = ray_report(dir.path(), route, {}, rays, 640, 360);
  // Capture ends before the assertion below, which returns from the test on failure and would
  // otherwise leave standard output captured.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(out, "graphics_audit_ray eye=[0, 1, 0] px=319.5,179.5 dir=[0.000, 0.000, 1.000] collision=- hits=0 nearest=-\n");
}

}  // namespace
}  // namespace quor_app::graphics_audit
