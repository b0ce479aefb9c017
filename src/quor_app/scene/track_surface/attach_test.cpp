/*
 * Checks the surface attachment, its naming rules, the speed softening and the installation. Most
 * tests build a small in-memory `Scene`, fill in its draws and settings, spawn matching entities,
 * run the attachment once and then read the materials, meshes and printed text back from the
 * world. `Scene::attach` copies the settings and the source into the world, so both must be
 * complete before it is called; later changes have to go through the world's own resources. The
 * rule tests call the free functions directly, and the installation test reads a sample game
 * folder written to a temporary directory.
 */
#include "quor_app/scene/track_surface/attach.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "quor_app/graphics/graphics.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::track_surface {
namespace {

using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
namespace attribute = quor_engine::render::mesh::attribute;

// Eight bytes make one DXT1 block, which covers four by four texels. The content does not matter
// here, just that the upload accepts it.
std::vector<std::uint8_t> dds() { return quor_fixtures::dds::file({.four_cc = "DXT1"}, std::vector<std::uint8_t>(8, 0x55)); }

// The ground codes 0, 0 and two listed asphalt names make this a standalone asphalt definition.
// Its occlusion scale of 1 is positive, so the setting is expected to replace it.
Definition asphalt() {
  Definition d{"don_track1_d.tga", "don_track2_d.tga", "macro.tga", "skids.tga"};
  d.dry_ground = {0.0f, 0.0f, 1.0f, 0.25f};
  d.phong = {24.0f, 0.1f, 0.6f, 5.0f};
  d.scales = {2.0f, 3.0f, 0.5f, 0.25f};
  d.controls = {0.75f, 1.0f, 1.0f, 0.0f};
  d.skid_colour = {0.1f, 0.1f, 0.1f, 1.0f};
  d.skid_colour2 = {0.2f, 0.2f, 0.2f, 0.5f};
  return d;
}

// An edge layer over grass, with neither a macro map nor a skid map of its own.
Definition edge() {
  // The first layer's name stands in for the macro and skid maps, because the attachment wants an
  // image under all four names. The -1 in the controls says that there is no macro map. The same
  // texture is thus needed both as sRGB and as linear data.
  Definition d{"don_edge1to1_d.tga", "grass.tga", "don_edge1to1_d.tga", "don_edge1to1_d.tga"};
  d.dry_ground = {0.0f, 0.0f, 1.0f, 0.25f};
  d.controls = {0.0f, 0.0f, -1.0f, 0.0f};
  return d;
}

// Each vertex gets values that give away its index: vertex 3 has a U of 3, and vertex 2 a fourth
// mask of 2 / 4 = 0.5. A test can then tell whether the data landed at the right place in the
// mesh.
Draw draw(std::string definition, std::size_t vertices) {
  Draw d;
  d.definition = std::move(definition);
  for (std::size_t v = 0; v < vertices; ++v) {
    d.uv1.push_back({static_cast<float>(v), 0.5f});
    d.masks.push_back({0.25f, 0.5f, 0.0f, static_cast<float>(v) / 4.0f});
  }
  return d;
}

// Positions alone are enough, since the attachment looks at nothing but the vertex count before it
// adds its own attributes.
Mesh mesh(std::size_t vertices) {
  Mesh m;
  std::vector<quor_engine::math::Vec3> positions(vertices);
  m.set_f32x3(attribute::position, positions);
  return m;
}

// The material holds the block as raw bytes, so it is copied back into the struct to compare
// fields by name. The extension must exist, so callers use this on attached materials.
SurfaceUniforms uniforms(const StandardMaterial& m) {
  SurfaceUniforms u;
  const auto& bytes = m.extension->uniforms.at(binding::surface);
  EXPECT_EQ(bytes.size(), sizeof u);
  std::memcpy(&u, bytes.data(), sizeof u);
  return u;
}

// A scene as the spawn leaves it: one standard material per source material, and the source.
struct Scene {
  // The settings and source here are the test's working copies, separate from those the world
  // receives in `attach`.
  quor_engine::ecs::World world;
  graphics::Settings settings;
  Source source;

  Scene() {
    source.definitions = {{"asphalt", asphalt()}, {"edge", edge()}};
    // All textures the two definitions name are present and readable; a test that wants a refusal
    // overwrites one of them.
    for (const char* name : {"don_track1_d.tga", "don_track2_d.tga", "macro.tga", "skids.tga", "don_edge1to1_d.tga", "grass.tga"}) {
      source.textures[name] = dds();
    }
    // Fixes the specular mode, so that the uniform value 1 and the printed "SourceBase" do not
    // depend on the default setting.
    settings.surface_specular = Specular::source_base;
    world.insert_resource(Assets<Mesh>{});
    world.insert_resource(Assets<Image>{});
    world.insert_resource(Assets<StandardMaterial>{});
  }
  // Each entity gets a material and a mesh of its own. Two entities with the same material handle
  // after the attachment must therefore have got it there, and the roughness shows whose base was
  // used.
  Entity spawn(std::string name, std::string part, std::size_t vertices, float roughness = 0.5f) {
    StandardMaterial base;
    base.perceptual_roughness = roughness;
    const auto m = world.resource_mut<Assets<StandardMaterial>>()->add(base);
    const auto h = world.resource_mut<Assets<Mesh>>()->add(mesh(vertices));
    return world.spawn_with(quor_engine::ecs::Name{std::move(name)}, SourcePart{std::move(part)}, Mesh3d{h}, MeshMaterial3d{m});
  }
  // Runs the attachment; its standard output and standard error.
  std::pair<std::string, std::string> attach() {
    // The settings are inserted at the last moment, so a test may change them up to this call.
    world.insert_resource(settings);
    world.insert_resource(source);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result = track_surface::attach(world);
    // Both captures have to be ended, whatever the result, or the next test could not start its
    // own.
    std::string err = testing::internal::GetCapturedStderr();
    return {testing::internal::GetCapturedStdout(), std::move(err)};
  }
  Handle<StandardMaterial> material(Entity e) { return world.get<MeshMaterial3d>(e)->material; }
  const StandardMaterial& of(Entity e) { return *world.resource<Assets<StandardMaterial>>()->get(material(e)); }
  const Mesh& mesh_of(Entity e) { return *world.resource<Assets<Mesh>>()->get(world.get<Mesh3d>(e)->mesh); }
  quor_engine::SystemResult result;
};

TEST(TrackSurfaceAttach, DrawsOfOneDefinitionShareOneMaterialAndAMismatchKeepsItsOwn) {
  Scene s;
  s.source.draws = {{"a1", draw("asphalt", 4)}, {"a2", draw("asphalt", 4)}, {"m", draw("asphalt", 4)}};
  const Entity a1 = s.spawn("a1", "asphalt", 4, 0.3f);
  const Entity a2 = s.spawn("a2", "asphalt", 4, 0.9f);
  // Three vertices against the draw's four second UVs: this is the mismatch.
  const Entity m = s.spawn("m", "asphalt", 3);
  const Entity other = s.spawn("a1", "objects/a1", 4);  // the draw's name, another source material
  const auto before_m = s.material(m);
  const auto before_other = s.material(other);
  const auto [out, err] = s.attach();
  ASSERT_TRUE(s.result) << s.result.error();

  // The two bases have roughness 0.3 and 0.9. One shared handle with 0.3 shows that the second
  // draw's base was not used.
  EXPECT_EQ(s.material(a1), s.material(a2));
  EXPECT_EQ(s.of(a1).perceptual_roughness, 0.3f) << "built from the first draw's base";
  ASSERT_TRUE(s.of(a1).extension.has_value());
  EXPECT_EQ(s.of(a1).extension->kind, kind_name);
  EXPECT_EQ(s.material(m), before_m);
  EXPECT_EQ(s.material(other), before_other);
  EXPECT_FALSE(s.of(m).extension.has_value());

  const Mesh& written = s.mesh_of(a2);
  ASSERT_NE(written.get(attribute::uv1), nullptr);
  EXPECT_EQ(written.get(attribute::uv1)->count(), 4u);
  float u = 0.0f;
  // The fourth vertex: three entries of two floats, 8 bytes each, come before it, and the first
  // float there is U.
  std::memcpy(&u, written.get(attribute::uv1)->bytes.data() + 3 * 8, 4);
  EXPECT_EQ(u, 3.0f);
  float skid = 0.0f;
  // The third vertex's fourth component: two entries of 16 bytes, then three floats of 4 bytes.
  // Its value is 2 / 4 = 0.5.
  std::memcpy(&skid, written.get(attribute::colour)->bytes.data() + 2 * 16 + 12, 4);
  EXPECT_EQ(skid, 0.5f);
  // A refused draw's mesh must be left alone too, not just its material.
  EXPECT_EQ(s.mesh_of(m).get(attribute::uv1), nullptr);

  // The entity with the other source material shows up nowhere in the counts: three draws in the
  // source, two attached, one mismatched. The newline at the front checks that the text starts a
  // line.
  EXPECT_THAT(out, testing::HasSubstr("\ntrack_surface attached draws=2 of=3 mismatched=1 materials=1 specular=SourceBase "
                                      "source_phong=false uv1=true masks=linear-ARGB-to-RGBA\n"));
  EXPECT_EQ(err, "warning: track surface: 2 of 3 source draws attached\n");
  ASSERT_NE(s.world.resource<Attached>(), nullptr);
  // One handle for two attached draws, so the softening visits the shared material once.
  EXPECT_EQ(s.world.resource<Attached>()->materials.size(), 1u);
}

TEST(TrackSurfaceAttach, TheBlockTakesTheDefinitionAndTheSettings) {
  struct Case {
    const char* what;
    float soften;
    bool edges;
    float road_bits;
    float edge_code;
  };
  // Softening and ground edges are switched separately. Just the first case may give road bits, 1
  // + 2 = 3 for two asphalt layers, and just the last may turn the edge texture's ground code from
  // 0 into 2.
  for (const Case& c : {Case{"softening on", 4.0f, false, 3.0f, 0.0f}, Case{"softening off", 0.0f, false, 0.0f, 0.0f},
                        Case{"ground edges on", 0.0f, true, 0.0f, 2.0f}}) {
    Scene s;
    s.settings.asphalt_soften = c.soften;
    s.settings.ground_edges = c.edges ? graphics::GroundEdges::atlas_pilot : graphics::GroundEdges::off;
    s.settings.surface_ao_scale = 0.6f;
    s.settings.surface_mip_bias = graphics::SurfaceMipBias::view;
    s.settings.asphalt_filter_strength = 0.5f;
    s.source.draws = {{"road", draw("asphalt", 2)}, {"verge", draw("edge", 2)}};
    const Entity road = s.spawn("road", "asphalt", 2);
    const Entity verge = s.spawn("verge", "edge", 2);
    s.attach();
    ASSERT_TRUE(s.result) << c.what << ": " << s.result.error();
    const SurfaceUniforms r = uniforms(s.of(road));
    // In order: the view's mip bias is followed, the specular mode is 1, no softening bias has
    // been applied yet, and the asphalt bits follow the case.
    EXPECT_EQ(r.sampling, (Vec4{1.0f, 1.0f, 0.0f, c.road_bits})) << c.what;
    // The definition's occlusion scale of 1 has become the 0.6 from the settings, while the other
    // three values are untouched.
    EXPECT_EQ(r.controls, (Vec4{0.75f, 1.0f, 0.6f, 0.0f})) << c.what << ": the route's occlusion scale";
    EXPECT_EQ(r.scales, asphalt().scales);
    EXPECT_EQ(r.phong, asphalt().phong);
    EXPECT_EQ(r.rgb_filter, (Vec4{0.5f, 0.0f, 0.0f, 0.0f}));
    // The highlight is off in these settings, so its light vector must be all zero.
    EXPECT_EQ(r.phong_light, Vec4{});
    const SurfaceUniforms v = uniforms(s.of(verge));
    EXPECT_EQ(v.dry_ground, (Vec4{c.edge_code, 0.0f, 1.0f, 0.25f})) << c.what;
    EXPECT_EQ(v.controls[2], -1.0f) << c.what << ": no macro map keeps -1";
    // Neither the edge texture nor the grass is asphalt, so the bits stay 0 even in the case with
    // softening on.
    EXPECT_EQ(v.sampling[3], 0.0f) << c.what;
    const auto& textures = s.of(road).extension->textures;
    EXPECT_EQ(textures.size(), 4u);
    // The images are looked up through the bindings of the finished material, which also checks
    // that each texture sits in its own slot.
    const Image* skids = s.world.resource<Assets<Image>>()->get(textures.at(binding::skids));
    const Image* first = s.world.resource<Assets<Image>>()->get(textures.at(binding::first));
    ASSERT_TRUE(skids != nullptr && first != nullptr);
    EXPECT_NE(skids->format, first->format) << "the skid map is linear, the layers sRGB";
    EXPECT_EQ(first->sampler.address_w, quor_engine::image::SamplerAddress::clamp_to_edge);
  }
}

// Two road draws share one definition, so each pilot must report one material and two draws. The
// verge is there to show that a definition without asphalt keeps its own roughness and gets no
// grazing gain.
TEST(TrackSurfaceAttach, TheAsphaltPilotsTouchOnlyStandaloneAsphaltAndPrintEveryStartUpLine) {
  Scene s;
  s.settings.asphalt_roughness = 0.70f;
  s.settings.asphalt_grazing = 2.0f;
  s.settings.asphalt_soften = 4.0f;
  s.source.draws = {{"road", draw("asphalt", 2)}, {"road2", draw("asphalt", 2)}, {"verge", draw("edge", 2)}};
  const Entity road = s.spawn("road", "asphalt", 2);
  s.spawn("road2", "asphalt", 2);
  const Entity verge = s.spawn("verge", "edge", 2, 0.4f);
  const auto [out, err] = s.attach();
  ASSERT_TRUE(s.result) << s.result.error();
  EXPECT_EQ(s.of(road).perceptual_roughness, 0.70f);
  EXPECT_EQ(s.of(verge).perceptual_roughness, 0.4f);
  EXPECT_EQ(uniforms(s.of(road)).rgb_filter[1], 2.0f);
  EXPECT_EQ(uniforms(s.of(verge)).rgb_filter[1], 0.0f);
  // The whole text is compared, so the order of the lines and the number format count as well:
  // 0.70 is printed as 0.7 and 4.0 as 4. The two materials in the last line are the road's and the
  // verge's.
  EXPECT_EQ(out,
            "asphalt_soften maximum=4 scope=don_track1-4-rgb-only speed_mps=5..30 default=off alpha_macro_skids=preserved\n"
            "asphalt_filter_strength value=1 scope=rgb-only alpha_macro_skids=preserved\n"
            "asphalt_roughness value=0.7 source_materials=1 source_draws=2 before_static_batch=true "
            "scope=standalone-don-track1-4-both-layers authored=true default=off masks_rgb_ground_motion=unchanged\n"
            "asphalt_grazing gain=2 ndotv_full=0.10 ndotv_off=0.35 source_materials=1 source_draws=2 "
            "before_static_batch=true scope=standalone-don-track1-4-both-layers-source-base "
            "authored_view_dependent_F0=true independent_physical_F90=false default=off "
            "alpha_rgb_macro_skids_ground_roughness_motion=unchanged\n"
            "track_surface_sampling view_mip_bias=false default=false scope=source-layer-macro-skid-samples\n"
            "track_surface attached draws=3 of=3 mismatched=0 materials=2 specular=SourceBase source_phong=false uv1=true "
            "masks=linear-ARGB-to-RGBA\n");
  EXPECT_EQ(err, "");
}

TEST(TrackSurfaceAttach, APilotWithoutAnEligibleRoadDrawEndsTheRunAndChangesNothing) {
  Scene s;
  s.settings.asphalt_grazing = 2.0f;
  // The verge would attach without trouble but is not asphalt, and the road is asphalt but has the
  // wrong vertex count. No draw meets both conditions, so the pilot has nothing to work on.
  s.source.draws = {{"road", draw("asphalt", 4)}, {"verge", draw("edge", 2)}};
  const Entity road = s.spawn("road", "asphalt", 3);  // its vertex count differs
  const Entity verge = s.spawn("verge", "edge", 2);
  const auto before = s.material(verge);
  const auto [out, err] = s.attach();
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error(), no_pilot_draw);
  // Not even the settings lines are printed, because the check comes before any upload or change.
  EXPECT_EQ(out, "");
  EXPECT_EQ(s.material(verge), before);
  EXPECT_FALSE(s.of(road).extension.has_value());
  std::vector<std::uint8_t> codes;
  s.world.messages<quor_engine::AppExit>().for_each([&](const quor_engine::AppExit& e) { codes.push_back(e.code); });
  // Exactly one exit message with code 1, so the run ends as failed.
  EXPECT_EQ(codes, std::vector<std::uint8_t>{1});
}

// The game's own bytes the upload refuses leave that definition's draws as they were drawn.
TEST(TrackSurfaceAttach, ATextureTheUploadRefusesKeepsItsDefinitionsDrawsStandard) {
  Scene s;
  // The data opens like a DDS file but breaks off after six bytes, so the upload has to refuse it.
  // The grass is the second layer of the edge definition and is not used by the road.
  s.source.textures["grass.tga"] = {'D', 'D', 'S', ' ', 1, 2};
  s.source.draws = {{"road", draw("asphalt", 2)}, {"verge", draw("edge", 2)}, {"verge2", draw("edge", 2)}};
  const Entity road = s.spawn("road", "asphalt", 2);
  const Entity verge = s.spawn("verge", "edge", 2);
  s.spawn("verge2", "edge", 2);
  const auto before = s.material(verge);
  const auto [out, err] = s.attach();
  ASSERT_TRUE(s.result) << s.result.error();
  EXPECT_TRUE(s.of(road).extension.has_value());
  EXPECT_EQ(s.material(verge), before);
  // Both verge draws have the right vertex count; they are counted as mismatched because one of
  // their images is missing.
  EXPECT_THAT(out, testing::HasSubstr("track_surface attached draws=1 of=3 mismatched=2 materials=1 "));
  EXPECT_THAT(err, testing::StartsWith("warning: track surface texture grass.tga refused by the upload: "));
  // Two draws use the refused texture, yet it is reported once. The second line is the warning
  // that one of three draws was attached.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err << "the texture once, then the count";
}

// Each refusal changes one thing about a definition that passes: a second layer outside the
// asphalt list, or a ground code of 1 with the names unchanged.
TEST(TrackSurfaceAttach, AsphaltAndEdgeRules) {
  EXPECT_TRUE(standalone_asphalt(asphalt()));
  Definition mixed = asphalt();
  mixed.second = "don_track5_d.tga";
  EXPECT_FALSE(standalone_asphalt(mixed));
  Definition dry = asphalt();
  dry.dry_ground[1] = 1.0f;
  EXPECT_FALSE(standalone_asphalt(dry));
  // The first layer still counts for softening although the pair is not standalone asphalt.
  EXPECT_EQ(road_bits(mixed, 4.0f), 1.0f);
  // The prefix is ignored for edge textures. The next three lines each break one condition: the
  // setting is off, the code is already 1, the texture is not an edge.
  EXPECT_EQ(edge_ground_layer("land/don_edge3to1_d.tga", true, 0.0f), 2.0f);
  EXPECT_EQ(edge_ground_layer("don_edge3to1_d.tga", false, 0.0f), 0.0f);
  EXPECT_EQ(edge_ground_layer("don_edge3to1_d.tga", true, 1.0f), 1.0f);
  EXPECT_EQ(edge_ground_layer("don_track1_d.tga", true, 0.0f), 0.0f);
}

TEST(TrackSurfaceSoftening, TheBiasFollowsThePlayersSpeedSmoothlyFrom5To30) {
  // Halfway between 5 and 30 the curve passes through exactly half the maximum. The other values
  // lie on the two limits and beyond them, where the result must stay at 0 or 4.
  EXPECT_EQ(softening(4.0f, 17.5f), 2.0f);
  EXPECT_EQ(softening(4.0f, 5.0f), 0.0f);
  EXPECT_EQ(softening(4.0f, 2.0f), 0.0f);
  EXPECT_EQ(softening(4.0f, 30.0f), 4.0f);
  EXPECT_EQ(softening(4.0f, 80.0f), 4.0f);
  EXPECT_EQ(softening(4.0f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
  // An infinite speed gives 0, not the maximum that a speed above 30 would give.
  EXPECT_EQ(softening(4.0f, std::numeric_limits<float>::infinity()), 0.0f);
}

TEST(TrackSurfaceSoftening, OnlyAsphaltLayersTakeTheBiasAndOnlyWhileSofteningIsOn) {
  Scene s;
  s.settings.asphalt_soften = 4.0f;
  s.source.draws = {{"road", draw("asphalt", 2)}, {"verge", draw("edge", 2)}};
  const Entity road = s.spawn("road", "asphalt", 2);
  const Entity verge = s.spawn("verge", "edge", 2);
  s.attach();
  ASSERT_TRUE(s.result) << s.result.error();
  // A bias left from an earlier tick on both; without a drive the player stands still.
  for (const Entity e : {road, verge}) {
    auto& m = *s.world.resource_mut<Assets<StandardMaterial>>()->get_mut(s.material(e));
    SurfaceUniforms u = uniforms(m);
    // 1.5 differs from the 0 that a standing player gives, so the test can tell a rewritten block
    // from one that was passed over.
    u.sampling[2] = 1.5f;
    m.extension->uniforms[binding::surface] = uniform_bytes(u);
  }
  ASSERT_TRUE(update_asphalt_softness(s.world));
  // The road has asphalt bits 3 and is set back to 0. The verge has bits 0, so the value planted
  // in it remains.
  EXPECT_EQ(uniforms(s.of(road)).sampling[2], 0.0f);
  EXPECT_EQ(uniforms(s.of(verge)).sampling[2], 1.5f);

  // Changed in the world's copy, since `s.settings` is no longer read after the attachment.
  s.world.resource_mut<graphics::Settings>()->asphalt_soften = 0.0f;
  auto& m = *s.world.resource_mut<Assets<StandardMaterial>>()->get_mut(s.material(road));
  SurfaceUniforms u = uniforms(m);
  u.sampling[2] = 1.5f;
  m.extension->uniforms[binding::surface] = uniform_bytes(u);
  ASSERT_TRUE(update_asphalt_softness(s.world));
  // The road still has its asphalt bits from the attachment, so the value survives because the
  // system returns early while the maximum is 0.
  EXPECT_EQ(uniforms(s.of(road)).sampling[2], 1.5f);
}

TEST(TrackSurfaceAttach, AWindowLessWorldIsMissingItsStores) {
  quor_engine::ecs::World world;
  // The source and the settings are supplied, so the error can come from nothing but the absent
  // mesh, image and material stores.
  world.insert_resource(Source{});
  world.insert_resource(graphics::Settings{});
  const auto result = attach(world);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Resource does not exist");
}

// A window-less application has no renderer: the sources are read and inserted, and neither a
// shader nor a material kind is registered.
TEST(TrackSurfaceInstall, WithoutARendererTheSourcesAreReadAndNothingIsRegistered) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto route = quor_tools::route::Route::default_route();
  quor_engine::App app;
  testing::internal::CaptureStdout();
  const auto installed = install(app, root, route, true, std::nullopt);
  // A second installation on the same application, this time with a manifest path that does not
  // exist. It must fail before it replaces the source that the first one inserted.
  const auto refused = install(app, root, route, true, std::string("local/overrides.txt"));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_NE(app.world().resource<Source>(), nullptr);
  EXPECT_EQ(app.world().resource<Source>()->draws.size(), 2u);
  // Without a renderer there is no registry of material kinds, and the installation must neither
  // need one nor create one.
  EXPECT_EQ(app.world().resource<quor_engine::render::material::Kinds>(), nullptr);
  EXPECT_THAT(out, testing::HasSubstr("track_surface prepared materials=1 draws=1 textures=4, "));
  ASSERT_FALSE(refused);
  // The manifest goes to the surface colour overrides, whose reading refuses a missing file.
  EXPECT_THAT(refused.error(), testing::HasSubstr("No such file or directory"));

  // With one track file gone the loading itself has to fail, and the message has to name that
  // file.
  std::filesystem::remove(root / route.track_file("tracksplit.pssg"));
  const auto missing = install(app, root, route, false, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), testing::HasSubstr("tracksplit.pssg: "));
}

}  // namespace
}  // namespace quor_app::track_surface
