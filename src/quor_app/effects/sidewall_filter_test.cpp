/*
 * Checks the sidewall blur at three levels: the exposure and weight arithmetic on plain numbers,
 * the patched shader text through the real compiler and pipeline descriptor, and the attach and
 * update systems on a small world. The system tests share a fixture whose sidewalls cover a valid
 * wheel, a car the drive lacks, a wheel number out of range and a material without a texture.
 * attach is run before update there, as update acts only on extended materials.
 */
#include "quor_app/effects/sidewall_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "quor_app/graphics/graphics.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::sidewall_filter {
namespace {

namespace material = quor_engine::render::material;
using quor_engine::assets::Assets;
using material::MeshMaterial3d;
using material::StandardMaterial;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(SidewallExposure, Table) {
  struct Case {
    const char* what;
    float spin;
    Shutter shutter;
    float frame;
    Exposure expected;
  };
  const float t = 1.0f / 60.0f;
  // The rows with a frame of 0 are fixed-mode ones, which do not use frame time. In the 12 pi row
  // the spin works out at 376.99 rad/s, and 376.99 * 6 * (0.5 / 30) = 37.699 reaches the limit and
  // flips to an even full circle; 370 rad/s gives 37.0 and stays Gaussian. With a NaN frame only
  // the shutter term is left: 100 * 6 * 0.00481 = 2.89 rad.
  const Case cases[] = {
      {"fixed 100", 100.0f, {t, 0.5f, false, {}}, 0.0f, {1.6666666f, 0.0f}},
      {"fixed negative spin", -100.0f, {t, 0.5f, false, {}}, 0.0f, {1.6666666f, 0.0f}},
      {"fixed 1000: full circle", 1000.0f, {t, 0.5f, false, {}}, 0.0f, {two_pi, 0.0f}},
      {"adaptive 100", 100.0f, {t, 0.5f, true, {}}, 1.0f / 60.0f, {5.0f, 1.0f}},
      {"adaptive frame clamped to 1/30", 100.0f, {t, 0.5f, true, {}}, 1.0f, {10.0f, 1.0f}},
      {"adaptive fraction clamped to 0.5", 100.0f, {t, 3.0f, true, {}}, 1.0f / 60.0f, {5.0f, 1.0f}},
      {"adaptive non-finite fraction counts 0.5", 100.0f, {t, nan, true, {}}, 1.0f / 60.0f, {5.0f, 1.0f}},
      {"adaptive non-finite frame counts 0", 100.0f, {t, 0.5f, true, {}}, nan, {100.0f * 6.0f * (t / sqrt_12), 1.0f}},
      {"adaptive at 12 pi: flat full circle", 12.0f * 3.14159265f / (6.0f * (0.5f / 30.0f)), {t, 0.5f, true, {}},
       1.0f / 30.0f, {two_pi, 0.0f}},
      {"adaptive just below 12 pi", 370.0f, {t, 0.5f, true, {}}, 1.0f / 30.0f, {370.0f * 6.0f * (0.5f / 30.0f), 1.0f}},
      {"cap 0: no blur", 100.0f, {t, 0.5f, true, 0.0f}, 1.0f / 60.0f, {0.0f, 0.0f}},
      {"cap below the angle, adaptive", 100.0f, {t, 0.5f, true, 0.5f}, 1.0f / 60.0f, {0.5f, 1.0f}},
      {"cap below the angle, fixed", 100.0f, {t, 0.5f, false, 0.5f}, 0.0f, {0.5f, 0.0f}},
      {"cap above the angle", 100.0f, {t, 0.5f, false, 3.0f}, 0.0f, {1.6666666f, 0.0f}},
      {"negative cap ignored", 100.0f, {t, 0.5f, false, -1.0f}, 0.0f, {1.6666666f, 0.0f}},
      {"infinite cap ignored", 100.0f, {t, 0.5f, false, inf}, 0.0f, {1.6666666f, 0.0f}},
      {"NaN cap ignored", 100.0f, {t, 0.5f, false, nan}, 0.0f, {1.6666666f, 0.0f}},
      {"subnormal cap", 100.0f, {t, 0.5f, false, 1e-40f}, 0.0f, {1e-40f, 0.0f}},
      {"shutter 0", 100.0f, {0.0f, 0.5f, true, {}}, 1.0f / 60.0f, {0.0f, 0.0f}},
      {"shutter -1", 100.0f, {-1.0f, 0.5f, true, {}}, 1.0f / 60.0f, {0.0f, 0.0f}},
      {"shutter NaN", 100.0f, {nan, 0.5f, false, {}}, 0.0f, {0.0f, 0.0f}},
      {"shutter infinite", 100.0f, {inf, 0.5f, false, {}}, 0.0f, {0.0f, 0.0f}},
      {"spin NaN counts 0", nan, {t, 0.5f, true, {}}, 1.0f / 60.0f, {0.0f, 1.0f}},
      {"still wheel, cap on", 0.0f, {t, 0.5f, true, 1.0f}, 1.0f / 60.0f, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const Exposure e = exposure(c.spin, c.shutter, c.frame);
    // The angle is float arithmetic and gets a tolerance, while the weighting is a flag of exactly
    // 0 or 1.
    EXPECT_NEAR(e.angle, c.expected.angle, 1e-4f) << c.what;
    EXPECT_EQ(e.weighting, c.expected.weighting) << c.what;
  }
}

// Both forms of the wrapped Gaussian, normalised over the 64 samples as the shader normalises
// them, give the same weights where they meet.
TEST(SidewallExposure, GaussianBranchesAgreeAtSigmaOne) {
  // An angle of 6 is also below 2 pi, so the samples span all of it without clipping.
  const float angle = 6.0f;  // sigma 1
  std::array<double, samples> direct{};
  std::array<double, samples> fourier{};
  double direct_sum = 0.0;
  double fourier_sum = 0.0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const float theta = sample_angle(i, angle);
    direct[i] = wrapped_gaussian(theta, 1.0f);
    // The smallest float above 1 forces the Fourier form with practically the same sigma.
    fourier[i] = wrapped_gaussian(theta, std::nextafter(1.0f, 2.0f));
    direct_sum += direct[i];
    fourier_sum += fourier[i];
  }
  // Raw values differ by a factor of about 2.507 between the two forms, so only the shares of the
  // sum can be compared.
  for (std::uint32_t i = 0; i < samples; ++i) EXPECT_NEAR(direct[i] / direct_sum, fourier[i] / fourier_sum, 1e-6) << i;
  // An angle of 100 is clipped to one turn, which puts the first sample at -0.4922 * 2 pi =
  // -3.0925 rad. The next line checks the other end without clipping: 0.4922 for an angle of 1.
  EXPECT_FLOAT_EQ(sample_angle(0, 100.0f), (0.5f / 64.0f - 0.5f) * two_pi);
  EXPECT_FLOAT_EQ(sample_angle(63, 1.0f), (63.5f / 64.0f - 0.5f) * 1.0f);
}

TEST(SidewallShader, CompilesInTheForwardAndPrepassVariants) {
  std::map<std::string, std::string> libraries;
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  const std::string text = fragment_text();
  // A failed text replacement leaves the standard shader unchanged, and that would still compile.
  // This check is what shows that the blurred read went in.
  ASSERT_NE(text.find("quor_sidewall_base(uv)"), std::string::npos);
  const quor_engine::render::shader::Source source{std::string(shader_label), quor_engine::render::shader::Stage::fragment,
                                                   text};
  using D = quor_engine::render::shader::Define;
  // The first set of defines is the forward variant, the second the prepass that may discard.
  for (const std::vector<D>& defines :
       {std::vector<D>{{"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", ""}, {"VERTEX_UVS", ""}},
        std::vector<D>{{"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", ""}, {"PREPASS_PIPELINE", ""}, {"MAY_DISCARD", ""}}}) {
    const auto spirv = quor_engine::render::shader::compile(source, defines, libraries);
    // error() may be read only when there is no value, hence the condition inside the message.
    EXPECT_TRUE(spirv.has_value()) << (spirv ? "" : spirv.error());
  }
  // The prepass of a discarding material reads the blurred alpha.
  material::Kinds kinds;
  // The material made by filtered names its kind only by text, so the kind has to be registered
  // before descriptor can resolve it.
  ASSERT_TRUE(kinds.add(extension()).has_value());
  StandardMaterial m = filtered(StandardMaterial{});
  // Mask mode gives the prepass a fragment stage; without one the extension's specialize step
  // would have nothing to swap.
  m.alpha_mode = material::AlphaMode::mask;
  material::PipelineKey key;
  key.pass = material::Pass::prepass;
  const auto d = material::descriptor(m, key, kinds);
  ASSERT_TRUE(d.has_value()) << d.error();
  ASSERT_TRUE(d->fragment);
  EXPECT_EQ(d->fragment->shader, quor_engine::render::pipeline::ShaderRef{fragment_shader});
}

// Three sidewalls share one textured material on purpose, so the tests can see that attach
// separates them.
class SidewallFilter : public test::SampleDrive {
 protected:
  void SetUp() override {
    world_.insert_resource(Driving(car()));
    graphics::Settings g;
    // A shutter above 0 matters: with 0 every exposure would be zero whatever the wheels did.
    g.wheel_shutter = 1.0f / 60.0f;
    world_.insert_resource(g);
    world_.insert_resource(Assets<StandardMaterial>{});
    world_.insert_resource(Assets<quor_engine::image::Image>{});
    auto& images = *world_.resource_mut<Assets<quor_engine::image::Image>>();
    StandardMaterial textured;
    textured.base_colour_texture = images.add(quor_engine::image::Image{});
    auto& materials = *world_.resource_mut<Assets<StandardMaterial>>();
    const auto with_texture = materials.add(textured);
    const auto plain = materials.add(StandardMaterial{});
    player_ = world_.spawn_with(Sidewall{0, 0}, MeshMaterial3d{with_texture});
    beyond_ = world_.spawn_with(Sidewall{9, 1}, MeshMaterial3d{with_texture});
    bad_wheel_ = world_.spawn_with(Sidewall{0, 4}, MeshMaterial3d{with_texture});
    untextured_ = world_.spawn_with(Sidewall{0, 2}, MeshMaterial3d{plain});
    standard_ = with_texture;
  }

  // Follows the entity's current handle, so after attach it returns the extended copy and not the
  // material given at spawn.
  const StandardMaterial& material_of(quor_engine::ecs::Entity e) {
    return *world_.resource<Assets<StandardMaterial>>()->get(world_.get<MeshMaterial3d>(e)->material);
  }

  quor_engine::ecs::World world_;
  quor_engine::ecs::Entity player_, beyond_, bad_wheel_, untextured_;
  quor_engine::assets::Handle<StandardMaterial> standard_;
};

TEST_F(SidewallFilter, AttachesTexturedSidewallsAndWritesOnlyChanges) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(attach(world_).has_value());
  // Three of the four sidewalls have a texture. They count separately although they started from
  // the same material.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "sidewall_filter attached=3 samples=64 scope=Lacetti-sidewall-only adaptive=false\n");
  EXPECT_EQ(material_of(player_).extension->kind, kind_name);
  EXPECT_EQ(material_of(player_).extension->textures.at(binding::sidewall), *material_of(player_).base_colour_texture);
  EXPECT_FALSE(material_of(untextured_).extension);  // no base-colour texture: left as it is

  // A changed value is written once; a still wheel never again over 100 frames.
  auto& materials = *world_.resource_mut<Assets<StandardMaterial>>();
  // Read after attach, which has replaced the handle set by the fixture.
  const auto handle = world_.get<MeshMaterial3d>(player_)->material;
  // Plants a value that a still wheel does not have, so the first frame has something to correct.
  // The events caused by the set-up are then discarded.
  materials.get_mut(handle)->extension->uniforms[binding::exposure] = exposure_bytes({1.0f, 0.0f});
  (void)materials.take_events();
  // One closure serves all the frames, because the set of warnings already given lives inside it;
  // a fresh one would warn again.
  auto run = update();
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 100; ++frame) ASSERT_TRUE(run(world_).has_value());
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings, "warning: sidewall of car 0 names wheel 4 (0 to 3); it is drawn without blur\n");
  const auto events = world_.resource_mut<Assets<StandardMaterial>>()->take_events();
  // The first frame writes zero over the planted 1 rad; the other 99 find equal bytes and leave
  // the asset untouched.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].handle, handle);
  EXPECT_EQ(material_of(player_).extension->uniforms.at(binding::exposure), exposure_bytes({}));
  // A car the drive lacks and a wheel out of range both come out as zero exposure, not as an
  // error.
  for (const auto e : {beyond_, bad_wheel_}) {
    EXPECT_EQ(material_of(e).extension->uniforms.at(binding::exposure), exposure_bytes({}));
  }
}

TEST_F(SidewallFilter, NothingWithoutTheDrive) {
  // Without a drive the system reads nothing, not even the settings it would need.
  world_.remove_resource<Driving>();
  // With the drive still present, missing settings would make update return an error, so success
  // here shows that the drive is checked first.
  world_.remove_resource<graphics::Settings>();
  auto run = update();
  EXPECT_TRUE(run(world_).has_value());
}

}  // namespace
}  // namespace quor_app::sidewall_filter
