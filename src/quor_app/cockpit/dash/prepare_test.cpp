/*
 * Runs the whole preparation on a synthetic interior and checks which displays survive and what
 * they hold. One scene and one description serve the main tests; the description mixes records
 * that can be bound with records that must be dropped. The fixture writes the font files, builds
 * the package in memory and reads it back into a tree, meshes and draws before calling `prepare`.
 * Single changes then probe the failure paths: a NaN scale, a stronger backlight and a missing
 * font package. `sweep` is tested alone on plain matrices.
 */
#include "quor_app/cockpit/dash/prepare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "quor_fixtures/display/simple_font_writer.hpp"
#include "quor_fixtures/render/interior_package.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/render/track_objects.hpp"
#include "quor_formats/render/mesh.hpp"

namespace quor_app::dash {
namespace {

namespace fx = quor_fixtures;
namespace pssg = fx::pssg;

// A quarter turn about Z.
constexpr pssg::Matrix quarter_turn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// `dial_scale` reaches the package as a shader constant, so a test can pass NaN to make the
// constants unreadable without touching anything else.
fx::interior::Scene dash_scene(float dial_scale) {
  fx::interior::Scene s;
  s.meshes = {{pssg::triangle_mesh("panel", 0.1f)}};
  // "int_lcd" and "int_digits" differ in their shader group, which decides `lcd`. "int_bar_small"
  // differs from "int_bar" only in its mask, so the mask alone explains why its display is
  // dropped.
  s.shaders = {
      {"int_lcd", "lcd_text.fx"},
      {"int_digits", "interior.fx"},
      {"int_bar", "motec.fx", {"#bar_unlit"}, {{"TDiffuseAlphaMap_2", "#bar_lit"}, {"TAlphaMaskMap", "#bar_mask"}}},
      {"int_bar_small", "motec.fx", {"#bar_unlit"}, {{"TDiffuseAlphaMap_2", "#bar_lit"}, {"TAlphaMaskMap", "#wide_mask"}}},
      {"int_lamp", "interior.fx", {}, {{"TEmissiveMap", "#lamp_glow"}}},
      {"int_dial", "interior.fx", {}, {{"TEmissiveMap", "#dial_glow"}}, {{"EmissiveMapScale", {dial_scale}}}},
  };
  // The wide mask has 32 bytes against 16 for the matching one, both valid images, so it decodes
  // without error and fails only the size comparison.
  s.textures = {{.id = "bar_unlit", .format = "ui8x4"},
                {.id = "bar_lit", .format = "ui8x4"},
                {.id = "bar_mask", .format = "u8", .payload = std::vector<std::uint8_t>(16, 7)},
                {.id = "wide_mask", .width = 8, .format = "u8", .payload = std::vector<std::uint8_t>(32, 7)},
                {.id = "lamp_glow", .format = "dxt1"},
                {.id = "dial_glow", .format = "ui8x4"}};
  std::vector<pssg::Element> root;
  root.push_back(fx::interior::draw("speedo", "panel", "int_lcd"));
  root.push_back(fx::interior::draw("tacho_digits", "panel", "int_digits"));
  root.push_back(fx::interior::draw("bar", "panel", "int_bar"));
  root.push_back(fx::interior::draw("bar_small", "panel", "int_bar_small"));
  root.push_back(fx::interior::draw("lamp", "panel", "int_lamp"));
  root.push_back(fx::interior::draw("dial_face", "panel", "int_dial"));
  // The needle's draw is offset by 0.01 inside a node that has its own translation. The test can
  // therefore tell a part's relative placement from its placement in the scene.
  root.push_back(pssg::scene_node("NODE", "rpm_needle", pssg::translation(0.2f, 0.5f, 0.6f),
                                  {fx::interior::draw("needle", "panel", "int_dial", pssg::translation(0, 0.01f, 0))}));
  // The end node turns but does not move, so the sweep and the dummy's resting place are both easy
  // to predict.
  root.push_back(pssg::scene_node("NODE", "rpm_needle_max", quarter_turn));
  s.nodes.push_back(pssg::scene_node("ROOTNODE", "interior", pssg::identity, std::move(root)));
  return s;
}

// Of the 14 records 8 can be bound. They come out in the order written here, and the tests index
// them by position, so adding or moving a record shifts those indexes. The counts "-2" and "1e9"
// probe both ends of the digit limit.
constexpr std::string_view displays = R"(<interior_config>
  <displays type="digital">
    <display value="speed" node="speedo_node" font="dash" num_chars="3"/>
    <display value="tach" node="tacho_digits_node" font="dash" num_chars="-2"/>
    <display value="speed" node="speedo_node"/>
    <display value="speed" node="nowhere" font="dash"/>
    <display value="gear" node="tacho_digits_node" font="dash" num_chars="1e9"/>
  </displays>
  <displays type="motec">
    <display value="tach" node="bar_node" min_value="0" max_value="100" max_alpha="255" factor="1"/>
    <display value="tach" node="bar_small_node"/>
    <display value="tach" node="lamp_node"/>
  </displays>
  <displays type="indicator_light"><display value="speed" node="lamp_node"/></displays>
  <displays type="analog">
    <display value="tach" node="rpm_needle" min_value="20" max_value="120"/>
    <display value="tach" node="rpm_needle" long_way="1"/>
    <display value="tach" node="speedo_node"/>
  </displays>
  <displays type="analog_dummy"><display node="rpm_needle"/></displays>
  <displays type="odometer"><display value="speed" node="speedo_node"/></displays>
  <backlight_shaders><shader name="int_dial"/><shader name="int_bar"/><shader name="int_unused"/></backlight_shaders>
</interior_config>
)";

// The package bytes, tree, meshes and draws are members, so they live until the test ends rather
// than only for one call.
class Prepare : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("quor_dash_prepare_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier, interrupted run of the same test may have left behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "simplefonts");
    // Ten glyphs of 3 rows need a strip of exactly 30 rows. The texels are all 255 because these
    // tests check that the font is bound, not how it looks.
    write("dash_font.xml", fx::simple_font::description({.name = "dash", .texture = "dash_tex", .translate = "0123456789",
                                                         .num_chars = 10, .char_size_x = 2, .char_size_y = 3}));
    write("simple_fonts.pssg", fx::simple_font::package({fx::simple_font::strip(
                                   "dash_tex", 2, 30, std::vector<std::uint8_t>(2 * 30 * 4, 255))}));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(root_ / "simplefonts" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Each step feeds the next: bytes, tree, meshes, then draws. A second call in the same test
  // rebuilds all four.
  Result<Dash> prepared(float dial_scale, std::string_view description = displays) {
    bytes_ = fx::interior::scene(dash_scene(dial_scale));
    tree_ = quor_base::must(quor_formats::pssg::read_tree(bytes_));
    meshes_ = quor_base::must(quor_formats::mesh::read_static_meshes(tree_));
    draws_ = quor_base::must(quor_formats::scene::read_static_draws(tree_, meshes_));
    const std::vector<std::uint8_t> text(description.begin(), description.end());
    // No file called "int_test.xml" exists or is needed: the description is passed as bytes and
    // the name serves only in error messages.
    return prepare(root_, "int_test.xml", text, tree_, draws_);
  }
  std::filesystem::path root_;
  std::vector<std::uint8_t> bytes_;
  quor_formats::pssg::Tree tree_;
  std::vector<quor_formats::mesh::Mesh> meshes_;
  std::vector<quor_formats::scene::Draw> draws_;
};

// Goes through the surviving displays one kind at a time, after first fixing their order.
TEST_F(Prepare, DisplaysBoundOrDropped) {
  auto dash = prepared(0.25f);
  ASSERT_TRUE(dash) << dash.error();
  std::vector<std::string> kinds;
  for (const Display& d : dash->displays) kinds.push_back(d.source.type + ":" + d.source.node);
  // Dropped: a digital without font, a node that does not exist, a motec whose mask is of another
  // size, a motec without its maps, a needle without an end node and an unknown type.
  EXPECT_EQ(kinds, (std::vector<std::string>{"digital:speedo_node", "digital:tacho_digits_node",
                                             "digital:tacho_digits_node", "motec:bar_node",
                                             "indicator_light:lamp_node", "analog:rpm_needle", "analog:rpm_needle",
                                             "analog_dummy:rpm_needle"}));
  // This reference stays valid through the later `erase`, which affects only elements from index 2
  // on.
  const Display& lcd = dash->displays[0];
  EXPECT_TRUE(lcd.lcd);
  EXPECT_EQ(lcd.digits, 3u);
  EXPECT_EQ(lcd.names, (std::vector<std::string>{"interior/speedo"}));
  ASSERT_TRUE(lcd.font);
  EXPECT_EQ(lcd.font->glyphs.size(), 10u);
  // Its draw uses "interior.fx", so the readout is an ordinary one.
  EXPECT_FALSE(dash->displays[1].lcd);
  EXPECT_EQ(dash->displays[1].digits, 0u);  // a negative count is none
  EXPECT_EQ(dash->displays[2].digits, 256u);  // a huge count is cut to the widest readout
  // With the huge-count readout removed, the bar is at index 2, the lamp at 3, the two needles at
  // 4 and 5 and the dummy at 6.
  dash->displays.erase(dash->displays.begin() + 2);

  const Display& bar = dash->displays[2];
  EXPECT_EQ(bar.kind, Kind::Motec);
  // One byte a texel for the mask against four for the face: 16 and 64 bytes for the same 16
  // texels.
  EXPECT_EQ(bar.mask.bytes.size(), 16u);
  EXPECT_EQ(bar.unlit.bytes.size(), 64u);
  EXPECT_TRUE(dash->displays[3].image);  // the lamp's block-compressed glow, decoded

  const Display& needle = dash->displays[4];
  // The rest axis (0, 1, 0) and the end axis (-1, 0, 0) are perpendicular, hence a quarter turn.
  // The next display is the same needle with `long_way` set and takes the other three quarters.
  EXPECT_FLOAT_EQ(needle.sweep, std::numbers::pi_v<float> / 2);
  EXPECT_FLOAT_EQ(dash->displays[5].sweep, 3 * std::numbers::pi_v<float> / 2);
  EXPECT_EQ(needle.names, (std::vector<std::string>{"interior/needle"}));
  // The needle's part sits 0.01 along Y of the needle node, which stands at its own placement.
  EXPECT_NEAR(needle.parts.at("interior/needle")[13], 0.01f, 1e-6f);
  // Element 12 is the X translation, here that of the needle node itself.
  EXPECT_FLOAT_EQ(needle.needle[12], 0.2f);
  // The dummy rests where the end node points: its parent (the root) times the end's placement.
  EXPECT_EQ(dash->displays[6].needle, (Matrix4{quarter_turn}));

  ASSERT_EQ(dash->backlit.size(), 1u);  // "int_bar" has no glow map, "int_unused" draws nothing
  // The needle's draw shares the dial's shader, so it glows too although it belongs to another
  // node. The names follow the order of the draws.
  EXPECT_EQ(dash->backlit[0].names, (std::vector<std::string>{"interior/dial_face", "interior/needle"}));
  EXPECT_FLOAT_EQ(dash->backlit[0].scale, 0.25f);
  // The description sets no scale of its own, so the default remains.
  EXPECT_FLOAT_EQ(dash->emissive_scale, 0.15f);
}

TEST_F(Prepare, UnreadableConstantsCostOnlyTheScale) {
  ::testing::internal::CaptureStderr();
  // NaN makes the constants unreadable, yet the textures, displays and glow maps must still come
  // through.
  const auto dash = prepared(std::numeric_limits<float>::quiet_NaN());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(dash) << dash.error();
  EXPECT_TRUE(err.starts_with("cockpit_backlight constants unreadable: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  // The dial is still backlit, because its glow map comes from the texture bindings and not from
  // the constants.
  ASSERT_EQ(dash->backlit.size(), 1u);
  EXPECT_EQ(dash->backlit[0].scale, 0.0f);
}

TEST_F(Prepare, StrongerBacklightAndFontErrors) {
  // Replacing zero characters inserts the new element just before the backlight shaders and leaves
  // the rest of the description as it was.
  const std::string stronger = std::string(displays).replace(std::string(displays).find("<backlight_shaders>"), 0,
                                                             "<backlight_parameters emissive_scale='1'/>");
  const auto dash = prepared(0.25f, stronger);
  ASSERT_TRUE(dash) << dash.error();
  // A scale of 1 in the description comes out as 0.3, twice the value used when the element is
  // absent.
  EXPECT_FLOAT_EQ(dash->emissive_scale, 0.3f);
  // Only the package goes and the font's description stays, so the failure must name the package
  // file.
  std::filesystem::remove(root_ / "simplefonts" / "simple_fonts.pssg");
  const auto failed = prepared(0.25f);
  // A missing font file ends the whole preparation instead of dropping the one display that wanted
  // it.
  ASSERT_FALSE(failed);
  // Only the end of the message is compared, since the path before it depends on the temporary
  // folder.
  EXPECT_TRUE(failed.error().ends_with("simple_fonts.pssg: No such file or directory")) << failed.error();
}

TEST(Sweep, AngleBetweenTheYAxes) {
  const Matrix4 rest = quor_formats::scene::identity;
  EXPECT_FLOAT_EQ(sweep(rest, rest, false), 0.0f);
  // Equal axes give an angle of 0, so the long way round is a full turn and not 0.
  EXPECT_FLOAT_EQ(sweep(rest, rest, true), 6.2831855f);
  // An end axis longer than 1 clamps the product rather than giving NaN.
  const Matrix4 stretched = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The product here is 2, which is clamped to 1 and gives an angle of exactly 0.
  EXPECT_EQ(sweep(rest, stretched, false), 0.0f);
}

}  // namespace
}  // namespace quor_app::dash
