/*
 * Checks how a PauseMenu value turns into what the player sees. The plain tests hand hand-built
 * menus to view() and veil_alpha() and compare texts and numbers. The fixture runs the spawn,
 * present, veil and bloom systems in that order over a small world and reads the entities back.
 * The last test compares labels loaded from a sample installation with a default Labels, which
 * gives back the key itself as the text; that fallback is also why the other tests can expect
 * keys. Menu fields are set directly, with no input involved.
 */
#include "quor_app/menus/pause_menu/presentation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::pause_menu {
namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;

// Sets the open flag and the page and leaves cursors, options and flags at their defaults, so a
// test states just the field it is about.
PauseMenu opened(Screen screen) {
  PauseMenu m;
  m.open = true;
  m.screen = screen;
  return m;
}

TEST(PauseMenuView, RowsReadMarkerLabelAndValueAndKeysShowWithoutATable) {
  const Labels labels;
  PauseMenu m = opened(Screen::setup_page(Setup::Sound));
  m.options.effects = 70;
  const View v = view(m, labels);
  EXPECT_EQ(v.title, "sound_setup_screen_title");
  ASSERT_EQ(v.rows.size(), 3u);
  // setup_cursor is still 0, so the first row gets the marker and the others get three spaces in
  // its place.
  EXPECT_EQ(row_text(v.rows[0]), "> sound_setup_effects_volume_slider_title:  70%");
  EXPECT_EQ(row_text(v.rows[1]), "   sound_setup_speech_volume_slider_title:  100%");
  EXPECT_EQ(v.help, "Left/Right: change    Esc/B: default_buttontext_back    Ctrl/X: default_buttontext_undo");

  const View main = view(opened(Screen::main()), labels);
  EXPECT_EQ(main.title, "pause_mainmenu_screen_title");
  // The race's main page has five buttons; the test drive's has a sixth.
  ASSERT_EQ(main.rows.size(), 5u);
  EXPECT_EQ(row_text(main.rows[1]), "   pause_mainmenu_button_instant_replay");
  EXPECT_EQ(main.help, "Enter/A: default_buttontext_select    Esc/B: pause_return_to_race");
  PauseMenu resettable = opened(Screen::main());
  resettable.reset_allowed = true;
  // The reset hint is appended after the others, so checking the end of the line is enough.
  EXPECT_THAT(view(resettable, labels).help, ::testing::EndsWith("    Ctrl/X: pause_reset_to_track"));

  // The test drive's ghost car is shown disabled; the advanced page's last row has no value.
  PauseMenu drive = opened(Screen::main());
  drive.test_drive = true;
  EXPECT_FALSE(view(drive, labels).rows[5].enabled);
  const View advanced = view(opened(Screen::setup_page(Setup::Advanced)), labels);
  ASSERT_EQ(advanced.rows.size(), 8u);
  EXPECT_EQ(advanced.rows[7].value, "--");
  EXPECT_FALSE(advanced.rows[7].enabled);
  // Options start with mph off, so the unit row reads kph.
  EXPECT_EQ(view(opened(Screen::setup_page(Setup::Screen)), labels).rows[4].value, "kph");
}

TEST(PauseMenuView, ConfirmationsNameTheirKindAndTheTestDrivesRestart) {
  const Labels labels;
  PauseMenu m = opened(Screen::confirming(Confirm::Restart));
  EXPECT_EQ(view(m, labels).title, "restart_race_confirm_title");
  // The confirmation kind stays Restart; the test_drive flag alone picks the other wording.
  m.test_drive = true;
  const View v = view(m, labels);
  EXPECT_EQ(v.subtitle, "restart_test_drive_confirm_subtitle");
  ASSERT_EQ(v.rows.size(), 2u);
  // The cursor was never set, so this also pins that a confirmation starts on the accept row,
  // index 1, and not on the decline row.
  EXPECT_EQ(row_text(v.rows[1]), "> overlay_popup_generic_accept");
  EXPECT_EQ(v.help, "Enter/A: default_buttontext_select    Esc/B: default_buttontext_back");
}

TEST(PauseMenuVeil, FadesInOverTheDarkeningToAlmostBlack) {
  PauseMenu m;
  EXPECT_EQ(veil_alpha(m), 0.0f);
  m.darken = 1;
  EXPECT_EQ(veil_alpha(m), 0.0f);  // the first frame of the darkening
  m.darken_timer = 0.05f;
  // Halfway through the 0.1 s. 0.575 is midway between 1 and 0.15, and 0.575 to the power 2.2 is
  // about 0.296, so the alpha is about 0.704. At the end 0.15 to the same power is about 0.015,
  // which gives the 0.985 below.
  EXPECT_NEAR(veil_alpha(m), 1.0f - std::pow(0.575f, 2.2f), 1e-6f);
  m.darken_timer = 0.1f;
  EXPECT_NEAR(veil_alpha(m), 0.985f, 0.001f);
  // Five times the duration: the fade holds its last value and does not run on.
  m.darken_timer = 0.5f;
  EXPECT_NEAR(veil_alpha(m), 0.985f, 0.001f);
}

// One world per test, with the resources and the camera the four systems read. The tests change
// the menu through m(), run frame() and look at the entities.
class PauseMenuPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.insert_resource(PauseMenu{});
    world_.insert_resource(Labels{});
    world_.insert_resource(quor_engine::time::RealTime{});
    camera_ = world_.spawn_with(ViewerCamera{}, quor_engine::camera::Bloom{});
    // A value other than 0 or 1, so that both an untouched and a scaled bloom can be recognised:
    // 70 percent of it is 0.14.
    world_.get_mut<quor_engine::camera::Bloom>(camera_)->intensity = 0.2f;
  }
  // Spawning comes first, because the systems after it look for the entities it makes. It runs in
  // every frame, so it must not build a second panel; one() would notice.
  void frame(double dt = 0.01) {
    world_.resource_mut<quor_engine::time::RealTime>()->delta = quor_engine::time::from_seconds(dt);
    EXPECT_TRUE(spawn_(world_));
    EXPECT_TRUE(present_(world_));
    EXPECT_TRUE(veil(world_));
    EXPECT_TRUE(bloom_(world_));
  }
  PauseMenu& m() { return *world_.resource_mut<PauseMenu>(); }
  // Expects a single entity with the marker, which catches a panel, title or veil spawned twice.
  template <class Marker>
  quor_engine::ecs::Entity one() {
    const auto all = world_.query<const Marker>().entities();
    EXPECT_EQ(all.size(), 1u);
    return all.front();
  }
  // The row entities exist whatever the page; a page shows its own by setting their display to
  // flex. Counting entities would therefore give row_count for any page. The comparison adds 1 or
  // 0.
  std::size_t rows_shown() {
    std::size_t n = 0;
    for (const auto e : world_.query<const Row>().entities()) n += world_.get<ui::Node>(e)->display == ui::Display::flex;
    return n;
  }
  float bloom() { return world_.get<quor_engine::camera::Bloom>(camera_)->intensity; }

  quor_engine::ecs::World world_;
  quor_engine::ecs::Entity camera_;
  // Made once per test and not per frame, so anything a system keeps between runs carries over as
  // it would in the running program.
  quor_engine::SystemFn spawn_ = spawn_system();
  quor_engine::SystemFn present_ = present_system();
  quor_engine::SystemFn bloom_ = pause_bloom_system();
};

TEST_F(PauseMenuPresent, ThePanelShowsTheOpenPagesRowsAndHidesWhenClosed) {
  frame();
  EXPECT_EQ(world_.query<const Row>().count(), row_count);
  const auto panel = one<Panel>();
  EXPECT_EQ(*world_.get<ui::Visibility>(panel), ui::Visibility::hidden);
  EXPECT_EQ(world_.get<ui::GlobalZIndex>(panel)->value, 10);
  // One below the panel, so the menu is stacked over the darkening and not under it.
  EXPECT_EQ(world_.get<ui::GlobalZIndex>(one<Veil>())->value, 9);

  m() = opened(Screen::setup_page(Setup::Sound));
  frame();
  EXPECT_EQ(*world_.get<ui::Visibility>(panel), ui::Visibility::inherited);
  EXPECT_EQ(world_.get<text::Text>(one<Title>())->text, "sound_setup_screen_title");
  EXPECT_EQ(rows_shown(), 3u);
  m().screen = Screen::setup_page(Setup::Advanced);
  frame();
  EXPECT_EQ(rows_shown(), 8u);
  for (const auto e : world_.query<const Row>().entities()) {
    // The setup cursor has not moved, so the row with index 0 is the chosen one and must have the
    // highlight colour.
    if (world_.get<Row>(e)->index == 0) {
      EXPECT_EQ(world_.get<text::TextColour>(e)->colour, ui::Colour::srgb(1.0f, 0.78f, 0.2f, 1.0f));
    }
  }

  // Closed, then opened again: every text is written anew.
  m().open = false;
  frame();
  EXPECT_EQ(*world_.get<ui::Visibility>(panel), ui::Visibility::hidden);
  // Planted while the menu is closed. A system that wrote texts only when the page changed would
  // leave it standing, since the menu reopens on the same page.
  world_.insert(one<Title>(), text::Text{"stale"});
  m().open = true;
  frame();
  EXPECT_EQ(world_.get<text::Text>(one<Title>())->text, "controllerSetup_advancedSetup");
}

TEST_F(PauseMenuPresent, TheVeilFollowsTheDarkening) {
  frame();
  const auto veil_entity = one<Veil>();
  EXPECT_EQ(*world_.get<ui::Visibility>(veil_entity), ui::Visibility::hidden);
  m().darken = 1;
  m().darken_timer = 0.1f;
  frame();
  EXPECT_EQ(*world_.get<ui::Visibility>(veil_entity), ui::Visibility::inherited);
  // The fourth component is the alpha, here at the end of the 0.1 s fade.
  EXPECT_NEAR(world_.get<ui::BackgroundColour>(veil_entity)->colour.linear[3], 0.985f, 0.001f);
}

TEST_F(PauseMenuPresent, OpenFor0Point15SecondsTheBloomFallsTo70PercentAndComesBackWithin0Point145) {
  frame();
  EXPECT_EQ(bloom(), 0.2f);  // closed: the race's bloom untouched
  EXPECT_FALSE(world_.get<RaceBloom>(camera_));
  m().open = true;
  // 15 frames of 0.01 s make the 0.15 s of the fall.
  for (int i = 0; i < 15; ++i) frame(0.01);
  EXPECT_NEAR(bloom(), 0.7f * 0.2f, 1e-5f);
  // The race's own intensity is kept beside the camera while the menu dims it, so the way back has
  // an exact target.
  EXPECT_EQ(world_.get<RaceBloom>(camera_)->intensity, 0.2f);
  m().open = false;
  // 0.14 s is still short of the 0.145 s; the extra 0.006 s below brings it to 0.146 s.
  for (int i = 0; i < 14; ++i) frame(0.01);
  EXPECT_LT(bloom(), 0.2f);
  frame(0.006);
  EXPECT_NEAR(bloom(), 0.2f, 1e-6f);
}

}  // namespace
}  // namespace quor_app::pause_menu

namespace quor_app::pause_menu {
namespace {

// The sample installation's language table words every page of the pause menu and every row of
// the post-race screen.
TEST(PauseMenuSampleLabels, EveryPageShowsWordsRatherThanKeys) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  ::testing::internal::CaptureStderr();
  // Loading must print no warning, so stderr is captured around it.
  const Labels labels = Labels::load(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const Labels keys;
  std::vector<PauseMenu> menus;
  // Nine screens, for a race and a test drive, in two option variants: 36 menus.
  for (const bool test_drive : {false, true}) {
    std::vector<Screen> screens{Screen::main(), Screen::options()};
    for (const Confirm kind : {Confirm::Restart, Confirm::RetireRace, Confirm::FinishTestDrive, Confirm::ResetCar}) {
      screens.push_back(Screen::confirming(kind));
    }
    for (const auto page : {pause_menu::Setup::Sound, pause_menu::Setup::Screen, pause_menu::Setup::Advanced}) {
      screens.push_back(Screen::setup_page(page));
    }
    for (const Screen& screen : screens) {
      PauseMenu m = opened(screen);
      m.test_drive = test_drive;
      // Both switches on, so that the pages and hints they add are looked up too.
      m.advanced = true;
      m.reset_allowed = true;
      menus.push_back(m);
      // The first copy is already stored, so this gives a second menu with the other speed unit
      // and the dials off, covering the other value words.
      m.options.mph = true;
      m.options.dials = false;
      menus.push_back(m);
    }
  }
  for (const PauseMenu& m : menus) {
    SCOPED_TRACE(screen_text(m.screen));
    const View worded = view(m, labels);
    const View keyed = view(m, keys);
    // The same menu is shown with and without the table. Equal texts mean that the lookup fell
    // back to the key, so an entry is missing.
    EXPECT_NE(worded.title, keyed.title);
    if (!keyed.subtitle.empty()) {
      EXPECT_NE(worded.subtitle, keyed.subtitle);
    }
    EXPECT_NE(worded.help, keyed.help);
    ASSERT_EQ(worded.rows.size(), keyed.rows.size());
    for (std::size_t i = 0; i < keyed.rows.size(); ++i) {
      EXPECT_NE(worded.rows[i].label, keyed.rows[i].label) << keyed.rows[i].label;
      // Percentages and the dash read the same in any language, and plain buttons have no value,
      // so these are left out of the comparison.
      if (!keyed.rows[i].value.empty() && !keyed.rows[i].value.ends_with('%') && keyed.rows[i].value != "--") {
        EXPECT_NE(worded.rows[i].value, keyed.rows[i].value) << keyed.rows[i].value;
      }
    }
  }
  for (const auto page : {post_race::Return::Results, post_race::Return::Scoreboard, post_race::Return::Wreck}) {
    for (const bool test_drive : {false, true}) {
      for (const auto& row : post_race::rows(page, test_drive)) EXPECT_NE(labels.get(row.label), row.label);
    }
  }
}

}  // namespace
}  // namespace quor_app::pause_menu
