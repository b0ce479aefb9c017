/*
 * Covers light-shaft cards from source constants to moving dust. The first two tests call the pure
 * functions with hand-made values. The install test writes a sample game folder, then damages and
 * finally deletes its object library, so its three blocks depend on their order. The attach test
 * fills a bare world by hand and runs the attachment before the dust, because the dust is written
 * into the materials that the attachment recorded. Printed lines are compared in full, so a change
 * of wording or number format fails here.
 */
#include "quor_app/scene/sky/light_shafts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "quor_app/scene/track_surface.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/track/track_environment.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::light_shafts {
namespace {

using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;

// The map's keys are string views and own no text, so the names must outlive the result; the
// string literals used here do.
quor_formats::material::ShaderConstants constants(std::map<std::string_view, std::vector<float>> values) {
  return {"card", "god_rays.fx", std::move(values)};
}

TEST(LightShafts, WithoutEnvironmentValuesTheSourceConstantsStand) {
  quor_formats::track_environment::Lighting lighting;
  const Environment plain = environment_of(lighting);
  EXPECT_EQ(plain.colour, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(plain.strength, 1.0f);
  EXPECT_EQ(plain.density, 1.0f);
  EXPECT_EQ(plain.sun, (std::array<float, 3>{1, 1, 1}));
  const auto source = constants({{"GodColour", {0.5f, 0.25f, 2.0f}}, {"GodStrength", {0.8f}}, {"GodDensity", {0.6f}},
                                 {"smoke_scale", {3.0f}}, {"DustSpeedX", {0.1f}}, {"DustSpeedY", {-0.2f}},
                                 {"distanceStartFadeOut", {10.0f}}, {"distanceEndFadeOut", {30.0f}}});
  // An environment of ones leaves the constants as they are. The colour's fourth component is 1
  // and the time starts at 0, neither coming from the source.
  const Shaft shaft = shaft_of(source, plain);
  EXPECT_EQ(shaft.colour, (Vec4{0.5f, 0.25f, 2.0f, 1.0f}));
  EXPECT_EQ(shaft.controls, (Vec4{0.8f, 0.6f, 3.0f, 0.0f}));
  EXPECT_EQ(shaft.motion, (Vec4{0.1f, -0.2f, 10.0f, 30.0f}));

  lighting.params = {{"lightShaft_colour", "0.5 1 2"}, {"lightShaft_strength", "2"}, {"lightShaft_density", "0.5"},
                     {"backlight_suncolour", "2 2 1"}};
  // Colour multiplies per channel: 0.5 x 0.5 x 2 = 0.5, 0.25 x 1 x 2 = 0.5 and 2 x 2 x 1 = 4.
  // Strength gives 0.8 x 2 = 1.6 and density 0.6 x 0.5 = 0.3, while the smoke scale stays 3.
  // Powers of two scale a float without rounding, which is why exact comparison works.
  const Shaft scaled = shaft_of(source, environment_of(lighting));
  EXPECT_EQ(scaled.colour, (Vec4{0.5f, 0.5f, 4.0f, 1.0f}));
  EXPECT_EQ(scaled.controls, (Vec4{1.6f, 0.3f, 3.0f, 0.0f}));

  const Shaft bare = shaft_of(constants({}), plain);
  EXPECT_EQ(bare.colour, (Vec4{1, 1, 1, 1}));
  EXPECT_EQ(bare.controls, (Vec4{1, 1, 1, 0}));
  EXPECT_EQ(bare.motion, (Vec4{0, 0, default_fade_start, default_fade_end}));
  // Floats in a bracketed list keep their ".0", while a lone whole value is printed without it, so
  // 2 appears in both forms.
  EXPECT_EQ(prepared_line(2, environment_of(lighting)),
            "light_shafts prepared materials=2 lightShaft_colour=[0.5, 1.0, 2.0] strength=2 density=0.5 sun=[2.0, 2.0, 1.0]");
}

TEST(LightShafts, TheAlphaFadesNearFarAndEdgeOn) {
  Shaft shaft;
  shaft.controls = {1.0f, 0.5f, 1.0f, 0.0f};
  // A card 20 m away is half-way through this fade: (20 - 10) / (30 - 10) = 0.5.
  shaft.motion = {0.0f, 0.0f, 10.0f, 30.0f};
  // With the eye at the origin, the length of the position is the distance. A body and a vertex
  // alpha of 1 leave only the density and the geometric terms to be seen.
  auto at = [&](std::array<float, 3> position, std::array<float, 3> normal) {
    return alpha(shaft, 1.0f, {position, normal, {0, 0, 0}, 1.0f});
  };
  EXPECT_EQ(at({0, 0, 0.5f}, {0, 0, 1}), 0.0f) << "at the near plane";
  EXPECT_EQ(at({0, 0, 0.25f}, {0, 0, 1}), 0.0f);
  // At distance 0 there is no view direction to normalise. The result must still be 0, and a NaN
  // would fail this comparison.
  EXPECT_EQ(at({0, 0, 0}, {0, 0, 1}), 0.0f) << "at the eye";
  EXPECT_EQ(at({0, 0, 30}, {0, 0, 1}), 0.0f) << "at the end of the fade";
  // Past the end the fade stays at 0 and does not turn negative.
  EXPECT_EQ(at({0, 0, 45}, {0, 0, -1}), 0.0f);
  // At 5 m neither the distance fade nor the near-plane fade reaches 0, so the zero can only come
  // from the facing term.
  EXPECT_EQ(at({0, 0, 5}, {1, 0, 0}), 0.0f) << "edge-on";
  // Before the fade: density x facing x near = 0.5 x 1 x 0.5 x (1 - 0.5 / 5).
  EXPECT_FLOAT_EQ(at({0, 0, 5}, {0, 0, -2}), 0.5f * 0.5f * 0.9f);
  // Half-way through the fade, s = 0.5: fade 0.5.
  EXPECT_FLOAT_EQ(at({0, 20, 0}, {0, 1, 0}), 0.5f * 0.5f * 0.5f * (1.0f - 0.5f / 20.0f));
}

// Truncation leaves nothing of the former file behind, and the stream closes on return, so a
// following install reads the finished bytes.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(LightShaftsInstall, TheSamplesCardAndTheFilesThatInstallNothingOrFail) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto route = quor_tools::route::Route::default_route();
  {
    // Each block has an App of its own, so a `Source` installed by one cannot satisfy or spoil the
    // checks of another.
    quor_engine::App app;
    testing::internal::CaptureStdout();
    const auto installed = install(app, root, route);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(out,
              "light_shafts prepared materials=1 lightShaft_colour=[1.0, 1.0, 1.0] strength=1 density=1 sun=[1.6, 1.5, 1.3]\n");
    const auto* source = app.world().resource<Source>();
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->materials.contains("objects/sun_shaft"));
    const auto& [shaft, base] = source->materials.at("objects/sun_shaft");
    EXPECT_TRUE(base);
    // The red channel equals the sun's red of 1.6, as the environment's light-shaft colour is 1.
    EXPECT_FLOAT_EQ(shaft.colour[0], 1.6f);
    EXPECT_EQ(shaft.motion, (Vec4{0.05f, 0.02f, 40.0f, 120.0f}));
  }
  const auto objects = root / route.track_file("objects.pssg");
  // A file that is present but cannot be parsed has to be an error, unlike an absent one. The
  // message names it relative to the game root, without the temporary directory.
  write_file(objects, {'P', 'S', 'G', 'x'});
  {
    quor_engine::App app;
    const auto refused = install(app, root, route);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::StartsWith("tracks/europe/donington/objects.pssg: "));
  }
  std::filesystem::remove(objects);
  {
    quor_engine::App app;
    testing::internal::CaptureStdout();
    // Absence counts as success: nothing is printed and no `Source` is inserted.
    EXPECT_TRUE(install(app, root, route));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(app.world().resource<Source>(), nullptr);
  }
}

TEST(LightShaftsAttach, SwapsTheStandardMaterialOnceAndSkipsAPartWithoutOne) {
  quor_engine::ecs::World world;
  Source source;
  Shaft shaft;
  shaft.colour = {2, 3, 4, 1};
  source.materials.emplace("objects/card", std::pair{shaft, true});
  world.insert_resource(std::move(source));
  auto& materials = world.insert_resource(Assets<StandardMaterial>{});
  StandardMaterial base;
  base.base_colour = {0.5f, 0.5f, 0.5f, 1.0f};
  // The card and the cone share this handle. The attachment must therefore give the card a new
  // material, since editing the shared one would change the cone too.
  const auto handle = materials.add(base);
  const Entity card = world.spawn_with(track_surface::SourcePart{"objects/card"}, MeshMaterial3d{handle});
  const Entity other = world.spawn_with(track_surface::SourcePart{"objects/cone"}, MeshMaterial3d{handle});
  const auto gone = materials.add(base);
  // Adding and then removing leaves a handle that resolves to nothing. Its part name still
  // matches, so the attachment gets as far as the missing base material.
  materials.remove(gone);
  const Entity lost = world.spawn_with(track_surface::SourcePart{"objects/card"}, MeshMaterial3d{gone});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(attach(world));
  // The second pass must find nothing new: each expected line below appears once, though both
  // passes ran.
  ASSERT_TRUE(attach(world));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "light_shafts attached draws=1 materials=1\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "light_shafts skipped objects/card: no entry found for key light-shaft base material\n");
  const auto* drawn = world.resource<Assets<StandardMaterial>>()->get(world.get<MeshMaterial3d>(card)->material);
  ASSERT_NE(drawn, nullptr);
  ASSERT_TRUE(drawn->extension);
  EXPECT_EQ(drawn->extension->kind, kind_name);
  EXPECT_EQ(drawn->extension->uniforms.at(binding::colour), vec4_bytes(shaft.colour));
  // The base colour is carried over from the standard material, and the shaft's own colour travels
  // in the uniform block.
  EXPECT_EQ(drawn->base_colour, base.base_colour);
  EXPECT_EQ(drawn->alpha_mode, quor_engine::render::material::AlphaMode::blend);
  EXPECT_NE(world.get<quor_engine::render::shadow::NotShadowCaster>(card), nullptr);
  EXPECT_EQ(world.get<MeshMaterial3d>(other)->material, handle);
  // The skipped part does not become a non-caster either.
  EXPECT_EQ(world.get<quor_engine::render::shadow::NotShadowCaster>(lost), nullptr);

  // The dust follows the frame clock.
  world.insert_resource(quor_engine::time::Time{});
  // 2.5 has an exact float form, so the time can be compared without a tolerance.
  world.resource_mut<quor_engine::time::Time>()->elapsed = quor_engine::time::from_seconds(2.5);
  ASSERT_TRUE(advance_dust(world));
  const auto* moving = world.resource<Assets<StandardMaterial>>()->get(world.get<MeshMaterial3d>(card)->material);
  Vec4 controls{};
  // Uniforms are kept as raw bytes, so the four floats are copied out. The first three must
  // survive the time update, which touches only the last.
  std::memcpy(controls.data(), moving->extension->uniforms.at(binding::controls).data(), sizeof controls);
  EXPECT_EQ(controls, (Vec4{shaft.controls[0], shaft.controls[1], shaft.controls[2], 2.5f}));

  quor_engine::ecs::World empty;
  // A world without the needed resources is an error for both systems, not a silent no-op.
  EXPECT_EQ(attach(empty).error(), "Resource does not exist");
  EXPECT_EQ(advance_dust(empty).error(), "Resource does not exist");
}

}  // namespace
}  // namespace quor_app::light_shafts
