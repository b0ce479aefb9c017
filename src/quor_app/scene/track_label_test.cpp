#include "quor_app/scene/track_label.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TrackLabel, RaisesTheFirstAsciiLetterOfEveryWord) {
  const struct {
    const char* name;
    const char* label;
  } cases[] = {
      {"hong_kong", "Hong Kong"},
      {"a__b", "A  B"},  // the empty word between two underscores stays
      {"", ""},
      {"donington", "Donington"},
      {"_lead_trail_", " Lead Trail "},
      {"9th_street", "9th Street"},   // a first digit is kept as it is
      {"\xc3\xa9tape_x", "\xc3\xa9tape X"},  // so is a non-ASCII letter
      {"ALREADY_Up", "ALREADY Up"},
  };
  for (const auto& c : cases) EXPECT_EQ(quor_app::track_label(c.name), c.label) << c.name;
}

TEST(TrackLabel, TakesTheRoutesTrackName) {
  auto route = quor_tools::route::Route::make("tracks/asia/hong_kong/route_0");
  ASSERT_TRUE(route.has_value()) << route.error();
  EXPECT_EQ(quor_app::track_label(*route), "Hong Kong");
}

}  // namespace
