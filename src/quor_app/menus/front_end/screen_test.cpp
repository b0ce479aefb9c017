/*
 * Checks the options screen at two levels. The first tests call change(), value() and view() on
 * plain structs, with no application behind them. The fixture tests install the screen's systems
 * into an application with a sample car, feed it menu actions frame by frame, and compare the
 * resulting state, the printed lines and the settings file. They depend on the row order of the
 * pages, because a row is reached by counting presses.
 */
#include "quor_app/menus/front_end/screen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::front_end {
namespace {

using ::testing::HasSubstr;
using input::Action;
using RenderHeight = render_scale::RenderHeight;
using K = RenderHeight::Kind;

// Drives one table through value(), change() and value() again, so each case checks the shown text
// as well as the step.
TEST(FrontEndVideo, EachRowCyclesBothWaysAndAValueOutsideItsCycleFallsBack) {
  struct Case {
    std::size_t row;
    Video from;
    bool forward;
    std::string shown_before;
    std::string shown_after;
  };
  // Builds a Video that differs from the defaults in one field, so a case names just what it is
  // about.
  const auto with = [](auto set) {
    Video v;
    set(v);
    return v;
  };
  // Covers wraps at both ends and values no cycle holds: 1000 lines goes to Auto, 75 Hz to System,
  // a latency of 7 to the default and an offset of 7 to -10°. The cases that start from a bare
  // `Video{}` also fix the defaults, such as +10° for the cockpit.
  const std::vector<Case> cases{
      {1, with([](Video& v) { v.render_height = {K::lines, 1080}; }), true, "1080", "Native"},
      {1, with([](Video& v) { v.render_height = {K::native, 0}; }), false, "Native", "1080"},
      {1, with([](Video& v) { v.render_height = {K::native, 0}; }), true, "Native", "Auto"},
      {1, with([](Video& v) { v.render_height = {K::lines, 1000}; }), true, "1000", "Auto"},
      {2, with([](Video& v) { v.present_mode = render_scale::PresentMode::fifo; }), true, "Fifo (vsync)", "Auto vsync"},
      {2, with([](Video& v) { v.present_mode = render_scale::PresentMode::auto_vsync; }), false, "Auto vsync",
       "Fifo (vsync)"},
      {3, with([](Video& v) { v.refresh = {false, 75.0f}; }), true, "75 Hz", "System"},
      {3, with([](Video& v) { v.refresh = {true, 0.0f}; }), true, "System", "60 Hz"},
      {3, with([](Video& v) { v.refresh = {false, 120.0f}; }), true, "120 Hz", "System"},
      {4, with([](Video& v) { v.frame_latency = 3u; }), true, "3", "Default (2)"},
      {4, with([](Video& v) { v.frame_latency = 7u; }), true, "7", "Default (2)"},
      {4, Video{}, false, "Default (2)", "3"},
      {5, Video{}, true, "+10°", "+15°"},
      {5, with([](Video& v) { v.cockpit_fov = 30; }), true, "+30°", "-10°"},
      {6, with([](Video& v) { v.bonnet_fov = 5; }), false, "+5°", "Original"},
      {7, with([](Video& v) { v.chase_fov = 7; }), true, "+7°", "-10°"},
      {0, Video{}, false, "Off", "On"},
  };
  for (const Case& c : cases) {
    Video v = c.from;
    EXPECT_EQ(value(v, c.row), c.shown_before) << c.row;
    change(v, c.row, c.forward);
    EXPECT_EQ(value(v, c.row), c.shown_after) << c.row << " from " << c.shown_before;
  }
  // The default render height is automatic, so the height passed in shows up in brackets.
  Video automatic;
  EXPECT_EQ(value(automatic, 1, 720u), "Auto (720)");
  // A cockpit offset of 0 is written as "original", and a default latency writes no line.
  automatic.cockpit_fov = 0;
  EXPECT_EQ(automatic.camera_keys()[0], Key("cockpit_fov", "original"));
  EXPECT_EQ(automatic.keys()[3], Key("frame_latency", std::nullopt));
}

// With no label table, keyed rows show their keys while the port's own rows show their English
// text, so both kinds can be told apart in one view.
TEST(FrontEndView, PagesTakeTheirTextsFromTheTableOrTheirKeysAndTheSelectedRowsHelp) {
  FrontEnd f;
  menus::PanelView v = view(f, nullptr);
  EXPECT_EQ(v.title, "event_options_screen_title");
  ASSERT_EQ(v.rows.size(), 4u);
  EXPECT_EQ(v.rows[0].label, "Performance test");
  EXPECT_TRUE(v.rows[0].selected);
  EXPECT_EQ(v.rows[1].label, "event_options_driver_aids_button_title");
  EXPECT_EQ(v.subtitle, "Diagnostics: turn parts of the frame off live; the FPS log line names them (not saved).");
  EXPECT_EQ(v.help, "Enter/A: default_buttontext_select    Esc/B: default_buttontext_back");

  f.page = Page::driver_aids;
  // Slot 1 belongs to the driver aids page; the other pages' cursors stay at 0.
  f.cursor[1] = 1;
  f.aids.manual_gearbox = true;
  v = view(f, nullptr);
  EXPECT_EQ(v.title, "driver_aids_screen_title");
  EXPECT_EQ(v.rows[0].value, "on_off_on");
  EXPECT_EQ(v.rows[1].value, "transmission_manual");
  EXPECT_EQ(v.subtitle, "") << "the transmission row has no help";
  EXPECT_EQ(v.help, "Left/Right: change    Esc/B: default_buttontext_back (saves)    Ctrl/X: default_buttontext_undo");

  f.page = Page::video;
  v = view(f, nullptr, 900u);
  EXPECT_EQ(v.title, "Video");
  ASSERT_EQ(v.rows.size(), 8u);
  EXPECT_EQ(v.rows[1].value, "Auto (900)");
  EXPECT_EQ(v.help, "Left/Right: change    Esc/B: default_buttontext_back    Ctrl/X: reset");
  f.page = Page::perf_test;
  // Index 6 is the last switch, which ties the end of the array to the end of the row table.
  f.perf[6] = false;
  v = view(f, nullptr);
  ASSERT_EQ(v.rows.size(), 7u);
  EXPECT_EQ(v.rows[6].label, "Whole scene");
  EXPECT_EQ(v.rows[6].value, "Off");
}

// The screen in an application of its own over the sample car, driven by the menu keys.
class FrontEndScreen : public test::SampleDrive {
 protected:
  // Neither a pause menu nor a replay is inserted here, and update() takes their absence as closed
  // and not playing, so the Ctrl press alone is enough to open the screen.
  void SetUp() override {
    app_.world().insert_resource(Driving(car()));
    app_.world().insert_resource(input::Actions{});
    app_.world().insert_resource(input::ShiftQueue{});
  }
  // The lines printed by install() are captured and dropped, so each later press() returns only
  // what its own frames print.
  void install_with(std::filesystem::path settings) {
    (void)test::printed([&] { install(app_, Assists{}, Video{}, std::move(settings)); });
  }
  // One frame with `keys` just pressed (and held), then one with none.
  std::vector<std::string> press(std::initializer_list<Action> keys) {
    auto lines = test::printed([&] {
      auto& a = *app_.world().resource_mut<input::Actions>();
      for (const Action k : keys) a.states[static_cast<std::size_t>(k)] = input::ActionState{1.0f, true, true};
      app_.update();
      // The empty second frame releases the keys. Two calls with the same direction therefore
      // count as two separate presses and move two rows, and the keys withheld at closing are
      // given back.
      a = input::Actions{};
      app_.update();
    });
    return lines;
  }
  const FrontEnd& screen() { return *app_.world().resource<FrontEnd>(); }
  Driving& driving() { return *app_.world().resource_mut<Driving>(); }

  quor_engine::App app_;
  quor_fixtures::TempDir dir_;
};

TEST_F(FrontEndScreen, CtrlOpensItOverAHeldRaceAndEscapeOnTheOptionsPageCloses) {
  install_with(dir_.path() / "settings.ini");
  EXPECT_FALSE(screen().open);
  // The third menu button is the one update() reads as the extra press: it opens the screen here
  // and means Undo or reset on the pages.
  press({Action::menu_button3});
  EXPECT_TRUE(screen().open);
  EXPECT_TRUE(screen().withhold_keys);
  EXPECT_TRUE(driving().paused);
  // Down wraps from the first row to the last; the gear requests of the moment are dropped.
  app_.world().resource_mut<input::ShiftQueue>()->push(input::Shift::shift_up());
  press({Action::menu_up});
  // Up from row 0 of 4 gives (0 + 4 - 1) % 4 = 3.
  EXPECT_EQ(screen().cursor[0], 3u);
  EXPECT_EQ(app_.world().resource<input::ShiftQueue>()->size(), 0u);
  // Back closes the options page from whichever row is selected, here the last.
  press({Action::menu_back});
  EXPECT_FALSE(screen().open);
  EXPECT_FALSE(screen().withhold_keys) << "released on the frame after the one that closed it";
  // The race was running when the screen opened, so closing it sets the race going again.
  EXPECT_FALSE(driving().paused);
}

TEST_F(FrontEndScreen, AVideoChangeIsAppliedAndSavedOnceAndTheFileReadsItBack) {
  install_with(dir_.path() / "settings.ini");
  press({Action::menu_button3});
  // Two steps down reach row 2, which leads to the video page.
  press({Action::menu_down});
  press({Action::menu_down});
  press({Action::menu_select});
  ASSERT_EQ(screen().page, Page::video);
  // The video page's cursor still stands on row 0, so this turns the frame counter on and leaves
  // the other fields at their defaults.
  const auto lines = press({Action::menu_right});
  const std::string video =
      "Video{fps_counter: true, render_height: auto, present_mode: fifo, refresh_hz: system, frame_latency: default, "
      "cockpit_fov: 10, bonnet_fov: 0, chase_fov: 0}";
  // The save line comes first because saving belongs to the update system and applying runs after
  // it. Comparing the whole list also shows that the empty second frame neither saves nor applies
  // again.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "drive_front_end version=1 event=save_video video=" + video +
                           " path=" + (dir_.path() / "settings.ini").string(),
                       "drive_video version=1 event=apply video=" + video,
                   }));
  std::ifstream file(dir_.path() / "settings.ini");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("[osd]\nfps = on\n"));
  EXPECT_TRUE(screen().video.fps_counter);
  // Equal again after a successful save, which is what stops the next frame from writing the file.
  EXPECT_EQ(screen().saved_video, screen().video);
}

TEST_F(FrontEndScreen, AFailedSaveIsSaidOnceAndTheRaceGoesOn) {
  // The settings file's folder is a plain file: nothing can be written there.
  { std::ofstream(dir_.path() / "file") << "x"; }
  install_with(dir_.path() / "file" / "settings.ini");
  press({Action::menu_button3});
  press({Action::menu_down});
  press({Action::menu_down});
  press({Action::menu_select});
  // Warnings go to stderr and the event lines to the captured output, so the two are collected
  // separately.
  testing::internal::CaptureStderr();
  const auto first = press({Action::menu_right});
  // Runs two more frames with no keys. The video still differs from the saved one, so silence here
  // shows that the remembered failure holds back a new try.
  const auto later = press({});
  const std::string warned = testing::internal::GetCapturedStderr();
  // Stops the test before first[0] is read from an empty list.
  ASSERT_FALSE(first.empty());
  EXPECT_THAT(first[0], HasSubstr("drive_front_end version=1 event=save_video_failed error="));
  EXPECT_THAT(warned, HasSubstr("warning: video settings not saved: "));
  EXPECT_TRUE(later.empty()) << later.front();
  EXPECT_TRUE(screen().open);
}

// Follows one aid through change, Undo, a second change and Back, checking the car, the screen and
// the log on the way.
TEST_F(FrontEndScreen, DriverAidsGoToTheCarBeforeItsFirstTickAndAreSavedOnTheWayBack) {
  install_with(dir_.path() / "settings.ini");
  press({Action::menu_button3});
  press({Action::menu_down});
  press({Action::menu_select});
  ASSERT_EQ(screen().page, Page::driver_aids);
  // Moves from traction to row 1, the gearbox.
  press({Action::menu_down});
  auto lines = press({Action::menu_right});
  // One line for the car taking the aids and one for the event. No save line is among them, since
  // aids are written only when the page is left.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "drive_assists tcs=on,stability=on,braking=on,gearbox=manual,input=keyboard,damage=realistic");
  EXPECT_EQ(lines[1], "drive_front_end version=1 event=race tick=0 assists=tcs=on,stability=on,braking=on,"
                      "gearbox=manual,input=keyboard,damage=realistic");
  EXPECT_TRUE(driving().car().assists().manual_gearbox);
  // Undo puts back the saved aids; the second change is saved when the page is left.
  press({Action::menu_button3});
  // The saved aids are still those given to install(), with the automatic gearbox, so Undo returns
  // to that.
  EXPECT_FALSE(screen().aids.manual_gearbox);
  press({Action::menu_right});
  lines = press({Action::menu_back});
  // A single line, because Back only saves; the car already received the aids when they were
  // changed.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "drive_front_end version=1 event=save assists=tcs=on,stability=on,braking=on,gearbox=manual,"
                      "input=keyboard,damage=realistic path=" +
                          (dir_.path() / "settings.ini").string());
  EXPECT_EQ(screen().page, Page::options);
}

// Covers the branch where set_assists() returns an error: the refusal goes to stderr and the event
// line is printed all the same.
TEST_F(FrontEndScreen, ACarThatHasTickedRefusesTheAidsAndTheRefusalIsLogged) {
  install_with(dir_.path() / "settings.ini");
  auto& d = driving();
  ASSERT_TRUE(d.world);
  // Ticks the shared world directly instead of running a frame, so the count is exactly 1 when the
  // aids are changed.
  ASSERT_TRUE(d.world->tick(std::array{quor_tools::source_vehicle::Controls{}}).has_value());
  press({Action::menu_button3});
  press({Action::menu_down});
  press({Action::menu_select});
  testing::internal::CaptureStderr();
  // Left on row 0 switches traction control off; a two-state row reacts to left and right alike.
  const auto lines = press({Action::menu_left});
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("driver aids not applied: driver aids change only before the first tick"));
  // The `drive_assists` line is missing, as it is printed only on success. The one left carries
  // tick=1 and tcs=off, the choice on the screen and not what the car drives with.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("drive_front_end version=1 event=race tick=1 assists=tcs=off,"));
}

}  // namespace
}  // namespace quor_app::front_end
