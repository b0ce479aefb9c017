/*
 * Feeds selected_request_from_cli command-line texts and checks the request it builds or the exact
 * error it returns. Both tests start from one valid set of five texts and change as little as a
 * case needs, so a refusal can be traced to that change. The first covers splitting, number
 * parsing and absent values; the second is a table of refusals matched on the whole message, so
 * rewording an error means changing the table too.
 */
#include "quor_app/trials/crowd_preview.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor_app::crowd_preview {
namespace {

using Text = std::optional<std::string>;

// The usual mode of the cases, since it is one of the two that accept selectors.
const Mode selected{Mode::Kind::selected_source_pose};

// The defaults form a complete valid request, so Texts{} means all five options given. An empty
// brace for a member overrides its default with an absent option, as the cases for the other modes
// need.
struct Texts {
  Text context = "primary,-,stand_m,grandstand";
  Text target = "f_gr,femaleSit,4275,cr_female_usa_skin,cr_female_usa_draw,0,2";
  Text bank = "0.5";
  Text performance = "default";
  Text draw = "7";
};

// Passes the five texts in the parameter order of the real function; they share one type, so a
// swap would still compile.
Result<std::optional<SelectedActorRequest>> request(Mode mode, const Texts& t) {
  return selected_request_from_cli(mode, t.context, t.target, t.bank, t.performance, t.draw);
}

TEST(CrowdPreviewRequest, SplitsTheFieldsAndParsesTheNumbers) {
  const auto r = request(selected, {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  // Two dereferences: the first opens the Result, the second the optional inside it, and both were
  // asserted just above.
  const SelectedActorRequest& q = **r;
  EXPECT_EQ(q.context.primary, "primary");
  EXPECT_EQ(q.context.fallback, std::nullopt);  // "-" means absent
  EXPECT_EQ(q.context.map_group, "stand_m");
  EXPECT_EQ(q.context.userdata, "grandstand");
  EXPECT_EQ(q.target, (SelectedTarget{"f_gr", "femaleSit", 4275, "cr_female_usa_skin", "cr_female_usa_draw", 0, 2}));
  EXPECT_EQ(q.bank_coordinate, 0.5f);
  EXPECT_EQ(q.performance, std::nullopt);
  EXPECT_EQ(q.draw, 7u);

  Texts t;
  t.performance = "15";
  t.context = "-, spaced ,m,-";  // nothing is trimmed; only PRIMARY and FALLBACK may be absent
  const auto r15 = request(Mode{Mode::Kind::selected_source_control}, t);
  ASSERT_TRUE(r15) << r15.error();
  EXPECT_EQ((*r15)->performance, 15u);
  EXPECT_EQ((*r15)->context.primary, std::nullopt);
  EXPECT_EQ((*r15)->context.fallback, " spaced ");
  EXPECT_EQ((*r15)->context.userdata, "-");

  // The other modes take no selectors.
  EXPECT_EQ(request(Mode{Mode::Kind::off}, Texts{{}, {}, {}, {}, {}}).value(), std::nullopt);
}

// Most rows spoil one text of a valid request. Rows for modes that take no selectors show that
// even a single text, here only the draw, is refused there.
TEST(CrowdPreviewRequest, Refusals) {
  // Wrong count, empty field, excess length and control characters all share this one message.
  const std::string fields = "crowd actor field count/empty/length/control failure";
  struct Case {
    std::string what;
    Mode mode;
    Texts texts;
  };
  // Builds a fresh valid set for each row, so no change leaks into the next.
  const auto with = [](auto change) {
    Texts t;
    change(t);
    return t;
  };
  // Several rows sit just past a limit: 257 bytes against 256, performance 16 against 15, and
  // 4294967296, one more than a 32-bit unsigned draw can hold. The bank "-inf" parses as a float
  // and is refused afterwards for not being finite, while "x" fails in parsing. The NUL row gives
  // its length, 8, because a plain literal would end at the NUL.
  const std::vector<std::pair<Case, std::string>> cases = {
      {{"off with a selector", Mode{Mode::Kind::off}, Texts{{}, {}, {}, {}, "1"}},
       "crowd actor selectors require selected-source-control/pose"},
      {{"control with a selector", Mode{Mode::Kind::control}, Texts{}}, "crowd actor selectors require selected-source-control/pose"},
      {{"no context", selected, with([](Texts& t) { t.context.reset(); })}, "selected source requires --crowd-actor-context"},
      {{"no target", selected, with([](Texts& t) { t.target.reset(); })}, "selected source requires --crowd-actor-target"},
      {{"no bank", selected, with([](Texts& t) { t.bank.reset(); })}, "selected source requires --crowd-bank-coordinate"},
      {{"no performance", selected, with([](Texts& t) { t.performance.reset(); })},
       "selected source requires --crowd-actor-performance default|0..15"},
      {{"no draw", selected, with([](Texts& t) { t.draw.reset(); })}, "selected source requires --crowd-actor-draw"},
      {{"3 context fields", selected, with([](Texts& t) { t.context = "a,b,c"; })}, fields},
      {{"5 context fields", selected, with([](Texts& t) { t.context = "a,b,c,d,e"; })}, fields},
      {{"6 target fields", selected, with([](Texts& t) { t.target = "g,m,1,s,m,2"; })}, fields},
      {{"empty field", selected, with([](Texts& t) { t.context = "a,,c,d"; })}, fields},
      {{"257-byte field", selected, with([](Texts& t) { t.context = "a,b,c," + std::string(257, 'x'); })}, fields},
      {{"line feed", selected, with([](Texts& t) { t.target = "g,m\n,1,s,m,2,3"; })}, fields},
      {{"carriage return", selected, with([](Texts& t) { t.context = "a,b\r,c,d"; })}, fields},
      {{"NUL", selected, with([](Texts& t) { t.context = std::string("a,b,c,d\0", 8); })}, fields},
      // The fields are checked before the bank coordinate is read.
      {{"bad field and bad bank", selected, with([](Texts& t) { t.context = "a,b", t.bank = "x"; })}, fields},
      {{"bank not a number", selected, with([](Texts& t) { t.bank = "x"; })}, "invalid float literal"},
      {{"bank infinite", selected, with([](Texts& t) { t.bank = "-inf"; })}, "nonfinite explicit crowd bank coordinate"},
      {{"performance 16", selected, with([](Texts& t) { t.performance = "16"; })}, "crowd performance index outside source0..15"},
      {{"performance word", selected, with([](Texts& t) { t.performance = "Default"; })}, "invalid digit found in string"},
      {{"placement word", selected, with([](Texts& t) { t.target = "g,m,first,s,m,2,3"; })}, "invalid digit found in string"},
      {{"negative colour set", selected, with([](Texts& t) { t.target = "g,m,1,s,m,2,-3"; })}, "invalid digit found in string"},
      {{"draw too large", selected, with([](Texts& t) { t.draw = "4294967296"; })}, "number too large to fit in target type"},
  };
  for (const auto& [c, error] : cases) {
    const auto r = request(c.mode, c.texts);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), error) << c.what;
  }
}

}  // namespace
}  // namespace quor_app::crowd_preview
