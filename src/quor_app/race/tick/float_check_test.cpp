#include "quor_app/race/tick/float_check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quor_base/text/text.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::dynamic_props {
namespace {

using quor_engine::math::Vec3;
using quor_engine::render::view::Visibility;
using quor_engine::transform::Transform;
namespace engine_mesh = quor_engine::render::mesh;

// A flat track collision at height 0: the fraction where the segment crosses it.
std::optional<float> flat_ground(const Vec3& from, const Vec3& to) {
  if (!(from.y >= 0.0f && to.y <= 0.0f) || from.y == to.y) return std::nullopt;
  return from.y / (from.y - to.y);
}

// An axis-aligned box mesh of the given corners, as a triangle list over its eight corners.
engine_mesh::Mesh box(Vec3 lo, Vec3 hi, bool indexed = true) {
  engine_mesh::Mesh mesh;
  std::vector<Vec3> corners;
  for (int k = 0; k < 8; ++k) corners.push_back({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
  mesh.set_f32x3(engine_mesh::attribute::position, corners);
  if (indexed) mesh.indices = std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
  return mesh;
}

struct Scene {
  quor_engine::ecs::World world;
  Scene() { world.insert_resource(quor_engine::assets::Assets<engine_mesh::Mesh>{}); }
  quor_engine::ecs::Entity piece(std::size_t breakable, std::size_t piece, engine_mesh::Mesh mesh, Vec3 at,
                                 Visibility visibility = Visibility::visible) {
    auto handle = world.resource_mut<quor_engine::assets::Assets<engine_mesh::Mesh>>()->add(std::move(mesh));
    return world.spawn_with(PropPiece{{}, breakable, piece}, Transform::from_translation(at), visibility,
                            engine_mesh::Mesh3d{handle});
  }
};

quor_tools::dynamic_props::Catalog catalog() {
  quor_tools::dynamic_props::Catalog c;
  for (const char* name : {"cone", "barrier"}) {
    quor_tools::dynamic_props::Breakable b;
    b.name = name;
    for (const char* anchor : {"base", "top"}) {
      quor_tools::dynamic_props::PieceSpec p;
      p.anchor = anchor;
      b.pieces.push_back(p);
    }
    c.breakables.push_back(std::move(b));
  }
  return c;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return out;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FloatCheck, WrittenOnEverySixtiethRunOnlyWithAPathAndAPropWorld) {
  const quor_fixtures::TempDir dir;
  const std::string path = (dir.path() / "float.tsv").string();
  const auto cat = catalog();
  Scene scene;
  std::uint64_t runs = 0;
  int asked = 0;
  const auto props = [&](const quor_engine::ecs::World&) -> std::optional<FloatWorld> {
    ++asked;
    return FloatWorld{flat_ground, {}, {}, &cat};
  };
  const auto waiting = scene.piece(0, 0, box({-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}), {0.0f, 0.25f, 0.0f},
                                   Visibility::hidden);
  for (int k = 1; k < 60; ++k) float_check(scene.world, runs, path, props);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(asked, 0);
  float_check(scene.world, runs, path, props);
  // Before any break every piece is hidden: the header alone.
  EXPECT_EQ(read(path), float_header);

  *scene.world.get_mut<Visibility>(waiting) = Visibility::inherited;  // broken: shown
  for (int k = 61; k <= 120; ++k) float_check(scene.world, runs, path, props);
  const auto second = lines(read(path));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(fields(second[1])[0], "120");

  // Unset: counted, never written; without a prop world the file stays as it was.
  for (int k = 121; k <= 180; ++k) float_check(scene.world, runs, std::nullopt, props);
  EXPECT_EQ(runs, 180u);
  EXPECT_EQ(fields(lines(read(path))[1])[0], "120");
  for (int k = 181; k <= 240; ++k) {
    float_check(scene.world, runs, path, [](const quor_engine::ecs::World&) { return std::optional<FloatWorld>(); });
  }
  EXPECT_EQ(fields(lines(read(path))[1])[0], "120");
  EXPECT_EQ(asked, 2);

  // A path that cannot be written is left alone.
  runs = 59;
  float_check(scene.world, runs, (dir.path() / "missing" / "float.tsv").string(), props);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(FloatCheck, EachColumnOfTheReport) {
  const auto cat = catalog();
  Scene scene;
  // A cone piece whose lowest vertex stands 0.25 m above the track, and a second piece resting
  // 0.02 m into its top; a third piece 31 m up, away from the others; a hidden one left out.
  scene.piece(0, 0, box({-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}), {0.0f, 0.25f, 0.0f});
  scene.piece(0, 1, box({-0.2f, 0.0f, -0.2f}, {0.2f, 0.3f, 0.2f}), {0.0f, 1.23f, 0.0f});
  scene.piece(1, 1, box({0.0f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.1f}, false), {5.0f, 31.0f, 5.0f});
  scene.piece(1, 0, box({0.0f, 0.0f, 0.0f}, {0.1f, 0.1f, 0.1f}), {9.0f, 0.0f, 9.0f}, Visibility::hidden);

  FloatWorld props{flat_ground, {{{0, 0}, 7}, {{0, 1}, 8}, {{1, 1}, 9}}, {}, &cat};
  props.depths[7] = {7, -0.125f, {}, 0.0f, true};
  props.depths[8] = {8, 0.5f, {}, 0.0f, false};  // body 9 has no depth entry: "NaN"

  std::vector<FloatRecord> records;
  for (const auto e : scene.world.query<const PropPiece>().entities()) {
    if (*scene.world.get<Visibility>(e) == Visibility::hidden) continue;
    const auto* meshes = scene.world.resource<quor_engine::assets::Assets<engine_mesh::Mesh>>();
    records.push_back(*measure(*scene.world.get<PropPiece>(e), *meshes->get(scene.world.get<engine_mesh::Mesh3d>(e)->mesh),
                               *scene.world.get<Transform>(e)));
  }
  const auto table = lines(float_report(60, records, props));
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0] + "\n", float_header);
  EXPECT_EQ(table[1], "60\t0\t0\tcone\tbase\t0.250\t0.125\tNaN\ttrue\t-0.50\t0.25\t-0.50");
  EXPECT_EQ(table[2], "60\t0\t1\tcone\ttop\t1.230\t-0.500\t-0.020\tfalse\t-0.20\t1.23\t-0.20");
  // 31 m up: the ground lies beyond the thirty metres looked down; the piece has no index list,
  // so all eight corners count.
  EXPECT_EQ(table[3], "60\t1\t1\tbarrier\ttop\tNaN\tNaN\tNaN\tfalse\t5.00\t31.00\t5.00");
}

TEST(FloatCheck, MeasuresTheDrawnVerticesThroughTheTransform) {
  Transform turned = Transform::from_translation({1.0f, 2.0f, 3.0f});
  turned.scale = {2.0f, 2.0f, 2.0f};
  engine_mesh::Mesh mesh;
  mesh.set_f32x3(engine_mesh::attribute::position,
                 std::vector<Vec3>{{0, 5, 0}, {1, -1, 0}, {0, 1, 1}, {9, -9, 9}, {0, -1, 4}});
  // Vertex 3 is not drawn; index 7 lies past the vertices and is dropped.
  mesh.indices = std::vector<std::uint32_t>{0, 1, 2, 2, 4, 7};
  const auto r = measure({}, mesh, turned);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lowest, (Vec3{3.0f, 0.0f, 3.0f}));  // the first of the two lowest
  EXPECT_EQ(r->min, (Vec3{1.0f, 0.0f, 3.0f}));
  EXPECT_EQ(r->max, (Vec3{3.0f, 12.0f, 11.0f}));

  // Without an index list every vertex is drawn.
  engine_mesh::Mesh whole = mesh;
  whole.indices = {};
  EXPECT_EQ(measure({}, whole, turned)->lowest, (Vec3{19.0f, -16.0f, 21.0f}));

  engine_mesh::Mesh empty;
  EXPECT_FALSE(measure({}, empty, turned));
  engine_mesh::Mesh out_of_range = mesh;
  out_of_range.indices = std::vector<std::uint16_t>{5, 6};
  EXPECT_FALSE(measure({}, out_of_range, turned));
}

}  // namespace
}  // namespace quor_app::dynamic_props
