/*
 * Writes small collision archives to a temporary directory, loads them and checks the parts, the
 * trace line and the errors. The helpers build up from a surface code to a chunk, an archive entry
 * and a complete load, and the tests differ in the entries they pass.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "quor_app/package/load_collision.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"

namespace quor_app {
namespace {

namespace ct = quor_fixtures::collision_tree;
namespace jpk = quor_fixtures::jpk;
using testing::Contains;

const quor_tools::route::Route route = quor_tools::route::Route::default_route();

// Takes a literal of exactly four characters, the fifth element being its terminator. Going
// through uint8_t keeps a negative char from spreading its sign into the higher bytes.
constexpr std::uint32_t code(const char (&c)[5]) {
  return std::uint32_t(std::uint8_t(c[0])) | std::uint32_t(std::uint8_t(c[1])) << 8 |
         std::uint32_t(std::uint8_t(c[2])) << 16 | std::uint32_t(std::uint8_t(c[3])) << 24;
}

// Two triangles of a road, one of grass; the third code's group has no triangle.
std::vector<std::uint8_t> chunk() {
  ct::Soup soup;
  soup.min = {-1, -1, -1};
  soup.max = {4, 1, 4};
  soup.points = {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}, {2, 0, 2}};
  soup.triangles = {{0, 1, 2}, {1, 3, 2}, {0, 2, 3}};
  soup.materials = {code("ROAD"), code("GRAS"), code("SAND")};
  // One index into the codes per triangle. Index 2 is not used, so "SAND" must show up in neither
  // the parts nor the trace line.
  soup.triangle_materials = {0, 0, 1};
  return ct::vcqtc(ct::vcqtc_soup(soup));
}

// A given size is passed on as the entry's declared size, so that a test can make it disagree with
// the payload.
jpk::Entry entry(std::string name, std::vector<std::uint8_t> payload, std::optional<std::uint32_t> size = {}) {
  return {std::move(name), std::move(payload), {}, size};
}

struct Loaded {
  Result<Car> result;
  std::vector<std::string> lines;
};

Loaded load(const jpk::Archive& archive) {
  quor_fixtures::TempDir dir;
  dir.write(route.file("track.jpk"), test::chars(jpk::write(archive)));
  Loaded out;
  // The result is stored from inside the callback, because the call itself hands back the printed
  // lines.
  out.lines = test::printed([&] { out.result = load_collision(dir.path(), route); });
  return out;
}

TEST(LoadCollision, MakesOnePartPerChunkAndSurfaceGroupWithTriangles) {
  const auto loaded = load({{entry("qt_0.vcqtc", chunk()), entry("qt_1.vcqtc", chunk())}, {}});
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  const auto& parts = loaded.result->parts;
  // Two chunks with two filled groups each; the parts follow the entries, then the groups.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "collision/qt_0.vcqtc");
  EXPECT_EQ(parts[1].name, "collision/qt_0.vcqtc");
  EXPECT_EQ(parts[2].name, "collision/qt_1.vcqtc");
  // Group 0 has two triangles, so 2 x 3 = 6 indices; group 1 has one, so 3.
  EXPECT_EQ(std::get<std::vector<std::uint16_t>>(parts[0].mesh.indices).size(), 6u);
  EXPECT_EQ(std::get<std::vector<std::uint16_t>>(parts[1].mesh.indices).size(), 3u);
  EXPECT_EQ(parts[0].transforms, (std::vector<Matrix4>{quor_formats::scene::identity}));
  EXPECT_TRUE(loaded.result->diffuse_bindings.empty());
  ASSERT_EQ(loaded.lines.size(), 1u);
  // Vertices count once per chunk (2 x 4 = 8) although both parts of a chunk use them. The codes
  // are a sorted set, so the second chunk adds none and "GRAS" comes first.
  EXPECT_THAT(loaded.lines[0], testing::StartsWith("collision chunks=2 vertices=8 triangles=6 material_groups=4 "
                                                   "codes={\"collision/GRAS\", \"collision/ROAD\"} bounds=["));
}

// The three archives are a wrong suffix after a good entry, a name without the dot, and a declared
// size of 5 that differs from the payload's.
TEST(LoadCollision, AnEntryThatIsNoCollisionChunkFailsTheWhole) {
  for (const auto& archive :
       {jpk::Archive{{entry("qt_0.vcqtc", chunk()), entry("notes.txt", {1, 2, 3})}, {}},
        jpk::Archive{{entry("vcqtc", chunk())}, {}}, jpk::Archive{{entry("qt_0.vcqtc", chunk(), 5)}, {}}}) {
    const auto loaded = load(archive);
    ASSERT_FALSE(loaded.result);
    EXPECT_EQ(loaded.result.error(), "unsupported track collision entry");
  }
}

// No entries is a success, not an error, and the trace line is still printed.
TEST(LoadCollision, AnEmptyArchiveIsAnEmptyPackageWithAnInsideOutBox) {
  const auto loaded = load({});
  ASSERT_TRUE(loaded.result) << loaded.result.error();
  EXPECT_TRUE(loaded.result->parts.empty());
  EXPECT_EQ(loaded.lines, (std::vector<std::string>{"collision chunks=0 vertices=0 triangles=0 material_groups=0 "
                                                    "codes={} bounds=[inf, inf, inf]..[-inf, -inf, -inf]"}));
}

}  // namespace
}  // namespace quor_app
