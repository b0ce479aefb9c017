#include "quor_app/scene/track_environment.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::track_environment {
namespace {

using quor_tools::environment::Environment;

TEST(TrackEnvironment, Line) {
  Environment e;
  e.lighting_path = "tracks/europe/donington/route_0/lighting.xml";
  e.lighting.params = {{"heightangle", "35"}, {"rotationangle", "-120"}, {"skyscale", "1.5"}, {"skygamma", "2.2"},
                       {"fogDensityCap", "0.25"}};
  EXPECT_EQ(line(e),
            "drive_environment version=1 lighting=tracks/europe/donington/route_0/lighting.xml mode=None night=false "
            "vehicle_lights=false rain=false sun=35,-120 sky=1.5,2.2 fog=-,0.25 sky_rain=false\n");
  e.headlights_on = true;
  e.vehicle_lights_on = true;
  e.lighting.rainfall = true;
  e.weather.rainfall_enable = true;
  e.lighting.params["sky_rain_scale_u"] = "0.5";
  const std::string night = line(e);
  EXPECT_NE(night.find(" mode=ForcedNight night=true vehicle_lights=true rain=true "), std::string::npos) << night;
  EXPECT_NE(night.find(" sky_rain=true\n"), std::string::npos) << night;
  e.supports_time_of_day = true;
  EXPECT_NE(line(e).find(" mode=Timeline night=false "), std::string::npos);
  // Rain needs both the route's rainfall and the game's rain effect.
  e.weather.rainfall_enable = false;
  EXPECT_FALSE(rain(e));
}

TEST(TrackEnvironment, AMissingLightingFileInsertsNothing) {
  quor_fixtures::TempDir root;
  quor_engine::App app;
  install(app, root.path(), *quor_tools::route::Route::make("tracks/europe/donington/route_0"));
  EXPECT_EQ(app.world().resource<Environment>(), nullptr);
}

}  // namespace
}  // namespace quor_app::track_environment
