/*
 * Pins what the value readers accept and refuse: switch words in any letter case, with an error
 * that names the key, and comma-separated floats, where one bad entry fails the whole list.
 */
#include "quor_app/settings/values.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quor_app::settings {
namespace {

TEST(SettingsValues, SwitchWords) {
  for (const char* word : {"1", "on", "YES", "True"}) EXPECT_EQ(on("k", word), true) << word;
  for (const char* word : {"0", "OFF", "no", "faLSE"}) EXPECT_EQ(on("k", word), false) << word;
  // Blanks are not trimmed for a switch: " on" fails although "on" passes.
  for (const char* word : {"", " on", "2", "enabled"}) {
    const auto result = on("grid", word);
    ASSERT_FALSE(result.has_value()) << word;
    EXPECT_EQ(result.error(), "setting `grid` needs on or off");
  }
}

TEST(SettingsValues, SecondsList) {
  EXPECT_EQ(seconds_list("1"), (std::vector<float>{1}));
  EXPECT_EQ(seconds_list(" 0.5 ,\t2e1, -3 "), (std::vector<float>{0.5f, 20, -3}));
  const auto special = seconds_list("inf,NaN");
  ASSERT_TRUE(special.has_value());
  EXPECT_TRUE(std::isinf((*special)[0]));
  EXPECT_TRUE(std::isnan((*special)[1]));
  // An empty entry fails at either end too.
  for (const char* bad : {"", ",", "1,", ",1", "1,,2", "1 2", "0x10", "one"}) {
    EXPECT_EQ(seconds_list(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quor_app::settings
