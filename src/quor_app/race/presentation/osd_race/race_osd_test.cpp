/*
 * Drives the race display-scene driver against a fake scene and compares the operations it writes,
 * as text lines, with expected ones. A test fills a view model, runs one or more frames with the
 * same driver, and takes the scene's log after a frame, so that what is kept from frame to frame
 * shows up as operations that appear once, stop or come back. The returned trace records are
 * checked separately from the scene operations. The pure helpers for times, digits, layout and the
 * lap stack are called directly, and the help box is checked in a small world of its own.
 */
#include "quor_app/race/presentation/osd_race/race_osd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quor_app/input/touch_controls.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::race_osd {
namespace {

using race_hud::HudView;

// A display scene that records every operation as a line, with the animations, ranges, children
// and finished states a test gives it; an animation is finished only once the test says so.
class Recorder final : public Scene {
 public:
  // A 16:9 target by default: 1920 / 1080 gives "1.78", cut to the layout key "1.7", and the side
  // panels stay where they are.
  std::array<std::uint32_t, 2> size{1920, 1080};
  std::map<std::string, std::vector<Child>, std::less<>> child_rows;
  std::map<std::string, float, std::less<>> durations;
  std::map<std::string, std::map<std::string, std::pair<float, float>>, std::less<>> ranges;
  // Playing an animation again does not take it out of this set, so a name put in here stays
  // finished for the rest of the test.
  std::set<std::string, std::less<>> done;  // animations that have finished
  bool find_all = true;                     // every child exists, as "{node}/{child}"
  std::vector<std::string> log;

  // The lines of this frame starting with `prefix`, and a fresh log.
  std::vector<std::string> take(std::string_view prefix = "") {
    // Clearing drops the lines that did not match as well. A test that needs several kinds of
    // operation from one frame has to take the whole log once and search the copy.
    std::vector<std::string> out;
    for (auto& line : log) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    log.clear();
    return out;
  }

  std::array<std::uint32_t, 2> target_size() const override { return size; }
  std::vector<Child> children(std::string_view node) const override {
    const auto found = child_rows.find(node);
    return found == child_rows.end() ? std::vector<Child>{} : found->second;
  }
  std::optional<std::string> find(std::string_view node, std::string_view child) const override {
    if (!find_all) return std::nullopt;
    return fmt::format("{}/{}", node, child);
  }
  void show(std::string_view node, bool shown) override { log.push_back(fmt::format("show {} {}", node, shown)); }
  void offset(std::string_view node, float x, float y, float z) override {
    log.push_back(fmt::format("offset {} {} {} {}", node, x, y, z));
  }
  void set_text(std::string_view node, std::string_view text) override {
    // The quotes keep an empty text visible in the log, as in the split time "" of the player's
    // own row.
    log.push_back(fmt::format("text {} \"{}\"", node, text));
  }
  void play(std::string_view a, std::string_view r) override { log.push_back(fmt::format("play {} {}", a, r)); }
  void play_once(std::string_view a, std::string_view r) override {
    log.push_back(fmt::format("play_once {} {}", a, r));
  }
  void play_part_once(std::string_view a, std::string_view r, float from, float to) override {
    log.push_back(fmt::format("play_part_once {} {} {} {}", a, r, from, to));
  }
  void hold(std::string_view a, std::string_view r) override { log.push_back(fmt::format("hold {} {}", a, r)); }
  // Floats print in fmt's shortest form that reads back to the same float, so expected strings
  // must carry those digits: one sixth is 0.16666667, and a negated zero prints as -0.
  void seek(std::string_view a, float seconds) override { log.push_back(fmt::format("seek {} {}", a, seconds)); }
  float duration(std::string_view a) const override {
    const auto found = durations.find(a);
    // An animation without a given length lasts 0 seconds, so a test about seek positions must set
    // the length first.
    return found == durations.end() ? 0.0f : found->second;
  }
  bool finished(std::string_view a) const override { return done.contains(a); }
  bool has_range(std::string_view a, std::string_view r) const override { return span(a, r).has_value(); }
  std::optional<float> range_start(std::string_view a, std::string_view r) const override {
    const auto s = span(a, r);
    return s ? std::optional(s->first) : std::nullopt;
  }
  std::optional<float> range_end(std::string_view a, std::string_view r) const override {
    const auto s = span(a, r);
    return s ? std::optional(s->second) : std::nullopt;
  }

 private:
  // The one lookup behind has_range, range_start and range_end, so the three cannot disagree about
  // whether a range exists.
  std::optional<std::pair<float, float>> span(std::string_view a, std::string_view r) const {
    const auto found = ranges.find(a);
    if (found == ranges.end()) return std::nullopt;
    // The inner map has the default comparator, which takes no string_view, so the key is copied
    // to a string; the outer maps use std::less<> and are searched without a copy.
    const auto range = found->second.find(std::string(r));
    if (range == found->second.end()) return std::nullopt;
    return range->second;
  }
};

// A view with just enough set for a plain race. The late shift light has to hold a value, even
// false, because the driver leaves the dial alone without one. The labels are in mixed case on
// purpose for the checks: the titles are expected in capitals.
HudView race_view() {
  HudView v;
  v.shift_light_late = false;
  v.labels = {{"osd_lap", "Lap"}, {"osd_time", "Time"}, {"osd_laptime", "Lap time"}, {"osd_best", "Best"}};
  return v;
}

// One frame at the desktop, 16 ms long and with no speed advice, unless a test passes its own.
std::vector<std::string> frame(Driver& d, Recorder& scene, const HudView& v, Frame f = {false, 0.016f, 0.0f}) {
  return run(d, scene, v, f);
}

TEST(RaceOsdLayout, KeysTheLayoutBySizeAndMovesThePanelsForWideScreensAndTouch) {
  struct Case {
    std::uint32_t w, h;
    bool touch;
    std::vector<std::string> ops;
  };
  const std::vector<Case> cases{
      {2520, 1080, false,
       {"hold implementation_osd/osd_layout=layout 2.3", "offset anim_left -165.0625 0 0", "offset anim_right 165.0625 0 0",
        "offset object/minimap_main=minimap 0 0 0", "offset object/dial_main=dial 0 0 0"}},
      {1920, 1080, false,
       {"seek implementation_osd/osd_layout=layout 0", "offset anim_left -0 0 0", "offset anim_right 0 0 0",
        "offset object/minimap_main=minimap 0 0 0", "offset object/dial_main=dial 0 0 0"}},
      {1920, 1080, true,
       {"seek implementation_osd/osd_layout=layout 0", "offset anim_left -0 0 0", "offset anim_right 0 0 0",
        "offset object/minimap_main=minimap 0 321.416 0", "offset object/dial_main=dial 0 330.816 0"}},
      {1024, 768, false,
       {"hold implementation_osd/osd_layout=layout 1.3", "offset anim_left -0 0 0", "offset anim_right 0 0 0",
        "offset object/minimap_main=minimap 0 0 0", "offset object/dial_main=dial 0 0 0"}},
      {0, 0, false,
       {"offset anim_left -0 0 0", "offset anim_right 0 0 0", "offset object/minimap_main=minimap 0 0 0",
        "offset object/dial_main=dial 0 0 0"}},
  };
  // Each case starts with a new driver, which has no layout key yet, so its first frame must
  // choose the layout.
  for (const Case& c : cases) {
    Recorder scene;
    scene.size = {c.w, c.h};
    // There are ranges for "2.3" and "1.3" but none for "1.7". 2520 / 1080 = 2.33 therefore holds
    // its range, while 1920 / 1080 = 1.78 finds none and falls back to seeking to 0. A 0 x 0
    // target has no key and gets no layout operation at all.
    scene.ranges["implementation_osd/osd_layout=layout"] = {{"2.3", {1, 1}}, {"1.3", {2, 2}}};
    Driver d;
    run(d, scene, race_view(), {c.touch, 0.016f, 0.0f});
    std::vector<std::string> ops;
    const auto layout_op = [](const std::string& line) {
      return line.starts_with("hold implementation_osd/osd_layout") || line.starts_with("seek implementation_osd/osd_layout");
    };
    // The filter keeps the order of the log, so the comparison also checks that the layout is
    // chosen before the panels are moved.
    for (const auto& line : scene.take()) {
      if (line.starts_with("offset anim_") || line.starts_with("offset object/m") || line.starts_with("offset object/d") ||
          layout_op(line)) {
        ops.push_back(line);
      }
    }
    EXPECT_EQ(ops, c.ops) << c.w << "x" << c.h;
    // The layout is chosen again only when the key changes.
    run(d, scene, race_view(), {c.touch, 0.016f, 0.0f});
    // The log was emptied by the first take, so these lines are from the second frame alone.
    for (const auto& line : scene.take()) EXPECT_FALSE(layout_op(line)) << line;
  }
  // 1920 / 1200 is "1.60" with two decimals, and its first three characters are the key.
  EXPECT_EQ(layout_key(1920, 1200), "1.6");
  EXPECT_NEAR(side_offset(2520, 1080), 165.06, 0.01);
}

TEST(RaceOsdTexts, TimesClocksSpeedAndOdometer) {
  // 6000 s would be 100:00.00, which does not fit the five-digit form, so it stops at the cap.
  // Larger values and NaN end at the same text.
  EXPECT_EQ(time_text(6000.0), "99:59.99");
  EXPECT_EQ(time_text(1e9), "99:59.99");
  EXPECT_EQ(time_text(std::nan("")), "99:59.99");
  EXPECT_EQ(time_text(std::nullopt), "--:--.--");
  // The time is rounded to milliseconds first and then cut to hundredths: 83.4567 s becomes 83457
  // ms, 1 min 23.457 s, shown as .45 and not .46.
  EXPECT_EQ(time_text(83.4567), "01:23.45");
  EXPECT_EQ(time_text(59.9995), "01:00.00");  // 60000 ms once rounded
  // The long clock rounds up to whole minutes: 3601 s is 61 minutes, so 01:01, and 3599 s is 60,
  // so 01:00. It thus reads 00:00 only when no time is left.
  EXPECT_EQ(clock_text(3601.0, false), "01:01");
  EXPECT_EQ(clock_text(3599.0, false), "01:00");
  EXPECT_EQ(clock_text(59.0, false), "00:01");
  EXPECT_EQ(clock_text(0.0, false), "00:00");
  EXPECT_EQ(clock_text(-5.0, false), "00:00");
  // The short clock cuts the fraction and drops the hours: 3661 s is 61 min 1 s, and 61 minutes
  // wrap to 01.
  EXPECT_EQ(clock_text(3661.9, true), "01:01");
  EXPECT_EQ(clock_text(std::nullopt, true), "00:00");
  using D = std::array<std::optional<std::uint32_t>, 3>;
  // Speeds above three digits stop at 999, and those below zero at 0. The last place holds a digit
  // even for 0, while leading places stay empty.
  EXPECT_EQ(speed_digits(1000.0), (D{9, 9, 9}));
  EXPECT_EQ(speed_digits(7.0), (D{std::nullopt, std::nullopt, 7}));
  EXPECT_EQ(speed_digits(0.4), (D{std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(speed_digits(-3.0), (D{std::nullopt, std::nullopt, 0}));
  // Rounding comes before the split into digits, so 99.5 carries into a third place.
  EXPECT_EQ(speed_digits(99.5), (D{1, 0, 0}));
  using O = std::array<std::uint32_t, 7>;
  // 12345.6 km is 123456 tenths, filled with zeros to seven places. In miles, 2.5 x 1609.344 m
  // gives 25 tenths.
  EXPECT_EQ(odometer_digits(12345.6 * 1000.0, false), (O{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(odometer_digits(1609.344 * 2.5, true), (O{0, 0, 0, 0, 0, 2, 5}));
  EXPECT_EQ(odometer_digits(1e12, false), (O{0, 0, 0, 0, 0, 0, 0}));  // 10^10 tenths wrap at 10^7
  EXPECT_EQ(odometer_digits(-50.0, false), (O{}));
}

TEST(RaceOsdDial, DigitsNeedleAndFaceThroughTheScene) {
  Recorder scene;
  // The lengths turn into seek positions: the needle's full travel is 2 seconds, and with a red
  // zone of 1 second its seek reads directly as a fraction.
  scene.durations = {{"needle", 2.0f}, {"redzone", 1.0f}};
  HudView v = race_view();
  v.speed = 7.0;
  v.engine_rpm = 12000.0f;  // past the scale: the needle stops at its end
  v.tacho_scale = 8000.0f;
  v.trip_metres = 12345.6 * 1000.0;
  Driver d;
  frame(d, scene, v);
  const auto ops = scene.take();
  // Looks for an operation anywhere in the frame, so the order of the dial's operations is not
  // checked.
  const auto has = [&](const std::string& op) { return std::ranges::find(ops, op) != ops.end(); };
  // A digit is shown by seeking to digit / 6 seconds: the speed 7 gives 7 / 6 = 1.1666666, and the
  // odometer 0123456 gives 0, 1 / 6 and, for its last 6, exactly 1. The two empty speed places are
  // hidden and also set back to 0.
  for (const char* op : {"show speedo_1 false", "seek speedo_1 0", "show speedo_2 false", "seek speedo_2 0",
                         "show speedo_3 true", "seek speedo_3 1.1666666", "hold outer_face 8", "seek needle 2",
                         "hold mph_kmh kmh", "seek odo_01 0", "seek odo_02 0.16666667", "seek odo_07 1", "hold gear 9"}) {
    EXPECT_TRUE(has(op)) << op;
  }
  // The red zone of an 8000 scale: ((6000 / 8000) x 240 - 120) / 135 = 0.4444.
  EXPECT_TRUE(has("seek redzone 0.44444445"));
  // The face and units only on change; a new scale changes the face.
  frame(d, scene, v);
  EXPECT_EQ(scene.take("hold outer_face").size(), 0u);
  EXPECT_EQ(scene.take("hold mph_kmh").size(), 0u);
  v.tacho_scale = 9400.0f;
  // NaN passes through ordinary comparisons unnoticed, so this checks that the needle gets a real
  // position, its rest at 0.
  v.engine_rpm = std::nanf("");
  frame(d, scene, v);
  const auto again = scene.take();
  EXPECT_NE(std::ranges::find(again, "hold outer_face 9"), again.end());
  EXPECT_NE(std::ranges::find(again, "seek needle 0"), again.end());
  // Without the late shift light known the dial is left alone.
  v.shift_light_late.reset();
  frame(d, scene, v);
  EXPECT_EQ(scene.take("seek needle").size(), 0u);
}

TEST(RaceOsdRecords, OnlyOnChange) {
  Recorder scene;
  scene.durations["brake_light"] = 1.0f;
  Driver d;
  HudView v = race_view();
  // The first frame writes the stack record because a new driver has no earlier list to compare
  // with; the same list in the next frame writes nothing.
  EXPECT_EQ(frame(d, scene, v), (std::vector<std::string>{"osd_stack groups=main_group,race_group,lap_group,best_group"}));
  EXPECT_EQ(frame(d, scene, v), std::vector<std::string>{});
  v.le_mans_remaining = 3600.0;
  // A remaining time switches to the list with a clock, which has no main_group or best_group, so
  // the list differs and is recorded again.
  EXPECT_EQ(frame(d, scene, v), (std::vector<std::string>{"osd_stack groups=race_group,lap_group"}));

  // A penalty plays and prints once per serial.
  v.penalty = touge_event::Penalty{3, 5.7f, true};
  scene.take();
  // The seconds are cut, not rounded: 5.7 reads +5. A major penalty plays the "big" range.
  EXPECT_EQ(frame(d, scene, v), (std::vector<std::string>{"osd_penalty serial=3 major=true text=+5"}));
  auto ops = scene.take("");
  EXPECT_NE(std::ranges::find(ops, "play object/penalty_pill=penalty big"), ops.end());
  EXPECT_NE(std::ranges::find(ops, "text object/penalty_pill=penalty/penalty_text \"+5\""), ops.end());
  EXPECT_NE(std::ranges::find(ops, "show object/penalty_pill=penalty true"), ops.end());
  EXPECT_EQ(frame(d, scene, v), std::vector<std::string>{});
  EXPECT_EQ(scene.take("play object/penalty_pill").size(), 0u);
  scene.done.insert("object/penalty_pill=penalty");
  // The penalty is still set in the view. The finished animation is what hides the pill, and the
  // unchanged serial keeps it from starting again.
  frame(d, scene, v);
  EXPECT_EQ(scene.take("show object/penalty_pill"), (std::vector<std::string>{"show object/penalty_pill=penalty false"}));
  v.penalty = touge_event::Penalty{4, 2.0f, false};
  EXPECT_EQ(frame(d, scene, v), (std::vector<std::string>{"osd_penalty serial=4 major=false text=+2"}));
  // A frame without a penalty makes the driver forget the serial, so serial 4 counts as new
  // afterwards.
  v.penalty.reset();
  frame(d, scene, v);
  v.penalty = touge_event::Penalty{4, 2.0f, false};
  EXPECT_EQ(frame(d, scene, v).size(), 1u);  // gone and back: shown again

  // The brake light: one record as the severity crosses 0.5, none while it stays above.
  v.penalty.reset();
  // Exactly 0.5 does not flash yet; the severity has to be above it.
  EXPECT_EQ(run(d, scene, v, {false, 0.016f, 0.5f}), std::vector<std::string>{});
  EXPECT_EQ(run(d, scene, v, {false, 0.016f, 0.734f}), (std::vector<std::string>{"osd_brake flashing=true severity=0.73"}));
  EXPECT_EQ(run(d, scene, v, {false, 0.016f, 0.9f}), std::vector<std::string>{});
  // Falling below the limit writes no record but ends the flashing, so the next rise to 0.6 is a
  // new crossing.
  EXPECT_EQ(run(d, scene, v, {false, 0.016f, 0.2f}), std::vector<std::string>{});
  EXPECT_EQ(run(d, scene, v, {false, 0.016f, 0.6f}).size(), 1u);
}

TEST(RaceOsdRecords, TheBrakeLightBlinksAboveHalfSeverity) {
  Recorder scene;
  scene.durations["brake_light"] = 2.0f;
  Driver d;
  const HudView v = race_view();
  std::vector<std::string> shown;
  for (int i = 0; i < 5; ++i) {
    run(d, scene, v, {false, 0.1f, 0.75f});
    const auto ops = scene.take("show brake_light");
    // One visibility operation is expected per frame, and the check must stop the test here
    // because the next line reads the first element.
    ASSERT_EQ(ops.size(), 1u);
    shown.push_back(ops[0]);
  }
  // The timer restarts at 0.3 and shows below 0.21: 0.3 (off), 0.2 (on), 0.1 (on), 0 (on), 0.3 (off).
  EXPECT_EQ(shown, (std::vector<std::string>{"show brake_light false", "show brake_light true", "show brake_light true",
                                             "show brake_light true", "show brake_light false"}));
  // At or below half severity the light stays on steadily and its animation follows the severity:
  // 0.25 of its 2 seconds is a seek to 0.5.
  run(d, scene, v, {false, 0.1f, 0.25f});
  std::vector<std::string> brake;
  for (const auto& op : scene.take()) {
    if (op.find("brake_light") != std::string::npos) brake.push_back(op);
  }
  EXPECT_EQ(brake, (std::vector<std::string>{"seek brake_light 0.5", "show brake_light true"}));
}

TEST(RaceOsdRecords, AnEqualBestLapKeepsTheFlashAndALowerOneRestartsIt) {
  Recorder scene;
  // The driver shows and hides the rows it finds under this node, so the best row has to be given
  // here for its flash to be seen.
  scene.child_rows["lap_time_stacker"] = {{"best_group", 0.0f}};
  Driver d;
  HudView v = race_view();
  v.best_lap = 90.0;
  const auto best_shown = [&](float dt) {
    run(d, scene, v, {false, dt, 0.0f});
    const auto ops = scene.take("show best_group");
    // Each frame hides the stack's rows first and then decides on the listed ones, so the last
    // operation for the row is the one that counts.
    return !ops.empty() && ops.back() == "show best_group true";
  };
  EXPECT_TRUE(best_shown(1.0f));   // a new best: 5 s from now
  EXPECT_TRUE(best_shown(3.0f));   // 2 s left
  EXPECT_TRUE(best_shown(1.5f));   // an equal best does not restart it: 0.5 s left
  EXPECT_FALSE(best_shown(1.0f));  // over
  v.best_lap = 89.0;
  // The frame that sees a new best sets the full 5 seconds without taking its own 4 off, so the
  // following half second leaves 4.5.
  EXPECT_TRUE(best_shown(4.0f));  // a lower one restarts it
  EXPECT_TRUE(best_shown(0.5f));
  v.overlay = true;  // frozen under an overlay
  // 100 seconds would end the flash many times over; under an overlay the countdown does not move.
  EXPECT_TRUE(best_shown(100.0f));
  v.overlay = false;
  v.best_lap.reset();
  // Losing the best lap hides the row at once, with time still left and a frame of zero length.
  EXPECT_FALSE(best_shown(0.0f));
  v.best_lap = 95.0;  // forgotten: any best flashes again
  // 95 is slower than the earlier 89, so it can flash only because the missing best cleared the
  // one kept.
  EXPECT_TRUE(best_shown(0.0f));
}

TEST(RaceOsdLayout, TheLapStackClosesUpByBaseHeightAndGaps) {
  // Rows in scene order with their base heights; a row name the lists never use stays put.
  const std::vector<Child> rows{{"lap_group", 20.0f}, {"main_group", 60.0f}, {"best_group", 5.0f},
                                {"race_group", 40.0f}, {"spare_group", 40.0f}};
  // Sorted: main 60, race 40, spare 40, lap 20, best 5; gaps main 20, race 0, spare 20, lap 15,
  // best 15 (the row above's).
  struct Case {
    std::uint8_t kind;
    bool clock;
    std::vector<float> targets;  // in scene order
  };
  const std::vector<Case> cases{
      {0, false, {40.0f, 60.0f, 25.0f, 40.0f, 40.0f}},  // main 60, race 40 (gap 0), lap 40, best 25
      {0, true, {60.0f, 60.0f, 5.0f, 60.0f, 40.0f}},    // race 60, lap 60 (race's gap 0)
      {3, false, {20.0f, 60.0f, 5.0f, 40.0f, 40.0f}},   // main 60, race 40
      {2, false, {20.0f, 60.0f, 5.0f, 40.0f, 40.0f}},   // nothing moves
  };
  for (const Case& c : cases) {
    // Greater heights are nearer the top. A gap is the distance to the next row in height order,
    // listed or not, and moves with its row. For the plain race the list starts at 60; main's gap
    // of 20 puts race at 40, race's 0 (spare has the same height) puts lap at 40 too, and lap's 15
    // puts best at 25.
    const auto out = stack(rows, groups(c.kind, c.clock));
    // Unlisted rows are returned as well, in scene order, which lets the targets be compared by
    // position.
    ASSERT_EQ(out.size(), rows.size());
    std::vector<float> targets;
    for (const auto& r : out) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets) << int(c.kind) << c.clock;
  }
  // Without rows there is no top height to start from, and the result is empty.
  EXPECT_TRUE(stack({}, groups(0, false)).empty());
  // Through the driver: every row moves by target - base and hides, the listed rows then show.
  Recorder scene;
  scene.child_rows["lap_time_stacker"] = rows;
  Driver d;
  HudView v = race_view();
  v.race_time = 12.0;
  frame(d, scene, v);
  auto ops = scene.take();
  std::vector<std::string> rows_ops;
  for (const auto& op : ops) {
    // The name offers_group also contains "_group" but is not among the stack's rows, so it is
    // left out.
    if (op.find("_group") != std::string::npos && op.find("offers_group") == std::string::npos) rows_ops.push_back(op);
  }
  // Offsets are relative to the base height: lap 40 - 20 = 20 and best 25 - 5 = 20. Hiding all
  // rows before showing the listed ones keeps a row from staying visible after it leaves the list.
  // The best row is listed but ends hidden, as no best lap is set.
  EXPECT_EQ(rows_ops, (std::vector<std::string>{
                          "offset lap_group 0 20 0", "show lap_group false", "offset main_group 0 0 0",
                          "show main_group false", "offset best_group 0 20 0", "show best_group false",
                          "offset race_group 0 0 0", "show race_group false", "offset spare_group 0 0 0",
                          "show spare_group false", "show main_group true", "show race_group true",
                          "show lap_group true", "show best_group false"}));
  EXPECT_NE(std::ranges::find(ops, "text big_lap_title \"LAP\""), ops.end());
  EXPECT_NE(std::ranges::find(ops, "text race_time \"00:12.00\""), ops.end());
  EXPECT_NE(std::ranges::find(ops, "text lap_title \"LAP TIME\""), ops.end());
  EXPECT_NE(std::ranges::find(ops, "text best_time \"--:--.--\""), ops.end());
  // The rows are read once.
  scene.child_rows.clear();
  frame(d, scene, v);
  // The scene has no rows any more, yet the offset is the same: the driver works from the rows it
  // kept. The offset is also written every frame and does not add up.
  EXPECT_EQ(scene.take("offset lap_group"), (std::vector<std::string>{"offset lap_group 0 20 0"}));
}

TEST(RaceOsdBoard, RowsShowFromTheListsEndAndALostRowPlaysItsExitHalf) {
  Recorder scene;
  Driver d;
  HudView v = race_view();
  v.standing_list_shown = true;
  v.standing = race_hud::Standing{2, 4, {{"Ann", "-1.2", 1, false}, {"Me", "", 2, true}, {"Bob", "+0.4", 3, false},
                                          {"Cy", "+3.0", 4, false}}};
  EXPECT_EQ(frame(d, scene, v), (std::vector<std::string>{"osd_stack groups=main_group,race_group,lap_group,best_group",
                                                          "osd_splits shown=4 rows=1:-1.2,2:,3:+0.4,4:+3.0"}));
  scene.take();
  v.standing->splits.pop_back();
  // Without the fourth entry the rest move down a row, since row 1 takes the end of the list: Bob
  // goes to row 1, Me to 2 and Ann to 3. The record keeps the list's own order.
  EXPECT_EQ(frame(d, scene, v), (std::vector<std::string>{"osd_splits shown=3 rows=1:-1.2,2:,3:+0.4"}));
  std::vector<std::string> ops;
  for (const auto& op : scene.take()) {
    if (op.find("player") != std::string::npos || op.find("position_pill") != std::string::npos ||
        op.find("position_split") != std::string::npos ||
        op.find("splittime") != std::string::npos) {
      ops.push_back(op);
    }
  }
  // The animation "in" holds both ways: 0 to 0.5 brings a row on, 0.5 to 1 takes it off. Row 4
  // therefore stays shown while its exit plays. The pill's style is "player" for the entry marked
  // as the player, "first" for position 1 and "normal" for the others.
  EXPECT_EQ(ops, (std::vector<std::string>{
                     "show player1 true", "play_part_once player1 in 0 0.5", "play_once splittime1 in",
                     "hold object/position_pill=1 normal", "play_once object/position_split=1 normal",
                     "text object/position_pill=1/name \"Bob\"", "text object/position_pill=1/position \"3\"",
                     "text object/position_split=1/split \"+0.4\"",
                     "show player2 true", "play_part_once player2 in 0 0.5", "play_once splittime2 in",
                     "hold object/position_pill=2 player", "play_once object/position_split=2 player",
                     "text object/position_pill=2/name \"Me\"", "text object/position_pill=2/position \"2\"",
                     "text object/position_split=2/split \"\"",
                     "show player3 true", "play_part_once player3 in 0 0.5", "play_once splittime3 in",
                     "hold object/position_pill=3 first", "play_once object/position_split=3 first",
                     "text object/position_pill=3/name \"Ann\"", "text object/position_pill=3/position \"1\"",
                     "text object/position_split=3/split \"-1.2\"",
                     "play_part_once player4 in 0.5 1", "show player4 true"}));
  // Row 4 hides once its exit has finished, and then asks for nothing more.
  scene.done.insert("player4");
  frame(d, scene, v);
  EXPECT_EQ(scene.take("show player4"), (std::vector<std::string>{"show player4 false"}));
  // Once hidden, the row no longer counts as revealed, so a further frame must not start the exit
  // again.
  frame(d, scene, v);
  EXPECT_EQ(scene.take("play_part_once player4"), std::vector<std::string>{});
  // A row never revealed stays hidden without an exit.
  Recorder fresh;
  Driver other;
  v.standing_list_shown = false;
  // The standing is still in the view; the flag alone keeps the board off, and with it the splits
  // record.
  EXPECT_EQ(frame(other, fresh, v), (std::vector<std::string>{"osd_stack groups=main_group,race_group,lap_group,best_group"}));
  EXPECT_EQ(fresh.take("play_part_once"), std::vector<std::string>{});
}

TEST(RaceOsdHelp, PlacesTheHelpBoxForTheDesktopAndForTouch) {
  namespace ui = quor_engine::ui::node;
  namespace text = quor_engine::ui::text;
  for (const bool touch : {false, true}) {
    quor_engine::ecs::World world;
    // Touch play is known by the presence of this resource, so the desktop pass leaves it out.
    if (touch) world.insert_resource(touch_controls::Mobile{});
    // The placing acts on entities that gained the marker, so each pass spawns its own in a new
    // world.
    const auto e = world.spawn_with(DrivingHud{}, ui::Node{}, text::TextFont{}, ui::BackgroundColour{});
    place_help(world);
    const auto& node = *world.get<ui::Node>(e);
    EXPECT_EQ(node.offsets.left, ui::Val::percent(50.0f));
    EXPECT_EQ(node.width, ui::Val::px(560.0f));
    // The left edge sits at 50 percent, and a margin of minus half the width, 560 / 2 = 280, pulls
    // the box back to the centre.
    EXPECT_EQ(node.margin, (ui::Edges{ui::Val::px(-280.0f), ui::Val::px(0), ui::Val::px(0), ui::Val::px(0)}));
    EXPECT_EQ(node.padding, ui::Edges::px(6.0f));
    // One vertical edge is set and the other left automatic in both modes, so the box is pinned at
    // one end and keeps its own height.
    EXPECT_EQ(node.offsets.top, touch ? ui::Val::percent(8.0f) : ui::Val::automatic());
    EXPECT_EQ(node.offsets.bottom, touch ? ui::Val::automatic() : ui::Val::px(15.0f));
    EXPECT_EQ(world.get<text::TextFont>(e)->size, 13.0f);
    EXPECT_EQ(world.get<ui::BackgroundColour>(e)->colour, ui::Colour::srgb(0.025f, 0.04f, 0.065f, 0.55f));
  }
}

}  // namespace
}  // namespace quor_app::race_osd
