/*
 * Checks the mode table and its effect on cameras by calling oit and configure directly on small
 * worlds, without an App or a renderer. Cameras start at Sample4, so both a change to Off and the
 * absence of a change can be seen.
 */
#include "quor_app/effects/smoke_compositor.hpp"

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::smoke_compositor {
namespace {

namespace cam = quor_engine::camera;
using quor_engine::ecs::World;

TEST(SmokeCompositor, EachModeSetsTheViewerCamera) {
  struct Case {
    Mode::Kind kind;
    std::optional<Oit> oit;
  };
  for (const Case& c : {Case{Mode::Kind::control, std::nullopt}, Case{Mode::Kind::oit16, Oit{16, 0.0f}},
                        Case{Mode::Kind::oit32, Oit{32, 0.0f}}, Case{Mode::Kind::oit32_pruned, Oit{32, 0.0019215686f}}}) {
    // A fresh world for each case, so that transparency settings from one mode cannot be found
    // under the next.
    World world;
    world.insert_resource(Mode{c.kind});
    const auto camera = world.spawn_with(ViewerCamera{}, cam::Msaa::Sample4);
    configure(world);
    ASSERT_NE(world.get<cam::Msaa>(camera), nullptr);
    EXPECT_EQ(*world.get<cam::Msaa>(camera), cam::Msaa::Off) << Mode{c.kind}.name();
    const auto* settings = world.get<cam::OrderIndependentTransparency>(camera);
    EXPECT_EQ(settings != nullptr, c.oit.has_value()) << Mode{c.kind}.name();
    if (settings != nullptr && c.oit) {
      EXPECT_EQ(settings->layers, c.oit->layers);
      EXPECT_EQ(settings->alpha_threshold, c.oit->alpha_threshold);
    }
  }
}

TEST(SmokeCompositor, PrunedDiffersFromOit32OnlyByItsThreshold) {
  const auto plain = oit(Mode{Mode::Kind::oit32});
  auto pruned = oit(Mode{Mode::Kind::oit32_pruned});
  ASSERT_TRUE(plain && pruned);
  EXPECT_FLOAT_EQ(pruned->alpha_threshold - plain->alpha_threshold, 0.0019215686f);
  // With the thresholds levelled, whole-struct equality leaves the layers to compare: 32 on both
  // sides.
  pruned->alpha_threshold = plain->alpha_threshold;
  EXPECT_EQ(*pruned, *plain);
  EXPECT_FALSE(oit(Mode{Mode::Kind::off}));
  EXPECT_FALSE(oit(Mode{Mode::Kind::control}));
}

TEST(SmokeCompositor, NoneOrTwoViewerCamerasChangeNothing) {
  World world;
  world.insert_resource(Mode{Mode::Kind::oit32});
  // This entity has multisampling but no ViewerCamera, so the query counts zero cameras and
  // configure returns before writing.
  const auto other = world.spawn_with(cam::Msaa::Sample4);
  configure(world);
  EXPECT_EQ(*world.get<cam::Msaa>(other), cam::Msaa::Sample4);

  // Now the count is two, and neither camera may be picked: both must keep Sample4 and gain no
  // transparency settings.
  const auto a = world.spawn_with(ViewerCamera{}, cam::Msaa::Sample4);
  const auto b = world.spawn_with(ViewerCamera{}, cam::Msaa::Sample4);
  configure(world);
  for (const auto e : {a, b}) {
    EXPECT_EQ(*world.get<cam::Msaa>(e), cam::Msaa::Sample4);
    EXPECT_EQ(world.get<cam::OrderIndependentTransparency>(e), nullptr);
  }
}

}  // namespace
}  // namespace quor_app::smoke_compositor
