/*
 * Checks `DriftOsd::frame` without a display scene: Recorder stands in for the Sink and turns each
 * operation into a line of text, and Display joins it with a state that lasts over several frames.
 * A test feeds readings in order, clears the log before the frame it is about and looks for exact
 * lines, so node names, number formats and the order of random draws are part of what is checked.
 */
#include "quor_app/race/presentation/osd_race/drift_osd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace quor_app::drift_osd {
namespace {

// A display that records every operation as a line and keeps the scroll positions it was given.
class Recorder final : public Sink {
 public:
  std::vector<std::string> log;
  // The transparent comparator lets `scroll_of` look up a string_view without building a string.
  std::map<std::string, float, std::less<>> scrolls;

  void play(std::string_view node, std::string_view range) override {
    log.push_back(fmt::format("play {} {}", node, range));
  }
  void set_text(std::string_view node, std::string_view text) override {
    log.push_back(fmt::format("text {} {}", node, text));
  }
  void show(std::string_view node, bool shown) override { log.push_back(fmt::format("show {} {}", node, shown)); }
  void offset(std::string_view node, float x, float y) override {
    log.push_back(fmt::format("offset {} {} {}", node, x, y));
  }
  float duration(std::string_view) const override { return 2.0f; }
  void seek(std::string_view node, float seconds) override { log.push_back(fmt::format("seek {} {}", node, seconds)); }
  void scroll_y(std::string_view node, float fraction) override {
    scrolls.insert_or_assign(std::string(node), fraction);
    log.push_back(fmt::format("scroll {} {}", node, fraction));
  }
  std::optional<float> scroll_of(std::string_view node) const override {
    const auto found = scrolls.find(node);
    return found == scrolls.end() ? std::nullopt : std::optional(found->second);
  }

  // Matches a whole line; `starting` matches a prefix, for counting operations or showing that
  // none were sent.
  bool saw(std::string_view line) const { return std::ranges::find(log, line) != log.end(); }
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : log) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
};

std::string label(std::string_view key) { return key == "osd_points" ? "POINTS" : std::string(key); }
std::string type_name(std::uint32_t r) { return fmt::format("type{}", r); }

struct Display {
  Recorder sink;
  DriftOsd state;
  // Three drift types are passed, so a rating of 4 is the first one out of range.
  std::vector<std::string> frame(const Reading& r, float dt = 0.016f) {
    return state.frame(sink, r, dt, label, 3, type_name);
  }
};

// The defaults give a full timer, 2 of 2 seconds, so the box neither shakes nor banks.
Reading combo(std::int32_t count, float timer = 2.0f) {
  Reading r;
  r.combo = count;
  r.combo_timer = timer;
  r.combo_window = 2.0f;
  return r;
}

TEST(DriftOsd, TheMultiplierDigitsTakeTheLayoutOfTheCount) {
  struct Case {
    std::int32_t count;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {7,
       {"show main_stash_double!0 true", "show main_stash_treble!0 false",
        fmt::format("scroll text_single!4 {}", 7 * 0.091f), fmt::format("scroll text_echo!4 {}", 7 * 0.091f),
        "text multiplier_text!2 X7"}},
      {42,
       {"show main_stash_double!0 false", "show main_stash_treble!0 true", fmt::format("scroll text_single!6 {}", 2 * 0.091f),
        fmt::format("scroll text_echo!6 {}", 2 * 0.091f), fmt::format("scroll text_single!8 {}", 4 * 0.091f),
        fmt::format("scroll text_echo!8 {}", 4 * 0.091f),
        "text multiplier_text!2 X42"}},
  };
  for (const Case& c : cases) {
    // A fresh state per case: its current multiplier node is index 0, so the first digit change
    // lands on index 1, whose strips are the names with "!0", "!4", "!6" and "!8".
    Display d;
    // Opens the box with X1, which leaves the strips unscrolled and the nodes unswapped.
    d.frame(combo(1));
    d.sink.log.clear();
    const auto records = d.frame(combo(c.count));
    for (const auto& line : c.want) EXPECT_TRUE(d.sink.saw(line)) << c.count << ": " << line;
    EXPECT_TRUE(d.sink.saw("play object/driftcombo_multi_whole=multiplier_1 off")) << c.count;
    EXPECT_TRUE(d.sink.saw("play object/driftcombo_multi_whole=multiplier_2 on")) << c.count;
    ASSERT_EQ(records.size(), 1u);
    // 7 x 0.091 = 0.637 on the single strip; 42 gives 2 x 0.091 = 0.182 for the units and 4 x
    // 0.091 = 0.364 for the tens. Strips not used so far read "-".
    const std::string scroll = c.count < 10 ? "0.637,-,-" : "-,0.182,0.364";
    EXPECT_EQ(records[0], fmt::format("osd_drift open=true combo={} total=0 scroll={}", c.count, scroll));
  }
  // A hundred changes only the text.
  Display d;
  d.frame(combo(1));
  d.sink.log.clear();
  d.frame(combo(100));
  EXPECT_TRUE(d.sink.saw("text multiplier_text!2 X100"));
  EXPECT_TRUE(d.sink.starting("scroll").empty());
  EXPECT_TRUE(d.sink.starting("play object/driftcombo_multi_whole").empty());
}

TEST(DriftOsd, TheCellsShakeBelowHalfTheWindowAndStopOnce) {
  EXPECT_EQ(next_state(0), 1510414672u);
  EXPECT_EQ(next_state(1), 1103515245u + 1079528463u);
  Display d;
  d.frame(combo(3, 2.0f));
  EXPECT_TRUE(d.sink.starting("offset").empty());
  // A quarter of the window: amplitude 8 x (1 - 2 x 0.25) = 4 and the cells run down to two.
  d.sink.log.clear();
  d.frame(combo(3, 0.5f));
  const auto offsets = d.sink.starting("offset");
  // Two multiplier nodes and eight timer cells.
  ASSERT_EQ(offsets.size(), 10u);
  // The full-timer frame drew nothing, so the generator is still at its initial 0.
  std::uint32_t s = 0;
  const auto draw = [&] {
    s = next_state(s);
    return static_cast<float>(s % 65536u) / 65536.0f;
  };
  // x is drawn before y and the multiplier nodes come before the cells; a different order in
  // `frame` would change these values.
  const float x = (2.0f * draw() - 1.0f) * 4.0f;
  const float y = (2.0f * draw() - 1.0f) * 4.0f;
  EXPECT_EQ(offsets[0], fmt::format("offset object/driftcombo_multi_whole=multiplier_1 {} {}", x, y));
  for (const auto& line : offsets) {
    float ox = 0.0f;
    float oy = 0.0f;
    const auto last = line.rfind(' ');
    // The last two fields are the offsets; node names hold no spaces, so searching from the end
    // finds them.
    const auto before = line.rfind(' ', last - 1);
    ox = std::stof(line.substr(before + 1, last - before - 1));
    oy = std::stof(line.substr(last + 1));
    EXPECT_LE(std::abs(ox), 4.0f);
    EXPECT_LE(std::abs(oy), 4.0f);
  }
  // From eight lit cells to ceil(8 x 0.25) = 2, so cells 8 down to 3 go out.
  EXPECT_EQ(d.sink.starting("play object/driftcombo_timer").size(), 6u);
  EXPECT_TRUE(d.sink.saw("play object/driftcombo_timer_a=8 off"));
  EXPECT_TRUE(d.sink.saw("play object/driftcombo_timer_b=3 off"));
  // Refilled: the offsets go back to zero once.
  d.sink.log.clear();
  d.frame(combo(3, 2.0f));
  const auto back = d.sink.starting("offset");
  ASSERT_EQ(back.size(), 10u);
  for (const auto& line : back) EXPECT_TRUE(line.ends_with(" 0 0")) << line;
  d.sink.log.clear();
  d.frame(combo(3, 2.0f));
  EXPECT_TRUE(d.sink.starting("offset").empty());
}

TEST(DriftOsd, ARunOutTimerBanksTheComboAndARestartShowsZeroAgain) {
  Display d;
  d.frame(combo(2, 2.0f));
  // Needed before the timer reaches 0: with a count still at 2, `frame` banks once an earlier
  // frame has stored a fraction below 1. Half the window is also just short of shaking.
  d.frame(combo(2, 1.0f));
  d.sink.log.clear();
  Reading out = combo(2, 0.0f);
  out.total = 1234.0f;
  const auto records = d.frame(out);
  EXPECT_TRUE(d.sink.saw("play object/driftcombo_multi_whole=multiplier_2 complete"));
  EXPECT_TRUE(d.sink.saw("text points_total 1,234"));
  EXPECT_TRUE(d.sink.saw("show multiplier_bag true"));
  ASSERT_EQ(records.size(), 1u);
  // The record carries the entry's total at once, while the shown figure is still counting up from
  // 0.
  EXPECT_EQ(records[0], "osd_drift open=false combo=2 total=1234 scroll=0.182,-,-");
  // Two seconds later the box hides.
  d.sink.log.clear();
  Reading idle;
  // The total is kept, since a default of 0 would be below the last one and count as a restart.
  idle.total = 1234.0f;
  idle.combo_window = 2.0f;
  // One dt of 2.5 s covers the whole hide delay of 2 s.
  d.frame(idle, 2.5f);
  EXPECT_TRUE(d.sink.saw("show object/driftcombo_main=drift_combo false"));
  // A lower total is a restart.
  d.sink.log.clear();
  Reading restart;
  restart.total = 10.0f;
  d.frame(restart);
  EXPECT_TRUE(d.sink.saw("text points_total 0"));
  EXPECT_TRUE(d.sink.saw("text points_total_echo 0"));
  EXPECT_TRUE(d.sink.saw("text points_title POINTS"));
}

TEST(DriftOsd, AFailedDriftDropsTheCombo) {
  Display d;
  d.frame(combo(4));
  d.sink.log.clear();
  // Half the timer is left, so the box closes through the failure and not through banking; the
  // count of 0 keeps it from opening again in the same frame.
  Reading failed = combo(0, 1.0f);
  failed.failed = true;
  const auto records = d.frame(failed);
  EXPECT_TRUE(d.sink.saw("play points_anim fail"));
  EXPECT_TRUE(d.sink.saw("play driftcombo_anim drop"));
  EXPECT_EQ(records, (std::vector<std::string>{"osd_drift open=false combo=0 total=0 scroll=0.364,-,-"}));
}

TEST(DriftOsd, ANewTotalCountsUpOverASecond) {
  Display d;
  d.frame(Reading{});
  Reading r;
  r.total = 1000.0f;
  d.sink.log.clear();
  d.frame(r, 0.25f);
  // The figure is written before the time advances, so the first of the quarter-second frames
  // still shows the start.
  EXPECT_TRUE(d.sink.saw("text numbers 0"));
  d.sink.log.clear();
  d.frame(r, 0.25f);
  EXPECT_TRUE(d.sink.saw("text numbers 250"));
  // These two write 500 and then 1,000, as the time reaches 1.
  d.frame(r, 0.25f);
  d.frame(r, 0.25f);
  d.sink.log.clear();
  // The time is now exactly 1, which still passes the check and writes the final figure once more;
  // afterwards it is 1.25.
  d.frame(r, 0.25f);
  EXPECT_TRUE(d.sink.saw("text numbers 1,000"));
  EXPECT_TRUE(d.sink.saw("text points_total_echo 1,000"));
  // Counted: nothing more is written.
  d.sink.log.clear();
  d.frame(r, 0.25f);
  EXPECT_TRUE(d.sink.starting("text numbers").empty());
}

TEST(DriftOsd, TheDriftTypeAlternatesBetweenItsTwoNodes) {
  Display d;
  Reading r = combo(1);
  r.rating = 1;
  r.drift_score = 321.9f;
  d.frame(r);
  // The first change moves from node 0 to node 1, so the first name appears in the "!0" texts and
  // the second in the plain ones.
  EXPECT_TRUE(d.sink.saw("text drift_text!0 type1"));
  EXPECT_TRUE(d.sink.saw("text points_text 321"));
  d.sink.log.clear();
  r.rating = 2;
  d.frame(r);
  EXPECT_TRUE(d.sink.saw("text drift_text type2"));
  EXPECT_TRUE(d.sink.saw("play object/driftcombo_drift_type_whole=drift_type_1 on"));
  d.sink.log.clear();
  r.rating = 4;  // past the types
  d.frame(r);
  EXPECT_TRUE(d.sink.starting("play object/driftcombo_drift_type_whole").empty());
}

}  // namespace
}  // namespace quor_app::drift_osd
