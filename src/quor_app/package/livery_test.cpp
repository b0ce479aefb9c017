/*
 * Checks the livery load against packages written to a temporary directory, and the material
 * lookup against a table of names and expected files. The load tests follow a bank from the file
 * on disk to its keys and bytes, then the errors that end a load.
 */
#include "quor_app/package/livery.hpp"

#include <gtest/gtest.h>

#include "quor_app/testing/car_packages.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app {
namespace {

namespace pssg = quor_fixtures::pssg;
using test::chars;

quor_tools::car::Car car(std::string_view stem) { return quor_tools::car::Car::make(stem).value(); }

TEST(LoadLivery, KeysTheLiveryTexturesByTheCarsPlaceInTheField) {
  quor_fixtures::TempDir dir;
  pssg::TextureDescription first{.id = "abc_main"};
  // Differs from the first texture only in size, so the header bytes tell which of the two was
  // kept.
  pssg::TextureDescription later{.id = "abc_main", .width = 8, .height = 8};
  dir.write("cars/abc/livery_03/textures_high/abc_tex_high_03.pssg",
            chars(test::cp::texture_package({first, test::cp::texture("abc_glass"), later})));
  const auto map = load_livery(dir.path(), car("abc"), 3, 3);
  ASSERT_TRUE(map) << map.error();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_TRUE(map->contains("car3/abc_glass"));
  // The later texture of one ID wins: its DDS header says 8 x 8.
  const auto& bytes = map->at("car3/abc_main");
  // The two reads below need 17 bytes; 8 fits in one byte, so the low byte of each little-endian
  // field is enough.
  ASSERT_GE(bytes.size(), 20u);
  EXPECT_EQ(bytes[12], 8) << "height";
  EXPECT_EQ(bytes[16], 8) << "width";

  // The same file under another index: the key changes, and the player's car has a prefix too.
  const auto zero = load_livery(dir.path(), car("abc"), 0, 3);
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->contains("car0/abc_main"));

  EXPECT_EQ(load_livery(dir.path(), car("abc"), 3, 12).error(),
            (dir.path() / "cars/abc/livery_12/textures_high/abc_tex_high_12.pssg").string() + ": No such file or directory");
}

TEST(LoadLivery, AnIdThatIsNotUtf8FailsTheWholeLoad) {
  quor_fixtures::TempDir dir;
  dir.write("cars/abc/livery_00/textures_high/abc_tex_high_00.pssg",
            chars(test::cp::texture_package({test::cp::texture("fine"), test::cp::texture("bad\xff")})));
  // "bad" fills offsets 0 to 2, so the invalid byte is at 3; the good texture before it does not
  // save the load.
  EXPECT_EQ(load_livery(dir.path(), car("abc"), 1, 0).error(), "invalid utf-8 sequence of 1 bytes from index 3");
  dir.write("cars/abc/livery_00/textures_high/abc_tex_high_00.pssg", "PSSG");
  EXPECT_FALSE(load_livery(dir.path(), car("abc"), 1, 0));
}

// The trim is Unicode-aware (U+3000 goes), but a doubled inner space or lower case still misses.
TEST(Diffuse, MapsTheKnownCarMaterialsToTheirTextures) {
  const struct {
    std::string_view material;
    std::optional<std::string> file;
  } cases[] = {
      {" Tyre Tread ", "lac_tread_tm.tga"},
      {"\tCar Body Paint\u3000", "lac_main.tga"},
      {"Matt", "lac_main.tga"},
      {"Cabin", "lac_cabin.tga"},
      {"Tyre Wall", "lac_wheel_tm.tga"},
      {"Suspension", "lac_susp.tga"},
      {"Discs", "lac_lights.tga"},
      {"Grills", "lac_lights.tga"},
      {"Grills Glass", "lac_glass.tga"},
      {"Rear Lights Glass", "lac_lights.tga"},
      {"tyre tread", std::nullopt},
      {"Car Body Carbon Fibre", std::nullopt},
      {"", std::nullopt},
      {"Tyre  Tread", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(diffuse(c.material, car("lac")), c.file) << c.material;
}

}  // namespace
}  // namespace quor_app
