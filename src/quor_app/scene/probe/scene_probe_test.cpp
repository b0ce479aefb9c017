/*
 * Drives the probe's systems by hand against a small world, with the test standing in for the
 * render side, and checks the printed lines as closely as the components. The pure helpers (face
 * orientations, copy gate, half-float audit, binding report) are checked through tables and direct
 * calls. The system tests follow the probe's life: setup makes the cube and its capture cameras, a
 * simulated copy marks it ready, activate turns it into a light, follow moves it, and the audit or
 * exit report ends it. That order matters, because the later steps read the Cube resource that
 * setup inserts and the flags a copy sets. Commands queued by a system are applied before its
 * entities are counted.
 */
#include "quor_app/scene/probe/scene_probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/start/grid_slot.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/limits.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"
#include "quor_fixtures/track/grid_writer.hpp"

namespace quor_app::scene_probe {
namespace {

using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::transform::Transform;
using testing::ElementsAre;
using testing::HasSubstr;
namespace view = quor_engine::render::view;
namespace light = quor_engine::render::light;
namespace camera = quor_engine::camera;
namespace gw = quor_fixtures::grid;

// The tolerance is absolute and per component. Near 20, the largest coordinate used here,
// neighbouring floats lie about 2e-6 apart, so 1e-5 allows only a few rounding steps.
void expect_near(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// Checks the whole orientation of each face, not just its direction: a face rolled about its look
// axis would still point the right way but put its texels in the wrong places of the cube.
TEST(SceneProbeFaces, EachFaceLooksAlongItsAxisWithItsUp) {
  struct Row {
    Vec3 look;
    Vec3 up;
  };
  // Rows are indexed by face number, so their order is part of the check. Faces 2 and 3 look along
  // Y and therefore need an up along Z; an up parallel to the look direction would leave the roll
  // undefined.
  const std::array<Row, 6> table{{{{1, 0, 0}, {0, 1, 0}},
                                  {{-1, 0, 0}, {0, 1, 0}},
                                  {{0, 1, 0}, {0, 0, 1}},
                                  {{0, -1, 0}, {0, 0, -1}},
                                  {{0, 0, -1}, {0, 1, 0}},
                                  {{0, 0, 1}, {0, 1, 0}}}};
  // An off-origin centre shows that the translation is carried through and does not leak into the
  // rotated directions below.
  const Vec3 centre{4, 1.3f, -2};
  for (std::uint32_t face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    const Transform t = face_transform(face, centre);
    const auto affine = t.affine();
    expect_near(t.translation, centre);
    expect_near(t.scale, Vec3{1, 1, 1});
    // A camera looks down its local -Z with local +Y up, so rotating those two vectors gives the
    // world directions to compare with the row.
    expect_near(affine.transform_vector(Vec3{0, 0, -1}), table[face].look);
    expect_near(affine.transform_vector(Vec3{0, 1, 0}), table[face].up);
  }
  // The face number is an index, so 6 aborts the process and returns no error value; the pattern
  // must match the text of the failed assertion.
  EXPECT_DEATH(face_transform(6, centre), "face < 6");
}

// A route whose grid has the slot at (10, 0, 5), as the grid reader gives it.
struct Route {
  quor_fixtures::TempDir root;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  // Passing another slot name builds a readable grid that lacks slot_00, which is how the error
  // path is reached.
  explicit Route(std::string slot = "slot_00") {
    const auto bytes = gw::write({{std::move(slot), quor_fixtures::pssg::translation(10, 0, 5), {-1, 0, -2, 1, 1, 2}}});
    // The path comes from the route itself, so the file lies where a reader given the same root
    // and route looks for it.
    root.write(route.file("grids.pssg"), std::string(bytes.begin(), bytes.end()));
  }
};

// Traces the two points from one slot: (10, 0, 5) plus the lift of 1.3 gives the probe (10, 1.3,
// 5), and 3 m along -X from there gives the sphere (7, 1.3, 5).
TEST(SceneProbeInstall, TheProbeAndTheSphereStandAboveTheFirstSlot) {
  Route r;
  quor_engine::App app;
  const auto lines = test::printed([&] {
    ASSERT_TRUE(install(app, r.root.path(), r.route, Options{512, true}));
    ASSERT_TRUE(install_calibration(app, r.root.path(), r.route));
  });
  // The marker line appears twice because each install reads the grid for itself; neither depends
  // on the other having run.
  EXPECT_THAT(lines, ElementsAre(HasSubstr("grid marker slot_00"), HasSubstr("grid marker slot_00")));
  expect_near(app.world().resource<Position>()->point, Vec3{10, 1.3f, 5});
  expect_near(app.world().resource<CalibrationPosition>()->point, Vec3{7, 1.3f, 5});
  EXPECT_EQ(app.world().resource<Options>()->size, 512u);
}

TEST(SceneProbeInstall, ARouteWithoutTheFirstSlotGivesTheGridReadersError) {
  Route r("start");
  // The expected error is taken from the grid reader at run time, so this test checks that the
  // error is passed on unchanged without fixing its wording.
  const auto expected = grid_slot(r.root.path(), r.route, "slot_00");
  ASSERT_FALSE(expected);
  quor_engine::App app;
  const auto probe = install(app, r.root.path(), r.route, Options{});
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), expected.error());
  const auto sphere = install_calibration(app, r.root.path(), r.route);
  ASSERT_FALSE(sphere);
  EXPECT_EQ(sphere.error(), expected.error());
  // A failed install leaves no probe point behind that a later system could take for a valid one.
  EXPECT_EQ(app.world().resource<Position>(), nullptr);
}

// A main world as the probe's systems see it, the render side played by the test.
struct Rig {
  quor_engine::App app;
  // A reference into app, so app must be declared before it, and a Rig has to stay where it was
  // built: a copy would still refer to the first one's world.
  quor_engine::ecs::World& world = app.world();
  Entity viewer;
  Entity sun;
  std::vector<Entity> parts;

  // The defaults describe a world in which setup succeeds; each argument changes one condition,
  // such as zero car parts for a missing player's car.
  explicit Rig(bool moving = false, bool indexing = true, std::size_t car_parts = 3) {
    auto& images = world.insert_resource(Assets<Image>{});
    world.insert_resource(Position{{10, 1.3f, 5}});
    world.insert_resource(Options{256, moving});
    quor_engine::gpu::Features features;
    features.descriptor_indexing = indexing;
    world.insert_resource(features);
    world.insert_resource(quor_engine::gpu::BindingLimits{16, 8});
    // Both maps are handles to images that are present, so setup does not have to wait unless a
    // test swaps one out.
    light::EnvironmentMapLight sky{images.add(Image{}), images.add(Image{}), 8000.0f, {}};
    viewer = world.spawn_with(ViewerCamera{}, sky);
    sun = world.spawn_with(light::DirectionalLight{});
    for (std::size_t i = 0; i < car_parts; ++i) parts.push_back(world.spawn_with(MovingPart{}));
    // An entity without MovingPart, which must not be counted as a part of the car: the setup line
    // reports 3 excluded parts, not 4.
    world.spawn_with(quor_engine::ecs::Name{"track"});
  }
  // Dereferences without a check, so it may be called only after a setup that succeeded.
  Cube& cube() { return *world.resource_mut<Cube>(); }
  std::vector<Entity> cameras() { return world.query<const ProbeCamera>().entities(); }
  // Counts just the exits with code 1, the failing ones. The cursor is new on each call, so
  // messages sent before the call are counted again each time.
  std::size_t exits() {
    std::size_t n = 0;
    quor_engine::ecs::MessageCursor cursor;
    world.messages<quor_engine::AppExit>().read(cursor, [&](const quor_engine::AppExit& e) { n += e.code == 1; });
    return n;
  }
  // What the render side does once a copy is due.
  void copy() {
    // The centre and the count are stored before ready is raised, since ready is what lets
    // activate go on and it then needs a centre that belongs to the copied faces.
    cube().set_capture_centre(cube().target_centre);
    cube().copies->fetch_add(1);
    cube().ready->store(true);
  }
};

// Runs setup three times: too early, in time, and once more after success. The early run must
// leave nothing behind, or the later one could take the work as done.
TEST(SceneProbeSetup, WaitsForTheViewersEnvironmentThenMakesSixCaptureCameras) {
  Rig r;
  // The viewer's environment images not yet loaded: nothing happens.
  auto* images = r.world.resource_mut<Assets<Image>>();
  const auto sky = *r.world.get<light::EnvironmentMapLight>(r.viewer);
  light::EnvironmentMapLight unloaded = sky;
  // No image was added under this handle, so the lookup fails just as it does for an image still
  // loading. One missing map out of the two is enough to make setup wait.
  unloaded.diffuse_map = quor_engine::assets::Handle<Image>::fixed(77);
  r.world.insert(r.viewer, unloaded);
  EXPECT_TRUE(test::printed([&] { ASSERT_TRUE(setup(r.world)); }).empty());
  EXPECT_EQ(r.world.resource<Cube>(), nullptr);
  r.world.insert(r.viewer, sky);
  (void)images;

  const auto lines = test::printed([&] { ASSERT_TRUE(setup(r.world)); });
  EXPECT_THAT(lines, ElementsAre("scene_probe binding_array_limits textures=16 samplers=8",
                                 "scene_probe capture_setup=true size=256 center=[10.0, 1.3, 5.0] excluded_player_parts=3 "
                                 "format=Rgba16Float ev100=13 tonemapping=None moving=false"));
  ASSERT_NE(r.world.resource<Cube>(), nullptr);
  EXPECT_FALSE(r.cube().ready->load());
  EXPECT_EQ(r.cube().copies->load(), 0u);
  // Before the first copy the shared centre already holds the probe point, so a reader does not
  // see the origin.
  expect_near(r.cube().last_capture_centre(), Vec3{10, 1.3f, 5});
  // Two layer bits are in play: bit 0 is what the capture cameras see and bit 1 is for the viewer
  // alone. The viewer and the sun carry both, so they cover the car as well as the track.
  EXPECT_EQ(r.world.get<view::RenderLayers>(r.viewer)->mask, 0b11u);
  EXPECT_EQ(r.world.get<view::RenderLayers>(r.sun)->mask, 0b11u);
  // Car parts lose bit 0. Their mask 0b10 shares no bit with the cameras' 0b01, which keeps the
  // player's own car out of the reflections.
  for (const Entity part : r.parts) EXPECT_EQ(r.world.get<view::RenderLayers>(part)->mask, 0b10u);

  const auto cameras = r.cameras();
  ASSERT_EQ(cameras.size(), 6u);
  for (const Entity e : cameras) {
    const std::uint32_t face = r.world.get<ProbeCamera>(e)->face;
    SCOPED_TRACE(face);
    EXPECT_EQ(r.world.get<quor_engine::ecs::Name>(e)->value, "HDR probe face " + std::to_string(face));
    const auto* c = r.world.get<camera::Camera>(e);
    // The orders run from -10 for face 0 to -5 for face 5, all distinct and all below a camera of
    // order 0.
    EXPECT_EQ(c->order, static_cast<std::int32_t>(face) - 10);
    EXPECT_TRUE(c->hdr);
    const auto& p = std::get<view::Perspective>(r.world.get<view::Projection>(e)->kind);
    // A quarter turn: six square views of 90 degrees meet edge to edge and cover every direction
    // without gap or overlap.
    EXPECT_FLOAT_EQ(p.fov_y, 1.57079632679f);
    EXPECT_EQ(p.near, 0.05f);
    EXPECT_EQ(p.far, 10000.0f);
    EXPECT_EQ(r.world.get<camera::Exposure>(e)->ev100, 13.0f);
    // The faces must keep linear radiance, including values above one; a tone curve would compress
    // them and the probe's intensity could no longer undo the exposure.
    EXPECT_EQ(*r.world.get<camera::Tonemapping>(e), camera::Tonemapping::None);
    EXPECT_EQ(*r.world.get<camera::Msaa>(e), camera::Msaa::Off);
    EXPECT_EQ(r.world.get<view::RenderLayers>(e)->mask, 0b01u);
    // Each capture view is lit by the viewer's sky, so surfaces in the faces have ambient light
    // before any local probe exists.
    EXPECT_EQ(r.world.get<light::EnvironmentMapLight>(e)->specular_map, sky.specular_map);
    const auto& target = std::get<view::ImageTarget>(r.world.get<view::RenderTarget>(e)->target);
    // Ties the camera's face number to the image at the same index; a mismatch would put a correct
    // picture on the wrong side of the cube.
    EXPECT_EQ(target.image, r.cube().faces[face]);
    expect_near(r.world.get<Transform>(e)->translation, Vec3{10, 1.3f, 5});
  }
  const Image* cube = images->get(r.cube().cube);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->layers, 6u);
  EXPECT_EQ(cube->format, quor_engine::image::TextureFormat::Rgba16Float);
  // Four half floats make 8 bytes a texel, and six layers make 48 bytes per texel position: 256 x
  // 256 x 48 = 3145728 bytes.
  EXPECT_EQ(cube->data.size(), 256u * 256 * 48);
  EXPECT_EQ(images->get(r.cube().faces[0])->width, 256u);

  // Once made, later runs do nothing.
  EXPECT_TRUE(test::printed([&] { ASSERT_TRUE(setup(r.world)); }).empty());
  EXPECT_EQ(r.cameras().size(), 6u);
}

// Both refusals return an error and also send one exit with code 1. The limits line comes out even
// in the first case, so the numbers are on record when the run stops.
TEST(SceneProbeSetup, StopsWithoutBindingArraysOrWithoutThePlayersCar) {
  {
    Rig r(false, false);
    std::optional<quor_engine::SystemResult> result;
    const auto lines = test::printed([&] { result = setup(r.world); });
    EXPECT_THAT(lines, ElementsAre("scene_probe binding_array_limits textures=16 samplers=8"));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "scene probe requires native texture binding arrays");
    EXPECT_EQ(r.exits(), 1u);
    EXPECT_EQ(r.world.resource<Cube>(), nullptr);
  }
  {
    // Binding arrays are available here, so the refusal can come only from the count of moving
    // parts being zero.
    Rig r(false, true, 0);
    std::optional<quor_engine::SystemResult> result;
    (void)test::printed([&] { result = setup(r.world); });
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "scene probe requires the reference/player Lacetti");
    EXPECT_EQ(r.exits(), 1u);
    EXPECT_TRUE(r.cameras().empty());
  }
}

// The rows are built around the one that is due at frame 60: each refused row before readiness
// changes a single condition, so a failure points at the condition that was ignored.
TEST(SceneProbeCopy, TheFirstCopyWaitsSixtyFramesReadyPipelinesAndTextures) {
  struct Case {
    CopyGate gate;
    bool due;
  };
  const std::vector<Case> cases{
      {{59, false, false, 0, true}, false},   // warming up
      {{60, false, false, 0, true}, true},    // the first copy
      {{60, false, false, 2, true}, false},   // pipelines still compiling
      {{60, false, false, 0, false}, false},  // a face not on the GPU yet
      {{500, true, false, 0, true}, false},   // static: one copy only
      {{500, true, true, 0, true}, true},     // moving: a copy every frame
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copy_due(c.gate), c.due) << c.gate.frame << " " << c.gate.ready << " " << c.gate.moving << " "
                                       << c.gate.pipelines_waiting << " " << c.gate.textures;
  }
  EXPECT_EQ(copy_line(1024, 1, {0, 1.3f, 0}),
            "scene_probe GPU_copy_submitted=true faces=6 size=1024 copies=1 center=[0.0, 1.3, 0.0] HDR=true "
            "scope=queue-submission-not-readback");
}

std::vector<Entity> probes(quor_engine::ecs::World& world) { return world.query<const SceneProbe>().entities(); }

// The same activate call is made before the copy, after it, and again: it waits, acts once, then
// stays quiet.
TEST(SceneProbeActivate, AStaticProbeDropsItsCamerasAndLightsFromTheCube) {
  Rig r;
  (void)test::printed([&] { ASSERT_TRUE(setup(r.world)); });
  // Not ready: nothing yet.
  EXPECT_TRUE(test::printed([&] { ASSERT_TRUE(activate(r.world)); }).empty());
  r.copy();
  const auto lines = test::printed([&] {
    ASSERT_TRUE(activate(r.world));
    // The cameras and the probe are counted only after the queued commands have been applied.
    r.world.apply_commands();
  });
  EXPECT_THAT(lines, ElementsAre("scene_probe applied=true moving=false influence=60x60x60 parallax_box=60x30x60 "
                                 "transform=isotropic falloff=0.25 sky_fallback=retained intensity=9830.4 "
                                 "radiometry=inverse-capture-exposure filtering=runtime-prefilter-ggx"));
  EXPECT_TRUE(r.cameras().empty());
  const auto probe = probes(r.world);
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_EQ(r.world.get<quor_engine::ecs::Name>(probe[0])->value, "Donington HDR reflection probe");
  // The probe shares no bit with the capture cameras' 0b01, so it lights the viewer but not the
  // views it is made from; otherwise each capture would feed on the last.
  EXPECT_EQ(r.world.get<view::RenderLayers>(probe[0])->mask, 0b10u);
  const auto* t = r.world.get<Transform>(probe[0]);
  expect_near(t->translation, Vec3{10, 1.3f, 5});
  // The parallax half extents are in units of this scale: 0.5 x 60 = 30 m to each side gives 60 m
  // across, and 0.25 x 60 = 15 m up and down gives 30 m of height.
  expect_near(t->scale, Vec3{60, 60, 60});
  expect_near(r.world.get<light::LightProbe>(probe[0])->falloff, Vec3{0.25f, 0.25f, 0.25f});
  EXPECT_FLOAT_EQ(r.world.get<light::EnvironmentMapLight>(probe[0])->intensity, 9830.4f);
  const auto* filter = r.world.get<quor_engine::render::post::EnvironmentPrefilter>(probe[0]);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->source, r.cube().cube);
  // The audit reads all six layers of the cube back.
  std::set<std::uint32_t> layers;
  r.world.query<const quor_engine::render::capture::Readback>().for_each(
      [&](Entity, const quor_engine::render::capture::Readback& read) {
        EXPECT_EQ(read.image, r.cube().cube);
        layers.insert(read.layer);
      });
  // A set drops repeats, so this shows that each of the six layers is requested at least once.
  EXPECT_EQ(layers, (std::set<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  // Once only.
  EXPECT_TRUE(test::printed([&] { ASSERT_TRUE(activate(r.world)); }).empty());
  EXPECT_EQ(probes(r.world).size(), 1u);
}

// Keeps two centres apart: where the next faces will be taken (target_centre) and where the last
// copied ones were taken. The probe has to sit at the second, or its parallax would not fit the
// picture in the cube.
TEST(SceneProbeFollow, AMovingProbeFollowsTheShownCarAndSitsWhereTheFacesWereTaken) {
  Rig r(true);
  (void)test::printed([&] { ASSERT_TRUE(setup(r.world)); });
  r.copy();
  (void)test::printed([&] {
    ASSERT_TRUE(activate(r.world));
    r.world.apply_commands();
  });
  EXPECT_EQ(r.cameras().size(), 6u);  // a moving probe keeps its cameras

  // A replay shows the player's car at (20, 0, -4).
  replay::Replay replay;
  replay.showing.emplace();
  replay::frame::Car car;
  // Elements 9 and 11 are read as the car's x and z. Element 10, the height, stays at zero, so the
  // expected 1.3 is the lift alone.
  car.body.v[9] = 20.0f;
  car.body.v[11] = -4.0f;
  replay.showing->snapshot.cars.push_back(car);
  replay.showing->snapshot.tick = 321;
  r.world.insert_resource(std::move(replay));
  ASSERT_TRUE(follow(r.world));
  expect_near(r.cube().target_centre, Vec3{20, 1.3f, -4});
  for (const Entity e : r.cameras()) {
    const std::uint32_t face = r.world.get<ProbeCamera>(e)->face;
    expect_near(r.world.get<Transform>(e)->translation, Vec3{20, 1.3f, -4});
    // Following changes the translation and not the rotation: the look direction still equals that
    // of a face transform built at the origin, even though the car has moved.
    expect_near(r.world.get<Transform>(e)->affine().transform_vector(Vec3{0, 0, -1}),
                face_transform(face, {}).affine().transform_vector(Vec3{0, 0, -1}));
  }
  // The probe stays where the last copied faces were taken until the next copy.
  expect_near(r.world.get<Transform>(probes(r.world)[0])->translation, Vec3{10, 1.3f, 5});
  r.copy();
  // A copy alone does not move the probe entity; the next follow reads the new capture centre and
  // places it.
  ASSERT_TRUE(follow(r.world));
  expect_near(r.world.get<Transform>(probes(r.world)[0])->translation, Vec3{20, 1.3f, -4});

  // On exit: the shown frame and the capture.
  r.world.send(quor_engine::AppExit{0});
  const auto lines = test::printed([&] { ASSERT_TRUE(exit_report(r.world)); });
  // The first line compares the centre derived from the shown car with the capture centre. They
  // agree here because a copy was made after the last move; between copies they may differ.
  EXPECT_THAT(lines, ElementsAre("scene_probe replay_exit shown_tick=321 shown_center=[20.0, 1.3, -4.0] "
                                 "capture_center=[20.0, 1.3, -4.0] scope=shown-snapshot-not-runtime",
                                 "scene_probe exit moving=true copies=2 last_capture_center=[20.0, 1.3, -4.0] ready=true"));
  // The exit was reported already, so a second run must not print the lines again.
  EXPECT_TRUE(test::printed([&] { ASSERT_TRUE(exit_report(r.world)); }).empty());
}

// A cube of edge 2 read back: 6 x 4 texels of four half floats, 192 bytes.
std::vector<std::uint8_t> cube_bytes(std::uint16_t rgb, std::optional<std::size_t> face = {}, std::uint16_t there = 0) {
  std::vector<std::uint8_t> bytes(192);
  for (std::size_t texel = 0; texel < 24; ++texel) {
    // Four texels make a face at edge 2, so texel / 4 is the face number: texels 12 to 15 belong
    // to face 3.
    const std::uint16_t value = face && texel / 4 == *face ? there : rgb;
    // Alpha is 1.0 (0x3C00) even on a face whose colour is zero, so an audit that counted alpha
    // would wrongly find that face filled.
    const std::array<std::uint16_t, 4> channels{value, value, value, 0x3C00};
    std::memcpy(bytes.data() + texel * 8, channels.data(), 8);
  }
  return bytes;
}

TEST(SceneProbeAudit, FindsNonFiniteAndEmptyFaces) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> refusal;
  };
  // Each bad value sits on a different face, so a check of one face alone would not pass. The last
  // two are finite: 0x0001 is 2^-24 and 0xBC00 is -1, and both count as no light.
  const std::vector<Case> cases{
      {"all one", cube_bytes(0x3C00), std::nullopt},
      {"a zero face", cube_bytes(0x3C00, 3, 0x0000), "HDR probe contains empty faces"},
      {"infinity", cube_bytes(0x3C00, 0, 0x7C00), "HDR probe has nonfinite radiance"},
      {"not a number", cube_bytes(0x3C00, 5, 0x7E00), "HDR probe has nonfinite radiance"},
      {"the least subnormal is empty", cube_bytes(0x3C00, 2, 0x0001), "HDR probe contains empty faces"},
      {"negative is empty", cube_bytes(0x3C00, 1, 0xBC00), "HDR probe contains empty faces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = audit(c.bytes, 2);
    if (c.refusal) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), *c.refusal);
    } else {
      ASSERT_TRUE(found) << found.error();
    }
  }
  const auto bright = audit(cube_bytes(0x3C00, 4, 0x4400), 2);  // 4.0 on face 4
  ASSERT_TRUE(bright);
  EXPECT_EQ(bright->max_rgb, 4.0f);
  // Only the four texels of face 4 count. The other twenty are exactly 1.0, so the comparison is
  // strict.
  EXPECT_EQ(bright->pixels_above_one, 4u);
  EXPECT_EQ(bright->nonzero_per_face, (std::array<std::uint64_t, 6>{4, 4, 4, 4, 4, 4}));
  // One byte short of 2 x 2 x 48 = 192. A wrong length is refused as a whole, not audited as far
  // as it goes.
  EXPECT_FALSE(audit(std::vector<std::uint8_t>(191), 2));
  // The smallest subnormal: a fraction of 1/1024 at the fixed exponent of -14, with no implied
  // leading one.
  EXPECT_EQ(half_value(0x0001), std::ldexp(1.0f, -24));
  // Exponent field 13 gives 2^-2 and the fraction is 341/1024, so the value is (1365/1024) / 4 =
  // 0.333251953125, which a float holds exactly.
  EXPECT_EQ(half_value(0x3555), 0.333251953125f);
}

TEST(SceneProbeAudit, KeepsTheCubePrivatelyAndRefusesToOverwrite) {
  quor_fixtures::TempDir dir;
  // Neither data nor graphics exists yet, so the call has to create the parent directory too.
  const auto graphics = dir.path() / "data" / "graphics";
  const auto bytes = cube_bytes(0x3C00);
  const auto kept = keep_evidence(graphics, "abc", 1700000000123, bytes);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, graphics / "scene-probe-abc-1700000000123.rgba16f");
  EXPECT_EQ(std::filesystem::file_size(*kept), 192u);
  struct stat info {};
  ASSERT_EQ(::stat(graphics.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(kept->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The same build and time give the same name. The existing file must win, so earlier evidence is
  // not replaced.
  const auto again = keep_evidence(graphics, "abc", 1700000000123, bytes);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "private HDR probe output");
  dir.write("file", "x");
  // A plain file stands where a directory is needed, so the failure comes from making the
  // directory and carries a different message from that of the file.
  EXPECT_EQ(keep_evidence(dir.path() / "file" / "graphics", "abc", 1, bytes).error(), "private HDR probe directory");
}

TEST(SceneProbeAudit, VerifiesOnceAndSwitchesAnEmptyProbeOff) {
  quor_fixtures::TempDir dir;
  settings::store_data_dir(dir.path());  // unless another test fixed it first
  {
    Rig r;
    (void)test::printed([&] { ASSERT_TRUE(setup(r.world)); });
    // Setup made a cube of edge 256, whose audit would demand 3145728 bytes; lowering the size
    // lets the 192-byte sample through.
    r.cube().size = 2;
    AuditOnce once;
    const auto lines = test::printed([&] { ASSERT_TRUE(audit_readback(r.world, once, cube_bytes(0x3C00))); });
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix =
        "scene_probe GPU_readback_verified=true bytes=192 max_rgb=1 pixels_above_one=0 "
        "nonzero_per_face=[4, 4, 4, 4, 4, 4] evidence=";
    ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    // The path is taken from the printed line and not built from dir, because the data folder may
    // have been fixed by an earlier test.
    const std::filesystem::path evidence = lines[0].substr(prefix.size());
    EXPECT_EQ(std::filesystem::file_size(evidence), 192u);
    EXPECT_TRUE(r.cube().verified->load());
    // A second completion of the same read-back writes nothing.
    EXPECT_TRUE(test::printed([&] { ASSERT_TRUE(audit_readback(r.world, once, cube_bytes(0x3C00))); }).empty());
    // Removed by hand, since the file may lie outside this test's own temporary folder.
    std::filesystem::remove(evidence);
  }
  {
    Rig r;
    (void)test::printed([&] { ASSERT_TRUE(setup(r.world)); });
    r.copy();
    (void)test::printed([&] {
      ASSERT_TRUE(activate(r.world));
      r.world.apply_commands();
    });
    r.cube().size = 2;
    AuditOnce once;
    testing::internal::CaptureStderr();
    const auto lines = test::printed([&] { ASSERT_TRUE(audit_readback(r.world, once, cube_bytes(0x3C00, 0, 0))); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HDR probe contains empty faces\n");
    EXPECT_TRUE(lines.empty());
    // The probe's removal has to be applied before the world is searched for it; the off flag is
    // shared state and needs no such step.
    r.world.apply_commands();
    EXPECT_TRUE(r.cube().off->load());
    EXPECT_FALSE(r.cube().verified->load());
    EXPECT_TRUE(probes(r.world).empty());
    EXPECT_NE(r.world.get<light::EnvironmentMapLight>(r.viewer), nullptr);  // the sky stays
    EXPECT_EQ(r.exits(), 0u);                                                // the race goes on
  }
}

TEST(SceneProbeBinding, ReportsOnceTheFiltersAreReadyAndRefusesALitCaptureView) {
  EXPECT_EQ(*binding_report({1, 6, false, false}), std::nullopt);
  EXPECT_EQ(binding_report({1, 6, false, true})->value(),
            "scene_probe render_views_with_local_probe=1 capture_views=6 capture_local_probes=0 "
            "filter_bind_groups_ready=true sky_fallback=true scope=assignment-and-pipeline-readiness");
  EXPECT_EQ(binding_report({1, 6, true, true}).error(), "recursive local-probe illumination in a capture view");
  // The lit capture view is refused even while the filters are not ready, so recursion is tested
  // before readiness and cannot hide behind the wait.
  EXPECT_EQ(binding_report({1, 6, true, false}).error(), "recursive local-probe illumination in a capture view");
}

// Runs in a bare world without setup, so the sphere must arrange the viewer's and the sun's layers
// itself.
TEST(SceneProbeCalibration, AMirrorSphereOnlyTheViewerSees) {
  quor_engine::ecs::World world;
  world.insert_resource(Assets<quor_engine::render::mesh::Mesh>{});
  world.insert_resource(Assets<quor_engine::render::material::StandardMaterial>{});
  world.insert_resource(CalibrationPosition{{7, 1.3f, 5}});
  const Entity viewer = world.spawn_with(ViewerCamera{});
  const Entity sun = world.spawn_with(light::DirectionalLight{});
  const auto lines = test::printed([&] { ASSERT_TRUE(calibration(world)); });
  EXPECT_THAT(lines, ElementsAre("reflection_calibration sphere=true center=[7.0, 1.3, 5.0] metallic=1 roughness=0.02 "
                                 "excluded_from_probe=true casts_shadow=false physics=false"));
  EXPECT_EQ(world.get<view::RenderLayers>(viewer)->mask, 0b11u);
  EXPECT_EQ(world.get<view::RenderLayers>(sun)->mask, 0b11u);
  Entity sphere;
  world.query<const quor_engine::ecs::Name>().for_each([&](Entity e, const quor_engine::ecs::Name& n) {
    if (n.value == "Reflection calibration sphere (diagnostic)") sphere = e;
  });
  ASSERT_TRUE(world.alive(sphere));
  // On the viewer's layer alone, so the capture cameras do not see it. The sphere stands 3 m from
  // the probe point and would otherwise appear in the reflections it is meant to show.
  EXPECT_EQ(world.get<view::RenderLayers>(sphere)->mask, 0b10u);
  EXPECT_NE(world.get<quor_engine::render::shadow::NotShadowCaster>(sphere), nullptr);
  expect_near(world.get<Transform>(sphere)->translation, Vec3{7, 1.3f, 5});
  const auto* material = world.resource<Assets<quor_engine::render::material::StandardMaterial>>()->get(
      world.get<quor_engine::render::material::MeshMaterial3d>(sphere)->material);
  EXPECT_EQ(material->base_colour, (std::array<float, 4>{0.9f, 0.9f, 0.9f, 1.0f}));
  EXPECT_EQ(material->metallic, 1.0f);
  EXPECT_EQ(material->perceptual_roughness, 0.02f);
  const auto* mesh = world.resource<Assets<quor_engine::render::mesh::Mesh>>()->get(
      world.get<quor_engine::render::mesh::Mesh3d>(sphere)->mesh);
  // 128 sectors need 129 columns, because the seam is stored twice for its two texture
  // coordinates, and 64 stacks need 65 rings: 8385 vertices.
  EXPECT_EQ(mesh->vertex_count(), 129u * 65u);
  // The 62 inner stacks have two triangles per sector and the two at the poles have one: 128 x
  // (124 + 2) = 16128 triangles, or 48384 indices.
  EXPECT_EQ(mesh->index_count(), 128u * 2u * 63u * 3u);
  for (const Vec3 p : mesh->positions()) EXPECT_NEAR(quor_engine::math::length(p), 0.65f, 1e-5f);
}

}  // namespace
}  // namespace quor_app::scene_probe
