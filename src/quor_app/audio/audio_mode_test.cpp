#include "quor_app/audio/audio_mode.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/camera/orbit.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::engine_sound {
namespace {

namespace mix = quor_tools::audio_mix;

TEST(Listening, CrashSetsTheCrashedMixBriefly) {
  quor_engine::ecs::World world;
  mix::Table table;
  EXPECT_FALSE(Listening(world).crash(table));
  EXPECT_EQ(Listening(world).modes().mode, 0u);
  world.insert_resource(AudioMode{});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Listening(world).crash(table));
  // A crash during a crash is a crash already under way.
  EXPECT_FALSE(Listening(world).crash(table));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "audio_mode version=1 event=set mode=Crashed seconds=0.2\n");
  const mix::ModeMix m = Listening(world).modes();
  EXPECT_EQ(m.mode, 2u);
  EXPECT_EQ(m.hold, 0.2f);
  EXPECT_FALSE(m.latched);
  // The resource's mix changes under its lock only.
  world.resource_mut<AudioMode>()->with([](mix::ModeMix& mix) { mix.set(3); });
  EXPECT_FALSE(Listening(world).crash(table));
}

TEST(Listening, HeardTurnsTheOffsetIntoTheViewersFrame) {
  quor_engine::ecs::World world;
  // Without a viewer camera the world's axes count: a sound to the right (+x) is heard right.
  const auto plain = Listening(world).heard({1, 0, 0}, {3, 0, 0});
  EXPECT_EQ(plain[0], 0.0f);
  EXPECT_EQ(plain[1], std::sqrt(2.0f));
  // A camera turned so that its right axis is the world's -z hears a sound at -z on its right.
  quor_engine::transform::GlobalTransform turned;
  turned.affine.columns = {quor_engine::math::Vec3{0, 0, -2}, quor_engine::math::Vec3{0, 1, 0},
                           quor_engine::math::Vec3{1, 0, 0}};
  world.spawn_with(ViewerCamera{}, turned);
  const auto right = Listening(world).heard({0, 0, 0}, {0, 0, -5});
  EXPECT_EQ(right[0], 0.0f);
  EXPECT_EQ(right[1], std::sqrt(2.0f));
  const auto ahead = Listening(world).heard({0, 0, 0}, {4, 0, 0});
  EXPECT_EQ(ahead[0], 1.0f);
  EXPECT_EQ(ahead[1], 1.0f);
}

}  // namespace
}  // namespace quor_app::engine_sound
