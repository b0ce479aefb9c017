/*
 * Checks the smoke effect from its plain helpers up to its work on a world. Some tests hand
 * sprites, ticks or depths to functions that need no world and compare the results with values
 * worked out by hand. Others build an ecs world with the resources a function looks for, call it,
 * and read back what changed in components, assets, material events or printed output. The drive
 * fixture steps a real simulation, because the smoke advances from `Driving`. Within a test the
 * order of calls matters: `LastSeen`, the material event queue and the world carry state from one
 * call to the next.
 */
#include "quor_app/effects/tyre_smoke.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/smoke_light.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_app/effects/smoke_reduced.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/frame.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::tyre_smoke {
namespace {

namespace ts = quor_tools::tyre_smoke;

// The tolerance is absolute and applies to each component, which suits the small coordinates used
// here; the message names the component that is off.
void expect_near(const Vec3& got, const Vec3& want, const char* what) {
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " [" << i << "]";
}

TEST(TyreSmokeTick, OnceATickClearingAtJumpsAndHeldRuns) {
  // Each call below rewrites `last`, so the expectations form one sequence and cannot be
  // reordered. The pairs read {clear, advance}.
  LastSeen last;
  // The first tick ever seen clears (nothing to keep) and advances.
  EXPECT_EQ(step(last, 0, 1, false), (Step{true, true}));
  EXPECT_EQ(step(last, 0, 1, false), (Step{false, false})) << "the same tick twice advances once";
  EXPECT_EQ(step(last, 0, 2, false), (Step{false, true}));
  EXPECT_EQ(step(last, 0, 5, false), (Step{true, true})) << "a jump clears first";
  // The tick goes from 5 to 6, a plain step forward, so the clear can come from the changed epoch
  // alone.
  EXPECT_EQ(step(last, 1, 6, false), (Step{true, true})) << "a restart clears";
  EXPECT_EQ(step(last, 1, 7, true), (Step{false, false})) << "paused or stopped: nothing";
  // Tick 7 was held but stored, so 8 is one step on. Had it not been stored, the step would look
  // like a jump from 6 to 8 and would wipe smoke that a pause should keep.
  EXPECT_EQ(step(last, 1, 8, false), (Step{false, true})) << "a held tick still counts as seen";
  LastSeen fresh;
  // An unused `LastSeen` is not valid, which forces the clear even though the epoch and tick both
  // equal its default zeros.
  EXPECT_EQ(step(fresh, 0, 0, false), (Step{true, false})) << "tick 0 advances nothing";
}

TEST(TyreSmokeQuad, ABillboardAtAngleZero) {
  ts::Sprite s;
  s.position = {1.0f, 2.0f, 3.0f};
  s.half_width = 0.5f;
  s.half_height = 0.25f;
  s.colour = {1.0f, 0.5f, 0.0f, 0.75f};
  // The camera's right is world Z and its up is world Y, so the quad keeps x = 1. Corner 0 is then
  // y = 2 - 0.25 = 1.75 and z = 3 - 0.5 = 2.5. Unequal half sizes would show up a swap of width
  // and height.
  const Vec3 right{0.0f, 0.0f, 1.0f};
  const Vec3 up{0.0f, 1.0f, 0.0f};
  const Rect frame{0.25f, 0.5f, 0.5f, 0.75f};
  const Quad q = sprite_quad(s, right, up, frame);
  expect_near(q.positions[0], {1.0f, 1.75f, 2.5f}, "corner 0 = centre - w.r - h.u");
  expect_near(q.positions[1], {1.0f, 1.75f, 3.5f}, "corner 1");
  expect_near(q.positions[2], {1.0f, 2.25f, 3.5f}, "corner 2");
  expect_near(q.positions[3], {1.0f, 2.25f, 2.5f}, "corner 3");
  // v grows downwards in the texture, so the two lower corners take v_max = 0.75 and the two upper
  // ones v_min = 0.5.
  EXPECT_EQ(q.uvs[0], (std::array<float, 2>{0.25f, 0.75f})) << "(u_min, v_max)";
  EXPECT_EQ(q.uvs[1], (std::array<float, 2>{0.5f, 0.75f}));
  EXPECT_EQ(q.uvs[2], (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ(q.uvs[3], (std::array<float, 2>{0.25f, 0.5f}));
  // Colour channels go from sRGB to linear, where 1 stays 1 and 0.5 becomes ((0.5 + 0.055) /
  // 1.055)^2.4, about 0.214. Alpha is passed through as it is.
  EXPECT_FLOAT_EQ(q.colour[0], 1.0f);
  EXPECT_NEAR(q.colour[1], 0.2140411f, 1e-5f) << "sRGB 0.5 in linear";
  EXPECT_FLOAT_EQ(q.colour[3], 0.75f);
  // The normals: the corners of a sphere, a, b and the facing r x u together over sqrt 3.
  // Here a = (0, 0, 1), b = (0, 1, 0) and f = r x u = (-1, 0, 0).
  const float k = 1.0f / 1.7320508f;
  expect_near(q.normals[0], {-k, -k, -k}, "normal 0 = (-a - b + f)/sqrt3");
  expect_near(q.normals[2], {-k, k, k}, "normal 2 = (a + b + f)/sqrt3");
  // Corners 1 and 3 are not compared by value above; this at least holds them to unit length.
  for (const auto& n : q.normals) EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
}

TEST(TyreSmokeQuad, ARotatedBillboardAndAFlatSprite) {
  ts::Sprite s;
  s.half_width = 1.0f;
  s.half_height = 1.0f;
  s.rotation = std::acos(0.0f);  // a quarter turn: a = u, b = -r
  const Quad turned = sprite_quad(s, {1, 0, 0}, {0, 1, 0}, {});
  // With half sizes of 1 at the origin, corner 0 is -a - b = -(0, 1, 0) + (1, 0, 0). A turn the
  // other way would give (-1, 1, 0), so this fixes the direction of rotation as well.
  expect_near(turned.positions[0], {1.0f, -1.0f, 0.0f}, "centre - u + r");

  // The copy keeps the quarter turn, so the flat case is checked with a rotation in effect.
  ts::Sprite ring = s;
  ring.flat = true;
  ring.position = {0.0f, 0.1f, 0.0f};
  // Both cameras have an up axis with a y part, and the second also has a tilted right axis. If
  // either axis were used for a flat sprite, its corners would leave the height 0.1.
  for (const auto& [right, up] : {std::pair<Vec3, Vec3>{{1, 0, 0}, {0, 1, 0}}, {{0, 0.6f, 0.8f}, {0, 0.8f, -0.6f}}}) {
    const Quad q = sprite_quad(ring, right, up, {});
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(q.positions[k][1], 0.1f) << "in the ground plane";
      expect_near(q.normals[k], {0.0f, 1.0f, 0.0f}, "flat normal");
    }
  }
}

// A library built by hand, without reading an installation. `atlas_layouts` runs parallel to
// `textures`: entry i describes the atlas of texture i, so the two lists must keep the same
// length.
ts::Library two_textures() {
  ts::Library library;
  library.textures = {"SM33.tga", "SM34.tga"};
  library.atlas_layouts = {{2, 2}, {1, 1}};
  return library;
}

TEST(TyreSmokeOrder, FarToNearStableOnTiesGroupedByTexture) {
  std::vector<ts::Sprite> sprites(5);
  // Sprites 1 and 4 tie at 9 and sprites 0 and 2 tie at 3. Each tied pair uses two different
  // textures, which lets the checks below tell its members apart.
  const float distances[] = {3.0f, 9.0f, 3.0f, 1.0f, 9.0f};
  const std::uint32_t textures[] = {0, 1, 1, 0, 0};
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    sprites[i].position = {0.0f, 0.0f, distances[i]};
    sprites[i].texture = textures[i];
    sprites[i].half_width = sprites[i].half_height = 0.5f;
  }
  // The ties come out in index order, 1 before 4 and 0 before 2. An unstable sort could swap
  // overlapping sprites between frames and make them flicker.
  EXPECT_EQ(far_to_near(sprites, {0, 0, 0}), (std::vector<std::size_t>{1, 4, 0, 2, 3}));

  const auto library = two_textures();
  // Right is X and up is Y, so a quad has the same z at its four corners, namely the sprite's
  // distance. That is why the z of corner 0 identifies a sprite below.
  const auto grouped = draws(sprites, library, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, false);
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0].texture, 0u);
  ASSERT_EQ(grouped[0].quads.size(), 3u);
  // Texture 0 holds sprites 4, 0, 3 in that order.
  EXPECT_FLOAT_EQ(grouped[0].quads[0].positions[0][2], 9.0f);
  EXPECT_FLOAT_EQ(grouped[0].quads[1].positions[0][2], 3.0f);
  EXPECT_FLOAT_EQ(grouped[0].quads[2].positions[0][2], 1.0f);
  // The bounds span the whole group: sprite 3 at 1 gives the near end and sprite 4 at 9 the far
  // end.
  EXPECT_FLOAT_EQ(grouped[0].min[2], 1.0f);
  EXPECT_FLOAT_EQ(grouped[0].max[2], 9.0f);
  EXPECT_EQ(grouped[1].quads.size(), 2u);

  const auto single = draws(sprites, library, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, true);
  ASSERT_EQ(single.size(), 5u) << "one draw per sprite";
  const float order[] = {9.0f, 9.0f, 3.0f, 3.0f, 1.0f};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(single[i].centre[2], order[i]) << i;
  // The first two draws share the distance 9, so the texture shows which is which: sprite 1 uses
  // texture 1 and sprite 4 uses texture 0.
  EXPECT_EQ(single[0].texture, 1u);
  EXPECT_EQ(single[1].texture, 0u);
}

TEST(TyreSmokeOrder, AtlasFrames) {
  EXPECT_EQ(atlas_frame(0, 2, 2), (Rect{0.0f, 0.0f, 0.5f, 0.5f}));
  // Frame 3 of 2 x 2 is column 3 % 2 = 1 and row 3 / 2 = 1, the bottom right quarter. Frame 9 is
  // held to this last frame instead of running past the texture's edge.
  EXPECT_EQ(atlas_frame(3, 2, 2), (Rect{0.5f, 0.5f, 1.0f, 1.0f}));
  EXPECT_EQ(atlas_frame(9, 2, 2), (Rect{0.5f, 0.5f, 1.0f, 1.0f})) << "never beyond the last frame";
  // Zero columns and rows must be caught before any division by them; the default `Rect` covers
  // the full texture.
  EXPECT_EQ(atlas_frame(0, 0, 0), (Rect{})) << "no atlas: the whole texture";
}

TEST(TyreSmokeTrace, TheLoadedAndTickLines) {
  // The complete line is compared, so a renamed key, a new field or a different number format
  // fails here. A default `Light` prints as white for its three colours.
  EXPECT_EQ(loaded_line(2, 1, 3000, Light{}),
            "tyre_smoke version=1 event=loaded systems=2 textures=1 particle_limit=3000 fidelity=experimental "
            "light=per-particle pfx_sun=[1.0, 1.0, 1.0] pfx_ambient=[1.0, 1.0, 1.0] pfx_unlit=[1.0, 1.0, 1.0]");
  const ts::Smoke empty(std::make_shared<const ts::Library>(two_textures()));
  EXPECT_EQ(tick_line(25, empty),
            "tyre_smoke event=tick tick=25 particles=0 emitting_wheels=0 player_slip_rate=[0.0, 0.0, 0.0, 0.0]");
}

// The reduced buffer's sizes and formulas.
namespace sr = smoke_reduced;

TEST(SmokeReduced, SizesRoundUp) {
  // Halves are rounded up, 1281 / 2 to 641 and 721 / 2 to 361, so the last odd column and row
  // still have a texel. A size of 0 is raised to 1, which keeps the image from being empty.
  EXPECT_EQ(sr::reduced_size(1281, 721), (sr::Size{641, 361}));
  EXPECT_EQ(sr::reduced_size(1, 1), (sr::Size{1, 1}));
  EXPECT_EQ(sr::reduced_size(0, 0), (sr::Size{1, 1}));
  EXPECT_EQ(sr::reduced_size(640, 360), (sr::Size{320, 180}));
}

TEST(SmokeReduced, TheDepthImageFollowsTheViewAndItsMaterialsRebind) {
  namespace assets = quor_engine::assets;
  namespace material = quor_engine::render::material;
  quor_engine::ecs::World world;
  auto& images = world.insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>();
  auto& materials = world.insert_resource_if_absent<assets::Assets<material::StandardMaterial>>();
  const auto depth = images.add(quor_engine::image::Image{});
  world.insert_resource(SmokeDepth{depth});
  TyreSmoke smoke(std::make_shared<const ts::Library>());
  // A group needs just its material here, since the test looks at nothing else of it. The library
  // is empty for the same reason.
  const auto group = [&] {
    Group g;
    g.material = materials.add(material::StandardMaterial{});
    return g;
  };
  smoke.groups.push_back(group());
  smoke.sprite_draws.push_back(group());
  const auto unrelated = materials.add(material::StandardMaterial{});
  world.insert_resource(std::move(smoke));
  quor_engine::render::view::CameraView view;
  view.target_width = 1281;
  view.target_height = 721;

  // No view camera: nothing to size to.
  EXPECT_FALSE(sr::size_depth(world));
  const auto camera = world.spawn_with(ViewerCamera{}, view);
  (void)materials.take_events();

  // The image is resized behind its existing handle, so `depth` stays valid. It holds four bytes a
  // texel: 641 x 361 x 4 = 925604.
  ASSERT_TRUE(sr::size_depth(world));
  const auto* image = world.resource<assets::Assets<quor_engine::image::Image>>()->get(depth);
  EXPECT_EQ(image->width, 641u);
  EXPECT_EQ(image->height, 361u);
  EXPECT_EQ(image->data.size(), 641u * 361u * 4u);
  // Taking the events empties the queue, so each call reports what was modified since the previous
  // one. Calling it twice for a single check would find nothing the second time.
  const auto changed = [&] {
    std::vector<assets::Handle<material::StandardMaterial>> out;
    for (const auto& e : world.resource_mut<assets::Assets<material::StandardMaterial>>()->take_events()) {
      if (e.kind == assets::EventKind::modified) out.push_back(e.handle);
    }
    return out;
  };
  const auto& set = *world.resource<TyreSmoke>();
  // The vectors are compared in order, so the materials of `groups` must be touched before those
  // of `sprite_draws`. The modified event is what makes a material bind the resized image again.
  EXPECT_EQ(changed(), (std::vector{set.groups[0].material, set.sprite_draws[0].material})) << "not the unrelated one";
  (void)unrelated;

  // The same size again changes nothing.
  EXPECT_FALSE(sr::size_depth(world));
  EXPECT_TRUE(changed().empty());

  view.target_width = view.target_height = 1;
  // `view` is a local copy, so the world sees the new size only once the component is inserted
  // again.
  world.insert(camera, view);
  ASSERT_TRUE(sr::size_depth(world));
  EXPECT_EQ(world.resource<assets::Assets<quor_engine::image::Image>>()->get(depth)->width, 1u);

  // Two view cameras: which one to follow is unknown, so the image stays.
  view.target_width = 200;
  world.spawn_with(ViewerCamera{}, view);
  EXPECT_FALSE(sr::size_depth(world));
}

TEST(SmokeReduced, TheInstallationNeedsTheRendererAndTyreSmoke) {
  quor_engine::App bare;
  // Without a renderer the installation is an error, whereas a renderer without tyre smoke is a
  // success that prints why the reduced buffer stays off.
  const auto without = sr::install(bare);
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error(), "reduced smoke needs renderer");

  quor_engine::App drawn;
  // A sub app named "render" with an empty body is enough to count as a renderer here.
  drawn.add_sub_app("render", [](quor_engine::ecs::World&) {});
  ::testing::internal::CaptureStdout();
  const auto no_smoke = sr::install(drawn);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(no_smoke.has_value());
  EXPECT_EQ(out, "smoke_reduced enabled=false reason=no-tyre-smoke\n");
}

TEST(SmokeReduced, TheSingleViewCameraGetsASampledDepth) {
  namespace camera = quor_engine::camera;
  quor_engine::ecs::World world;
  sr::sampleable_depth(world);  // no camera: nothing to do
  const auto first = world.spawn_with(ViewerCamera{}, camera::Camera{});
  // If this camera were counted there would be two candidates, and the view camera would get
  // nothing, as in the second world below.
  world.spawn_with(camera::Camera{});  // not a view camera
  sr::sampleable_depth(world);
  EXPECT_NE(world.get<camera::SampledDepth>(first), nullptr);
  sr::sampleable_depth(world);  // again: already there

  quor_engine::ecs::World two;
  const auto a = two.spawn_with(ViewerCamera{}, camera::Camera{});
  const auto b = two.spawn_with(ViewerCamera{}, camera::Camera{});
  sr::sampleable_depth(two);
  EXPECT_EQ(two.get<camera::SampledDepth>(a), nullptr);
  EXPECT_EQ(two.get<camera::SampledDepth>(b), nullptr);
}

TEST(SmokeReduced, TheReductionReadsSampleZeroAndKeepsTheNearest) {
  sr::Depth scene;
  // 3 x 2 pixels reduce to 2 x 1 texels, the odd width being rounded up.
  scene.size = {3, 2};
  scene.samples = 4;
  // Sample 0 of each pixel is i / 10; the other samples are 1 (nearer) and must be ignored.
  for (std::uint32_t p = 0; p < 6; ++p) {
    // Samples of one pixel lie next to each other, so sample s of pixel p is at p * 4 + s. Reading
    // any other sample than the first would turn the results into 1.
    scene.values.push_back(static_cast<float>(p) / 10.0f);
    for (int s = 1; s < 4; ++s) scene.values.push_back(1.0f);
  }
  const auto reduced = sr::reduce_depth(scene);
  ASSERT_EQ(reduced.size(), 2u);
  // Larger depth values are nearer, so the nearest of 0, 0.1, 0.3 and 0.4 is the maximum, 0.4.
  EXPECT_FLOAT_EQ(reduced[0], 0.4f);  // pixels 0, 1, 3, 4
  EXPECT_FLOAT_EQ(reduced[1], 0.5f);  // pixel 2 and 5, the last column clamped
}

TEST(SmokeReduced, ComposeLeavesEmptyTexelsAndWeighsByDepth) {
  sr::Depth scene;
  scene.size = {4, 4};
  scene.values.assign(16, 0.5f);
  const sr::Size reduced{2, 2};
  // Alpha holds how much of the scene shows through, so black with alpha 1 is a texel without
  // smoke. When there is no smoke to add, `compose` gives no value instead of the unchanged
  // colour.
  std::vector<sr::Rgba> smoke(4, sr::Rgba{0.0f, 0.0f, 0.0f, 1.0f});
  const std::vector<float> depth(4, 0.5f);
  EXPECT_FALSE(sr::compose(1, 1, 0, scene, smoke, depth, reduced, {0.3f, 0.3f, 0.3f, 1.0f}).has_value());

  // Uniform smoke at the scene's own depth: scene x A + RGB.
  smoke.assign(4, sr::Rgba{0.2f, 0.2f, 0.2f, 0.5f});
  const auto even = sr::compose(1, 1, 0, scene, smoke, depth, reduced, {0.4f, 0.4f, 0.4f, 1.0f});
  ASSERT_TRUE(even.has_value());
  // The scene's 0.4 is dimmed by the alpha 0.5 and the smoke's own 0.2 is added on top: 0.4 x 0.5
  // + 0.2 = 0.4.
  EXPECT_NEAR((*even)[0], 0.4f * 0.5f + 0.2f, 1e-6f);

  // A near surface (depth 0.9) in front of far smoke texels (0.1) and one texel at its own depth:
  // with even bilinear weights the far texel's share is divided by 1 + step / 0.01.
  scene.values.assign(16, 0.9f);
  smoke = {sr::Rgba{1.0f, 0.0f, 0.0f, 0.0f}, sr::Rgba{0.0f, 0.0f, 0.0f, 1.0f}, sr::Rgba{0.0f, 0.0f, 0.0f, 1.0f},
           sr::Rgba{0.0f, 0.0f, 0.0f, 1.0f}};
  const std::vector<float> mixed{0.1f, 0.9f, 0.9f, 0.9f};
  const auto near = sr::compose(2, 2, 0, scene, smoke, mixed, reduced, {0.0f, 0.0f, 0.0f, 1.0f});
  ASSERT_TRUE(near.has_value());
  // The depth step is 0.9 - 0.1 = 0.8, so the red texel's weight is divided by 1 + 0.8 / 0.01 =
  // 81. Even a quarter share falls to about 0.003. Plain bilinear weights would let far smoke
  // bleed over the edge of a near object.
  EXPECT_LT((*near)[0], 0.01f) << "the far smoke texel barely shows on the near surface";
}

}  // namespace
}  // namespace quor_app::tyre_smoke


namespace quor_app::tyre_smoke {
namespace {

// Derived from the sample drive for its `root()` and `car()`, giving these tests a suite name of
// their own.
class TyreSmokeDrive : public test::SampleDrive {};

TEST_F(TyreSmokeDrive, TheTickLeavesReplayPlaybackAloneAndAdvancesFromTheFirstTick) {
  auto library = ts::Library::load(root());
  ASSERT_TRUE(library.has_value()) << library.error();
  quor_engine::ecs::World world;
  world.insert_resource(TyreSmoke(std::make_shared<const ts::Library>(std::move(*library))));
  world.insert_resource(Driving(car()));
  replay::Replay playing;
  playing.mode = replay::Mode::playback;
  world.insert_resource(std::move(playing));
  tick(world);
  // `last` must stay untouched as well as the model; otherwise the live tick would record a tick
  // it did not act on.
  EXPECT_FALSE(world.resource<TyreSmoke>()->last.valid) << "a replay that plays owns the smoke";

  world.remove_resource<replay::Replay>();
  tick(world);
  EXPECT_TRUE(world.resource<TyreSmoke>()->last.valid);
  // `last` is valid now although no slot exists: tick 0 was recorded, which lets tick 1 below
  // count as one step forward.
  EXPECT_EQ(world.resource<TyreSmoke>()->smoke.slots().size(), 0u) << "tick 0 advances nothing";

  auto& driving = *world.resource_mut<Driving>();
  // The simulation has to move on before the smoke tick runs again, since a second look at tick 0
  // would advance nothing. The array holds controls for one car, which matches the single slot
  // expected afterwards.
  ASSERT_TRUE(driving.world->tick(std::array{Controls{1.0f, 0.0f, 1.0f, false}}).has_value());
  tick(world);
  EXPECT_EQ(world.resource<TyreSmoke>()->smoke.slots().size(), 1u) << "the player's car alone";
  EXPECT_EQ(world.resource<TyreSmoke>()->last.tick, 1u);
}

}  // namespace
}  // namespace quor_app::tyre_smoke

namespace quor_app::tyre_smoke {
namespace {

namespace material = quor_engine::render::material;

// The set-up on the stores a renderer keeps: each texture the library lists becomes a group of
// the lit smoke material, in library order; one that cannot be uploaded is reported and left out.
TEST(TyreSmokeSetup, OneLitGroupPerUploadedTextureInLibraryOrder) {
  quor_engine::ecs::World world;
  auto& images = world.insert_resource_if_absent<quor_engine::assets::Assets<quor_engine::image::Image>>();
  // `setup` needs the image, mesh and material stores together; without them it would just drop
  // the pending textures.
  world.insert_resource(quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>{});
  world.insert_resource(quor_engine::assets::Assets<material::StandardMaterial>{});
  const auto depth = images.add(quor_engine::image::Image{});
  world.insert_resource(SmokeDepth{depth});
  auto library = std::make_shared<ts::Library>();
  // The library order differs from the pending order on purpose: SM33.tga is third here but first
  // among the pending entries, and absent.tga is not pending at all.
  library->textures = {"broken.tga", "absent.tga", "SM33.tga"};
  library->atlas_layouts = {{1, 1}, {1, 1}, {2, 2}};
  TyreSmoke smoke(library);
  smoke.light = Light{{1.0f, 0.5f, 0.25f}, {0.1f, 0.2f, 0.3f}, {0.4f, 0.4f, 0.45f}};
  world.insert_resource(std::move(smoke));
  const std::vector<std::uint8_t> texels(4 * 4 * 4, 200);
  // The first file is uncompressed, with no four-character code. The second has the four magic
  // bytes of a DDS file and no header after them, so decoding must fail.
  world.insert_resource(Pending{{{"SM33.tga", quor_fixtures::dds::file({.four_cc = std::nullopt}, texels), 4, 4},
                                 {"broken.tga", {'D', 'D', 'S', ' '}, 4, 4}}});
  ::testing::internal::CaptureStderr();
  setup(world);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tyre smoke texture broken.tga: "), std::string::npos) << err;
  EXPECT_NE(err.find("tyre smoke texture absent.tga: "), std::string::npos) << err;
  EXPECT_FALSE(world.contains_resource<Pending>());

  const TyreSmoke& set = *world.resource<TyreSmoke>();
  ASSERT_EQ(set.groups.size(), 1u);
  // `texture` is the index in the library, not the position in `groups`. The two differ as soon as
  // a texture is left out, so neither can stand in for the other.
  EXPECT_EQ(set.groups[0].texture, 2u);
  const auto* m = world.resource<quor_engine::assets::Assets<material::StandardMaterial>>()->get(set.groups[0].material);
  ASSERT_NE(m, nullptr);
  // The material's standard lighting is off because the smoke gets its light from the extension's
  // uniform blocks checked below.
  EXPECT_TRUE(m->unlit);
  EXPECT_EQ(m->alpha_mode, material::AlphaMode::blend);
  // An empty `cull` draws both faces, so a quad shows whichever way its corners wind as seen from
  // the camera.
  EXPECT_FALSE(m->cull.has_value());
  ASSERT_TRUE(m->base_colour_texture.has_value());
  ASSERT_TRUE(m->extension.has_value());
  EXPECT_EQ(m->extension->kind, "SmokeLight");
  // Reads a uniform block back as four floats. `at` throws for a binding that was not filled,
  // which fails the test.
  const auto block = [&](std::uint32_t binding) {
    std::array<float, 4> v{};
    const auto& bytes = m->extension->uniforms.at(binding);
    EXPECT_EQ(bytes.size(), 16u);
    std::memcpy(v.data(), bytes.data(), 16);
    return v;
  };
  EXPECT_EQ(block(100), (std::array<float, 4>{1.0f, 0.5f, 0.25f, 1.0f}));  // w 1: lit smoke
  EXPECT_EQ(block(101), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.0f}));
  EXPECT_EQ(block(102), (std::array<float, 4>{0.4f, 0.4f, 0.45f, 0.0f}));
  EXPECT_EQ(m->extension->textures.at(103), depth);
  EXPECT_EQ(world.get<quor_engine::render::material::MeshMaterial3d>(set.groups[0].entity)->material, set.groups[0].material);

  // The registered kind: three uniform blocks, the reduced depth with its sampler.
  const auto kind = smoke_light::extension();
  // These numbers must agree with the ones `setup` fills, 100 to 102 for the colours and 103 for
  // the depth, or the shader would not find its data.
  EXPECT_EQ(kind.uniform_bindings, (std::vector<std::uint32_t>{100, 101, 102}));
  ASSERT_EQ(kind.textures.size(), 1u);
  EXPECT_EQ(kind.textures[0].texture, 103u);
  EXPECT_NE(smoke_light::fragment_text().find("colour = quor_smoke_colour(base.rgb);"), std::string::npos);
}

// The smoke shader compiles as the full-size transparent pass draws it and as the reduced pass
// would, which fades each fragment against the reduced scene depth.
TEST(TyreSmokeShader, CompilesWithAndWithoutTheReducedFade) {
  std::map<std::string, std::string> libraries;
  // The shared shader texts are copied into a map by name, the form in which `compile` takes them.
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  const std::string text = smoke_light::fragment_text();
  // Both passes use the same source, and the define alone selects the fade. It must stay inside
  // the conditional so that the full-size pass leaves alpha as it is.
  EXPECT_NE(text.find("#ifdef TYRE_SMOKE_REDUCED\n  base.a *= quor_smoke_reduced_fade();"), std::string::npos);
  const quor_engine::render::shader::Source source{std::string(smoke_light::shader_label),
                                                   quor_engine::render::shader::Stage::fragment, text};
  using D = quor_engine::render::shader::Define;
  const std::vector<D> common{{"UNLIT", ""}, {"VERTEX_COLORS", ""}, {"VERTEX_UVS", ""},
                              {"STANDARD_MATERIAL_BASE_COLOR_TEXTURE", ""}};
  for (const bool reduced : {false, true}) {
    auto defines = common;
    if (reduced) defines.push_back({"TYRE_SMOKE_REDUCED", ""});
    const auto spirv = quor_engine::render::shader::compile(source, defines, libraries);
    // `error()` may be read only when compiling failed, hence the test before it; `reduced` in the
    // message tells which variant broke.
    EXPECT_TRUE(spirv.has_value()) << reduced << ": " << (spirv ? "" : spirv.error());
  }
}

}  // namespace
}  // namespace quor_app::tyre_smoke
