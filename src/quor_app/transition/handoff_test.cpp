/*
 * Exercises the child's half of the hand-off at three levels: the parsing and formatting of
 * messages and positions, the window settings derived from environment variables, and whole apps
 * stepped frame by frame. The app tests share one shape: clear the hand-off variables, set the
 * ones needed, build a `Child`, step it, and in all but the first raise the leave event and step
 * on to the exit. The test itself plays supervisor and successor by reading the go file and
 * writing the ready marker. Expectations quote trace lines and frame counts, so a change to either
 * in the transition code shows up here.
 */
#include "quor_app/transition/handoff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/transition/overlay.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace {

namespace transition = quor_app::transition;
namespace window = quor_engine::window;
using quor_engine::App;
using transition::Go;
using transition::parse_go;
using testing::HasSubstr;

// Sets or removes a variable for the test's scope and puts it back afterwards.
class EnvVar {
 public:
  // The old value is copied into a string because the pointer from `getenv` may not survive the
  // `setenv` or `unsetenv` that follows. `name` is kept as a bare pointer and must outlive the
  // object, which the header's constants do.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Absent and empty stay distinct: with no old value the variable is removed rather than set to
  // an empty text. Two guards on one variable nest correctly, because destructors run in reverse
  // order and each puts back what it found.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, at the end of its own lifetime, so copying
  // is ruled out.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every hand-off variable removed, so a test sets only those it means.
struct CleanEnv {
  // Declare this before any other `EnvVar` in a test: it is then destroyed last, after the later
  // guards have put back the absence they found, and restores the values from outside the test.
  EnvVar go{transition::go_variable, std::nullopt};
  EnvVar ready{transition::ready_variable, std::nullopt};
  EnvVar show{transition::show_variable, std::nullopt};
  EnvVar outer{transition::outer_ready_variable, std::nullopt};
  EnvVar at{transition::window_at_variable, std::nullopt};
};

// Reads in binary mode so that line feeds are compared as written. A file that can't be opened
// gives an empty string, so a test that cares about existence checks it separately.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Handoff, GoMessages) {
  struct Case {
    const char* text;
    std::optional<Go> go;
  };
  // The lower limit is spelled -2147483647 - 1 because the literal 2147483648 does not fit a
  // 32-bit int. One past the upper limit gives nothing, which a caller can't tell from an empty or
  // half-written file.
  const Case cases[] = {
      {"7 -10 20\n", Go{7, "-10,20"}},
      {"7\n", Go{7, std::nullopt}},
      {"7", Go{7, std::nullopt}},
      {"7 5\n", Go{7, std::nullopt}},             // a lone second word is no position
      {"  21\t 3  4 extra words\n", Go{21, "3,4"}},  // runs of white space; more words ignored
      {"+21 a b\n", Go{21, "a,b"}},                // the position is passed on unchecked
      {"x 1 2\n", std::nullopt},                   // not a number yet: wait for a rewrite
      {"2", Go{2, std::nullopt}},                  // "2" of a "21" half written reads as 2
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"2147483648\n", std::nullopt},
      {"-2147483648\n", Go{-2147483647 - 1, std::nullopt}},
      {"- 1 2\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_go(c.text), c.go) << '"' << c.text << '"';
  EXPECT_EQ(transition::go_message(21, std::nullopt), "21\n");
  // The message separates the numbers with spaces, while `parse_go` joins them with a comma: "7
  // -10 20" is read back as "-10,20", the form that `window_at_text` accepts.
  EXPECT_EQ(transition::go_message(7, std::pair{-10, 20}), "7 -10 20\n");
}

TEST(Handoff, WindowPositions) {
  using P = std::pair<std::int32_t, std::int32_t>;
  struct Case {
    const char* text;
    std::optional<P> at;
  };
  // Blanks may stand around each number and a sign before it, but the whole text must be used up:
  // a third part, a fraction or a hexadecimal prefix rejects it all instead of giving the leading
  // digits.
  const Case cases[] = {
      {" 100 , -20 ", P{100, -20}}, {"0,0", P{0, 0}},       {"+5,-5", P{5, -5}},
      {"-2147483648,2147483647", P{-2147483647 - 1, 2147483647}},
      {"100;-20", std::nullopt},    {"-,5", std::nullopt},  {"5,", std::nullopt},
      {",5", std::nullopt},         {"2147483648,0", std::nullopt}, {"1.5,2", std::nullopt},
      {"1,2,3", std::nullopt},      {"", std::nullopt},     {"0x10,1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(transition::window_at_text(c.text), c.at) << '"' << c.text << '"';
}

TEST(Handoff, WindowIsPlacedAndHiddenByTheVariables) {
  CleanEnv clean;
  window::WindowSettings plain;
  plain.title = "t";
  // Alone: as it was, shown unless the caller hides it.
  EXPECT_EQ(transition::window(plain, false).position, window::WindowPosition::automatic());
  EXPECT_TRUE(transition::window(plain, false).visible);
  EXPECT_FALSE(transition::window(plain, true).visible);
  {
    // Under a supervisor the window is centred; a valid position wins over that.
    EnvVar ready(transition::ready_variable, "");
    EXPECT_EQ(transition::window(plain, false).position, window::WindowPosition::centred());
    EnvVar at(transition::window_at_variable, " 100 , -20 ");
    EXPECT_EQ(transition::window(plain, false).position, window::WindowPosition::at(100, -20));
    // This guard covers the valid position set just above. The text has no comma, so it counts as
    // no position, and the result falls back to centred because the ready variable is still
    // present in this scope.
    EnvVar bad(transition::window_at_variable, "100;-20");
    EXPECT_EQ(transition::window(plain, false).position, window::WindowPosition::centred());
  }
  // The inner scope has ended, so the ready and position variables are absent again and visibility
  // depends on this one alone. Its text is arbitrary, as presence is what counts.
  EnvVar show(transition::show_variable, "anything");
  EXPECT_FALSE(transition::window(plain, false).visible);
  EXPECT_EQ(transition::window(plain, false).title, "t");
}

// A race's child side on a test clock: the clock advances by `step` each frame, a primary
// window entity stands in for the window (no back-end), and the run stops at its exit.
struct Child {
  // With a manual step, frame counts translate directly into seconds: at 16 ms, a fade of 1 s
  // needs 63 frames, since 62 give only 0.992 s. `install` is called with `screen_open` false, so
  // the app begins with the loading row on.
  explicit Child(std::chrono::nanoseconds step, window::WindowPosition position = {}) {
    app.add_plugin(quor_engine::time_plugin());
    app.world().insert_resource(quor_engine::time::TimeUpdateStrategy{quor_engine::time::ManualDuration{step}});
    transition::install(app, "Loading", false);
    window::WindowSettings settings;
    // Opened hidden, as a successor's window is, so that the moment `handoff_ready` shows it can
    // be observed.
    settings.visible = false;
    settings.position = position;
    primary = app.world().spawn_with(window::Window{settings, true}, window::PrimaryWindow{});
  }

  bool visible() { return app.world().get<window::Window>(primary)->settings.visible; }

  // One frame; its standard output.
  std::string frame() {
    // GoogleTest allows one stdout capture at a time, so `frame`, `run` and `leave` must not be
    // called while a test holds a capture of its own. A stderr capture is separate and may span
    // them.
    testing::internal::CaptureStdout();
    app.update();
    // The first exit code is kept; later frames can't replace it.
    if (!exit) exit = app.exit_requested();
    return testing::internal::GetCapturedStdout();
  }
  // Frames until the exit or `limit` frames; the output of them all.
  std::string run(int limit) {
    std::string out;
    // Stops right after the frame that requested the exit, so the output ends with that frame's
    // lines. Reaching `limit` leaves `exit` empty, which the callers then check.
    for (int i = 0; i < limit && !exit; ++i) out += frame();
    return out;
  }
  // Raises the leave event between frames; its output.
  std::string leave() {
    testing::internal::CaptureStdout();
    // No frame is stepped here. An exit requested by the event is stored in `exit` only by the
    // next call of `frame`.
    transition::Leave{app.world()}.event();
    return testing::internal::GetCapturedStdout();
  }

  App app;
  quor_engine::ecs::Entity primary;
  std::optional<std::uint8_t> exit;
};

constexpr auto frame_16ms = std::chrono::milliseconds(16);

TEST(Handoff, TheWindowShowsAtFrameThreeAndTheMarkerFollowsAtFourOnlyForAHandoffTarget) {
  for (const bool target : {true, false}) {
    CleanEnv clean;
    quor_fixtures::TempDir dir;
    const auto ready = dir.path() / "ready";
    EnvVar ready_var(transition::ready_variable, ready.string());
    // `EnvVar` can't be copied, so the optional builds it in place; it is undone at the end of
    // each pass, before the next one starts.
    std::optional<EnvVar> show;
    if (target) show.emplace(transition::show_variable, "1");
    Child child(frame_16ms);
    std::vector<std::string> out;
    std::vector<bool> shown;
    for (int n = 1; n <= 6; ++n) {
      out.push_back(child.frame());
      shown.push_back(child.visible());
    }
    // Visibility is read after each update, so the third entry is the first true one. It is the
    // same in both passes: showing the window does not depend on being a hand-off target, only the
    // marker does.
    EXPECT_EQ(shown, (std::vector<bool>{false, false, true, true, true, true})) << target;
    for (int n = 1; n <= 6; ++n) {
      const bool marker = target && n == 4;
      EXPECT_EQ(out[n - 1].find("screen_transition version=1 event=handoff_ready\n") != std::string::npos, marker)
          << "frame " << n << " target " << target;
    }
    EXPECT_EQ(std::filesystem::exists(ready), target);
    if (target) {
      EXPECT_EQ(slurp(ready), "ready\n");
    }
  }
}

TEST(Handoff, CloseExitsAtOnceEvenUnderASupervisor) {
  CleanEnv clean;
  quor_fixtures::TempDir dir;
  EnvVar go(transition::go_variable, (dir.path() / "go").string());
  EnvVar ready(transition::ready_variable, (dir.path() / "ready").string());
  Child child(frame_16ms);
  // There is no `FromMenu` resource in this app, so the leave event heads for close and not for
  // code 21.
  child.run(3);
  std::string out = child.leave();
  // 200 frames of 16 ms are 3.2 s, well beyond the fade of 1 s. Nobody writes a ready marker here,
  // so an exit within that time shows that close does not wait for one.
  out += child.run(200);
  EXPECT_EQ(child.exit, std::optional<std::uint8_t>(0));
  EXPECT_THAT(out, HasSubstr("screen_transition version=1 event=fade_to_black seconds=1.00 reason=leave_event\n"));
  EXPECT_THAT(out, HasSubstr("screen_transition version=1 event=exit next=Close\n"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "go"));
}

TEST(Handoff, TheEnvironmentPairWinsOverSelfHandoffAndWaitsForTheReadyMarker) {
  CleanEnv clean;
  quor_fixtures::TempDir dir;
  const auto go_path = dir.path() / "go";
  const auto ready_path = dir.path() / "ready";
  dir.write("ready", "ready\n");  // a stale marker: removed before the go message is written
  EnvVar go(transition::go_variable, go_path.string());
  EnvVar ready(transition::ready_variable, ready_path.string());
  Child child(frame_16ms, window::WindowPosition::at(-10, 20));
  // The counter is shared because the callback is moved into the world; the test's own pointer
  // still reads the count at the end.
  auto calls = std::make_shared<int>(0);
  child.app.world().insert_resource(quor_app::event_menu::FromMenu{});
  child.app.world().insert_resource(transition::SelfHandoff{std::nullopt, [calls](std::uint8_t, std::optional<std::string>) {
                                                               ++*calls;
                                                               return quor_app::Result<std::filesystem::path>("/nowhere");
                                                             }});
  child.run(8);
  // The loop below stops on the very frame that writes the go file, which makes the later count of
  // waiting frames exact. The output limit and the exit check end it if no file comes.
  std::string out = child.leave();
  while (!std::filesystem::exists(go_path) && out.size() < 100000 && !child.exit) out += child.frame();
  ASSERT_TRUE(std::filesystem::exists(go_path)) << out;
  // The code is 21 because the run came from the menu, and the position is the explicit one given
  // to the window above.
  EXPECT_EQ(slurp(go_path), "21 -10 20\n");
  EXPECT_FALSE(std::filesystem::exists(ready_path));
  EXPECT_THAT(out, HasSubstr("drive_event_menu version=1 event=back_to_menu\n"));
  EXPECT_THAT(out, HasSubstr("screen_transition version=1 event=loading_on\n"));
  EXPECT_THAT(out, HasSubstr("screen_transition version=1 event=handoff code=21\n"));
  // The window stays up, black, until the successor's marker is there.
  EXPECT_EQ(child.run(10), "");
  EXPECT_FALSE(child.exit.has_value());
  // The temporary stream is closed at the end of this statement, so the marker is complete on disk
  // before the next frame looks for it.
  std::ofstream(ready_path) << "ready\n";
  // The wait covers the ten silent frames and this one: 11 x 0.016 s = 0.176 s, printed as 0.18.
  EXPECT_EQ(child.frame(), "screen_transition version=1 event=exit next=Code(21) waited=0.18\n");
  EXPECT_EQ(child.exit, std::optional<std::uint8_t>(21));
  EXPECT_EQ(*calls, 0);
}

TEST(Handoff, SelfHandoffWaitsAtMostAHundredAndTwentySecondsForTheMenu) {
  CleanEnv clean;
  // One-second frames let the two minutes of waiting pass in little more than 120 updates.
  Child child(std::chrono::seconds(1));
  std::vector<std::pair<std::uint8_t, std::optional<std::string>>> calls;
  child.app.world().insert_resource(quor_app::event_menu::FromMenu{});
  child.app.world().insert_resource(transition::SelfHandoff{
      std::nullopt, [&calls](std::uint8_t code, std::optional<std::string> at) {
        calls.emplace_back(code, at);
        return quor_app::Result<std::filesystem::path>("/nonexistent/quor-handoff-menu.ready");
      }});
  child.run(8);
  child.leave();
  // The returned ready file does not exist, so only the time limit can end the wait; 400 frames
  // leave ample room for the fade and the wait together.
  const std::string out = child.run(400);
  EXPECT_EQ(child.exit, std::optional<std::uint8_t>(21));
  EXPECT_THAT(out, HasSubstr("screen_transition version=1 event=handoff code=21\n"));
  // The wait ends on the first frame past the limit of 120 s, which at one second a frame is 121.
  EXPECT_THAT(out, testing::EndsWith("screen_transition version=1 event=exit next=Code(21) waited=121.00\n"));
  // The start function runs once, although the hand-over is visited again on each waiting frame.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 21);
  EXPECT_EQ(calls[0].second, std::nullopt);  // the window had no explicit position
}

TEST(Handoff, ARefusedStartExitsAtOnceWithThePendingCode) {
  CleanEnv clean;
  Child child(frame_16ms);
  child.app.world().insert_resource(quor_app::event_menu::FromMenu{});
  child.app.world().insert_resource(transition::SelfHandoff{std::nullopt, [](std::uint8_t, std::optional<std::string>) {
                                                               return quor_app::Result<std::filesystem::path>(
                                                                   quor_app::fail("the menu starter is not built yet"));
                                                             }});
  child.run(8);
  child.leave();
  // Only stderr is captured around the run, as `frame` captures stdout itself.
  testing::internal::CaptureStderr();
  const std::string out = child.run(200);
  const std::string err = testing::internal::GetCapturedStderr();
  // The exit keeps the code that was pending, so a parent process still learns that the menu is
  // wanted.
  EXPECT_EQ(child.exit, std::optional<std::uint8_t>(21));
  EXPECT_EQ(err, "warning: hand-off failed, exiting at once: the menu starter is not built yet\n");
  EXPECT_THAT(out, testing::Not(HasSubstr("event=handoff code=")));
}

TEST(Handoff, LeaveFadesOnceAndWithoutAFadeLeavesAtOnce) {
  CleanEnv clean;
  Child child(frame_16ms);
  child.app.world().insert_resource(quor_app::event_menu::FromMenu{});
  child.run(3);
  std::string out = child.leave();
  // The second event falls on a pending exit and must add nothing: no second line and no restarted
  // fade.
  out += child.leave();
  EXPECT_EQ(out,
            "drive_event_menu version=1 event=back_to_menu\n"
            "screen_transition version=1 event=fade_to_black seconds=1.00 reason=leave_event\n");
  const auto* fade = child.app.world().resource<transition::Fade>();
  EXPECT_EQ(fade->next, std::optional(transition::Next::with_code(21)));
  EXPECT_EQ(fade->opening, transition::Opening::none);
  EXPECT_FLOAT_EQ(fade->to, 0.8333f);

  // An app without `install` has no `Fade`, so the leave event requests the exit directly, without
  // a frame being stepped.
  App bare;
  bare.world().insert_resource(quor_app::event_menu::FromMenu{});
  testing::internal::CaptureStdout();
  transition::Leave{bare.world()}.event();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "drive_event_menu version=1 event=back_to_menu\n");
  EXPECT_EQ(bare.exit_requested(), std::optional<std::uint8_t>(21));
}

TEST(Handoff, BordersCloseBeforeTheLoadingRowComesOn) {
  CleanEnv clean;
  Child child(std::chrono::milliseconds(50));
  transition::borders(child.app);
  child.run(8);
  child.leave();
  // The output is kept per frame because the test compares the frames in which lines appear, not
  // just their order.
  std::vector<std::string> frames;
  while (!child.exit && frames.size() < 200) frames.push_back(child.frame());
  // Gives the index of the first frame whose output holds the line, or -1 when none does.
  auto at = [&](std::string_view line) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].find(line) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  const int off = at("screen_transition version=1 event=border_off seconds=0.30\n");
  const int on = at("screen_transition version=1 event=loading_on\n");
  ASSERT_GE(off, 0);
  // `finish` starts the closing before that frame's `advance`, so the frame of the border_off line
  // already contributes 0.05 s. The sixth step completes 0.30 s, and `finish` sees it one frame
  // later.
  EXPECT_EQ(on - off, 6);  // six frames of 0.05 s
  // With no successor to wait for, the row comes on and the exit is requested in the same call of
  // `finish`.
  EXPECT_EQ(at("screen_transition version=1 event=exit next=Close\n"), on);
  EXPECT_EQ(child.exit, std::optional<std::uint8_t>(0));
}

TEST(Handoff, OuterReadyWritesOnceAndNeverThroughALink) {
  CleanEnv clean;
  quor_fixtures::TempDir dir;
  const auto marker = dir.path() / "outer.ready";
  {
    transition::OuterReady outer(marker);
    outer.write();
    EXPECT_EQ(slurp(marker), "ready\n");
    // Removing the file makes a second write visible, since a marker would then appear anew.
    std::filesystem::remove(marker);
    outer.write();  // a second call does nothing
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  EXPECT_FALSE(std::filesystem::exists(marker));  // nor does the drop of a written one
  { transition::OuterReady dropped(marker); }
  EXPECT_EQ(slurp(marker), "ready\n");

  const auto planted = dir.path() / "planted.ready";
  const auto victim = dir.write("victim", "kept");
  // The link stands where the marker should go. A plain open for writing would follow it and
  // replace the victim's content.
  std::filesystem::create_symlink(victim, planted);
  testing::internal::CaptureStderr();
  transition::OuterReady(planted).write();
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("warning: hand-off ready marker not written: "));
  EXPECT_EQ(slurp(victim), "kept");

  // A go message is renamed into place whole, leaving nothing beside it.
  ASSERT_TRUE(transition::write_whole(dir.path() / "go", "21 3 4\n"));
  // Unlike a marker, a go message may replace an earlier one: the rename puts "7" over "21 3 4"
  // with no remains of the longer text.
  ASSERT_TRUE(transition::write_whole(dir.path() / "go", "7\n"));
  EXPECT_EQ(slurp(dir.path() / "go"), "7\n");
  int files = 0;
  // The comparison is true for each entry, so this simply counts them; a temporary file left
  // behind would make five.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.path().filename() != "";
  EXPECT_EQ(files, 4);  // outer.ready, planted.ready, victim, go
}

}  // namespace
