/*
 * Builds a small world by hand and compares the text made from it by main_record and mesh_record
 * with exact expected strings. The other tests cover the counter that says when a report is due
 * and an install with the environment switch unset.
 */
#include "quor_app/frame/asset_counts.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::asset_counts {
namespace {

namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace view = quor_engine::render::view;

TEST(AssetCounts, ReportsOnEvery600thFrameAndWraps) {
  Every600 every;
  for (int frame = 1; frame < 600; ++frame) ASSERT_FALSE(every.next()) << frame;
  EXPECT_TRUE(every.next());
  EXPECT_EQ(every.frame, 600u);
  // The last multiple of 600 below 2^32 is 4294966800, so the report at the wrap comes 496 frames
  // after the one before it.
  every.frame = std::numeric_limits<std::uint32_t>::max();
  EXPECT_TRUE(every.next());  // 2^32 wraps to 0, a multiple of 600
  EXPECT_EQ(every.frame, 0u);
}

TEST(AssetCounts, TheTwoRecords) {
  quor_engine::ecs::World world;
  auto& meshes = world.insert_resource_if_absent<quor_engine::assets::Assets<mesh::Mesh>>();
  const auto body = meshes.add(mesh::Mesh{});
  const auto wheel = meshes.add(mesh::Mesh{});
  meshes.add(mesh::Mesh{});  // on no entity
  auto& materials = world.insert_resource_if_absent<quor_engine::assets::Assets<material::StandardMaterial>>();
  const auto paint = materials.add(material::StandardMaterial{});
  const quor_engine::transform::GlobalTransform placed{};
  world.spawn_with(mesh::Mesh3d{body}, material::MeshMaterial3d{paint}, placed, MovingPart{});
  world.spawn_with(mesh::Mesh3d{wheel}, material::MeshMaterial3d{paint}, placed, MovingPart{});
  world.spawn_with(mesh::Mesh3d{wheel}, material::MeshMaterial3d{paint}, placed, OpponentPart{},
                   view::InheritedVisibility{false}, view::ViewVisibility{false});
  // Lands in other=1/0/0/1: it is counted and its mesh is counted, but it is neither disabled nor
  // drawn.
  world.spawn_with(mesh::Mesh3d{body}, placed);  // no material: not drawn
  world.spawn();

  EXPECT_EQ(main_record(world, 600), "asset_counts world=main frame=600 entities=5 meshes=3 standard_materials=1 images=0");
  // The two MovingPart entities use two meshes, hence player=2/0/2/2, while the OpponentPart one
  // is invisible, hence 1/1/0/1. Meshes on entities are counted once however often they are used,
  // so 3 stored less 2 used leaves 1.
  EXPECT_EQ(mesh_record(world, 600),
            "mesh_entities frame=600 kind=all/disabled/drawn/meshes batch=0/0/0/0 car_batch=0/0/0/0 intact=0/0/0/0 "
            "piece=0/0/0/0 foliage=0/0/0/0 player=2/0/2/2 opponent=1/1/0/1 track=0/0/0/0 other=1/0/0/1 "
            "meshes_on_entities=2 meshes_without_entity=1");
}

TEST(AssetCounts, WithoutTheSwitchNothingIsAdded) {
  // A precondition of the run: with the variable set in the environment, the check below would
  // prove nothing.
  ASSERT_EQ(std::getenv("QUOR_ASSET_COUNTS"), nullptr);
  quor_engine::App app;
  install(app);
  EXPECT_TRUE(app.schedule(quor_engine::Stage::last).empty());
}

}  // namespace
}  // namespace quor_app::asset_counts
