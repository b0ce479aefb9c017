/*
 * Pins the text form of an event in progress in both directions. The first test writes a fully
 * populated value, compares it with the exact text and reads it back; the second feeds malformed
 * texts to the reader and expects exact error messages; the third covers the smaller parsers for
 * result tokens, driver settings and flashbacks. full() supplies the value for the first test, so
 * a change there needs the same change in the expected text.
 */
#include "quor_app/menus/career_screen/in_progress.hpp"

#include <gtest/gtest.h>

namespace {

namespace cs = quor_app::career_screen;
namespace rules = quor_tools::career::rules;

// Every field set, with the awkward texts a career can hold: a name with blanks, an empty field
// list entry, a race that no field car starts in.
cs::InProgress full() {
  cs::InProgress p;
  p.event = 7;
  p.car = "lac";
  p.field = {"lac", "", "pzr"};
  p.races = {{"tracks/a/b/r0", 3, 1, 0, {0, 2}}, {"tracks/a/b/r1", 2, 0, 120, {}}};
  p.entrants = {{cs::Entrant::Kind::player, 0, 0, "You", 0, "lac"},
                {cs::Entrant::Kind::team_mate, 0, 0, "Ann Marie Lee", 4, "lac"},
                {cs::Entrant::Kind::ai, 3, 12, "Bo", -9, "pzr"}};
  rules::RaceResult first;
  // A line becomes the entrant, a colon, then the classified and no_damage bits: field(-9, 3) with
  // true, false is written as a-9.3:10.
  first.lines = {{rules::Entrant::field(-9, 3), true, false},
                 {rules::Entrant::player(), true, true},
                 {rules::Entrant::team_mate(), false, false}};
  // A result without lines still counts as a race that was run: it is written as a bare "result "
  // and takes race_index() to 2.
  p.results = {first, rules::RaceResult{}};
  p.flashbacks = cs::Flashbacks{1, 5};
  p.settings = cs::DriverSettings{2, false, true, true, false, true, false};
  p.offer = 31;
  p.best = 61.25;
  // 130.7 has no exact binary form. The expected text is the short 130.7, so printing the float
  // widened to double would break the comparison.
  p.top = 130.7f;
  // The class name holds a blank and stands before the number on its line, so a reader can't
  // simply split at the first blank.
  p.lemans = cs::LeMansEntry{"class gt", 4};
  p.series = "le_mans";
  p.series_seed = -3;
  p.stamp = 1798761600;
  return p;
}

TEST(InProgress, WriteReadWriteIsByteIdentical) {
  const std::string text = full().write();
  EXPECT_EQ(text,
            "quor-career-event 1\n"
            "event 7\n"
            "car lac\n"
            "field lac,,pzr\n"
            "race tracks/a/b/r0 3 1 0 0,2\n"
            "race tracks/a/b/r1 2 0 120 \n"
            "entrant p 0 0 You 0 lac\n"
            "entrant t 0 0 Ann Marie Lee 4 lac\n"
            "entrant a 3 12 Bo -9 pzr\n"
            "result a-9.3:10 p:11 t:00\n"
            "result \n"
            "flashbacks 1 5\n"
            "settings star=2 head=0 pro=1 manual=1 tc=0 steer=1 brake=0\n"
            "offer 31\n"
            "best 61.25\n"
            "top 130.7\n"
            "lemans class gt 4\n"
            "series -3 le_mans\n"
            "stamp 1798761600\n");
  const auto back = cs::InProgress::read(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full());
  EXPECT_EQ(back->write(), text);
  EXPECT_EQ(back->race_index(), 2u);

  // Races are the one thing the reader insists on, so this is about the smallest value that can
  // make the round trip.
  cs::InProgress bare;
  bare.races = {{"r", 1, 0, 0, {}}};
  const auto read = cs::InProgress::read(bare.write());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bare);
  EXPECT_EQ(read->write(), bare.write());

  // A file written before the event kept its stamp reads as before, without one, and is written
  // back unchanged.
  std::string stored = text;
  // The stamp is the last line, so erasing from there to the end removes nothing else.
  stored.erase(stored.find("stamp "));
  const auto old = cs::InProgress::read(stored);
  ASSERT_TRUE(old) << old.error();
  EXPECT_FALSE(old->stamp);
  EXPECT_EQ(old->write(), stored);
}

TEST(InProgress, ReaderErrors) {
  // A valid event on its own, so the line appended to it is what causes the error in the cases
  // below.
  const std::string head = "quor-career-event 1\nrace r 1 0 0 \n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "not a career event"},
      {"quor-career-event 2\nrace r 1 0 0 \n", "not a career event"},
      {"quor-career-event 1\nevent 3\n", "career event without races"},
      {head + "entrant a 1 2 Bo 5\n", "short entrant line"},
      {head + "entrant a x 2 Bo 5 car\n", "bad entrant team"},
      {head + "entrant a 1 2 Bo five car\n", "bad entrant id"},
      {head + "entrant a 1 two Bo 5 car\n", "bad entrant livery"},
      {"quor-career-event 1\nflashbacks 1 2\nresult p:10\nrace r 1 0 0 \n", "flashbacks before a result"},
      {head + "result p:10\nflashbacks 1\n", "bad flashbacks"},
      {head + "result p:10\nflashbacks 1 -2\n", "bad flashbacks"},
      {head + "stamp -1\n", "bad stamp"},
      {head + "stamp\n", "bad stamp"},
  };
  for (const auto& c : cases) {
    const auto read = cs::InProgress::read(c.text);
    // Stops the test here if the read succeeds, before error() is asked of a result that holds a
    // value.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(InProgress, TokensSettingsAndFlashbacks) {
  const auto token = cs::parse_classified("a12.3:01");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->entrant, rules::Entrant::field(12, 3));
  EXPECT_FALSE(token->classified);
  EXPECT_TRUE(token->no_damage);
  // A token needs exactly two flags, each 0 or 1, and a field entrant needs numbers on both sides
  // of the dot.
  for (const char* bad : {"", "p", "p:1", "p:102", "x:10", "a12:10", "a12.x:10", "p:20"}) {
    EXPECT_FALSE(cs::parse_classified(bad)) << bad;
  }
  const cs::DriverSettings s{5, true, false, false, true, false, true};
  EXPECT_EQ(cs::settings_text(s), "star=5 head=1 pro=0 manual=0 tc=1 steer=0 brake=1");
  EXPECT_EQ(cs::parse_settings(cs::settings_text(s)), s);
  // Refused in turn: a missing tail, a flag that is neither 0 nor 1, and keys out of their fixed
  // order.
  for (const char* bad : {"star=5", "star=5 head=1 pro=0 manual=0 tc=1 steer=0 brake=2",
                          "star=5 pro=0 head=1 manual=0 tc=1 steer=0 brake=1"}) {
    EXPECT_EQ(cs::parse_settings(bad).error(), "bad settings") << bad;
  }
  EXPECT_EQ(cs::flashbacks("0 4"), (cs::Flashbacks{0, 4}));
  EXPECT_FALSE(cs::flashbacks("0 4 1"));
}

}  // namespace
