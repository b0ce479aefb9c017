// The route and car identities that every track and car file path is built from.
#include <gtest/gtest.h>

#include "quor_tools/vehicle/car.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_tools {
namespace {

TEST(Route, Components) {
  const auto route = route::Route::make("tracks/europe/donington/route_0");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->track(), "tracks/europe/donington");
  EXPECT_EQ(route->track_name(), "donington");
  EXPECT_EQ(route->file("grids.pssg"), "tracks/europe/donington/route_0/grids.pssg");
  EXPECT_EQ(route->track_file("effects/weather.xml"), "tracks/europe/donington/effects/weather.xml");
  EXPECT_EQ(*route, route::Route::default_route());
  const std::string long_part(48, 'a');
  EXPECT_TRUE(route::Route::make("tracks/" + long_part + "/b/c"));
  for (const std::string& bad : std::vector<std::string>{"tracks/europe/donington", "tracks/europe/donington/route_0/x", "Tracks/a/b/c",
                          "tracks/a//c", "tracks/a/B/c", "tracks/a/b-c/d", "tracks/a/b.c/d", "tracks/" + long_part + "a/b/c",
                          ""}) {
    EXPECT_EQ(route::Route::make(bad).error(), "route must be tracks/<region>/<track>/<route>") << bad;
  }
  EXPECT_EQ(route->with_subroute(1)->subroute(), 1);
  EXPECT_EQ(route->with_subroute(2).error(), "subroute must be 0 or 1");
}

TEST(Car, StemsPathsAndLabels) {
  const auto car = car::Car::make("lac");
  ASSERT_TRUE(car);
  EXPECT_EQ(car->file("_highLOD.pssg"), "cars/lac/lac_highLOD.pssg");
  EXPECT_EQ(car->texture("main"), "lac_main.tga");
  EXPECT_EQ(car->livery(1), "cars/lac/livery_01/textures_high/lac_tex_high_01.pssg");
  EXPECT_EQ(car->livery(12), "cars/lac/livery_12/textures_high/lac_tex_high_12.pssg");
  EXPECT_EQ(car->label(), "Lacetti");
  EXPECT_EQ(car::Car::make("911")->label(), "Porsche 911 GT3");
  EXPECT_EQ(car::Car::make("stk")->label(), "stk");
  EXPECT_EQ(car::Car::make("abcdefgh")->stem(), "abcdefgh");
  for (std::string_view bad : {"l", "abcdefghi", "Lac", "la_c", "la c", ""}) {
    EXPECT_EQ(car::Car::make(bad).error(), "car must be a cars/<stem> folder name, e.g. lac or bmw") << bad;
  }
  EXPECT_EQ(car::Car::list("lac,bmw")->size(), 2u);
  EXPECT_EQ(car::Car::list("lac, bmw").error(), "car must be a cars/<stem> folder name, e.g. lac or bmw");
  EXPECT_EQ(car::Car::list("").error(), "car must be a cars/<stem> folder name, e.g. lac or bmw");
  std::string twenty_one = "lac";
  for (int i = 0; i < 20; ++i) twenty_one += ",lac";
  EXPECT_EQ(car::Car::list(twenty_one).error(), "car list needs 1..20 stems");
}

}  // namespace
}  // namespace quor_tools
