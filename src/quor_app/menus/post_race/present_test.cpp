/*
 * Runs the spawn system and then `present` on a small world, and checks the entities, the request
 * to the results art and the printed table records. One long test walks through hidden, results,
 * 3-D, wreck and hidden again; each step starts from the state the previous one left, so their
 * order matters. The `Presented` kept by the fixture carries over between frames, which is what
 * lets the test tell a repeated page from a changed one.
 */
#include "quor_app/menus/post_race/present.hpp"

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/osd/results_art/live.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::post_race {
namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using quor_engine::ecs::Entity;
using quor_tools::race::Status;

class PostRacePresent : public ::testing::Test {
 protected:
  void SetUp() override {
    Opponents field;
    quor_tools::race::Standings standings;
    standings.lap_length = 1000.0;
    // Car 0 is the player and finishes in 80.0 s, behind the opponent's 75.5 s, so the finishing
    // order differs from the index order. The standings and the field get their cars in the same
    // order because they are matched by index.
    for (const double finish : {80.0, 75.5}) {
      quor_tools::race::Car car;
      car.finish = finish;
      car.status = Status::finished();
      car.lap_ends = {finish};
      standings.cars.push_back(car);
      field.cars.push_back(quor_tools::car::Car::default_car());
    }
    field.standings = std::move(standings);
    world_.insert_resource(Driving(std::move(field)));
    world_.insert_resource(PostRace{});
    world_.insert_resource(results_art::Shown{});
    // The camera has to exist before the spawn system runs, or it would return without creating
    // the panel.
    world_.spawn_with(ViewerCamera{});
    auto spawn = spawn_system();
    ASSERT_TRUE(spawn(world_));
  }

  // Returns everything printed during the call, so an empty string means that no table record was
  // written.
  std::string frame() {
    ::testing::internal::CaptureStdout();
    const auto result = present(world_, state_);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return out;
  }
  PostRace& post() { return *world_.resource_mut<PostRace>(); }
  // The argument only names the marker type to look for; its value is not used.
  Entity one(auto marker) {
    const auto found = world_.query<const decltype(marker)>().entities();
    EXPECT_EQ(found.size(), 1u);
    return found.front();
  }
  // Finds a cell by the position in its marker. A miss fails the test and returns a default
  // entity.
  Entity cell(std::uint8_t row, std::uint8_t column) {
    for (const Entity e : world_.query<const Part>().entities()) {
      const Part& p = *world_.get<Part>(e);
      if (p.kind == Part::Kind::cell && p.row == row && p.column == column) return e;
    }
    ADD_FAILURE() << "no cell " << int(row) << "," << int(column);
    return {};
  }
  Entity one_title() {
    for (const Entity e : world_.query<const Part>().entities()) {
      if (world_.get<Part>(e)->kind == Part::Kind::title) return e;
    }
    ADD_FAILURE() << "no title";
    return {};
  }
  bool laid_out(Entity e) { return world_.get<ui::Node>(e)->display != ui::Display::none; }
  const std::optional<View>& shown() { return world_.resource<results_art::Shown>()->view; }
  // The art, spawned with its three screens.
  void art_ready() {
    results_art::Live live;
    // The number of screens is what `present` checks before it leaves a page to the art; their
    // contents do not matter here.
    live.screens.resize(3);
    world_.insert_resource(std::move(live));
    world_.insert_resource(results_art::Ready{true});
  }

  quor_engine::ecs::World world_;
  Presented state_;
};

TEST_F(PostRacePresent, TheResultsPageWritesItsTableOnceAndAsksTheArt) {
  // With the stage still hidden there is no page, so neither a record nor a request is made.
  EXPECT_EQ(frame(), "");
  EXPECT_EQ(*world_.get<ui::Visibility>(one(Panel{})), ui::Visibility::hidden);
  EXPECT_FALSE(shown().has_value());

  post().stage = Stage::of(Stage::Kind::Results);
  const std::string label = quor_tools::car::Car::default_car().label();
  // The winner's time is shown in full and the player's as the gap, 80.0 - 75.5 = 4.5 s. The world
  // has no labels resource, so the ordinal suffix appears as its key, and the two bars at the end
  // enclose the empty fifth and sixth cells.
  EXPECT_EQ(frame(), "drive_post_race_table version=1 row=1 cells=1ordinalsuffix_1l|" + label + "|" +
                         quor_tools::race::format_lemans_time(75.5) + "|" + label + "||\n" +
                         "drive_post_race_table version=1 row=2 cells=2ordinalsuffix_2l|You|+04.50|" + label + "||\n");
  EXPECT_EQ(frame(), "");  // the same page again
  EXPECT_EQ(*world_.get<ui::Visibility>(one(Panel{})), ui::Visibility::inherited);
  ASSERT_TRUE(shown().has_value());
  EXPECT_EQ(shown()->screen, results_art::Screen::Results);
  // Counted with the header as row 0, so 2 is the second-placed car, the player's.
  EXPECT_EQ(shown()->highlighted, 2u);

  // Header, two entries; the player's row amber; rows past the table out of the layout.
  EXPECT_EQ(world_.get<text::Text>(cell(2, 1))->text, "You");
  EXPECT_EQ(world_.get<text::TextColour>(cell(2, 1))->colour, ui::Colour::srgb(1.0f, 0.78f, 0.2f, 1.0f));
  EXPECT_EQ(world_.get<text::TextColour>(cell(1, 1))->colour, ui::Colour::white());
  EXPECT_EQ(world_.get<text::TextColour>(cell(0, 1))->colour, ui::Colour::srgb(0.6f, 0.65f, 0.7f, 1.0f));
  EXPECT_TRUE(laid_out(cell(2, 5)));
  // The header and two entries fill rows 0 to 2, so row 3 is the first one left out.
  EXPECT_FALSE(laid_out(cell(3, 0)));
  EXPECT_EQ(world_.get<ui::BackgroundColour>(one(Panel{}))->colour, ui::Colour::srgb(0.0f, 0.0f, 0.0f, 0.5f));

  // A moved cursor changes the page: the table is written again.
  post().cursor = 1;
  // One line for each of the two entries: the cursor is part of what makes a view different, even
  // though the cells are the same.
  EXPECT_EQ(std::ranges::count(frame(), '\n'), 2);

  // Once the art shows the page in 3-D the panel and box go clear and the cells leave the layout,
  // with no new table records.
  art_ready();
  EXPECT_EQ(frame(), "");
  const ui::Colour clear = ui::Colour::from_linear(0.0f, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(world_.get<ui::BackgroundColour>(one(Panel{}))->colour, clear);
  EXPECT_EQ(world_.get<ui::BackgroundColour>(one(Inner{}))->colour, clear);
  EXPECT_FALSE(laid_out(cell(1, 1)));
  // The title is still kept up to date while the table is out of the layout.
  EXPECT_EQ(world_.get<text::Text>(one_title())->text, "post_race_results_screen_title");

  // The wreck page is the panel's alone.
  post().stage = Stage::of(Stage::Kind::Wreck);
  (void)frame();
  EXPECT_FALSE(shown().has_value());
  EXPECT_EQ(world_.get<ui::BackgroundColour>(one(Inner{}))->colour, ui::Colour::srgb(0.025f, 0.04f, 0.065f, 0.94f));

  // Hidden again: the panel hides and the art is asked for nothing.
  post().stage = Stage::hidden();
  (void)frame();
  EXPECT_EQ(*world_.get<ui::Visibility>(one(Panel{})), ui::Visibility::hidden);
}

}  // namespace
}  // namespace quor_app::post_race
