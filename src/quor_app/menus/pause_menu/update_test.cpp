/*
 * Runs the real update frame by frame with made-up key states and a clock moved by hand, then
 * checks the printed records, the cues, the menu and the drive. frame() works out fresh presses
 * from the last frame's held keys, calls update() once and returns what it printed; press() adds
 * the frame in which the key is let go. Many expectations are whole record lines, so a changed
 * trace field has to be changed here too. Some tests skip the menu and call the key repeat, the
 * script parser or the drive actions directly.
 */
#include "quor_app/menus/pause_menu/update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/menus/pause_menu/drive_actions.hpp"
#include "quor_app/menus/pause_menu/navigation.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/testing/race_lines.hpp"

namespace quor_app::pause_menu {
namespace {

using input::Action;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace channel = quor_engine::audio::channel;
namespace cells = quor_engine::audio::cells;

class PauseMenuUpdate : public test::SampleDrive {
 protected:
  // Inserts every resource afresh. The retirement test calls it again in its loop to begin a round
  // with a new drive and a closed menu.
  void SetUp() override {
    world_.insert_resource(Driving(car()));
    world_.insert_resource(input::Actions{input::ActionMap::keyboard(), {}, 0, false, input::DeviceMode::any});
    world_.insert_resource(input::ShiftQueue{});
    world_.insert_resource(quor_engine::time::RealTime{});
    // The second argument is the settings path, so nothing is saved by default; the third marks a
    // test drive and the last allows resetting the car.
    menu(PauseMenu::make(Options{}, std::nullopt, false, false, false));
    // The sending end goes into the world, where the update finds it, and the fixture keeps the
    // receiving end for cues().
    auto [sender, receiver] = channel::unbounded<Cue>();
    world_.insert_resource(hud_sound::HudSink{sender, std::make_shared<cells::F32>()});
    receiver_.emplace(std::move(receiver));
  }

  void menu(PauseMenu m) { world_.insert_resource(std::move(m)); }
  PauseMenu& m() { return *world_.resource_mut<PauseMenu>(); }
  Driving& d() { return *world_.resource_mut<Driving>(); }
  double elapsed() { return quor_engine::time::seconds(world_.resource<quor_engine::time::RealTime>()->elapsed); }

  // One frame of `dt` seconds of real time with `held` held (pressed where it was up before).
  std::string frame(std::initializer_list<Action> held = {}, double dt = 0.016) {
    auto& actions = *world_.resource_mut<input::Actions>();
    for (std::size_t i = 0; i < input::action_count; ++i) {
      const bool down = std::find(held.begin(), held.end(), static_cast<Action>(i)) != held.end();
      auto& s = actions.states[i];
      // Has to be worked out before held is overwritten on the next line, as it compares with the
      // previous frame.
      s.just_pressed = down && !s.held;
      s.held = down;
      s.value = down ? 1.0f : 0.0f;
    }
    auto& real = *world_.resource_mut<quor_engine::time::RealTime>();
    real.delta = quor_engine::time::from_seconds(dt);
    // Adds the stored delta and not dt, so the total is exactly the sum of what the update was
    // given.
    real.elapsed += real.delta;
    ::testing::internal::CaptureStdout();
    // Called directly and not through update_system(), so the tests can set the script and read
    // its step afterwards.
    const auto result = update(world_, script_);
    // The capture ends before anything is expected, so a failing update does not leave stdout
    // captured.
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return out;
  }
  // Pressed for one frame, then let go.
  std::string press(Action action) {
    // The second frame also ends the key repeat, so pressing the same direction again fires at
    // once and needs no delay.
    std::string out = frame({action});
    return out + frame();
  }
  // The cues sent since the last call.
  std::vector<std::string> cues() {
    // Empties the channel, so a bare call to cues() serves to forget what came before.
    std::vector<std::string> names;
    while (auto cue = receiver_->try_receive()) names.push_back(cue->name());
    return names;
  }
  std::size_t exits() {
    std::size_t n = 0;
    world_.messages<quor_engine::AppExit>().for_each([&](const quor_engine::AppExit&) { ++n; });
    return n;
  }
  static std::vector<std::string> menu_lines(const std::string& out) {
    // Matches by prefix, so the drive_menu_reset lines are included as well.
    return test::starting(test::lines(out), "drive_menu");
  }

  quor_engine::ecs::World world_;
  // Off and not unread, so a QUOR_PAUSE_RESTART_AT in the tester's environment cannot press keys
  // in these tests.
  RestartScript script_ = RestartScript::from(std::nullopt);
  std::optional<channel::Receiver<Cue>> receiver_;
};

TEST_F(PauseMenuUpdate, PauseOpensAndBackResumesWithTheirRecordsAndCues) {
  EXPECT_THAT(menu_lines(press(Action::pause)), ElementsAre("drive_menu version=1 segment=0 tick=0 action=open screen=Main"));
  EXPECT_TRUE(m().open);
  EXPECT_TRUE(d().paused);
  // Opening gives the whoosh alone, with no select before it.
  EXPECT_THAT(cues(), ElementsAre("screen_whoosh_in"));
  // The pause record comes with the drive's own sample of the pause.
  EXPECT_THAT(menu_lines(press(Action::menu_back)),
              ElementsAre("drive_menu version=1 segment=0 tick=0 action=resume screen=Main"));
  EXPECT_FALSE(m().open);
  EXPECT_FALSE(d().paused);
  EXPECT_THAT(cues(), ElementsAre("back", "screen_whoosh_out"));
}

TEST_F(PauseMenuUpdate, MainCursorWrapsBothWaysOverEitherTable) {
  for (const bool test_drive : {false, true}) {
    SCOPED_TRACE(test_drive);
    // From the second round on the drive is still paused by the first, but the new menu is closed,
    // so pause opens it as usual.
    menu(PauseMenu::make(Options{}, std::nullopt, test_drive, false, false));
    press(Action::pause);
    // Five buttons in a race and six in a test drive, so one step up from 0 lands on 4 or 5.
    const std::uint32_t last = test_drive ? 5 : 4;
    press(Action::menu_up);
    EXPECT_EQ(m().main_cursor, last);
    press(Action::menu_down);
    EXPECT_EQ(m().main_cursor, 0u);
    EXPECT_THAT(cues(), ElementsAre("screen_whoosh_in", "UDLR_move", "UDLR_move"));
  }
  // Every opening starts on the first button.
  press(Action::menu_down);
  // This press closes the menu with its cursor on 1; the next one opens it again.
  press(Action::pause);
  press(Action::pause);
  EXPECT_EQ(m().main_cursor, 0u);
}

TEST(PauseMenuRepeat, HeldDirectionsFireAtOnceThenAfterTheDelayThenEveryInterval) {
  bool active = false;
  std::uint8_t direction = 0;
  float timer = 0.0f;
  // Holds references to the three locals, so what fire() stores there carries over to the next
  // step.
  const Repeat state{active, direction, timer};
  struct Step {
    std::optional<Direction> held;
    float dt;
    bool fires;
  };
  const auto down = Direction::down;
  // The steps stop just short of a limit and then pass it: after the first firing 0.34 s in all is
  // silent and 0.36 s fires; after that 0.13 s is silent and 0.16 s fires.
  const Step steps[] = {
      {down, 0.016f, true},  {down, 0.34f, false}, {down, 0.02f, true},   // 0.35 s after the first
      {down, 0.13f, false},  {down, 0.03f, true},                          // then every 0.15 s
      {std::nullopt, 0.01f, false}, {down, 0.01f, true},                   // let go and pressed again: at once
      {Direction::up, 0.01f, true},                                        // another direction: at once
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(fire(state, steps[i].held, steps[i].dt).has_value(), steps[i].fires);
  }
}

TEST_F(PauseMenuUpdate, ConfirmationsOpenOnAcceptFlipWithAnyDirectionAndGoBack) {
  press(Action::pause);
  press(Action::menu_down);
  press(Action::menu_down);
  // Forgets the cues of opening the menu and walking to the restart button, the third one.
  cues();
  // Opening a confirmation is no act, so it prints nothing.
  EXPECT_TRUE(menu_lines(press(Action::menu_select)).empty());
  EXPECT_EQ(m().screen, Screen::confirming(Confirm::Restart));
  EXPECT_EQ(m().confirm_cursor, 1u);
  EXPECT_THAT(cues(), ElementsAre("select", "overlay_on"));
  press(Action::menu_left);
  EXPECT_EQ(m().confirm_cursor, 0u);
  press(Action::menu_right);
  EXPECT_EQ(m().confirm_cursor, 1u);
  press(Action::menu_left);
  press(Action::menu_select);  // decline
  EXPECT_EQ(m().screen, Screen::main());
  EXPECT_TRUE(m().open);
  // A flip sounds like a cursor move. Declining was done with select, so that is its cue, and the
  // whoosh is missing because the menu stays open.
  EXPECT_THAT(cues(), ElementsAre("UDLR_move", "UDLR_move", "UDLR_move", "select", "overlay_off"));
}

TEST_F(PauseMenuUpdate, RetiringWithoutAPostRaceScreenLeavesTheRaceAndWithOneShowsItsReturnPage) {
  for (const bool post : {false, true}) {
    SCOPED_TRACE(post);
    SetUp();
    if (post) world_.insert_resource(post_race::PostRace{});
    press(Action::pause);
    // One step up from the first button wraps to the last.
    press(Action::menu_up);  // the retire button, last of five
    press(Action::menu_select);
    EXPECT_EQ(m().screen, Screen::confirming(Confirm::RetireRace));
    const auto lines = menu_lines(press(Action::menu_select));
    // The screen reads Main and not the confirmation, because the menu is put back before the
    // record is printed.
    EXPECT_THAT(lines, ElementsAre("drive_menu version=1 segment=0 tick=0 action=retire-race screen=Main"));
    EXPECT_FALSE(m().open);
    EXPECT_FALSE(d().paused);
    if (post) {
      // A default PostRace returns to the results, and with it in the world the program is not
      // left.
      EXPECT_EQ(world_.resource<post_race::PostRace>()->stage, post_race::Stage::of(post_race::Stage::Kind::Results));
      EXPECT_EQ(exits(), 0u);
    } else {
      // Nothing marks this drive as started from a menu, so leaving it sends one exit message.
      EXPECT_EQ(exits(), 1u);
    }
    // Lets the exit message of the first round expire; otherwise the second round would count it
    // where it expects none.
    world_.update_messages();
    world_.update_messages();
  }
}

TEST_F(PauseMenuUpdate, TheGhostCarRowOnlySaysItIsUnavailable) {
  menu(PauseMenu::make(Options{}, std::nullopt, true, false, false));
  press(Action::pause);
  // Wraps to the sixth button, the ghost car.
  press(Action::menu_up);
  EXPECT_THAT(menu_lines(press(Action::menu_select)),
              ElementsAre("drive_menu version=1 action=unavailable button=test_track_select_ghost_car_title"));
  // An unavailable button changes neither the page nor the open flag.
  EXPECT_TRUE(m().open);
  EXPECT_EQ(m().screen, Screen::main());
  EXPECT_EQ(exits(), 0u);
}

TEST_F(PauseMenuUpdate, OptionPagesChangeUndoApplyAndSave) {
  quor_fixtures::TempDir dir;
  const auto path = dir.path() / "settings.ini";
  menu(PauseMenu::make(Options{}, path, false, false, false));
  press(Action::pause);
  // Three steps down from 0 reach index 3, the options button.
  for (int i = 0; i < 3; ++i) press(Action::menu_down);  // options
  press(Action::menu_select);
  EXPECT_EQ(m().screen, Screen::options());
  press(Action::menu_select);
  EXPECT_EQ(m().screen, Screen::setup_page(Setup::Sound));
  cues();

  // The effects volume is at 100 already.
  EXPECT_TRUE(menu_lines(press(Action::menu_right)).empty());
  EXPECT_THAT(cues(), ElementsAre("dead_end"));
  // One step is 10. The record lists all the options and not just the changed one.
  EXPECT_THAT(menu_lines(press(Action::menu_left)),
              ElementsAre("drive_menu version=1 action=apply effects=90 speech=100 music=100 linearity=70 "
                          "lap_timer=true position=true mph=false minimap=true dials=true "
                          "tunes=[[20, 100], [0, 100], [0, 100]]"));
  EXPECT_THAT(cues(), ElementsAre("item_discrete"));
  // Undo puts back the page's values as entered, once.
  const auto undo = menu_lines(press(Action::menu_button3));
  ASSERT_EQ(undo.size(), 1u);
  EXPECT_THAT(undo[0], HasSubstr("effects=100 "));
  EXPECT_THAT(undo[0], ::testing::EndsWith(" tunes=[[20, 100], [0, 100], [0, 100]]"));
  // The options now equal the values on entry, so a second undo finds nothing to do.
  EXPECT_TRUE(menu_lines(press(Action::menu_button3)).empty());

  press(Action::menu_left);
  // The sound page has no tunes to save, hence tunes=false.
  EXPECT_THAT(menu_lines(press(Action::menu_back)),
              ElementsAre("drive_menu version=1 action=save tunes=false path=" + path.string()));
  EXPECT_EQ(m().screen, Screen::options());
  std::ifstream in(path);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(saved, HasSubstr("effects"));
  EXPECT_THAT(saved, HasSubstr("90"));

  // A file that cannot be written (its folder is a file) keeps the options in memory.
  dir.write("plain", "not a folder");
  m().settings_path = dir.path() / "plain" / "settings.ini";
  // The options cursor is still on the sound page. Entering it again starts from 90, so one step
  // left makes 80.
  press(Action::menu_select);
  press(Action::menu_left);
  const auto failed = menu_lines(press(Action::menu_back));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], ::testing::StartsWith("drive_menu version=1 action=save_failed error="));
  // The value stays although it was not written.
  EXPECT_EQ(m().options.effects, 80);
}

TEST_F(PauseMenuUpdate, TheMilesShownFollowTheSpeedUnit) {
  press(Action::pause);
  for (int i = 0; i < 3; ++i) press(Action::menu_down);
  press(Action::menu_select);
  press(Action::menu_down);
  // The second entry of the options page.
  press(Action::menu_select);  // the screen page
  EXPECT_EQ(m().screen, Screen::setup_page(Setup::Screen));
  // Down to the row with index 4, the speed unit.
  for (int i = 0; i < 4; ++i) press(Action::menu_down);
  press(Action::menu_right);
  EXPECT_TRUE(m().options.mph);
  // Set by the apply action in the same frame, not by the page itself.
  EXPECT_TRUE(m().miles);
}

TEST_F(PauseMenuUpdate, AnOutsideResumeClosesTheMenu) {
  press(Action::pause);
  // Stands for any other part of the program that lets the drive go on while the menu is open.
  d().paused = false;
  frame();
  EXPECT_FALSE(m().open);
}

TEST_F(PauseMenuUpdate, NothingHappensWhileThePostRaceScreenOrAReplayHasTheInput) {
  post_race::PostRace post;
  post.stage = post_race::Stage::of(post_race::Stage::Kind::Results);
  world_.insert_resource(post);
  press(Action::pause);
  // The press is lost and not saved up: the menu does not open when the gate lifts, only at a new
  // press.
  EXPECT_FALSE(m().open);
  world_.remove_resource<post_race::PostRace>();
  replay::Replay replay;
  // A replay with a request waiting is not idle, which is enough to hold the input. Taking the
  // request away below frees it.
  replay.request = replay::Request{};
  world_.insert_resource(std::move(replay));
  press(Action::pause);
  EXPECT_FALSE(m().open);
  world_.resource_mut<replay::Replay>()->request.reset();
  press(Action::pause);
  EXPECT_TRUE(m().open);
}

TEST_F(PauseMenuUpdate, AnActionDiscardsTheGearRequests) {
  auto& shifts = *world_.resource_mut<input::ShiftQueue>();
  ASSERT_TRUE(shifts.push(input::Shift::shift_up()));
  frame();
  EXPECT_EQ(world_.resource<input::ShiftQueue>()->size(), 1u);  // no action: kept
  press(Action::pause);
  // Opening the menu is an act, so a gear change asked for just before it is thrown away too.
  EXPECT_EQ(world_.resource<input::ShiftQueue>()->size(), 0u);
}

TEST_F(PauseMenuUpdate, ScriptedRestartWalksToTheButtonConfirmsHalfASecondLaterAndRestartsOnce) {
  script_ = RestartScript::from("2");
  std::vector<std::pair<double, std::string>> records;
  std::vector<std::uint32_t> cursors;
  // Long enough for the start at 2 s, the confirmation at 2.5 s and the fade, with over a second
  // left in which a second restart would show.
  for (int i = 0; i < 250; ++i) {  // 4 s at 62.5 frames a second
    const std::string out = frame({}, 0.016);
    for (const auto& line : menu_lines(out)) records.emplace_back(elapsed(), line);
    // Notes a cursor position only when it differs from the last one, so frames of waiting add
    // nothing.
    if (m().open && m().screen == Screen::main() && (cursors.empty() || cursors.back() != m().main_cursor)) {
      cursors.push_back(m().main_cursor);
    }
  }
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].second, "drive_menu version=1 segment=0 tick=0 action=open screen=Main");
  EXPECT_GE(records[0].first, 2.0);
  // Within one frame of the time asked for; the small extra allows for rounding in the sum.
  EXPECT_LT(records[0].first, 2.016 + 1e-9);
  EXPECT_THAT(cursors, ElementsAre(0u, 1u, 2u));
  // The confirmation is noticed four frames after the opening, at about 2.06 to 2.08 s, so only
  // the beginning of the time is compared.
  EXPECT_THAT(records[1].second, ::testing::StartsWith("drive_menu version=1 action=script_confirm t=2.0"));
  EXPECT_EQ(records[2].second, "drive_menu version=1 segment=0 tick=0 action=restart_darken screen=Confirm(Restart)");
  EXPECT_GE(records[2].first, 2.5);
  EXPECT_LT(records[2].first, 2.5 + 0.016 + 1e-9);
  // Still segment 0, since the record is printed before the new run begins.
  EXPECT_EQ(records[3].second, "drive_menu version=1 segment=0 tick=0 action=restart");
  // The fade ends with the first frame past 0.1 s: seven frames of 0.016 s make 0.112 s.
  EXPECT_NEAR(records[3].first - records[2].first, 0.1, 0.016 + 1e-9);
  // One restart: a new segment, the drive running and the menu closed.
  EXPECT_EQ(d().segment, 1u);
  EXPECT_FALSE(d().paused);
  EXPECT_FALSE(m().open);
  EXPECT_EQ(script_.step, 2u);
}

// A text that is no number must give off and not unread, or the variable would be read anew in
// every frame.
TEST(PauseMenuScript, OnlyADecimalNumberSwitchesItOn) {
  EXPECT_EQ(RestartScript::from("2").state, RestartScript::State::on);
  EXPECT_FLOAT_EQ(RestartScript::from("2.5").at, 2.5f);
  EXPECT_EQ(RestartScript::from("soon").state, RestartScript::State::off);
  EXPECT_EQ(RestartScript::from("").state, RestartScript::State::off);
  EXPECT_EQ(RestartScript::from(std::nullopt).state, RestartScript::State::off);
}

TEST_F(PauseMenuUpdate, TheScriptIsReadFromTheEnvironmentOnTheFirstRun) {
  ::setenv("QUOR_PAUSE_RESTART_AT", "0", 1);
  // The fixture's script is already off and would ignore the variable, so a fresh unread one takes
  // its place.
  script_ = RestartScript{};
  press(Action::menu_left);  // not a pause: the script opens the menu by itself
  ::unsetenv("QUOR_PAUSE_RESTART_AT");
  EXPECT_EQ(script_.state, RestartScript::State::on);
  EXPECT_TRUE(m().open);
}

TEST_F(PauseMenuUpdate, ResettingTheCarIsAskedWithTheExtraKeyWhereTheTrackAllowsIt) {
  menu(PauseMenu::make(Options{}, std::nullopt, false, false, true));
  // A reset is accepted only with a line to put the car back on; two points 10 apart are enough
  // here.
  d().reset = quor_tools::source_vehicle::player_reset::PlayerReset(quor_world::reset_lines::TrackerLine::make(
      std::vector<quor_world::reset_lines::LinePoint>{{0, 0, 0, 0}, {10, 0, 0, 10}}, false, false, 10.0f));
  press(Action::pause);
  press(Action::menu_button3);
  EXPECT_EQ(m().screen, Screen::confirming(Confirm::ResetCar));
  // The menu's record comes first and the answer of reset_car() after it.
  const auto out = test::lines(press(Action::menu_select));
  EXPECT_THAT(test::starting(out, "drive_menu"),
              ElementsAre("drive_menu version=1 segment=0 tick=0 action=reset-car screen=Main",
                          "drive_menu_reset version=2 segment=0 tick=0 accepted=true"));
  // No tick has run, so the reset is asked for but not yet carried out.
  EXPECT_TRUE(d().reset.requested());
  EXPECT_FALSE(d().paused);
}

TEST_F(PauseMenuUpdate, ResetIsRefusedWithoutTheTracksResetData) {
  ::testing::internal::CaptureStdout();
  // Called without the menu, because a default drive has no reset line and the refusal is what
  // counts.
  EXPECT_FALSE(reset_car(d()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "drive_menu_reset version=2 segment=0 tick=0 accepted=false\n");
  EXPECT_FALSE(d().reset.requested());
}

TEST_F(PauseMenuUpdate, RetireTakesThePlayerOutAndWritesTheClassificationOnce) {
  static const auto line = *quor_tools::ai_driver::Line::make(quor_tools::test::square_loop(250.0f, 25));
  Opponents o;
  o.names = {"You", "Ann", "Bob"};
  const std::vector<quor_tools::ai_driver::Vec3> positions{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  o.standings = quor_tools::race::Standings::make(line, 1, positions[0], positions);
  d().opponents = std::move(o);
  ::testing::internal::CaptureStdout();
  retire_player(d(), nullptr);
  // The trailing space in the prefix keeps out records whose names merely begin the same way.
  const auto results = test::starting(test::lines(::testing::internal::GetCapturedStdout()), "drive_race_result ");
  // One line for each of the three cars, not just for the player.
  EXPECT_EQ(results.size(), 3u);
  const auto& standings = *d().opponents->standings;
  // Car 0 is the player, in step with the order of the names and positions above.
  EXPECT_EQ(standings.cars[0].status, quor_tools::race::Status::out(quor_tools::race::Out::Retired));
  EXPECT_TRUE(d().opponents->classified);

  // Over already: nothing more.
  d().opponents->standings->ended = true;
  ::testing::internal::CaptureStdout();
  // With the standings marked as ended, the same call writes no result lines.
  retire_player(d(), nullptr);
  EXPECT_TRUE(test::starting(test::lines(::testing::internal::GetCapturedStdout()), "drive_race_result").empty());
}

TEST_F(PauseMenuUpdate, RaceSecondsCountFromTheTrialsStartTick) {
  // Without a trial there is no start to count from, so the answer is 0.
  EXPECT_EQ(race_seconds(d(), nullptr), 0.0);
  time_trial::Trial trial;
  EXPECT_EQ(race_seconds(d(), &trial), 0.0);
  // The car is at tick 0, so the plain difference would be -5 ticks.
  trial.start_tick = 5;  // after the car's tick: not below 0
  EXPECT_EQ(race_seconds(d(), &trial), 0.0);
  InputLog log;
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 20; ++i) {
    tick(d(), *world_.resource<input::Actions>(), *world_.resource_mut<input::ShiftQueue>(), log);
  }
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(d().ticks(), 20u);
  // 20 ticks driven less the 5 before the start leave 15.
  EXPECT_EQ(race_seconds(d(), &trial), 15.0 * fixed_step_seconds);
}

}  // namespace
}  // namespace quor_app::pause_menu
