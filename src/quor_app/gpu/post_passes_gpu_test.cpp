// The colour balance and track grade passes on the device, texel by texel against their CPU
// references, in a 16-bit float view and an 8-bit sRGB one.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor_app/graphics/balance_pass.hpp"
#include "quor_app/graphics/track_grade.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app {
namespace {

namespace math = quor_engine::math;
namespace testing_ = quor_engine::render::testing;
using quor_engine::image::TextureFormat;

// One view to draw: a uniform input colour, the pass put on its camera and what is known of the
// result.
struct Case {
  std::string name;
  bool hdr;  // an RGBA16F view; else RGBA8 sRGB
  math::Vec3 input;
  std::variant<balance_pass::BalancePass, track_grade::TrackGrade> pass;
  std::optional<math::Vec3> expected{};  // a worked value the reference must give too
  bool skipped = false;                  // the pass leaves the view alone
};

// The defaults are the neutral shape: no vignette amount, and a rotation whose leading pair,
// cosine 1 and sine 0, turns nothing. A case then names only the groups it changes.
balance_pass::BalancePass balance(std::array<float, 4> b, std::array<float, 4> tint, std::array<float, 4> vignette = {0, 0, 0, 1},
                                  std::array<float, 4> frame = {1, 1, 0, 0}, std::array<float, 4> rotation = {1, 0, 1, 0}) {
  return {b, tint, vignette, frame, rotation};
}

// What the 8-bit scene colour holds of a linear value.
float through_srgb8(float linear) { return balance_pass::to_linear(static_cast<float>(testing_::srgb_code(linear)) / 255.0f); }

TEST(PostPasses, BalanceAndGradeMatchTheirCpuReferences) {
  // No group is left neutral here, so the result depends on the position in the view as well as on
  // the colour.
  const balance_pass::BalancePass shaped = balance({1.2f, -0.05f, 0.95f, 0.7f}, {0.9f, 1.0f, 1.1f, 0.8f}, {0.1f, 0.05f, 0.0f, 1.2f},
                                                   {1.1f, 0.9f, 0.1f, -0.05f}, {std::cos(0.3f), std::sin(0.3f), 0.4f, 0.0f});
  // Worked values are given for float views only. In "grey red" the 0 in the last balance slot
  // makes the channels equal; 0.0371 is about what the sRGB value 0.2126, red's share of Rec. 709
  // luma, decodes to in linear light.
  const std::vector<Case> cases{
      {"balance identity", true, {0.2f, 0.5f, 0.8f}, balance({1, 0, 1, 1}, {1, 1, 1, 0}), math::Vec3{0.2f, 0.5f, 0.8f}},
      {"balance identity clamps", true, {1.5f, 0.0f, 0.04f}, balance({1, 0, 1, 1}, {1, 1, 1, 0}), math::Vec3{1.0f, 0.0f, 0.04f}},
      {"balance identity 8-bit", false, {0.2f, 0.5f, 0.8f}, balance({1, 0, 1, 1}, {1, 1, 1, 0})},
      {"no vignette amount", true, {0.3f, 0.6f, 0.1f},
       balance({1, 0, 1, 1}, {1, 1, 1, 0}, {1, 0, 0, 3}, {2, 2, 0.3f, 0.1f}, {0.8f, 0.6f, 0.2f, 0}), math::Vec3{0.3f, 0.6f, 0.1f}},
      {"grey red", true, {1.0f, 0.0f, 0.0f}, balance({1, 0, 1, 0}, {1, 1, 1, 0}), math::Vec3{0.0371f, 0.0371f, 0.0371f}},
      {"shaped vignette", true, {0.35f, 0.5f, 0.65f}, shaped},
      {"shaped vignette 8-bit", false, {0.35f, 0.5f, 0.65f}, shaped},
      {"grade identity", true, {0.2f, 0.5f, 0.8f}, track_grade::TrackGrade{{1, 1, 0, 1}, {1, 1, 1, 1}}, math::Vec3{0.2f, 0.5f, 0.8f}},
      {"grade", true, {0.25f, 0.5f, 0.7f}, track_grade::TrackGrade{{0.6f, 1.3f, -0.05f, 0.8f}, {1.1f, 0.9f, 1.0f, 0.9f}}},
      {"grade 8-bit", false, {0.25f, 0.5f, 0.7f}, track_grade::TrackGrade{{0.6f, 1.3f, -0.05f, 0.8f}, {1.1f, 0.9f, 1.0f, 0.9f}},
       std::nullopt, true},
  };
  QUOR_OFFSCREEN_APP(app);
  balance_pass::install(app);
  track_grade::install(app);
  constexpr std::uint32_t size = 16;
  std::vector<quor_engine::assets::Handle<quor_engine::image::Image>> targets;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto target = testing_::add_image(app, testing_::target_image(size, size, c.hdr ? TextureFormat::Rgba16Float : TextureFormat::Rgba8UnormSrgb));
    // Nothing is drawn into the view, so the camera's colour fills it and serves as the pass's
    // input at every texel.
    const auto camera = testing_::spawn_camera(app, target, {c.input.x, c.input.y, c.input.z, 1.0f}, static_cast<std::int32_t>(i));
    app.world().get_mut<quor_engine::camera::Camera>(camera)->hdr = c.hdr;
    // The visit inserts the pass under its own type, not as the variant, so each camera carries
    // exactly one of the two.
    std::visit([&](const auto& pass) { app.world().insert(camera, pass); }, c.pass);
    targets.push_back(target);
  }
  // The passes report while frames are drawn, so both streams are captured before the first
  // screenshot and released before the first ASSERT, which could return with them still held.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::vector<std::optional<quor_engine::image::Image>> shots;
  for (const auto& target : targets) shots.push_back(testing_::screenshot(app, target));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(shots[i].has_value()) << c.name;
    // An 8-bit view has already rounded its colour before the pass reads it: linear 0.2 is stored
    // as code 124 and reads back as about 0.2016. The reference must start from that value or the
    // rounding would count as an error of the pass.
    const math::Vec3 input = c.hdr ? c.input : math::Vec3{through_srgb8(c.input.x), through_srgb8(c.input.y), through_srgb8(c.input.z)};
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 12}, std::pair{8, 8}, std::pair{15, 2}, std::pair{11, 15}}) {
      // The reference is evaluated at texel centres, as the GPU shades them: texel (3, 12) of 16
      // gives u = 3.5 / 16 = 0.21875 and v = 12.5 / 16 = 0.78125.
      const float u = (static_cast<float>(x) + 0.5f) / size, v = (static_cast<float>(y) + 0.5f) / size;
      math::Vec3 want = input;
      // For a skipped pass `want` stays the input, so the view must come through unchanged.
      if (!c.skipped) {
        if (const auto* b = std::get_if<balance_pass::BalancePass>(&c.pass)) {
          want = balance_pass::reference(input, u, v, *b);
        } else {
          want = track_grade::reference(input, std::get<track_grade::TrackGrade>(c.pass));
        }
      }
      // This tests the reference itself: a mistake made alike in the shader and its CPU copy would
      // pass the comparison below.
      if (c.expected) {
        EXPECT_NEAR(want.x, c.expected->x, 1e-4f) << c.name;
        EXPECT_NEAR(want.y, c.expected->y, 1e-4f) << c.name;
        EXPECT_NEAR(want.z, c.expected->z, 1e-4f) << c.name;
      }
      const float wanted[3] = {want.x, want.y, want.z};
      // Float views are compared in linear light within 1/255, 8-bit ones as sRGB codes within one
      // step.
      if (c.hdr) {
        const auto got = testing_::half_texel(*shots[i], x, y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], wanted[k], 1.0f / 255.0f) << c.name << " " << x << "," << y << " channel " << k;
        EXPECT_NEAR(got[3], 1.0f, 1.0f / 255.0f) << c.name;
      } else {
        const auto got = testing_::texel(*shots[i], x, y);
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(int(got[k]), int(testing_::srgb_code(wanted[k])), 1) << c.name << " " << x << "," << y << " channel " << k;
        }
      }
    }
  }
  EXPECT_NE(out.find("graphics_balance_pass active=true format=Rgba16Float\n"), std::string::npos) << out;
  EXPECT_NE(out.find("graphics_grade_pass active=true format=Rgba16Float\n"), std::string::npos) << out;
  const std::string warning = "track grade skipped: unsupported target Rgba8UnormSrgb\n";
  const auto first = err.find(warning);
  EXPECT_NE(first, std::string::npos) << err;
  // The app draws for many screenshots, yet the warning may appear once. If it was not found at
  // all, first + 1 wraps round to 0 and this search finds nothing either, so only the check above
  // fails.
  EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << err;
}

// A view in a format the balance pass does not draw in is left alone, with one warning.
TEST(PostPasses, TheBalancePassSkipsOtherFormatsWithOneWarning) {
  QUOR_OFFSCREEN_APP(app);
  balance_pass::install(app);
  const auto target = testing_::add_image(app, testing_::target_image(8, 8, TextureFormat::Rgba8Unorm));
  const auto camera = testing_::spawn_camera(app, target, {0.5f, 0.25f, 0.125f, 1.0f});
  // The last balance slot is 0, which would grey the view if the pass ran; the input's unequal
  // channels make that visible.
  app.world().insert(camera, balance({1, 0, 1, 0}, {1, 1, 1, 0}));
  testing::internal::CaptureStderr();
  const auto first = testing_::screenshot(app, target);
  // The second picture gives a repeated warning the chance to show up.
  const auto second = testing_::screenshot(app, target);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first && second);
  const auto got = testing_::texel(*second, 4, 4);
  EXPECT_NEAR(int(got[0]), 128, 1);  // unorm: the linear value itself, not greyed
  // 0.125 * 255 = 31.9, stored as 32; a greyed view would hold the same code here as in red.
  EXPECT_NEAR(int(got[2]), 32, 1);
  const std::string warning = "balance pass skipped: unsupported target Rgba8Unorm\n";
  EXPECT_NE(err.find(warning), std::string::npos) << err;
  EXPECT_EQ(err.find(warning, err.find(warning) + 1), std::string::npos) << err;
}

}  // namespace
}  // namespace quor_app
