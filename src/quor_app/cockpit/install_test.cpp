#include "quor_app/cockpit/install.hpp"

#include <gtest/gtest.h>

#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/wheel.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::cockpit {
namespace {

using quor_engine::ecs::Name;

TEST(CockpitSystems, TheSpawnedPartsKeyedToAnAnimatedNodeMoveWithIt) {
  quor_engine::ecs::World world;
  const auto wheel = world.spawn_with(Name{"interior/wheel_rim"}, InteriorPart{});
  const auto seat = world.spawn_with(Name{"interior/driver_seat"}, InteriorPart{});
  const auto outside = world.spawn_with(Name{"interior/wheel_rim"});
  // Without a cockpit nothing is attached.
  attach_animated(world);
  EXPECT_EQ(world.get<AnimatedPart>(wheel), nullptr);

  Cockpit cockpit;
  cockpit.interior.emplace();
  cockpit.interior->nodes.resize(1);
  Matrix4 relative = quor_formats::scene::identity;
  relative[12] = 0.5f;
  cockpit.interior->keyed.emplace("interior/wheel_rim", std::pair<std::size_t, Matrix4>{0, relative});
  world.insert_resource(std::move(cockpit));
  attach_animated(world);
  ASSERT_NE(world.get<AnimatedPart>(wheel), nullptr);
  EXPECT_EQ(world.get<AnimatedPart>(wheel)->slot, 0u);
  EXPECT_EQ(world.get<AnimatedPart>(wheel)->relative, relative);
  EXPECT_EQ(world.get<AnimatedPart>(seat), nullptr);     // not under an animated node
  EXPECT_EQ(world.get<AnimatedPart>(outside), nullptr);  // not an interior part

  // Without a drive the wheel and the interior stay as they are.
  smooth_wheel(world, true);
  animate_interior(world);
  EXPECT_FALSE(world.contains_resource<Wheel>());
  EXPECT_FALSE(world.contains_resource<InteriorPose>());
}

}  // namespace
}  // namespace quor_app::cockpit
