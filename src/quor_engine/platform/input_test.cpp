/*
 * Checks the two small state keepers that turn back-end input into engine state: the list of
 * fingers on the screen and the joining of key presses with the text they typed. The finger test
 * drives one object through a whole contact sequence, while the key test runs a table of scripts,
 * each on a fresh object, and compares what is taken at the end.
 */
#include "quor_engine/platform/input.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quor_engine::input {
namespace {

TEST(Touches, FingersComeMoveAndGo) {
  using Phase = TouchPhase;
  Touches t;
  t.apply({5, Phase::started, 10, 20});
  t.apply({6, Phase::started, 30, 40});
  // The move rewrites the entry in place, so finger 5 keeps its position ahead of finger 6.
  t.apply({5, Phase::moved, 11, 21});
  EXPECT_EQ(t.active, (std::vector<Touches::Touch>{{5, 11, 21}, {6, 30, 40}}));
  // The 0, 0 that comes with an end or a cancel is not stored, since the entry is dropped by id.
  t.apply({5, Phase::ended, 0, 0});
  t.apply({9, Phase::cancelled, 0, 0});  // never down: nothing to take away
  EXPECT_EQ(t.active, (std::vector<Touches::Touch>{{6, 30, 40}}));
  t.apply({6, Phase::cancelled, 0, 0});
  EXPECT_TRUE(t.active.empty());
}

// Each step is one event of the back-end; the messages are what the frame's systems read.
TEST(TypedKeys, EachPressCarriesWhatItTyped) {
  using K = KeyCode;
  struct Case {
    const char* name;
    std::function<void(TypedKeys&)> script;
    std::vector<KeyboardInput> messages;
  };
  // A comparison by hand of the three fields that the table's messages fill in.
  const auto eq = [](const KeyboardInput& a, const KeyboardInput& b) {
    return a.key == b.key && a.pressed == b.pressed && a.text == b.text;
  };
  const Case cases[] = {
      {"a letter and its release",
       [](TypedKeys& t) {
         t.key(K::A, true);
         t.text("A");
         t.key(K::A, false);
       },
       {{K::A, true, "A"}, {K::A, false}}},
      {"a key that types nothing",
       [](TypedKeys& t) {
         t.key(K::Backspace, true);
         t.key(K::Backspace, false);
       },
       {{K::Backspace, true}, {K::Backspace, false}}},
      {"an unnamed key that types",
       [](TypedKeys& t) {
         t.key(std::nullopt, true);
         t.text("-");
         t.key(std::nullopt, false);
       },
       {{K::Unidentified, true, "-"}}},
      {"an unnamed key that types nothing", [](TypedKeys& t) { t.key(std::nullopt, true); }, {}},
      {"text with no key before it, in two parts",
       [](TypedKeys& t) {
         // The two bytes of one UTF-8 character arrive separately and must come out as a single
         // message.
         t.text("\xC3");
         t.text("\xA9");
       },
       {{K::Unidentified, true, "\xC3\xA9"}}},
      {"two presses before their texts are read",
       [](TypedKeys& t) {
         t.key(K::B, true);
         t.text("b");
         t.key(K::C, true);
         t.text("c");
       },
       {{K::B, true, "b"}, {K::C, true, "c"}}},
      {"a press whose text has not come yet", [](TypedKeys& t) { t.key(K::D, true); }, {{K::D, true}}},
      {"an empty text", [](TypedKeys& t) { t.text(""); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypedKeys typed;
    c.script(typed);
    const auto got = typed.take();
    // Stops here on a count mismatch, because the loop below indexes both lists with one counter.
    ASSERT_EQ(got.size(), c.messages.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(eq(got[i], c.messages[i])) << i << ": " << got[i].text;
    EXPECT_TRUE(typed.take().empty());  // handed over once
  }
}

}  // namespace
}  // namespace quor_engine::input
