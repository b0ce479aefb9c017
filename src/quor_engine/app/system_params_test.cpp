#include "quor_engine/app/system_params.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_engine/app/app.hpp"

// Named, so that the errors spell them as an application's resources are spelled.
namespace quor_engine::system_params_probe {
struct Score {
  int points = 0;
};
struct Bonus {
  int points = 0;
};
}  // namespace quor_engine::system_params_probe

namespace quor_engine {
namespace {

using system_params_probe::Bonus;
using system_params_probe::Score;

TEST(SystemParams, ASystemTakesTheResourcesItReadsAndWrites) {
  ecs::World world;
  world.insert_resource(Score{1});
  world.insert_resource(Bonus{4});
  auto system = with_resources([](Score& score, const Bonus& bonus) { score.points += bonus.points; });
  ASSERT_TRUE(system(world));
  ASSERT_TRUE(system(world));
  EXPECT_EQ(world.resource<Score>()->points, 9);
}

// One error, naming the first resource that is missing; the body never runs without it.
TEST(SystemParams, AMissingResourceIsOneErrorNamingIt) {
  ecs::World world;
  world.insert_resource(Score{1});
  int runs = 0;
  auto system = with_resources([&runs](Score&, const Bonus&) { ++runs; });
  const auto result = system(world);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Resource does not exist: quor_engine::system_params_probe::Bonus");
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(type_name<Score>(), "quor_engine::system_params_probe::Score");
}

// Pointers are resources the system can do without; the world comes as itself; a failing body's
// error is the system's.
TEST(SystemParams, OptionalResourcesTheWorldAndTheBodysOwnResult) {
  ecs::World world;
  world.insert_resource(Score{2});
  std::vector<bool> seen;
  auto system = with_resources([&seen](ecs::World& w, const Bonus* bonus, Score* score) -> SystemResult {
    seen.push_back(bonus != nullptr);
    if (score == nullptr || !w.contains_resource<Score>()) return std::unexpected(std::string("no score"));
    return {};
  });
  EXPECT_TRUE(system(world));
  world.insert_resource(Bonus{});
  EXPECT_TRUE(system(world));
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  world.remove_resource<Score>();
  const auto failed = system(world);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no score");
}

// The schedule takes such a system as it takes one over the world, and reports its missing
// resource under the system's name.
TEST(SystemParams, TheAppRegistersThemAndReportsTheSystemsName) {
  App app;
  std::vector<SystemError> errors;
  app.set_error_handler([&errors](const SystemError& error) { errors.push_back(error); });
  app.world().insert_resource(Score{});
  app.add_system(Stage::update, "score::count", with_resources([](Score& score) { ++score.points; }));
  app.add_system(Stage::update, "score::bonus", with_resources([](const Bonus&, Score& score) { score.points += 10; }));
  app.update();
  EXPECT_EQ(app.world().resource<Score>()->points, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].name, "score::bonus");
  EXPECT_EQ(errors[0].error, "Resource does not exist: quor_engine::system_params_probe::Bonus");
}

}  // namespace
}  // namespace quor_engine
