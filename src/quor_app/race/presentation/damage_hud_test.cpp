/*
 * Checks the damage panel without an app or a car: the tests call `colour`, `spawn` and `present`
 * directly on a bare world and read the components back. The panel tests spawn first and then call
 * `present` several times on the same world, so each expectation depends on the state the calls
 * before it left behind.
 */
#include "quor_app/race/presentation/damage_hud.hpp"

#include <gtest/gtest.h>

#include "quor_app/replay/replay.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::damage_hud {
namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;

TEST(DamageHud, LevelsColourRedOrangeYellowOrGrey) {
  const ui::Colour red = ui::Colour::srgb(0.95f, 0.18f, 0.12f, 1.0f);
  const ui::Colour orange = ui::Colour::srgb(1.0f, 0.55f, 0.1f, 1.0f);
  const ui::Colour yellow = ui::Colour::srgb(1.0f, 0.88f, 0.2f, 1.0f);
  const ui::Colour grey = ui::Colour::srgb(0.6f, 0.65f, 0.7f, 0.35f);
  // The cases sit on the edges: 0.7 already counts as orange while 0.69 is yellow, exactly 0 is
  // grey, and 1.5 shows that levels above 1 stay red.
  const std::vector<std::pair<float, ui::Colour>> cases{{1.0f, red},    {1.5f, red},    {0.7f, orange},
                                                       {0.69f, yellow}, {0.2f, yellow}, {0.0f, grey}};
  for (const auto& [level, expected] : cases) EXPECT_EQ(colour(level), expected) << level;
}

TEST(DamageHud, ThePanelFollowsTheIndicatorsAndKeepsItsStateWithoutThem) {
  quor_engine::ecs::World world;
  const auto camera = world.spawn();
  spawn(world, camera);
  ASSERT_EQ(world.query<const DamagePanel>().count(), 1u);
  ASSERT_EQ(world.query<const DamageIcon>().count(), 8u);
  const auto panel = world.query<const DamagePanel>().entities()[0];
  // Lines are found by their stored index, so the checks do not depend on the order in which the
  // query returns entities.
  const auto line = [&](std::size_t index) {
    for (const auto e : world.query<const DamageIcon>().entities()) {
      if (world.get<DamageIcon>(e)->index == index) return e;
    }
    return quor_engine::ecs::Entity{};
  };
  EXPECT_EQ(world.get<text::Text>(line(3))->text, "SUSPENSION");
  EXPECT_EQ(world.get<text::Text>(line(6))->text, "WHEEL FL");
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::hidden);

  Indicators shown;
  // One level for each colour band, the last in the final slot, so a shifted index would show up
  // as a wrong colour.
  shown.levels = {1.0f, 0.7f, 0.69f, 0.0f, 0.0f, 0.0f, 0.0f, 0.2f};
  shown.visible = true;
  present(world, shown);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::visible);
  EXPECT_EQ(world.get<text::TextColour>(line(0))->colour, colour(1.0f));
  EXPECT_EQ(world.get<text::TextColour>(line(1))->colour, colour(0.7f));
  EXPECT_EQ(world.get<text::TextColour>(line(2))->colour, colour(0.69f));
  EXPECT_EQ(world.get<text::TextColour>(line(7))->colour, colour(0.2f));

  // No indicators: the panel keeps what it showed.
  present(world, std::nullopt);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::visible);
  EXPECT_EQ(world.get<text::TextColour>(line(0))->colour, colour(1.0f));

  // A default Indicators has all levels at 0 and visible false. Unlike nullopt it is a real
  // reading, so it both hides the panel and resets the colours.
  Indicators hidden;
  present(world, hidden);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::hidden);
  EXPECT_EQ(world.get<text::TextColour>(line(0))->colour, colour(0.0f));
}

TEST(DamageHud, APlayingReplayHidesThePanel) {
  quor_engine::ecs::World world;
  spawn(world, world.spawn());
  const auto panel = world.query<const DamagePanel>().entities()[0];
  Indicators shown;
  shown.visible = true;
  present(world, shown);
  ASSERT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::visible);
  world.insert_resource(replay::Replay{});
  world.resource_mut<replay::Replay>()->playback = replay::Playback::playing;
  present(world, shown);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::hidden);
  // Missing indicators normally change nothing, but during playback this call still passes through
  // the visibility step, and the panel must stay hidden.
  present(world, std::nullopt);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::hidden);
  // The resource stays in the world and only its playback goes idle, which shows that the playing
  // state hides the panel and not the mere presence of a replay.
  world.resource_mut<replay::Replay>()->playback = replay::Playback::idle;
  present(world, shown);
  EXPECT_EQ(*world.get<ui::Visibility>(panel), ui::Visibility::visible);
}

}  // namespace
}  // namespace quor_app::damage_hud
