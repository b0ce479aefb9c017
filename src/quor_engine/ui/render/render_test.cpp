/*
 * Draws small UI trees into offscreen images and checks the pixels that come back, plus one test
 * that inspects the collected quads without a renderer. The drawing tests share a path: build an
 * app, call add_ui, spawn a camera on a target image, spawn nodes, then let capture run frames and
 * return a screenshot for texel to read. The camera and nodes must exist before capture, because
 * its frames are what lay them out and draw them. Bytes are compared exactly where a colour
 * survives the sRGB round trip, and within small tolerances where blending or sampling rounds.
 */
#include "quor_engine/ui/render/render.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "quor_base/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_engine/ui/text.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::ui;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;

// Differs from panel_bytes and from the solid colours drawn below, so a pixel left undrawn cannot
// pass for a drawn one.
constexpr std::array<float, 4> clear{0.01f, 0.01f, 0.02f, 1.0f};
// sRGB 51, 102, 153: bytes that read back exactly.
const node::Colour panel_colour = node::Colour::srgb(0.2f, 0.4f, 0.6f);
constexpr std::array<std::uint8_t, 4> panel_bytes{51, 102, 153, 255};

void add_ui(App& app) {
  // The default font goes in under its id before the plugins are added, since text::install loads
  // its own file when that id is still empty. Another font file here changes the text pixels that
  // the golden comparison sees.
  auto& fonts = app.world().insert_resource_if_absent<assets::Assets<text::Font>>();
  fonts.insert(text::default_font_id, quor_base::must(text::load_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")));
  app.add_plugin(ui::plugin());
  app.add_plugin(ui::render::plugin());
}

ecs::Entity child(ecs::World& world, ecs::Entity parent, node::Node n) {
  const ecs::Entity entity = world.spawn_with(n);
  ecs::set_parent(world, entity, parent);
  return entity;
}

// A 4 x 2 image of four colours in two rows, sampled nearest.
Image checker() {
  // Even x + y takes the reddish a, odd the near-white b: row 0 reads a b a b and row 1 reads b a
  // b a. Neighbours differ in both directions, so flipped or shifted sampling shows up, and
  // nearest filtering keeps the cell edges free of mixed colours.
  Image image;
  image.width = 4;
  image.height = 2;
  image.format = TextureFormat::Rgba8UnormSrgb;
  image.sampler.mag = image.sampler.min = quor_engine::image::SamplerFilter::nearest;
  const std::uint8_t a[4] = {230, 60, 40, 255};
  const std::uint8_t b[4] = {250, 250, 250, 255};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* c = ((x + y) % 2 == 0) ? a : b;
      image.data.insert(image.data.end(), c, c + 4);
    }
  }
  return image;
}

// Runs four frames on the finished scene, then spawns a screenshot request and keeps the app
// running until the observer has delivered the image.
Image capture(App& app, assets::Handle<Image> target) {
  for (int i = 0; i < 4; ++i) app.update();
  // Shared ownership, because the observer stays registered with the world and may outlive this
  // call; a reference to a local would dangle there.
  auto shot = std::make_shared<std::optional<Image>>();
  const ecs::Entity request = app.world().spawn_with(quor_engine::render::capture::Screenshot{quor_engine::render::view::ImageTarget{target}});
  app.world().observe<quor_engine::render::capture::ScreenshotCaptured>(
      request, [shot](ecs::World&, ecs::Entity, const quor_engine::render::capture::ScreenshotCaptured& s) { *shot = s.image; });
  quor_engine::render::testing::run_until(app, [&] { return shot->has_value(); });
  // Without a delivered shot the result is an empty Image. Callers assert the size first, so texel
  // does not index into missing data.
  return shot->value_or(Image{});
}

// Texels are row-major with four bytes each and the coordinates are not range-checked. In a 320
// wide image (5, 5) starts at byte (5 * 320 + 5) * 4 = 6420.
std::array<std::uint8_t, 4> texel(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.data[at], image.data[at + 1], image.data[at + 2], image.data[at + 3]};
}

// Checks one panel three ways: chosen texels exactly, the whole picture against the golden within
// its tolerance, then each background pixel of the golden exactly.
TEST(UiRender, PanelMatchesTheReviewedGoldenWithExactBackground) {
  QUOR_OFFSCREEN_APP(app);
  add_ui(app);
  ecs::World& world = app.world();
  const auto target = quor_engine::render::testing::add_image(app, quor_engine::render::testing::target_image(320, 180));
  const auto camera = quor_engine::render::testing::spawn_camera(app, target, clear);

  node::Node panel;
  panel.position = node::Position::absolute;
  panel.offsets.left = node::Val::px(16);
  panel.offsets.top = node::Val::px(12);
  panel.width = node::Val::px(288);
  panel.height = node::Val::px(156);
  panel.direction = node::Direction::column;
  // Padding limits the children to x 28 to 291 and y 24 to 155, which leaves a plain band of
  // background all round for the exact checks below.
  panel.padding = node::Edges::px(12);
  panel.row_gap = node::Val::px(6);
  panel.align = node::Align::start;
  const ecs::Entity root = world.spawn_with(panel, node::BackgroundColour{panel_colour}, node::TargetCamera{camera});
  const ecs::Entity title = child(world, root, node::Node{});
  world.insert(title, text::Text{"Race Day"});
  world.insert(title, text::TextFont{text::default_font(), 24.0f, 400});
  const ecs::Entity line = child(world, root, node::Node{});
  world.insert(line, text::Text{"Lap 2/3   01:23.456"});
  world.insert(line, text::TextFont{text::default_font(), 16.0f, 400});
  world.insert(line, text::TextColour{node::Colour::srgb(1.0f, 0.78f, 0.2f)});
  node::Node picture;
  picture.width = node::Val::px(64);
  picture.height = node::Val::px(32);
  const ecs::Entity image = child(world, root, picture);
  world.insert(image, node::ImageNode{quor_engine::render::testing::add_image(app, checker())});

  const Image shot = capture(app, target);
  ASSERT_EQ(shot.width, 320u);
  ASSERT_EQ(shot.height, 180u);

  // Around the panel the clear colour, inside its padding the exact background.
  EXPECT_EQ(texel(shot, 5, 5), texel(shot, 315, 175));
  // Guards against a panel that fills the whole target, which the equality of the two outer texels
  // alone would accept.
  EXPECT_NE(texel(shot, 5, 5), panel_bytes);
  // The panel covers x 16 to 303 and y 12 to 167 (16 + 288 and 12 + 156, ends excluded). The first
  // four points are its corner pixels, so an edge off by one pixel fails; (20, 160) lies in the
  // padding and (200, 100) right of the children.
  for (const auto& [x, y] : std::initializer_list<std::pair<std::uint32_t, std::uint32_t>>{
           {16, 12}, {303, 12}, {16, 167}, {303, 167}, {20, 160}, {200, 100}}) {
    EXPECT_EQ(texel(shot, x, y), panel_bytes) << x << "," << y;
  }
  // The image's first texel row, nearest-sampled over 16 x 16 pixel cells.
  const auto& im = *world.get<node::ComputedNode>(image);
  // Offset 2 falls in the image's column 0, colour a, and offset 18 in column 1, colour b.
  EXPECT_EQ(texel(shot, static_cast<std::uint32_t>(im.x) + 2, static_cast<std::uint32_t>(im.y) + 2),
            (std::array<std::uint8_t, 4>{230, 60, 40, 255}));
  EXPECT_EQ(texel(shot, static_cast<std::uint32_t>(im.x) + 18, static_cast<std::uint32_t>(im.y) + 2),
            (std::array<std::uint8_t, 4>{250, 250, 250, 255}));
  // Text was drawn: some pixels of the title's box are neither the background nor transparent.
  const auto& t = *world.get<node::ComputedNode>(title);
  int ink = 0;
  for (auto y = static_cast<std::uint32_t>(t.y); y < static_cast<std::uint32_t>(t.y + t.height); ++y) {
    for (auto x = static_cast<std::uint32_t>(t.x); x < static_cast<std::uint32_t>(t.x + t.width); ++x) {
      ink += texel(shot, x, y) != panel_bytes;
    }
  }
  EXPECT_GT(ink, 50);

  const std::filesystem::path golden = std::filesystem::path(QUOR_UI_GOLDEN_DIR) / "ui_panel_320x180.png";
  const auto result = ui::render::testing::compare_with_golden(shot, golden);
  EXPECT_TRUE(result.passed) << result.report;
  // Every pixel that is the background in the golden is the background exactly.
  std::uint32_t gw = 0, gh = 0;
  const auto expected = ui::render::testing::golden_texels(golden, gw, gh);
  // Equal sizes let the loop below use one index for both buffers.
  ASSERT_EQ(expected.size(), shot.data.size());
  std::size_t background = 0;
  std::size_t wrong = 0;
  // Stricter than the comparison above, which would let a background channel drift by up to 16.
  for (std::size_t p = 0; p < expected.size(); p += 4) {
    if (std::equal(panel_bytes.begin(), panel_bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(p))) {
      ++background;
      wrong += !std::equal(panel_bytes.begin(), panel_bytes.end(), shot.data.begin() + static_cast<std::ptrdiff_t>(p));
    }
  }
  // Keeps the zero below from being vacuous: a golden without background pixels would also give no
  // wrong ones. The panel has 288 * 156 = 44928 pixels, so text and image may cover almost 15000
  // of them.
  EXPECT_GT(background, 30000u);
  EXPECT_EQ(wrong, 0u);
}

// Overlapping full-height strips: red covers x 0 to 31, green 16 to 47, hidden blue 32 to 63, and
// the half-transparent white starts at 40 and runs off the target's right edge. Each sampled x is
// chosen for the strips that meet there.
TEST(UiRender, GlobalZDrawsAboveTreeOrderAndHiddenNodesAreNotDrawn) {
  QUOR_OFFSCREEN_APP(app);
  add_ui(app);
  ecs::World& world = app.world();
  const auto target = quor_engine::render::testing::add_image(app, quor_engine::render::testing::target_image(64, 64));
  quor_engine::render::testing::spawn_camera(app, target, clear);
  const auto square = [&](float x, node::Colour colour) {
    node::Node n;
    n.position = node::Position::absolute;
    n.offsets.left = node::Val::px(x);
    n.offsets.top = node::Val::px(0);
    n.width = node::Val::px(32);
    n.height = node::Val::px(64);
    return world.spawn_with(n, node::BackgroundColour{colour});
  };
  const auto red = square(0, node::Colour::from_linear(1, 0, 0));
  // Red is spawned first, so tree order alone would put green over it; the global z of 1 reverses
  // that.
  world.insert(red, node::GlobalZIndex{1});
  square(16, node::Colour::from_linear(0, 1, 0));  // later in tree order, but below the red one
  const auto blue = square(32, node::Colour::from_linear(0, 0, 1));
  world.insert(blue, node::Visibility::hidden);
  const auto half = square(40, node::Colour::from_linear(1, 1, 1, 0.5f));
  // The highest z draws this strip last, so it blends over what is already there.
  world.insert(half, node::GlobalZIndex{node::highest_z});

  const Image shot = capture(app, target);
  ASSERT_EQ(shot.width, 64u);
  // Both red and green cover x = 20, so pure red proves that z went before tree order.
  EXPECT_EQ(texel(shot, 20, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(texel(shot, 36, 10), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  // Half white over green in linear light: (0.5, 1, 0.5), whose sRGB form is 187.5 / 255.
  const auto blended = texel(shot, 44, 10);
  EXPECT_NEAR(blended[0], 187.5, 1.0);
  // Green stays full, since half of white's 1 plus half of green's 1 is 1.
  EXPECT_EQ(blended[1], 255);
  EXPECT_NEAR(blended[2], 187.5, 1.0);
  // The hidden blue square would lie above the green one here.
  EXPECT_EQ(texel(shot, 34, 10), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST(UiRender, MaterialNodesAreDrawnByTheirShader) {
  QUOR_OFFSCREEN_APP(app);
  add_ui(app);
  ecs::World& world = app.world();
  const auto target = quor_engine::render::testing::add_image(app, quor_engine::render::testing::target_image(32, 32));
  quor_engine::render::testing::spawn_camera(app, target, clear);
  // The key that ties the two halves together: the source is stored under it in the render world,
  // and the main world's MaterialNode names it.
  constexpr std::uint64_t shader = 0x7465'7374'0001ULL;
  quor_engine::render::testing::render(app).world().resource_mut<quor_engine::render::shader::Shaders>()->insert(
      shader, {"test_material.frag", quor_engine::render::shader::Stage::fragment, R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(push_constant) uniform Ui { vec2 target_size; vec2 unused; vec4 parameters[4]; } ui;
void main() { colour = vec4(ui.parameters[0].rgb * step(-1.0, uv.x), 1.0); })"});
  node::Node n;
  n.width = node::Val::percent(100);
  n.height = node::Val::percent(100);
  node::MaterialNode material;
  material.shader = shader;
  // The first three parameters arrive as ui.parameters[0].rgb, so the shader outputs pure green.
  // Its step(-1.0, uv.x) is 1 for each uv in the quad, which uses the input without altering the
  // colour.
  material.parameters[0] = 0.0f;
  material.parameters[1] = 1.0f;
  material.parameters[2] = 0.0f;
  world.spawn_with(n, material);
  const Image shot = capture(app, target);
  ASSERT_EQ(shot.width, 32u);
  EXPECT_EQ(texel(shot, 16, 16), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

// The shader returns its image unchanged, so the 4 x 2 source must appear stretched over the 32 x
// 32 target in cells of 8 x 16 pixels.
TEST(UiRender, AMaterialNodeReadsItsImageThroughSetZero) {
  QUOR_OFFSCREEN_APP(app);
  add_ui(app);
  const auto target = quor_engine::render::testing::add_image(app, quor_engine::render::testing::target_image(32, 32));
  quor_engine::render::testing::spawn_camera(app, target, clear);
  constexpr std::uint64_t shader = 0x7465'7374'0002ULL;
  quor_engine::render::testing::render(app).world().resource_mut<quor_engine::render::shader::Shaders>()->insert(
      shader, {"test_image_material.frag", quor_engine::render::shader::Stage::fragment, R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D image;
layout(set = 0, binding = 1) uniform sampler image_sampler;
void main() { colour = texture(sampler2D(image, image_sampler), uv); })"});
  const Image source = checker();
  node::Node n;
  n.width = node::Val::percent(100);
  n.height = node::Val::percent(100);
  node::MaterialNode material;
  material.shader = shader;
  material.image = quor_engine::render::testing::add_image(app, source);
  app.world().spawn_with(n, material);
  const Image shot = capture(app, target);
  ASSERT_EQ(shot.width, 32u);
  int worst = 0;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      const auto got = texel(shot, x, y);
      // Maps a pixel back to its source texel: (17, 20) gives (2, 1), whose odd sum makes it the
      // near-white colour.
      const auto want = texel(source, x / 8, y / 16);
      for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int{got[k]} - int{want[k]}));
    }
  }
  // One step of slack covers rounding when sRGB bytes are decoded for sampling and encoded again
  // on writing.
  EXPECT_LE(worst, 1);
}

// Calls collect on a bare world with a hand-filled ComputedNode, so neither layout nor a renderer
// takes part.
TEST(UiRender, ABorderIsFourQuadsInsideTheBox) {
  ecs::World world;
  world.insert_resource(node::UiScale{1.5f});
  const ecs::Entity camera = world.spawn();
  node::ComputedNode computed;
  computed.x = 10;
  computed.y = 20;
  computed.width = 100;
  computed.height = 40;
  computed.visible = true;
  computed.camera = camera;
  const node::Colour white = node::Colour::white();
  world.spawn_with(computed, node::Border{2.0f, white});
  const auto quads = quor_engine::ui::render::collect(world);
  ASSERT_EQ(quads.size(), 4u);
  // The border is 2 * 1.5 = 3 pixels wide. Top and bottom span the full width, the bottom one at y
  // = 20 + 40 - 3 = 57. Left and right fit between them, from y = 23 with height 40 - 6 = 34, the
  // right one at x = 10 + 100 - 3 = 107. The quads do not overlap at the corners, so a translucent
  // border would not blend twice there.
  const std::array<std::array<float, 4>, 4> expected = {{{10, 20, 100, 3}, {10, 57, 100, 3}, {10, 23, 3, 34}, {107, 23, 3, 34}}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((std::array<float, 4>{quads[i].x, quads[i].y, quads[i].width, quads[i].height}), expected[i]) << i;
    EXPECT_EQ(quads[i].colour, white.linear);
  }
  // A transparent or empty border draws nothing.
  ecs::World none;
  // The first node has a width but zero alpha, the second a colour but zero width; either alone
  // must suppress the quads.
  none.spawn_with(computed, node::Border{2.0f, node::Colour::from_linear(1, 1, 1, 0)});
  none.spawn_with(computed, node::Border{0.0f, white});
  EXPECT_TRUE(quor_engine::ui::render::collect(none).empty());
}

}  // namespace
