#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/cars/damage_present.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::damage_parts {
namespace {

using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::render::view::Visibility;
using quor_engine::transform::Transform;
namespace view = quor_engine::render::view;

// The sample car alone, with the damage parts of one model and a few part entities.
class DamagePresentSystem : public test::SampleDrive {
 protected:
  void SetUp() override {
    world_.insert_resource(Driving(car()));
    world_.insert_resource(Assets<Mesh>{});
    world_.insert_resource(Assets<StandardMaterial>{});
    world_.insert_resource(Assets<Image>{});
    DamageParts dp;
    ModelDamage model;
    model.textures_loaded = true;
    model.glass_image = world_.resource_mut<Assets<Image>>()->add(Image{});
    model.shards["window_b"] = {ShardPoint{{0, 1, 0}, {0, 0, -1}}};
    dp.models.push_back(std::move(model));
    dp.car_models = {0};
    world_.insert_resource(std::move(dp));
    paint_ = world_.resource_mut<Assets<StandardMaterial>>()->add(StandardMaterial{});
  }

  Entity part(const std::string& name, quor_world::Mat4 placement, quor_engine::math::Vec3 min,
              quor_engine::math::Vec3 max) {
    const auto mesh = world_.resource_mut<Assets<Mesh>>()->add(Mesh{});
    return world_.spawn_with(quor_engine::ecs::Name{name}, Mesh3d{mesh}, MeshMaterial3d{paint_},
                             view::Aabb{quor_engine::math::Aabb::from_min_max(min, max)}, Transform{},
                             MovingPart{std::nullopt, placement, 0, ""}, Joint::make("car0_" + name));
  }

  DamageParts& dp() { return *world_.resource_mut<DamageParts>(); }

  quor_engine::ecs::World world_;
  Handle<StandardMaterial> paint_;
};

TEST_F(DamagePresentSystem, PosesALooseDoorAndItsWindowAndListsFlyingParts) {
  const Entity door = part("door_fl", quor_world::Mat4::identity(), {0.7f, 0.1f, 0.0f}, {0.8f, 1.0f, 1.0f});
  const Entity window = part("window_fl", quor_world::Mat4::identity(), {0.75f, 0.6f, 0.1f}, {0.78f, 0.9f, 0.9f});
  const Entity bonnet = part("bonnet", quor_world::Mat4::identity(), {-0.6f, 0.5f, 1.0f}, {0.6f, 0.7f, 2.0f});
  present(world_);
  // The first frame lays the model out and gives the car its record.
  ASSERT_TRUE(dp().models[0].layout.has_value());
  EXPECT_TRUE(dp().models[0].layout->hinge_bounds.contains("door_fl"));
  ASSERT_EQ(dp().cars.size(), 1u);
  EXPECT_EQ(*world_.get<Transform>(door), Transform{});

  Part loose;
  loose.state = State::loose;
  loose.angle = loose.previous_angle = 0.3f;
  dp().cars[0].parts["door_fl"] = loose;
  Part flying;
  flying.state = State::detached;
  flying.debris = Debris{};
  flying.debris->base = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  flying.debris->position = {0, 5, 0};
  dp().cars[0].parts["bonnet"] = flying;
  present(world_);
  const Transform door_at = *world_.get<Transform>(door);
  EXPECT_NE(door_at, Transform{});
  // The window stands where the door's hinge puts it: the same pose, its rest being the same.
  EXPECT_EQ(*world_.get<Transform>(window), door_at);
  // The flying bonnet stands at its body's pose times its rest matrix.
  EXPECT_FLOAT_EQ(world_.get<Transform>(bonnet)->translation.y, 5.0f);
  EXPECT_EQ(dp().detached, std::vector<Entity>{bonnet});
}

TEST_F(DamagePresentSystem, CrackedGlassSharesOneDamagedMaterialUntilARestore) {
  const Entity front = part("window_f", quor_world::Mat4::identity(), {-0.5f, 0.8f, 0.5f}, {0.5f, 1.0f, 0.7f});
  const Entity rear = part("window_b", quor_world::Mat4::identity(), {-0.5f, 0.8f, -1.7f}, {0.5f, 1.0f, -1.5f});
  const Entity bonnet = part("bonnet", quor_world::Mat4::identity(), {-0.6f, 0.5f, 1.0f}, {0.6f, 0.7f, 2.0f});
  present(world_);
  dp().cars[0].glass[3] = Glass::cracked;
  dp().cars[0].glass[0] = Glass::cracked;
  present(world_);
  const auto damaged = world_.get<MeshMaterial3d>(front)->material;
  EXPECT_FALSE(damaged == paint_);
  EXPECT_TRUE(world_.get<MeshMaterial3d>(rear)->material == damaged);
  EXPECT_TRUE(world_.get<MeshMaterial3d>(bonnet)->material == paint_);
  ASSERT_NE(world_.get<Original>(front), nullptr);
  EXPECT_TRUE(world_.get<Original>(front)->material == paint_);
  EXPECT_EQ(dp().damaged_materials.size(), 1u);
  const auto* material = world_.resource<Assets<StandardMaterial>>()->get(damaged);
  ASSERT_NE(material, nullptr);
  EXPECT_TRUE(material->base_colour_texture == dp().models[0].glass_image);

  // A smashed window is hidden; a rewind puts the looks back and clears the flag.
  dp().cars[0].glass[0] = Glass::smashed;
  present(world_);
  ASSERT_NE(world_.get<Visibility>(rear), nullptr);
  EXPECT_EQ(*world_.get<Visibility>(rear), Visibility::hidden);
  const Entity shard = world_.spawn_with(Shard{}, Transform{});
  dp().cars[0].glass = {};
  dp().rewound = true;
  present(world_);
  EXPECT_FALSE(dp().rewound);
  EXPECT_TRUE(world_.get<MeshMaterial3d>(front)->material == paint_);
  EXPECT_EQ(world_.get<Original>(front), nullptr);
  EXPECT_EQ(*world_.get<Visibility>(rear), Visibility::inherited);
  EXPECT_FALSE(world_.alive(shard));
}

TEST_F(DamagePresentSystem, AModelIsLaidOutOnceItsCarsPartsExist) {
  // An opponent's part is not the player's: the player's model waits for its own parts.
  const auto mesh = world_.resource_mut<Assets<Mesh>>()->add(Mesh{});
  world_.spawn_with(Mesh3d{mesh}, view::Aabb{}, Transform{}, OpponentPart{1, std::nullopt, {}, 0}, Joint::make("x_door_fl"));
  present(world_);
  EXPECT_FALSE(dp().models[0].layout.has_value());
  part("window_f", quor_world::Mat4::identity(), {-0.5f, 0.8f, 0.5f}, {0.5f, 1.0f, 0.7f});
  present(world_);
  ASSERT_TRUE(dp().models[0].layout.has_value());
  EXPECT_TRUE(dp().models[0].layout->windows[3].has_value());
  EXPECT_FALSE(dp().models[0].layout->hinge_bounds.contains("door_fl"));
  // Laid out once: a part spawned later changes nothing.
  part("door_fl", quor_world::Mat4::identity(), {0.7f, 0.1f, 0.0f}, {0.8f, 1.0f, 1.0f});
  present(world_);
  EXPECT_FALSE(dp().models[0].layout->hinge_bounds.contains("door_fl"));
}

TEST_F(DamagePresentSystem, ARunWithoutCarPartsLaysItsModelsOutEmpty) {
  present(world_);
  ASSERT_TRUE(dp().models[0].layout.has_value());
  EXPECT_TRUE(dp().models[0].layout->hinge_bounds.empty());
}

// While a replay shows, its record poses the parts whatever the live state; leaving it puts the
// live state back and asks for the looks to be restored.
TEST_F(DamagePresentSystem, AReplayRecordOverridesTheLiveDamageUntilItEnds) {
  const Entity door = part("door_fl", quor_world::Mat4::identity(), {0.7f, 0.1f, 0.0f}, {0.8f, 1.0f, 1.0f});
  present(world_);
  Part loose;
  loose.state = State::loose;
  loose.angle = loose.previous_angle = 0.3f;
  dp().cars[0].parts["door_fl"] = loose;
  dp().cars[0].glass[3] = Glass::cracked;

  replay::Replay replay;
  replay::Session session;
  replay::frame::Car recorded;
  replay::frame::Pose flying;
  flying.v = {1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4};
  recorded.parts.push_back(replay::frame::Part{10, flying});  // door_fl
  session.snapshot.cars.push_back(recorded);
  replay.showing = session;
  world_.insert_resource(std::move(replay));
  present(world_);
  EXPECT_TRUE(dp().replaying);
  EXPECT_EQ(world_.get<Transform>(door)->translation, (quor_engine::math::Vec3{2, 3, 4}));
  EXPECT_EQ(dp().detached, std::vector<Entity>{door});

  world_.resource_mut<replay::Replay>()->showing.reset();
  present(world_);
  EXPECT_FALSE(dp().replaying);
  EXPECT_FALSE(dp().rewound);  // restored in the same frame
  EXPECT_EQ(dp().cars[0].glass[3], Glass::intact);
  EXPECT_TRUE(dp().detached.empty());
  EXPECT_NE(world_.get<Transform>(door)->translation, (quor_engine::math::Vec3{2, 3, 4}));
}

TEST_F(DamagePresentSystem, ShardsFallAndExpire) {
  world_.insert_resource(quor_engine::time::Time{quor_engine::time::from_seconds(0.5), {}, false});
  const Entity shard = world_.spawn_with(Shard{{0, 0, 0}, 0.0f}, Transform{});
  present(world_);
  ASSERT_TRUE(world_.alive(shard));
  EXPECT_FLOAT_EQ(world_.get<Shard>(shard)->age, 0.1f);
  EXPECT_LT(world_.get<Transform>(shard)->translation.y, 0.0f);
  for (int i = 0; i < 13; ++i) present(world_);
  EXPECT_TRUE(world_.alive(shard));  // 1.4 s
  for (int i = 0; i < 2; ++i) present(world_);
  EXPECT_FALSE(world_.alive(shard));
}

// A lost wheel takes the parts of its wheel that follow it, on the player's car and an opponent's
// within the cars; a part that stays on the hub, one of another wheel and an opponent beyond the
// cars are left where the drive put them.
TEST_F(DamagePresentSystem, ALostWheelTakesOnlyThePartsThatFollowIt) {
  const quor_world::Mat4 rest = quor_world::Mat4::identity();
  const Entity rim = world_.spawn_with(Transform{}, MovingPart{2, rest, 0, "fl", "", true});
  const Entity hub = world_.spawn_with(Transform{}, MovingPart{2, rest, 1, "hub", "", false});
  const Entity other = world_.spawn_with(Transform{}, MovingPart{3, rest, 2, "fr", "", true});
  const Entity opponent = world_.spawn_with(Transform{}, OpponentPart{1, 2, rest, 0, true});
  const Entity beyond = world_.spawn_with(Transform{}, OpponentPart{2, 2, rest, 0, true});
  present_lost_wheels(world_);  // no car records yet
  EXPECT_EQ(*world_.get<Transform>(rim), Transform{});

  dp().cars.resize(2);
  for (CarDamage& car : dp().cars) {
    Debris d;
    d.base = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    d.position = {5, 0, 0};
    car.wheels[2].debris = d;
    car.wheels[2].previous_world = Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  }
  world_.resource_mut<Driving>()->alpha = 0.5f;
  present_lost_wheels(world_);
  EXPECT_FLOAT_EQ(world_.get<Transform>(rim)->translation.x, 4.0f);  // halfway from 3 to 5
  EXPECT_EQ(*world_.get<Transform>(opponent), *world_.get<Transform>(rim));
  EXPECT_EQ(*world_.get<Transform>(hub), Transform{});
  EXPECT_EQ(*world_.get<Transform>(other), Transform{});
  EXPECT_EQ(*world_.get<Transform>(beyond), Transform{});
}

// The drive's hold slot reaches the damage tick: while it holds a value the tick only counts, and
// the car gets its record on the first tick after the hold is cleared.
TEST_F(DamagePresentSystem, AHeldDriveOnlyCountsItsTicks) {
  Driving& driving = *world_.resource_mut<Driving>();
  ASSERT_TRUE(driving.world->tick(std::array{quor_tools::source_vehicle::Controls{}}).has_value());
  driving.set_hold(driving.ticks());
  run_tick(world_);
  EXPECT_EQ(dp().last_tick, 1u);
  EXPECT_TRUE(dp().cars.empty());
  ASSERT_TRUE(driving.world->tick(std::array{quor_tools::source_vehicle::Controls{}}).has_value());
  driving.set_hold(std::nullopt);
  run_tick(world_);
  EXPECT_EQ(dp().last_tick, 2u);
  EXPECT_EQ(dp().cars.size(), 1u);
}

}  // namespace
}  // namespace quor_app::damage_parts
