/*
 * Checks how opponents' deforming parts get dented meshes: splitting work into chunks, projecting
 * on a pool or serially, writing results back to the world, and reporting totals. Most tests build
 * a Scene, whose parts alternate between two fields that push down by different amounts, so a part
 * dented by the wrong field shows up in its height. The work lists pair an entity with an index
 * into the field list, and the rebuild tests run the same list through both the pooled and the
 * serial path. The last tests cover plain functions that need no world.
 */
#include "quor_app/scene/dent_rebuild.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor_app/cars/mesh_attributes.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/testing/dents.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/tasks/tasks.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app {
namespace {

namespace mesh = quor_engine::render::mesh;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_world::Vec4;
using V3 = std::array<float, 3>;

// A car's field that moves every point by `push`: one lattice cell over the panels below.
quor_tools::body_deformation::Field dent_field(Vec4 push) {
  // The field goes through the same read step as a stored image, and must unwraps the result
  // because a test has no use for a field that failed to parse.
  return quor_base::must(
      quor_tools::body_deformation::Field::read(test::dented_image(Vec4{-1.0f, 0.0f, -1.0f, 1.0f}, 2.0f, push)));
}

// One horizontal triangle at the given height with normals straight up. All its points share one
// y, so the minimum y of its bounds shows directly how far a field moved it.
mesh::Mesh panel(float height) {
  mesh::Mesh m;
  const std::vector<V3> positions{{0.0f, height, 0.0f}, {0.0f, height, 0.5f}, {0.5f, height, 0.0f}};
  mesh_attributes::write<3>(m, mesh::attribute::position, std::span<const V3>(positions));
  mesh_attributes::write<3>(m, mesh::attribute::normal, std::span<const V3>(std::vector<V3>(3, V3{0, 1, 0})));
  m.indices = std::vector<std::uint16_t>{0, 1, 2};
  return m;
}

// Opponent parts, each with its own mesh and a deforming record, and one changed field per car.
struct Scene {
  World world;
  std::vector<quor_tools::body_deformation::Field> fields;
  std::vector<Entity> parts;

  explicit Scene(std::size_t count) {
    world.insert_resource(Assets<mesh::Mesh>{});
    // Car 0 pushes down by 0.1 and car 1 by 0.2. The two amounts differ so that mixed-up fields
    // cannot pass.
    for (std::size_t car = 0; car < 2; ++car) fields.push_back(dent_field(Vec4{0.0f, -0.1f * float(car + 1), 0.0f, 0.0f}));
    for (std::size_t i = 0; i < count; ++i) parts.push_back(spawn(panel(0.1f * float(i)), quor_formats::scene::identity));
  }

  // Rest and shown meshes are two separate assets with equal content, so denting the shown one
  // leaves the rest shape to project from. The copy must be added before the move, which empties
  // m.
  Entity spawn(mesh::Mesh m, const Matrix4& bind) {
    auto& meshes = *world.resource_mut<Assets<mesh::Mesh>>();
    OpponentDeforming d;
    d.part.rest = d.part.bind = matrix4::to_mat4(bind);
    d.part.rest_mesh = meshes.add(m);
    d.part.mesh = meshes.add(std::move(m));
    return world.spawn_with(mesh::Mesh3d{d.part.mesh}, std::move(d));
  }

  // Part i takes field i % 2, so even parts follow car 0 and odd parts car 1. Despawned entities
  // stay in parts and are therefore still listed here.
  std::vector<DentWork> work() const {
    std::vector<DentWork> out;
    for (std::size_t i = 0; i < parts.size(); ++i) out.push_back({parts[i], i % 2});
    return out;
  }

  // Looks the mesh up through the entity's current Mesh3d handle rather than a remembered one, so
  // it sees what would be drawn after a rebuild. The entity must be alive and hold the component.
  const mesh::Mesh& shown(Entity e) const {
    return *world.resource<Assets<mesh::Mesh>>()->get(world.get<mesh::Mesh3d>(e)->mesh);
  }
};

std::vector<std::uint8_t> positions_of(const mesh::Mesh& m) { return m.attributes.at(mesh::attribute::position).bytes; }

// The chunk size is items over workers, rounded up, and the last chunk takes the rest. 19 items on
// 14 workers give size 2, hence nine pairs and a single: ten chunks, fewer than the workers. Zero
// workers still yield one chunk with all the items.
TEST(DentRebuild, ChunksAreCeilOfItemsOverWorkers) {
  const struct {
    std::size_t items, workers;
    std::vector<std::size_t> chunks;
  } cases[] = {
      {5, 2, {3, 2}}, {1, 8, {1}}, {7, 3, {3, 3, 1}}, {2, 4, {1, 1}}, {4, 0, {4}}, {0, 2, {}}, {19, 14, {2, 2, 2, 2, 2, 2, 2, 2, 2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(dent_chunks(c.items, c.workers), c.chunks) << c.items << " on " << c.workers;
}

TEST(DentRebuild, ThePoolAndTheSerialPassGiveTheSameResultsInTheSameOrder) {
  quor_engine::tasks::ComputePool pool({2, "dent test", 0});
  Scene scene(5);
  const auto resolved = resolve_dents(scene.world, scene.work(), scene.fields);
  // The loop below indexes up to 4, so the sizes are asserted first and a short result stops the
  // test.
  ASSERT_EQ(resolved.size(), 5u);
  const auto fast = project_dents(resolved, true, pool);
  const auto serial = project_dents(resolved, false, pool);
  ASSERT_EQ(fast.size(), 5u);
  ASSERT_EQ(serial.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(fast[i].part, scene.parts[i]);
    EXPECT_EQ(serial[i].part, scene.parts[i]);
    ASSERT_TRUE(fast[i].mesh && serial[i].mesh);
    EXPECT_EQ(positions_of(fast[i].mesh->mesh), positions_of(serial[i].mesh->mesh));
    EXPECT_EQ(fast[i].mesh->bounds, serial[i].mesh->bounds);
    // Each part moved by its own car's field.
    const float dent = i % 2 == 0 ? -0.1f : -0.2f;
    // Part 3, for example, starts at 0.3 and is pushed by car 1's field, so its lowest point ends
    // at 0.3 - 0.2 = 0.1.
    EXPECT_NEAR(fast[i].mesh->bounds.min().y, 0.1f * float(i) + dent, 1e-6f);
  }
}

TEST(DentRebuild, APassDropsDespawnedPartsAndCountsFailedOnesWhichKeepTheirMesh) {
  quor_engine::tasks::ComputePool pool({2, "dent test", 0});
  for (const bool fast : {true, false}) {
    Scene scene(3);
    // A part whose bind cannot be inverted fails its projection.
    Matrix4 flat = quor_formats::scene::identity;
    // Element 5 is the second diagonal entry of the identity, so clearing it flattens one axis and
    // leaves a singular matrix.
    flat[5] = 0.0f;
    const Entity failing = scene.spawn(panel(0.7f), flat);
    const auto failing_before = positions_of(scene.shown(failing));
    // The despawn comes before the work list is built, yet the list still names the dead part; the
    // pass itself has to drop it.
    scene.world.despawn(scene.parts[1]);
    auto work = scene.work();
    work.push_back({failing, 0});
    work.push_back({scene.parts[0], 9});  // a field index past the list
    // Fresh totals for each mode, so both runs expect the same counts.
    DentTotals totals;
    testing::internal::CaptureStdout();
    rebuild_opponent_dents(scene.world, work, scene.fields, fast, pool, totals);
    const std::string out = testing::internal::GetCapturedStdout();
    // Five entries go in. The despawned part and the out-of-range field are dropped, three are
    // projected, and the failing one is not written, which leaves two meshes.
    EXPECT_EQ(totals.updates, 1u);
    EXPECT_EQ(totals.parts_projected, 3u);  // parts 0 and 2 and the failing one
    EXPECT_EQ(totals.meshes_written, 2u);
    EXPECT_EQ(positions_of(scene.shown(failing)), failing_before);
    EXPECT_FALSE(scene.world.has<quor_engine::render::view::Aabb>(failing));
    EXPECT_NEAR(scene.world.get<quor_engine::render::view::Aabb>(scene.parts[2])->box.min().y, 0.2f - 0.1f, 1e-6f);
    EXPECT_NEAR(mesh_attributes::read<3>(scene.shown(scene.parts[0]), mesh::attribute::position)->front()[1], -0.1f, 1e-6f);
    EXPECT_THAT(out, ::testing::MatchesRegex("opponent_dents version=1 updates=1 parts_projected=3 meshes_written=2 "
                                             "total_ms=[0-9]+\\.[0-9] fast=" +
                                             std::string(fast ? "true" : "false") + "\n"));
    // The same fields again: the meshes are already dented, so nothing is written.
    testing::internal::CaptureStdout();
    // Totals carry over between passes: projections rise from 3 to 6 while written meshes stay at
    // 2.
    rebuild_opponent_dents(scene.world, work, scene.fields, fast, pool, totals);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), ::testing::HasSubstr("updates=2 parts_projected=6 meshes_written=2 "));
    // An empty work list is no pass at all.
    rebuild_opponent_dents(scene.world, {}, scene.fields, fast, pool, totals);
    EXPECT_EQ(totals.updates, 2u);
  }
}

TEST(DentRebuild, TheWorkOfTheChangedCarsIsEachOfTheirDeformingParts) {
  Scene scene(0);
  const Entity first = scene.spawn(panel(0.1f), quor_formats::scene::identity);
  const Entity second = scene.spawn(panel(0.2f), quor_formats::scene::identity);
  const Entity other = scene.spawn(panel(0.3f), quor_formats::scene::identity);
  const auto of_car = [](std::size_t car) {
    OpponentPart p;
    p.car = car;
    return p;
  };
  // It carries the car number but no OpponentDeforming, so it must not appear in the work.
  scene.world.spawn_with(of_car(2));  // a part of a changed car that does not deform
  scene.world.insert(first, of_car(3));
  scene.world.insert(second, of_car(2));
  scene.world.insert(other, of_car(5));
  const std::vector<std::size_t> changed{2, 3};
  // The field number is the position in the changed list, not the car number: car 2 gives 0 and
  // car 3 gives 1. The part of car 2 comes first although it was spawned second.
  const auto work = opponent_dent_work(scene.world, changed);
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[0].part, second);
  EXPECT_EQ(work[0].field, 0u);
  EXPECT_EQ(work[1].part, first);
  EXPECT_EQ(work[1].field, 1u);
}

TEST(DentRebuild, TheRecordFollowsPowersOfTwoAndEveryFiveHundredthPass) {
  std::vector<std::uint64_t> due;
  // Up to 1500 there are eleven powers of two, 1 to 1024, and three multiples of 500, which makes
  // the fourteen passes expected below.
  for (std::uint64_t pass = 1; pass <= 1500; ++pass) {
    if (dent_record_due(pass)) due.push_back(pass);
  }
  EXPECT_THAT(due, ::testing::ElementsAre(1, 2, 4, 8, 16, 32, 64, 128, 256, 500, 512, 1000, 1024, 1500));
  // The last total is divided by a thousand and shown with one decimal, so 2345 reads as 2.3.
  EXPECT_EQ(dent_record({4, 30, 12, 2345}, false),
            "opponent_dents version=1 updates=4 parts_projected=30 meshes_written=12 total_ms=2.3 fast=false");
}

TEST(DentRebuild, OnlyExactlyZeroSwitchesTheFastPassOff) {
  EXPECT_TRUE(dent_fast_from(std::nullopt));
  EXPECT_FALSE(dent_fast_from("0"));
  // The comparison is with the whole string, so padding, repeated zeros and words for off all
  // leave the fast pass on.
  for (const char* value : {"", "00", " 0", "1", "off", "false"}) EXPECT_TRUE(dent_fast_from(std::string(value))) << value;
}

}  // namespace
}  // namespace quor_app
