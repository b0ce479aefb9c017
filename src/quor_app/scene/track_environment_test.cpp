/*
 * Checks the environment line field by field, then the whole install path against files in a
 * temporary directory. The first test fills an Environment by hand; the later ones run install and
 * look at the resource it leaves in the app's world. install_on captures both output streams, so a
 * test can tell the printed line from the warning.
 */
#include "quor_app/scene/track_environment.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"

namespace quor_app::track_environment {
namespace {

using quor_tools::environment::Environment;

TEST(TrackEnvironment, Line) {
  Environment e;
  e.lighting_path = "tracks/europe/donington/route_0/lighting.xml";
  // fogDistance is left out on purpose, so the expected line has "-" in its place while
  // fogDensityCap still prints.
  e.lighting.params = {{"heightangle", "35"}, {"rotationangle", "-120"}, {"skyscale", "1.5"}, {"skygamma", "2.2"},
                       {"fogDensityCap", "0.25"}};
  EXPECT_EQ(line(e),
            "drive_environment version=1 lighting=tracks/europe/donington/route_0/lighting.xml mode=None night=false "
            "vehicle_lights=false rain=false sun=35,-120 sky=1.5,2.2 fog=-,0.25 sky_rain=false\n");
  // Headlights on without time-of-day support is what selects ForcedNight; adding the support
  // below turns the same environment into Timeline, and night goes back to false.
  e.headlights_on = true;
  e.vehicle_lights_on = true;
  e.lighting.rainfall = true;
  e.weather.rainfall_enable = true;
  // One sky_rain parameter is enough to make sky_rain true, independently of the two rainfall
  // switches.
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
  // The temporary directory is empty, so the load must fail.
  install(app, root.path(), *quor_tools::route::Route::make("tracks/europe/donington/route_0"));
  EXPECT_EQ(app.world().resource<Environment>(), nullptr);
}

// What one install printed and inserted.
struct Installed {
  std::string out;
  std::string err;
  // Owned by the app's world, so it may be read only while that app lives.
  const Environment* resource = nullptr;
};

Installed install_on(quor_engine::App& app, const std::filesystem::path& root) {
  // Both captures must start before install and be collected after it, or its output would escape
  // the test.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  install(app, root, quor_tools::route::Route::default_route());
  Installed got;
  got.out = testing::internal::GetCapturedStdout();
  got.err = testing::internal::GetCapturedStderr();
  got.resource = app.world().resource<Environment>();
  return got;
}

// The route's own files give every field of the line: the database's switches, the lighting's
// six scalars and its sky rain, and "-" for the fog distance a lighting file leaves out.
TEST(TrackEnvironment, TheLineOfTheRoutesFiles) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  const std::string lighting = "tracks/europe/donington/route_0/lighting.xml";
  const struct {
    quor_fixtures::track_environment::Pairs params;
    std::string scalars;
  } cases[] = {
      {{{"heightangle", "35"}, {"rotationangle", "-120.5"}, {"skyscale", "1.5"}, {"skygamma", "2.2"},
        {"fogDistance", "1800"}, {"fogDensityCap", "0.6"}, {"sky_rain_scale_u", "0.5"}},
       "sun=35,-120.5 sky=1.5,2.2 fog=1800,0.6 sky_rain=true"},
      {{{"heightangle", "35"}, {"rotationangle", "-120"}, {"fogDensityCap", "0.25"}},
       "sun=35,-120 sky=-,- fog=-,0.25 sky_rain=false"},
  };
  for (const auto& c : cases) {
    dir.write(lighting, quor_fixtures::xml::write(quor_fixtures::track_environment::lighting(c.params)));
    // A new app for each case keeps the resource of the previous case from passing the checks.
    quor_engine::App app;
    const Installed got = install_on(app, dir.path());
    EXPECT_EQ(got.out, "drive_environment version=1 lighting=" + lighting +
                           " mode=None night=false vehicle_lights=false rain=false " + c.scalars + "\n");
    EXPECT_EQ(got.err, "");
    ASSERT_NE(got.resource, nullptr);
    EXPECT_EQ(got.resource->lighting_path, lighting);
  }
}

TEST(TrackEnvironment, AMissingLightingFileIsLoggedAndPrintsNoLine) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  // The rest of the sample install stays in place, so the failure can be pinned on this one file.
  std::filesystem::remove(dir.path() / "tracks/europe/donington/route_0/lighting.xml");
  quor_engine::App app;
  const Installed got = install_on(app, dir.path());
  EXPECT_EQ(got.out, "");
  // rfind with position 0 matches only at the start, which makes this a prefix check.
  EXPECT_EQ(got.err.rfind("warning: Track environment unavailable: ", 0), 0u) << got.err;
  EXPECT_NE(got.err.find("lighting.xml"), std::string::npos) << got.err;
  EXPECT_EQ(got.resource, nullptr);
}

}  // namespace
}  // namespace quor_app::track_environment
