#include "quor_app/graphics/car_reflections.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "quor_engine/render/png/png.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::car_reflections {
namespace {

using quor_engine::math::Vec3;
namespace px = quor_fixtures::pssg;

TEST(CarReflectionLevels, TextsNamesAndSizes) {
  EXPECT_EQ(Level::parse("128"), 1);
  EXPECT_EQ(Level::parse("256"), 2);
  EXPECT_EQ(Level::parse("High"), std::nullopt);
  EXPECT_EQ(Level::name(2), "original");
  EXPECT_EQ(Level::face_size(1), 128u);
  EXPECT_EQ(Level::face_size(4), 1024u);
}

TEST(CarReflectionProbe, FacesPerFrameAndTheDumpRequest) {
  const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
      {"0", 1}, {"9", 6}, {"+3", 3}, {"-3", 6}, {"", 6}, {"two", 6}, {std::nullopt, 6}, {"18446744073709551616", 6},
      {" 2", 6}, {"4", 4}};
  for (const auto& [text, faces] : cases) EXPECT_EQ(faces_per_frame(text), faces) << text.value_or("unset");
  EXPECT_EQ(dump_request("0"), 0u);
  EXPECT_EQ(dump_request("+12"), 12u);
  EXPECT_EQ(dump_request("-1"), std::nullopt);
  EXPECT_EQ(dump_request(std::nullopt), std::nullopt);
}

TEST(CarReflectionProbe, FourFacesAFrameWalkRoundTheCube) {
  const auto active = [](std::uint64_t frame, std::uint32_t per_frame) {
    std::string out;
    for (std::uint32_t face = 0; face < 6; ++face) out += face_active(face, frame, per_frame) ? '1' : '0';
    return out;
  };
  EXPECT_EQ(active(0, 4), "111100");
  EXPECT_EQ(active(1, 4), "110011");
  EXPECT_EQ(active(2, 4), "001111");
  EXPECT_EQ(active(7, 6), "111111");
  // One face a frame: each face every sixth frame.
  for (std::uint64_t frame = 0; frame < 12; ++frame) {
    std::string one(6, '0');
    one[frame % 6] = '1';
    EXPECT_EQ(active(frame, 1), one) << frame;
  }
}

std::vector<std::uint8_t> overrides(std::vector<std::pair<std::string, std::string>> attributes) {
  return quor_fixtures::binxml::write({"route", {}, std::nullopt, {{"default", std::move(attributes), std::nullopt, {}}}});
}

TEST(CarReflectionProbe, SelectionValuesPerLevel) {
  const auto far = overrides({{"refmap_dist", " 900 "}, {"refmap_obj_size", "-1"}});
  EXPECT_EQ(selection_values(far, 2), (SelectionValues{0.2f, 500.0f}));
  EXPECT_EQ(selection_values(far, 3), (SelectionValues{0.05f, 500.0f}));
  EXPECT_EQ(selection_values(far, 4), (SelectionValues{0.004f, 1000.0f}));
  const auto own = overrides({{"refmap_dist", "120"}, {"refmap_obj_size", "0.4"}});
  EXPECT_EQ(selection_values(own, 2), (SelectionValues{0.4f, 120.0f}));
  EXPECT_EQ(selection_values(own, 3), (SelectionValues{0.1f, 120.0f}));
  EXPECT_EQ(selection_values(overrides({{"refmap_dist", "x"}}), 2), (SelectionValues{0.2f, 500.0f}));
  EXPECT_EQ(selection_values(std::vector<std::uint8_t>{1, 2, 3}, 2), (SelectionValues{0.2f, 500.0f}));
  EXPECT_EQ(selection_values(std::nullopt, 2), (SelectionValues{0.2f, 500.0f}));
}

std::vector<std::uint8_t> scene(std::string element, std::string id, float x, float y, float z) {
  return px::write(px::database({px::node(
      "LIBRARY", {},
      {px::scene_node("ROOTNODE", "root", px::translation(0, 0, 10),
                      {px::scene_node("NODE", "other", px::translation(9, 9, 9)),
                       px::scene_node(std::move(element), id, px::translation(x, y, z))})})}));
}

TEST(CarReflectionProbe, TheStaticOriginIsTheFirstAuthoredNode) {
  const auto none = static_origin({std::nullopt, scene("NODE", "elsewhere", 1, 2, 3)});
  EXPECT_FALSE(none.node);
  EXPECT_EQ(static_line(none), "car_reflections level=static size=128 origin=[0, 0, 0] node=none");
  // The first file with the node wins; a file naming it only in passing, or unreadable, is skipped.
  std::vector<std::uint8_t> broken = {'s', 't', 'a', 't', 'i', 'c', '_', 'e', 'n', 'v', '_', 'm', 'a', 'p', 0};
  const auto found = static_origin({broken, scene("MODIFIERNODE", "static_env_map", 5, 5, 5),
                                    scene("RENDERNODE", "static_env_map", 1.5f, -2, 30),
                                    scene("NODE", "static_env_map", 7, 7, 7)});
  EXPECT_TRUE(found.node);
  EXPECT_EQ(static_line(found), "car_reflections level=static size=128 origin=[1.5, -2, 40] node=static_env_map");
}

TEST(CarReflectionProbe, TheLiveLine) {
  EXPECT_EQ(live_line(3, 4, {0.05f, 500.0f}),
            "car_reflections level=high size=512 faces=6 per_frame=4 far=500 min_object_size=0.05 layer=27 "
            "centre=focused-car+0.5");
}

TEST(CarReflectionProbe, EachFaceLooksAlongItsAxisWithItsUp) {
  const Vec3 centre{1, 2, 3};
  const std::pair<Vec3, Vec3> faces[] = {{{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}},
                                         {{0, -1, 0}, {0, 0, -1}}, {{0, 0, -1}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}}};
  for (std::uint32_t face = 0; face < 6; ++face) {
    const auto t = face_transform(centre, face);
    EXPECT_EQ(t.translation, centre);
    EXPECT_EQ(t.scale, (Vec3{1, 1, 1}));
    const Vec3 forward = t.forward();
    const Vec3 up = t.local_y();
    for (const auto& [got, want] : {std::pair{forward, faces[face].first}, std::pair{up, faces[face].second}}) {
      EXPECT_NEAR(got.x, want.x, 1e-6f) << face;
      EXPECT_NEAR(got.y, want.y, 1e-6f) << face;
      EXPECT_NEAR(got.z, want.z, 1e-6f) << face;
    }
  }
}

TEST(CarReflectionLayers, FullPassesReachAndLayers) {
  EXPECT_TRUE(full_pass(std::nullopt, {}));
  EXPECT_FALSE(full_pass(Vec3{0, 0, 0}, {1.9f, 0, 0}));
  EXPECT_TRUE(full_pass(Vec3{0, 0, 0}, {2.0f, 0, 0}));

  const SelectionValues values{0.1f, 100.0f};
  const quor_engine::math::Affine identity;
  const auto box = [](float x, float half) { return quor_engine::math::Aabb{{x, 0, 0}, {half, 0, 0}}; };
  // Size: radius over distance at least the minimum (10 at 100, 9.99 at 100 not).
  EXPECT_TRUE(within_reach(box(100, 10), identity, {}, values));
  EXPECT_FALSE(within_reach(box(100, 9.99f), identity, {}, values));
  // Far: the nearest point of the bounding sphere at most `far` away.
  EXPECT_TRUE(within_reach(box(150, 50), identity, {}, values));
  EXPECT_FALSE(within_reach(box(150.01f, 50), identity, {}, values));
  // The world matrix scales the radius and moves the centre.
  quor_engine::math::Affine scaled;
  scaled.columns = {Vec3{2, 0, 0}, Vec3{0, 2, 0}, Vec3{0, 0, 2}};
  EXPECT_TRUE(within_reach(box(50, 6), scaled, {}, values));
  EXPECT_FALSE(within_reach(box(50, 4), scaled, {}, values));
  EXPECT_TRUE(within_reach(std::nullopt, identity, {}, values));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(within_reach(box(nan, 1), identity, {}, values));
  // At the centre itself the distance is floored, so a tiny box is seen and an empty one is not.
  EXPECT_TRUE(within_reach(box(0, 1e-7f), identity, {}, values));
  EXPECT_FALSE(within_reach(box(0, 0), identity, {}, values));

  using quor_engine::render::view::RenderLayers;
  constexpr std::uint64_t l27 = std::uint64_t{1} << 27;
  EXPECT_EQ(reflected_layers(std::nullopt, true).mask, 1 | l27);
  EXPECT_EQ(reflected_layers(std::nullopt, false).mask, 1u);
  EXPECT_EQ(reflected_layers(RenderLayers{1 | 4}, true).mask, 1 | 4 | l27);
  EXPECT_EQ(reflected_layers(RenderLayers{1 | l27}, false).mask, 1u);
  EXPECT_EQ(reflected_layers(RenderLayers{32}, true).mask, 32u);
  EXPECT_EQ(reflected_layers(RenderLayers{32 | l27}, true).mask, 32u);
}

std::vector<std::uint8_t> cube_of(std::uint32_t size, const std::vector<std::uint16_t>& halves) {
  std::vector<std::uint8_t> bytes(48 * size * size, 0);
  for (std::size_t k = 0; k < 6u * size * size; ++k) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::uint16_t h = halves[(k + c) % halves.size()];
      std::memcpy(bytes.data() + k * 8 + c * 2, &h, 2);
    }
  }
  return bytes;
}

TEST(CarReflectionDump, TheStripLaysTheFacesSideBySide) {
  quor_fixtures::TempDir dir;
  EXPECT_EQ(save_cube_strip(std::vector<std::uint8_t>(47), 1, dir.path() / "x.png").error(), "bytes=47");

  // Half floats 0, 1.0 and 65504 in turn: 0, 188 and 255 after tone mapping and sRGB.
  const std::vector<std::uint16_t> halves = {0x0000, 0x3C00, 0x7BFF};
  const auto bytes = cube_of(2, halves);
  const auto path = dir.path() / "graphics" / "deeper" / "car-reflections-3.png";
  ASSERT_TRUE(save_cube_strip(bytes, 2, path));
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  const auto png = quor_engine::render::png::decode(file);
  ASSERT_TRUE(png) << png.error();
  ASSERT_EQ(png->width, 12u);
  ASSERT_EQ(png->height, 2u);
  const std::uint8_t expected[] = {0, 188, 255};
  const std::size_t channels = 4;
  for (std::uint32_t face = 0; face < 6; ++face) {
    for (std::uint32_t row = 0; row < 2; ++row) {
      for (std::uint32_t column = 0; column < 2; ++column) {
        const std::size_t k = face * 4 + row * 2 + column;
        const std::size_t pixel = row * 12 + face * 2 + column;
        for (std::size_t c = 0; c < 3; ++c) {
          EXPECT_EQ(png->rgba[pixel * channels + c], expected[(k + c) % 3]) << face << " " << row << " " << column;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quor_app::car_reflections
