#include "quor_app/race/presentation/osd_race/minimap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "quor_app/osd/osd.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::race_osd {
namespace {

namespace fx = quor_fixtures::database;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::math::Vec3;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::Transform;

struct RecordDatabase {
  quor_fixtures::TempDir dir;

  explicit RecordDatabase(const std::vector<fx::Table>& tables) {
    const auto schema = fx::write_schema(tables);
    const auto data = fx::write_data(tables);
    dir.write("database/schema.bin", std::string(schema.begin(), schema.end()));
    dir.write("database/database.bin", std::string(data.begin(), data.end()));
  }
};

// GCC 12 warns falsely here of an uninitialised string in the cells' variant (it depends on
// what else the file inlines).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::vector<fx::Table> map_tables(bool with_above) {
  std::vector<fx::Field> fields{{"id", "int", 0}, {"minimap_zoom", "float", 0}, {"minimap_dist_behind", "float", 0}};
  std::vector<fx::Cell> other{std::int32_t{3}, 1.0f, 2.0f};
  std::vector<fx::Cell> row{std::int32_t{4}, 300.0f, 80.0f};
  if (with_above) {
    fields.push_back({"minimap_dist_above", "float", 0});
    other.push_back(3.0f);
    row.push_back(95.5f);
  }
  return {{"track_model",
           {{"id", "int", 0},
            {"folder_string", "string", 16},
            {"file_string", "string", 16},
            {"route_string", "string", 16},
            {"track_id", "int", 0}},
           {{std::int32_t{1}, std::string("europe"), std::string("donington"), std::string("route_0"), std::int32_t{4}}}},
          {"track", fields, {other, row}}};
}
#pragma GCC diagnostic pop

TEST(Minimap, TheViewComesFromTheRoutesTrackRowOrWhollyFromTheDefaults) {
  const RecordDatabase full(map_tables(true));
  EXPECT_EQ(MapView::load(full.dir.path(), "Tracks\\Europe\\Donington\\Route_0"), (MapView{300.0f, 80.0f, 95.5f}));
  EXPECT_EQ(MapView::load(full.dir.path(), "tracks/asia/nowhere/route_0"), MapView{});

  const RecordDatabase partial(map_tables(false));
  const MapView defaults = MapView::load(partial.dir.path(), "tracks/europe/donington/route_0");
  EXPECT_EQ(defaults, MapView{});
  EXPECT_EQ(view_line("tracks/europe/donington/route_0", defaults),
            "osd_minimap version=1 event=view route=tracks/europe/donington/route_0 zoom=500 behind=116 above=110");
  const quor_fixtures::TempDir empty;
  EXPECT_EQ(MapView::load(empty.path(), "tracks/europe/donington/route_0"), MapView{});
}

// A camera straight above the origin looking down, with +x to the right and -z up the map.
MapCamera overhead() {
  const auto camera = map_camera(MapView{500.0f, 1.0f, 100.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
  EXPECT_TRUE(camera.has_value());
  return *camera;
}

constexpr std::array<float, 2> centre{10.0f, 20.0f};
constexpr float radius = 50.0f;

float farthest(const quor_formats::osd::Mesh& mesh) {
  float out = 0.0f;
  for (const auto& p : mesh.positions) out = std::max(out, std::hypot(p[0] - centre[0], p[1] - centre[1]));
  return out;
}

TEST(Minimap, TheRibbonStaysInsideTheMapAndInFrontOfTheCamera) {
  const MapCamera camera = overhead();
  // A short straight well inside the map: one quadrilateral, left whole.
  const std::vector<std::array<float, 3>> inside{{0.0f, 0.0f, -5.0f}, {0.0f, 0.0f, 5.0f}};
  const auto whole = map_ribbon(inside, false, camera.view, camera.projection, 2.0f, centre, radius);
  EXPECT_EQ(whole.positions.size(), 4u);
  EXPECT_EQ(whole.indices.size(), 6u);
  EXPECT_LT(farthest(whole), radius * 0.99879545f);
  for (const auto& n : whole.normals) EXPECT_EQ(n, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));

  // A long straight through the map: cut where it crosses the 64-gon, never outside the circle.
  const std::vector<std::array<float, 3>> across{{0.0f, 0.0f, -400.0f}, {0.0f, 0.0f, 400.0f}};
  const auto cut = map_ribbon(across, false, camera.view, camera.projection, 2.0f, centre, radius);
  ASSERT_GT(cut.positions.size(), 4u);
  EXPECT_LE(farthest(cut), radius * 1.0001f);
  EXPECT_GT(farthest(cut), radius * 0.99f);
  for (const auto i : cut.indices) EXPECT_LT(i, cut.positions.size());

  // Wholly outside the map square: nothing.
  const std::vector<std::array<float, 3>> away{{900.0f, 0.0f, 0.0f}, {900.0f, 0.0f, 10.0f}};
  EXPECT_TRUE(map_ribbon(away, false, camera.view, camera.projection, 2.0f, centre, radius).positions.empty());
}

TEST(Minimap, SegmentsBehindTheNearPlaneAreDroppedAndOnesAcrossItCut) {
  // A camera at ground height looking along +z: the line behind it is behind the near plane.
  const MapCamera camera{look_at({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}),
                         perspective(std::numbers::pi_v<float> / 3.0f, 1.0f, 0.1f, 10000.0f)};
  const std::vector<std::array<float, 3>> behind{{0.0f, 0.0f, -50.0f}, {0.0f, 0.0f, -10.0f}};
  EXPECT_TRUE(map_ribbon(behind, false, camera.view, camera.projection, 2.0f, centre, radius).positions.empty());
  // One across the plane keeps only its front part, a polygon of at most five corners that the
  // 64-gon then cuts.
  const std::vector<std::array<float, 3>> through{{0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, 50.0f}};
  const auto front = map_ribbon(through, false, camera.view, camera.projection, 2.0f, centre, radius);
  EXPECT_FALSE(front.positions.empty());
  EXPECT_LE(farthest(front), radius * 1.0001f);
}

TEST(Minimap, AClosedLineJoinsItsEndsAndTheMeshStaysBelowSixteenBits) {
  const MapCamera camera = overhead();
  std::vector<std::array<float, 3>> square{{-5.0f, 0.0f, -5.0f}, {5.0f, 0.0f, -5.0f}, {5.0f, 0.0f, 5.0f}, {-5.0f, 0.0f, 5.0f}};
  const auto open = map_ribbon(square, false, camera.view, camera.projection, 0.5f, centre, radius);
  const auto closed = map_ribbon(square, true, camera.view, camera.projection, 0.5f, centre, radius);
  EXPECT_EQ(open.positions.size(), 12u);
  EXPECT_EQ(closed.positions.size(), 16u);

  // A dense ring on the map's edge, every quadrilateral cut by the 64-gon, would overflow
  // 16-bit indices.
  std::vector<std::array<float, 3>> ring;
  for (int i = 0; i < 20000; ++i) {
    const float a = static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / 20000.0f;
    ring.push_back({55.0f * std::cos(a), 0.0f, 55.0f * std::sin(a)});
  }
  const auto many = map_ribbon(ring, true, camera.view, camera.projection, 5.0f, centre, radius);
  EXPECT_LT(many.positions.size(), 65536u);
  EXPECT_GT(many.positions.size(), 60000u);
  for (const auto i : many.indices) ASSERT_LT(i, many.positions.size());
  EXPECT_LE(farthest(many), radius * 1.0001f);
}

// A display scene with the map nodes: the mask with its own mesh, a player and an opponent
// marker template under the map node.
struct MapScene {
  World world;
  osd_scene::Osd osd;
  Entity map;
  Entity mask;
  Entity player;
  Entity opponent;

  MapScene() {
    world.insert_resource(Assets<Mesh>{});
    world.insert_resource(Assets<StandardMaterial>{});
    const auto mesh = world.resource_mut<Assets<Mesh>>()->add(Mesh{});
    const auto material = world.resource_mut<Assets<StandardMaterial>>()->add(StandardMaterial{});
    map = world.spawn_with(Transform{});
    mask = world.spawn_with(Transform{}, Mesh3d{mesh}, MeshMaterial3d{material});
    player = world.spawn_with(Transform::from_translation({0.0f, 0.0f, 0.5f}), Mesh3d{mesh}, MeshMaterial3d{material});
    Transform opponent_transform = Transform::from_translation({0.0f, 0.0f, 0.5f});
    opponent_transform.scale = {2.0f, 2.0f, 1.0f};
    opponent = world.spawn_with(opponent_transform, Mesh3d{mesh}, MeshMaterial3d{material});
    for (const Entity e : {mask, player, opponent}) quor_engine::ecs::set_parent(world, e, map);
    osd.nodes.push_back({std::nullopt, "map", {}, {}});
    osd.nodes.push_back({0, "track_mask", {-40.0f, -30.0f, 0.0f, 60.0f, 90.0f, 0.0f}, {}});
    osd.nodes.push_back({0, "player", {}, {}});
    osd.nodes.push_back({0, "opponent", {}, {}});
    osd.node_index = {{"map", map}, {"track_mask", mask}, {"player", player}, {"opponent", opponent}};
  }
};

MapFrame frame_of(std::size_t entrants) {
  MapFrame f;
  f.line = {{0.0f, 0.0f, -100.0f}, {0.0f, 0.0f, 100.0f}};
  f.closed = false;
  f.entrants = entrants;
  for (std::size_t k = 0; k < entrants; ++k) {
    f.poses.push_back(MapFrame::Pose{{0.0f, 0.0f, 20.0f * static_cast<float>(k)}, {0.0f, 0.0f, 1.0f}});
  }
  return f;
}

TEST(Minimap, TheFirstFrameBuildsTheRibbonAndOneMarkerPerEntrant) {
  for (const auto& [entrants, markers] : {std::pair<std::size_t, std::size_t>{2, 2}, {5, 5}}) {
    MapScene scene;
    const std::size_t before = scene.world.query<const Mesh3d>().entities().size();
    Minimap state;
    step(scene.world, state, scene.osd, MapView{}, frame_of(entrants));
    ASSERT_EQ(state.markers.size(), markers) << entrants;
    EXPECT_EQ(state.markers[0], scene.player);
    EXPECT_EQ(state.markers[1], scene.opponent);
    // The mask lost its mesh; the ribbon and the copies brought theirs.
    EXPECT_EQ(scene.world.get<Mesh3d>(scene.mask), nullptr);
    EXPECT_EQ(scene.world.query<const Mesh3d>().entities().size(), before - 1 + 1 + (entrants - 2)) << entrants;
    // The map area: centre (10, 30), radius half the smaller side.
    EXPECT_EQ(state.centre, (std::array<float, 2>{10.0f, 30.0f}));
    EXPECT_EQ(state.radius, 50.0f);
    const auto* ribbon = scene.world.resource<Assets<Mesh>>()->get(*state.ribbon);
    ASSERT_NE(ribbon, nullptr);
    EXPECT_GT(ribbon->vertex_count(), 0u);
    for (std::size_t k = 2; k < state.markers.size(); ++k) {
      const auto* parent = scene.world.get<quor_engine::ecs::Parent>(state.markers[k]);
      ASSERT_NE(parent, nullptr);
      EXPECT_EQ(parent->entity, scene.map);
      EXPECT_NE(scene.world.get<quor_engine::render::view::NoFrustumCulling>(state.markers[k]), nullptr);
    }
    // A second frame spawns nothing more.
    step(scene.world, state, scene.osd, MapView{}, frame_of(entrants));
    EXPECT_EQ(state.markers.size(), markers);
  }
}

TEST(Minimap, MarkersStackWithThePlayersOnTopAndHideBehindTheCamera) {
  MapScene scene;
  Minimap state;
  MapFrame f = frame_of(4);
  // Car 2 sits right behind the camera (116 m behind the player, under it): hidden, not clamped.
  f.poses[2]->position = {0.0f, 0.0f, -116.0f};
  // Car 3 lies far outside the map to the side.
  f.poses[3]->position = {5000.0f, 0.0f, 30.0f};
  step(scene.world, state, scene.osd, MapView{}, f);
  std::vector<float> depths;
  for (const Entity e : state.markers) depths.push_back(scene.world.get<Transform>(e)->translation.z);
  // The template sits at 0.5, the ribbon at 0 below it: each marker steps 0.002 from the
  // template towards the ribbon per place from the back, the player's the farthest.
  EXPECT_FLOAT_EQ(depths[0], 0.5f - 0.002f * 4.0f);
  for (std::size_t k = 1; k < depths.size(); ++k) EXPECT_FLOAT_EQ(depths[k], 0.5f - 0.002f * static_cast<float>(4 - k));
  // A template under the ribbon steps the other way.
  MapScene under;
  under.world.get_mut<Transform>(under.opponent)->translation.z = -0.5f;
  Minimap other;
  step(under.world, other, under.osd, MapView{}, frame_of(3));
  EXPECT_FLOAT_EQ(under.world.get<Transform>(other.markers[0])->translation.z, -0.5f + 0.006f);
  EXPECT_FLOAT_EQ(under.world.get<Transform>(other.markers[2])->translation.z, -0.5f + 0.002f);
  const auto x = [&](std::size_t k) { return scene.world.get<Transform>(state.markers[k])->translation.x; };
  EXPECT_NE(x(0), hidden_x);
  EXPECT_NE(x(1), hidden_x);
  EXPECT_EQ(x(2), hidden_x);
  EXPECT_EQ(x(3), hidden_x);
  // The player's marker is in the map's middle column; the car ahead further up and scaled
  // down from the template's scale by the view distances.
  const Transform& ahead = *scene.world.get<Transform>(state.markers[1]);
  EXPECT_NEAR(x(0), 10.0f, 1e-3f);
  EXPECT_GT(ahead.translation.y, scene.world.get<Transform>(state.markers[0])->translation.y);
  EXPECT_LT(ahead.scale.x, 2.0f);
  EXPECT_GE(ahead.scale.x, 0.5f);
}

TEST(Minimap, NothingHappensWithoutTheMaskOrTheLine) {
  MapScene scene;
  scene.osd.node_index.erase("track_mask");
  Minimap state;
  step(scene.world, state, scene.osd, MapView{}, frame_of(3));
  EXPECT_FALSE(state.initialised);
  MapScene other;
  MapFrame f = frame_of(3);
  f.line.clear();
  step(other.world, state, other.osd, MapView{}, f);
  EXPECT_FALSE(state.initialised);
  EXPECT_NE(other.world.get<Mesh3d>(other.mask), nullptr);
}

}  // namespace
}  // namespace quor_app::race_osd
