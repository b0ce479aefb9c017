/*
 * Runs load against a temporary game root and compares the lights or the exact error text. Nothing
 * exists there until a test writes it, so an untouched fixture is itself the missing-file case.
 */
#include "quor_tools/lighting/street_lights.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/track/street_lights_writer.hpp"

namespace quor_tools::street_lights {
namespace {

class StreetLightsFile : public ::testing::Test {
 protected:
  quor_fixtures::TempDir dir;
  const route::Route route = route::Route::default_route();

  // The path is spelled out and must stay the default route's track folder; otherwise load finds
  // nothing and returns an empty list instead of reading these bytes.
  void write(const std::vector<std::uint8_t>& bytes) const {
    dir.write("tracks/europe/donington/street_lights.xml", std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(StreetLightsFile, ReadsTheTracksLights) {
  write(quor_fixtures::binxml::write(
      quor_fixtures::street_lights::tree({{{"position", "1 2 3"}, {"direction", "0 -1 0"}, {"name", "pit"}}})));
  const auto lights = load(dir.path(), route);
  ASSERT_TRUE(lights) << lights.error();
  // Asserted, not expected, because front() on an empty vector is undefined.
  ASSERT_EQ(lights->size(), 1u);
  EXPECT_EQ(lights->front().name, "pit");
}

TEST_F(StreetLightsFile, AMissingFileIsNoLights) {
  const auto lights = load(dir.path(), route);
  ASSERT_TRUE(lights) << lights.error();
  EXPECT_TRUE(lights->empty());
  // A folder under the file's own name fails with an error other than not found, so load has to
  // report it.
  std::filesystem::create_directories(dir.path() / "tracks/europe/donington/street_lights.xml");
  EXPECT_EQ(load(dir.path(), route).error(), "tracks/europe/donington/street_lights.xml: Is a directory");
}

TEST_F(StreetLightsFile, SizeBound) {
  // Exactly 1 MiB goes on to the readers; one byte more is refused before them.
  write(std::vector<std::uint8_t>(max_source_bytes, 0));
  EXPECT_EQ(load(dir.path(), route).error(),
            "tracks/europe/donington/street_lights.xml: at 0x0: expected Quor binary XML magic");
  write(std::vector<std::uint8_t>(max_source_bytes + 1, 0));
  EXPECT_EQ(load(dir.path(), route).error(),
            "tracks/europe/donington/street_lights.xml: street-light source exceeds bound (larger than 1 MiB)");
  // Two numbers instead of three: the XML itself reads well, so this error comes from the last
  // step.
  write(quor_fixtures::binxml::write(quor_fixtures::street_lights::tree({{{"position", "1 2"}}})));
  EXPECT_EQ(load(dir.path(), route).error(), "tracks/europe/donington/street_lights.xml: at 0x0: invalid street-light vector");
}

}  // namespace
}  // namespace quor_tools::street_lights
