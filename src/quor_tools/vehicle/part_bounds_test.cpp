/*
 * Checks how part bounds are measured and how a scene file is read. Most tests build meshes and
 * draws in memory and hand them straight to `measure_draws`, with a small pick function that turns
 * a node name into a slot, so no scene bytes need parsing. The last one works on a temporary
 * folder and goes through `read_scene`. Errors are compared as whole strings, so rewording a
 * message breaks these tests.
 */
#include "quor_tools/vehicle/part_bounds.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_tools::part_bounds {
namespace {

using quor_formats::mesh::Mesh;
using quor_formats::scene::Draw;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Answers slots 0 and 1, so callers must ask for at least two slots, or the assertion in
// `measure_draws` fires on "b".
std::optional<std::size_t> first_slot(std::string_view name) {
  if (name == "a") return 0;
  if (name == "b") return 1;
  return std::nullopt;
}

Mesh mesh_of(std::vector<quor_formats::mesh::Vec3> positions) {
  Mesh m;
  m.positions = std::move(positions);
  return m;
}

// `start` and `end` form a half-open range: 1 and 3 take in vertices 1 and 2.
Draw draw(std::string_view node, std::size_t mesh, std::size_t start, std::size_t end,
          const quor_formats::scene::Matrix& transform = quor_formats::scene::identity) {
  Draw d;
  d.node = node;
  d.mesh = mesh;
  d.vertex_range = {start, end};
  d.transform = transform;
  return d;
}

TEST(PartBounds, DrawsWidenTheirPartOverTheirOwnVerticesMoved) {
  // Vertex 4 holds -5 in x and z, yet the minimum stays at -1: the transform mixes every
  // coordinate into each result, and NaN times 0 is still NaN, so the whole moved point is
  // ignored.
  const std::vector<Mesh> meshes = {mesh_of({{9, 9, 9}, {0, 0, 0}, {1, 2, 3}, {-1, 0, 0.5f}, {-5, nan, -5}, {9, 9, 9}})};
  const std::vector<Draw> draws = {draw("a", 0, 1, 3), draw("a", 0, 3, 5, quor_fixtures::pssg::translation(0, 0, 10)),
                                   draw("ignored", 0, 0, 6)};
  const auto bounds = measure_draws(draws, meshes, 2, first_slot);
  ASSERT_TRUE(bounds) << bounds.error();
  ASSERT_EQ(bounds->size(), 2u);
  // The vertices outside the draws' ranges (the 9s) and the coordinate that is not a number
  // leave the bounds alone; the second draw is moved 10 along z.
  EXPECT_EQ((*bounds)[0].minimum, (Point{-1, 0, 0}));
  // z is 10.5 because vertex 3 has 0.5 there and its draw adds 10; x and y come from vertex 2.
  EXPECT_EQ((*bounds)[0].maximum, (Point{1, 2, 10.5f}));
  // No draw is named "b", so slot 1 keeps its inverted infinities, and their difference is
  // -infinity.
  EXPECT_EQ((*bounds)[1], Bounds{});
  EXPECT_EQ((*bounds)[1].size(), (Point{-infinity, -infinity, -infinity}));
}

TEST(PartBounds, RefusesARangeOutsideItsMesh) {
  const std::vector<Mesh> meshes = {mesh_of({{0, 0, 0}, {1, 1, 1}})};
  const struct {
    const char* what;
    Draw draw;
  } cases[] = {
      {"mesh past the list", draw("a", 1, 0, 1)},
      {"range past the positions", draw("a", 0, 1, 3)},
      {"range reversed", draw("a", 0, 2, 1)},
  };
  // One case per check: mesh 1 of a list of one, an end of 3 over two positions, and a start after
  // its end with both inside the mesh.
  for (const auto& c : cases) {
    const std::vector<Draw> draws = {c.draw};
    EXPECT_EQ(measure_draws(draws, meshes, 2, first_slot), std::unexpected(std::string("part draw outside its mesh")))
        << c.what;
  }
  // A draw no part claims is not read at all.
  const std::vector<Draw> unnamed = {draw("other", 7, 0, 100)};
  // Mesh 7 does not exist, but the pick is asked first and a draw without a slot is skipped before
  // its mesh is looked up.
  EXPECT_TRUE(measure_draws(unnamed, meshes, 2, first_slot));
  // The range up to the last vertex is fine.
  const std::vector<Draw> whole = {draw("b", 0, 0, 2)};
  EXPECT_EQ(measure_draws(whole, meshes, 2, first_slot)->at(1).maximum, (Point{1, 1, 1}));
}

TEST(PartBounds, NamesAreReadAsUtf8WithReplacement) {
  const std::vector<Mesh> meshes = {mesh_of({{0, 0, 0}})};
  std::string seen;
  // The byte 0xFF never occurs in valid UTF-8, so it turns into U+FFFD, which is the three bytes
  // EF BF BD.
  const std::string bytes = "a\xff";
  const std::vector<Draw> draws = {draw(bytes, 0, 0, 1)};
  const auto bounds = measure_draws(draws, meshes, 1, [&](std::string_view name) -> std::optional<std::size_t> {
    seen = name;
    return std::nullopt;
  });
  ASSERT_TRUE(bounds);
  EXPECT_EQ(seen, "a\xef\xbf\xbd");
}

// A car folder holds many files; a failed read of the scene says which one it was.
TEST(PartBounds, AFailedSceneReadNamesTheFile) {
  quor_fixtures::TempDir dir;
  const std::filesystem::path folder = dir.folder("lac");
  // A directory under the scene's name makes the read fail for a different reason than an absent
  // file.
  dir.folder("lac/bmw_highLOD.pssg");
  const struct {
    std::string_view car;
    std::string reason;
  } cases[] = {
      {"lac", "No such file or directory"},
      {"bmw", "Is a directory"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = folder / (std::string(c.car) + "_highLOD.pssg");
    EXPECT_EQ(read_scene(folder, c.car), std::unexpected(path.string() + ": " + c.reason)) << c.car;
  }
  // Written only after the loop, since the first case needs this file to be absent.
  dir.write("lac/lac_highLOD.pssg", "scene");
  EXPECT_EQ(read_scene(folder, "lac"), (std::vector<std::uint8_t>{'s', 'c', 'e', 'n', 'e'}));
}

}  // namespace
}  // namespace quor_tools::part_bounds
