#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "quor_app/assembly.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/scene/setup.hpp"
#include "quor_engine/app/time.hpp"

namespace quor_app::assembly {
namespace {

const Step& step(std::string_view name) {
  for (const Step& s : steps()) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << "no step " << name;
  return steps().front();
}

// A window-less run has no render device, so the scene spawn finds no adapter information: it is
// reported once through the window-less error handler and skipped, and the ticks go on.
TEST(SceneSetupHeadless, AWindowLessRunReportsTheSpawnOnceAndTicksOn) {
  Assembly a;
  a.options.headless = true;
  a.options.drive = true;
  a.scene = std::make_shared<Car>();
  a.scene->parts.resize(2);
  a.orbit = Orbit{-0.4f, 0.85f, 24.0f, {1.0f, 0.0f, 2.0f}, 10.0f};
  testing::internal::CaptureStdout();
  for (const char* name : {"application", "run_configuration::headless", "final_resources", "final_systems"}) {
    ASSERT_TRUE(step(name).install(a)) << name;
  }
  // The drive's fixed clock, as the drive inserts it.
  a.app->world().insert_resource(quor_engine::time::FixedTime::from_seconds(static_cast<double>(0.016f)));
  int ticks = 0;
  a.app->add_system(quor_engine::Stage::fixed_update, "count_ticks", [&](quor_engine::ecs::World&) { ++ticks; });
  for (int frame = 0; frame < 4; ++frame) a.app->update();
  const std::string out = testing::internal::GetCapturedStdout();

  std::vector<std::string> skipped;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("event=skipped_system") != std::string::npos) skipped.push_back(line);
  }
  EXPECT_THAT(skipped, ::testing::ElementsAre(
                           "drive_headless version=1 event=skipped_system error=\"quor_app::setup Resource does not exist\""));
  EXPECT_EQ(ticks, 4);
  // The final resources are in place for the modules that read them.
  const auto& world = a.app->world();
  ASSERT_TRUE(world.contains_resource<Car>());
  EXPECT_EQ(world.resource<Car>()->parts.size(), 2u);
  EXPECT_EQ(world.resource<Orbit>()->distance, 24.0f);
  EXPECT_EQ(world.resource<InitialOrbit>()->orbit, *world.resource<Orbit>());
  EXPECT_EQ(world.resource<Field>()->route.path(), a.options.route.path());
  EXPECT_TRUE(world.contains_resource<graphics::Settings>());
  EXPECT_TRUE(world.contains_resource<quor_engine::render::view::ClearColour>());
}

TEST(SceneSetupHeadless, TheClearColourIsTheRacesSrgbColourInLinearValues) {
  const auto colour = clear_colour();
  EXPECT_NEAR(colour.linear[0], 0.0175f, 0.0005f);
  EXPECT_NEAR(colour.linear[1], 0.0113f, 0.0005f);
  EXPECT_NEAR(colour.linear[2], 0.0052f, 0.0005f);
  EXPECT_EQ(colour.linear[3], 1.0f);
}

}  // namespace
}  // namespace quor_app::assembly
