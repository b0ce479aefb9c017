/*
 * Checks parsing through the resulting text, single fields and exact error messages, so a change
 * of wording in the parser fails here too.
 */
#include "quor_tools/ai/ai_pacing/settings.hpp"

#include <gtest/gtest.h>

namespace quor_tools::ai_pacing {
namespace {

TEST(AiPacingSettings, DefaultsAndDerivedCatchUp) {
  EXPECT_EQ(Settings::parse("")->text(), "difficulty=0.606,catchup=rd_2_star,choreographer=on,mistakes=on");
  EXPECT_EQ(Settings::parse("difficulty=1")->catchup, "rd_6_star");
  // 0.5 lies below the lowest anchor, 0.506, and still maps to it.
  EXPECT_EQ(Settings::parse("difficulty=0.5")->catchup, "rd_1_star");
  // White space separates items, so this is three pieces, and the first has no equals sign.
  EXPECT_EQ(Settings::parse("difficulty = 0.5").error(), "AI setting \"difficulty\" needs key=value");
  // The catch-up item comes first yet uses 0.8, since the name is derived after all items are
  // read.
  EXPECT_EQ(Settings::parse("catchup=touge difficulty=0.8")->catchup, "rd_4_star_touge");
  // The note ends with its line; the item on the next line still counts.
  EXPECT_EQ(Settings::parse("catchup=off,mistakes=0\r\n# note\nchoreographer=false")->text(),
            "difficulty=0.606,catchup=off,choreographer=off,mistakes=off");
  EXPECT_EQ(Settings::parse("catchup=My_Config2")->catchup, "My_Config2");
}

TEST(AiPacingSettings, Refusals) {
  // "nan" fails the range test, and "my-config" fails because of its hyphen.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"difficulty", "AI setting \"difficulty\" needs key=value"},
      {"difficulty=1.01", "AI difficulty must be 0..1 or normal"},
      {"difficulty=nan", "AI difficulty must be 0..1 or normal"},
      {"mistakes=yes", "AI setting mistakes must be on or off"},
      {"catchup=my-config", "invalid catch-up config name"},
      {"catchup=", "invalid catch-up config name"},
      {"speed=2", "unknown AI setting speed"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(Settings::parse(text).error(), message) << text;
}

TEST(AiPacingSettings, DifficultyBoundsNearestStarsAndComments) {
  // Exact comparison works because both sides come from the literal 0.606f.
  EXPECT_EQ(Settings::parse("difficulty=normal")->difficulty, 0.606f);
  for (std::string_view bad : {"difficulty=1.5", "difficulty=-0.1", "difficulty=abc"}) {
    EXPECT_EQ(Settings::parse(bad).error(), "AI difficulty must be 0..1 or normal") << bad;
  }
  EXPECT_EQ(Settings::parse("difficulty=0")->catchup, "rd_1_star");
  EXPECT_EQ(Settings::parse("difficulty=1")->difficulty, 1.0f);
  // 0.95 lies as near 0.9 as 1.0 in single precision: the earlier anchor wins.
  EXPECT_EQ(Settings::parse("catchup=on,difficulty=0.95")->catchup, "rd_5_star");
  // Without a difficulty item the default 0.606 selects the second anchor.
  EXPECT_EQ(Settings::parse("catchup=touge")->catchup, "rd_2_star_touge");
  EXPECT_EQ(Settings::parse("catchup=none")->text(), "difficulty=0.606,catchup=off,choreographer=on,mistakes=on");
  // The comment swallows the comma and catchup=none, so the name is derived from 0.7, nearest to
  // 0.706.
  EXPECT_EQ(Settings::parse("difficulty=0.7 # a comment, catchup=none")->text(),
            "difficulty=0.7,catchup=rd_3_star,choreographer=on,mistakes=on");
}

}  // namespace
}  // namespace quor_tools::ai_pacing
