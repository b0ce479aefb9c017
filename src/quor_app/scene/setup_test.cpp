/*
 * Runs the scene set-up on a hand-filled world with no render device and checks what it spawns,
 * inserts, prints and refuses. `Fixture` puts in the resources the set-up reads and, through
 * `services()`, doubles for the car-spawn and lamp calls that log into `calls` and `seen`. A
 * typical test changes the world or one service first, calls `run()` with standard output
 * captured, then queries entities and resources or picks record lines out with `line_of`. Those
 * changes have to come before the run, because the set-up takes the track's parts and the
 * occlusion maps out of their resources. The first test drives `fetch` and `steps()` by hand
 * instead, and the shadow layout is also tested as a plain function of the settings.
 */
#include "quor_app/scene/setup.hpp"
#include "quor_app/scene/track_surface.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/car_spawn.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_app/race/start/start_sequence.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_app/trials/foundation_backing.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_base/trace.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::scene_setup {
namespace {

using ::testing::ElementsAre;
using quor_app::options::test::ScopedEnv;
using quor_engine::assets::Assets;
using quor_engine::ecs::World;
using quor_engine::image::Image;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;

// A DDS file of one 4 x 4 DXT1 level (eight bytes of block).
std::vector<std::uint8_t> dxt1_dds() { return quor_fixtures::dds::file({4, 4, 1, "DXT1"}, std::vector<std::uint8_t>(8)); }

// The `shader` argument doubles as the material key: the emissive, glass and two-sided tables in
// these tests are all keyed by it. Without a `diffuse` the part is untextured, which plain track
// materials accept but fences and two-sided materials refuse.
Part part(std::string name, std::string shader, std::optional<std::string> diffuse = std::nullopt) {
  Part p;
  p.name = std::move(name);
  p.shader = std::move(shader);
  p.diffuse_texture = std::move(diffuse);
  // One identity placement means one spawned entity per part, so tests can count entity names
  // directly and look a part up by its name.
  p.transforms = {quor_formats::scene::identity};
  p.bounds = Bounds{{-1, -1, -1}, {1, 1, 1}};
  return p;
}

// The six resources the set-up inserts, by name, as present in the world.
std::vector<std::string> inserted(const World& w) {
  // The names come out in this fixed order, not in the order of insertion. To learn when a
  // resource arrived, a caller has to compare two snapshots, as the step-by-step test does.
  std::vector<std::string> names;
  if (w.contains_resource<lamp_materials::Prepared>()) names.emplace_back("lamp_materials::Prepared");
  if (w.contains_resource<lamp_signals::Atlas>()) names.emplace_back("lamp_signals::Atlas");
  if (w.contains_resource<car_reflection_overlay::Reflective>()) names.emplace_back("Reflective");
  if (w.contains_resource<object_materials::NightEmissive>()) names.emplace_back("NightEmissive");
  if (w.contains_resource<StartLights>()) names.emplace_back("StartLights");
  if (w.contains_resource<ornament_lod::Lods>()) names.emplace_back("ornament_lod::Lods");
  return names;
}

// A recording renderer's world: every resource the set-up reads, a track with a start light, a
// glowing sign and a textured wall, and the player car's body.
struct Fixture {
  World world;
  std::vector<std::string> calls;  // the car-spawn and lamp services, in call order
  std::vector<std::string> seen;   // the six resources each call found

  // The part order matters: the start-light gantry is pushed first, and the test for a track
  // without lights erases the first part to get rid of it.
  Fixture() {
    Car car;
    car.parts.push_back(part("objects/start_lights/gantry", "objects/start_light"));
    // `objects/neon` is the key that the emissive double lists as glowing, so this sign is the one
    // track part that ends up among the glowing entries.
    car.parts.push_back(part("objects/sign", "objects/neon"));
    car.parts.push_back(part("objects/wall", "objects/wall", "objects/wall_tex"));
    // A `car0/` material marks a part of the car. The track spawn leaves it in the package, so
    // after a run with the doubles it is the one part still in `Car`.
    car.parts.push_back(part("body", "car0/body"));
    // The bank key has to equal the wall part's diffuse name. A part that names a texture found in
    // no bank stops the start-up.
    car.texture_banks.push_back({{"objects/wall_tex", dxt1_dds()}});
    world.insert_resource(std::move(car));
    Field field;
    field.player = quor_tools::car::Car::default_car();
    field.route = *quor_tools::route::Route::make("tracks/asia/hong_kong/route_0");
    world.insert_resource(std::move(field));
    world.insert_resource(graphics::Settings{});
    world.insert_resource(Orbit{0.5f, 0.25f, 10.0f, {1.0f, 2.0f, 3.0f}, 4.0f});
    quor_engine::gpu::Features adapter;
    adapter.device_name = "Recording GPU";
    adapter.driver_name = "recorder";
    adapter.driver_info = "1.0";
    // The one feature switched on here, and so the one name printed inside the brackets of the
    // renderer record.
    adapter.texture_compression_bc = true;
    world.insert_resource(adapter);
    world.insert_resource(Assets<Mesh>{});
    world.insert_resource(Assets<Image>{});
    world.insert_resource(Assets<StandardMaterial>{});
    world.insert_resource(Assets<quor_engine::camera::ScatteringMedium>{});
    body_occlusion::Prepared occlusion;
    // Car slot 0 gets an uncompressed map: 4 x 4 texels of 4 bytes are the 64 bytes given, which
    // the record later reports as `Rgba8Unorm`.
    occlusion.maps = {{0, quor_fixtures::dds::file({4, 4, 1, std::nullopt}, std::vector<std::uint8_t>(64, 128))}};
    world.insert_resource(std::move(occlusion));
    world.insert_resource(car_reflection_overlay::Masks{});
    // Four image names make three stages, since the first one is the dark state: the record prints
    // `stages=3`, while the uploaded list holds four images.
    world.insert_resource(StartSequence{{"start_lights_e.tga", "a.tga", "b.tga", "c.tga"}, 3.5f});
    world.insert_resource(quor_engine::render::view::ClearColour{{0.1f, 0.2f, 0.3f, 1.0f}});
    // The doubles capture this fixture's address, so a `Fixture` has to stay where it was built.
    // Tests that need other services insert a changed copy over this one before `run()`.
    world.insert_resource(services());
  }

  Call record(std::string name, std::string line = {}) {
    // `name` and `line` are captured by value because the returned call outlives this function's
    // arguments. `calls` and `seen` are reached through `this`.
    return [this, name, line](Context& c) -> Result<> {
      calls.push_back(name);
      // Notes which resources were present at the moment of the call, as `name:resource`. That
      // lets a test prove that a service ran after one insertion and before another.
      for (const auto& r : inserted(c.world)) seen.push_back(name + ":" + r);
      // The printed line stands in for the real module's record, so its place among the set-up's
      // own records can be checked in the captured output.
      if (!line.empty()) quor_base::trace::line(line);
      return {};
    };
  }

  Services services() {
    // Starting from the build's own services keeps the calls that are not replaced below real: the
    // tree cards, the two poses and the capture check. Tests of captures and trees rely on that.
    Services s = Services::current();
    s.tread_sources = record("tread_sources");
    s.upload_tread_normals = record("upload_tread_normals");
    s.upload_lamp_materials = [this](Context&) -> Result<std::optional<lamp_materials::Prepared>> {
      calls.emplace_back("upload_lamp_materials");
      // An empty `Prepared` is still a value. Returning no value here would end the start-up with
      // "prepared actual lamp banks".
      return lamp_materials::Prepared{};
    };
    s.emissive_materials = [this](const Car&) -> Result<object_materials::EmissiveTable> {
      calls.emplace_back("emissive_materials");
      object_materials::EmissiveTable table;
      table.emissive["objects/neon"] = {{1.0f, 0.5f, 0.0f}, 2.0f};
      // Two keys are listed as night materials but the track draws just one of them. The record
      // therefore reads `drawn=1 night=2`: the night count comes from the table, the drawn count
      // from the spawned parts.
      table.night = {"objects/neon", "objects/lamp"};
      table.time = 19.5f;
      return table;
    };
    s.lamp_receipts = record("lamp_receipts");
    s.refine_tyres = record("refine_tyres", "tyre_visual part=car0/tyre triangles=2->8 physics=unchanged");
    s.spawn_player = [this](Context& c) -> Result<> {
      calls.emplace_back("spawn_player");
      // Writes into the context, not the world. The emissive step later inserts `Reflective` as a
      // resource, and finding 0.75 there shows that the spawn's choices were carried over and not
      // replaced by defaults.
      c.reflective.response["car0/paint"].fresnel_min = 0.75f;
      return {};
    };
    s.spawn_opponents = record("spawn_opponents", "piece_meshes parts=1 draws=1 meshes=1");
    return s;
  }

  // `setup` takes its services from the world's `Services` resource, which the constructor
  // inserted. With that resource removed it falls back on the services of the build.
  Result<> run() { return quor_app::setup(world); }
};

// The topic words of the captured lines, in order.
std::vector<std::string> topics(const std::string& out) {
  // Lines whose first word is not listed here are dropped, so output from other modules cannot
  // disturb the order check. A new set-up record has to be added to this set before `topics` will
  // show it.
  static const std::set<std::string> own{"renderer",     "body_occlusion", "texture_override_image", "source_object_coverage",
                                         "piece_meshes", "tyre_visual",    "object_emissive",        "start_lights",
                                         "shadow_layout"};
  std::vector<std::string> words;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With no space in the line, `find` gives `npos` and `substr` returns the whole line, so a
    // record of a single word still counts as a topic.
    std::string word = line.substr(0, line.find(' '));
    if (own.contains(word)) words.push_back(std::move(word));
  }
  return words;
}

std::string line_of(const std::string& out, std::string_view topic) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Matches by prefix and returns the first hit. A topic that was not printed gives an empty
    // string, which several tests use to check that a record is absent.
    if (line.starts_with(topic)) return line;
  }
  return {};
}

TEST(SceneSetup, RunsItsStepsInOrderPrintingTheRecordsAndInsertingEachResourceOnce) {
  ScopedEnv emission("QUOR_OBJECT_EMISSIVE", "on");
  ScopedEnv layout("QUOR_SHADOW_LAYOUT", "cascades");
  Fixture f;
  // The context keeps a reference to the services it was fetched with, so they need a named local
  // that outlives it. Passing `f.services()` straight into `fetch` would leave that reference
  // dangling.
  auto services = f.services();
  auto texture_override = texture_overrides::Active{};
  Image override_image;
  // Size, mip count and format all differ from the packaged 4 x 4 DXT1 texture under the same key,
  // so the values in the printed record can only have come from the override.
  override_image.width = 8;
  override_image.height = 4;
  override_image.mip_levels = 2;
  override_image.format = quor_engine::image::TextureFormat::Bc3RgbaUnormSrgb;
  texture_override.images["objects/wall_tex"] = override_image;
  f.world.insert_resource(std::move(texture_override));

  auto context = fetch(f.world, services);
  ASSERT_TRUE(context.has_value()) << context.error();
  // Step by step: which of the six resources each step brought in.
  std::vector<std::string> brought;
  testing::internal::CaptureStdout();
  for (const Step& step : steps()) {
    // Compares the resources present before and after the step, which ties a resource's first
    // appearance to the name of the step that brought it.
    const auto before = inserted(f.world);
    ASSERT_TRUE(step.run(*context)) << step.name;
    for (const auto& name : inserted(f.world)) {
      if (std::find(before.begin(), before.end(), name) == before.end()) brought.push_back(std::string(step.name) + ":" + name);
    }
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // The lamps step inserts the atlas even though this world has no lamp signals. Later systems can
  // then count on the resource and need only look at whether it holds an image.
  EXPECT_THAT(brought, ElementsAre("lamps:lamp_materials::Prepared", "lamps:lamp_signals::Atlas", "emissive:Reflective",
                                   "emissive:NightEmissive", "start_lights:StartLights",
                                   "ground_sun_and_camera:ornament_lod::Lods"));
  EXPECT_THAT(f.calls, ElementsAre("tread_sources", "upload_tread_normals", "upload_lamp_materials",
                                   "emissive_materials", "lamp_receipts", "refine_tyres", "spawn_player",
                                   "spawn_opponents"));
  // The car spawn runs after the lamps and before the resources of the spawned scene.
  EXPECT_THAT(f.seen, ::testing::Contains("spawn_opponents:lamp_signals::Atlas"));
  // While the cars are spawned the reflection choices still live in the context, where the spawn
  // fills them in. Inserting the resource earlier would publish them before they are complete.
  EXPECT_THAT(f.seen, ::testing::Not(::testing::Contains("spawn_opponents:Reflective")));

  // The set-up's own records, in the order of its steps (the graphics lines of the camera's
  // configuration come between them).
  EXPECT_THAT(topics(out), ElementsAre("renderer", "body_occlusion", "texture_override_image", "tyre_visual", "source_object_coverage",
                                       "piece_meshes", "object_emissive", "start_lights", "shadow_layout"))
      << out;
  EXPECT_EQ(line_of(out, "renderer"),
            "renderer adapter=\"Recording GPU\" backend=Vulkan driver=\"recorder\" driver_info=\"1.0\" "
            "features=[texture_compression_bc]");
  EXPECT_EQ(line_of(out, "texture_override_image"),
            "texture_override_image key=objects/wall_tex format=Bc3RgbaUnormSrgb size=8x4 mip_levels=2 "
            "scope=after-device-selection-shared-helper");
  // The three track parts have three different materials, hence 3 and 3. The car body is not
  // counted.
  EXPECT_EQ(line_of(out, "source_object_coverage"),
            "source_object_coverage prepared_parts=3 materials=3 family=object_simple_mesh backend=actual_samples "
            "scope=prepared_materials_not_queued_draws");
  EXPECT_EQ(line_of(out, "object_emissive"), "object_emissive drawn=1 night=2 emissive_time=19.5 unit=5729.5776");
  EXPECT_EQ(line_of(out, "start_lights"), "start_lights enabled=true stages=3 sequence_seconds=3.5");
  // These are the values for the default settings: medium quality with three maps of 1024. The far
  // distance of 252 is also what the switched-off layout reports in the layout test below.
  EXPECT_EQ(line_of(out, "shadow_layout"), "shadow_layout quality=Medium map_size=1024 maps=3 world_far=252");

  // A resource inserted once keeps what was put into it.
  EXPECT_EQ(f.world.resource<car_reflection_overlay::Reflective>()->response.at("car0/paint").fresnel_min, 0.75f);
  EXPECT_EQ(f.world.resource<object_materials::NightEmissive>()->entries.size(), 1u);
  EXPECT_EQ(f.world.resource<StartLights>()->lights.size(), 1u);
  // The occlusion maps are taken and uploaded, one image per car slot.
  const auto* occlusion = f.world.resource<body_occlusion::Prepared>();
  // The raw maps are moved out on upload, so their bytes are not kept a second time. `uploaded`
  // then holds the image under the car slot, here 0.
  EXPECT_TRUE(occlusion->maps.empty());
  EXPECT_EQ(occlusion->uploaded.size(), 1u);
  EXPECT_TRUE(occlusion->uploaded.contains(0));
  EXPECT_EQ(line_of(out, "body_occlusion"),
            "body_occlusion car=0 channel=green srgb=false format=Rgba8Unorm mips=1 scope=authored-ambient-only "
            "source_shader_parity=false");
  EXPECT_FALSE(f.world.resource<lamp_signals::Atlas>()->image.has_value());  // no signals prepared
}

TEST(SceneSetup, TheStartLightsSwitchTheirOwnMaterialThroughTheSequencesImages) {
  // Every stage image uploaded: the lights take them in the sequence's order, dark first.
  Fixture f;
  auto& banks = f.world.resource_mut<Car>()->texture_banks;
  // Each image gets a bank of its own. The names have to match those in the `StartSequence`,
  // because that is how the start lights find their uploaded images.
  for (const char* name : {"start_lights_e.tga", "a.tga", "b.tga", "c.tga"}) banks.push_back({{name, dxt1_dds()}});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  testing::internal::GetCapturedStdout();
  const auto& lights = *f.world.resource<StartLights>();
  ASSERT_EQ(lights.lights.size(), 1u);
  ASSERT_EQ(lights.images.size(), 4u);
  // Index 0 is the dark image, so the lights begin unlit.
  EXPECT_EQ(lights.shown, 0u);
  const auto* gantry = f.world.get<quor_engine::render::material::MeshMaterial3d>(lights.lights[0]);
  ASSERT_NE(gantry, nullptr);
  // The handle kept in `StartLights` has to be the one the gantry is drawn with. Switching images
  // on any other material would change nothing on screen.
  EXPECT_EQ(lights.material, gantry->material);
  // Compares all six pairs of the four handles. Two equal handles would make two stages look the
  // same.
  for (std::size_t i = 0; i < lights.images.size(); ++i) {
    for (std::size_t j = i + 1; j < lights.images.size(); ++j) EXPECT_NE(lights.images[i], lights.images[j]) << i << j;
  }

  // One stage missing: no images, so nothing is switched.
  Fixture g;
  auto& some = g.world.resource_mut<Car>()->texture_banks;
  // `b.tga` is left out. The images are taken all or none: a shorter list would shift the later
  // stages, so `c.tga` would appear at the place of `b.tga`.
  for (const char* name : {"start_lights_e.tga", "a.tga", "c.tga"}) some.push_back({{name, dxt1_dds()}});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(g.run());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(g.world.resource<StartLights>()->images.empty());
}

TEST(SceneSetup, BreakablePropsAreTaggedByTheirNamesAndSkinnedPiecesGetTheirJoints) {
  using quor_engine::ecs::Entity;
  Fixture f;
  auto& car = *f.world.resource_mut<Car>();
  // The name carries the role. `dynamic/intact/` marks the whole prop; in
  // `dynamic/piece/0/1/3/skin` the second number is the piece, so this file's two pieces become 0
  // and 1.
  car.parts.push_back(part("dynamic/intact/0/cone_sub/cone_body", "objects/wall"));
  car.parts.push_back(part("dynamic/piece/0/0/3/cone_piece_body", "objects/wall"));
  car.parts.push_back(part("dynamic/piece/0/1/3/skin", "objects/wall"));
  dynamic_props::PieceSkin skin;
  // The joint's first value is the piece it follows, here 1, and it comes back as
  // `PieceJoint::piece`. One joint goes with one inverse bind pose, so the two lists have the same
  // length.
  skin.joints = {{1, quor_formats::scene::identity}};
  skin.inverse_bindposes = {quor_formats::scene::identity};
  // The skin is looked up by the full part name, so this key has to match the part pushed above
  // letter for letter.
  car.piece_skins.emplace("dynamic/piece/0/1/3/skin", skin);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  testing::internal::GetCapturedStdout();
  // Applies whatever the set-up still has queued, so the component lookups below see the finished
  // entities.
  f.world.apply_commands();
  std::map<std::string, Entity> by_name;
  f.world.query<const quor_engine::ecs::Name>().for_each(
      [&](Entity e, const quor_engine::ecs::Name& name) { by_name[name.value] = e; });
  const Entity intact = by_name.at("dynamic/intact/0/cone_sub/cone_body");
  ASSERT_NE(f.world.get<dynamic_props::IntactProp>(intact), nullptr);
  // The whole prop starts visible and its pieces start hidden. Otherwise both would be drawn in
  // the same place from the first frame.
  EXPECT_EQ(*f.world.get<quor_engine::render::view::Visibility>(intact), quor_engine::render::view::Visibility::inherited);
  const Entity piece = by_name.at("dynamic/piece/0/0/3/cone_piece_body");
  ASSERT_NE(f.world.get<dynamic_props::PropPiece>(piece), nullptr);
  EXPECT_EQ(f.world.get<dynamic_props::PropPiece>(piece)->piece, 0u);
  EXPECT_EQ(*f.world.get<quor_engine::render::view::Visibility>(piece), quor_engine::render::view::Visibility::hidden);
  const Entity skinned = by_name.at("dynamic/piece/0/1/3/skin");
  const auto* joints = f.world.get<quor_engine::render::mesh::SkinnedMesh>(skinned);
  ASSERT_NE(joints, nullptr);
  ASSERT_EQ(joints->joints.size(), 1u);
  EXPECT_EQ(f.world.get<dynamic_props::PieceJoint>(joints->joints[0])->piece, std::optional<std::size_t>(1));
  EXPECT_EQ(f.world.get<dynamic_props::PropPiece>(skinned)->piece, 1u);
}

TEST(SceneSetup, TheCockpitsPartsAreOnTheirOwnLayerAndItsMirrorGlassIsMarked) {
  using quor_engine::ecs::Entity;
  namespace view = quor_engine::render::view;
  Fixture f;
  auto& car = *f.world.resource_mut<Car>();
  car.parts.push_back(part("interior/dashboard", "car0/interior/trim"));
  car.parts.push_back(part("interior/mirror_glass", "car0/interior/mirror/glass"));
  // The interior parts have `car0/` materials, so the track spawn passes them over. The recording
  // double spawns nothing, which is why the real player spawn is needed here.
  f.world.resource_mut<Services>()->spawn_player = scene_setup::spawn_player_car;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  testing::internal::GetCapturedStdout();
  f.world.apply_commands();
  std::map<std::string, Entity> by_name;
  f.world.query<const quor_engine::ecs::Name>().for_each(
      [&](Entity e, const quor_engine::ecs::Name& name) { by_name[name.value] = e; });
  for (const char* name : {"interior/dashboard", "interior/mirror_glass"}) {
    SCOPED_TRACE(name);
    const Entity e = by_name.at(name);
    EXPECT_NE(f.world.get<cockpit::InteriorPart>(e), nullptr);
    EXPECT_NE(f.world.get<MovingPart>(e), nullptr);
    ASSERT_NE(f.world.get<view::RenderLayers>(e), nullptr);
    // Layer 28 alone, a mask with a single bit set. The 1 is widened to 64 bits before the shift
    // to match the mask's type.
    EXPECT_EQ(f.world.get<view::RenderLayers>(e)->mask, std::uint64_t{1} << 28);
    EXPECT_EQ(*f.world.get<view::Visibility>(e), view::Visibility::inherited);
  }
  EXPECT_EQ(f.world.get<cockpit::MirrorGlass>(by_name.at("interior/dashboard")), nullptr);
  EXPECT_NE(f.world.get<cockpit::MirrorGlass>(by_name.at("interior/mirror_glass")), nullptr);
  // The body goes through the same spawn, so it shows that the cockpit marks are given to interior
  // parts and not to the whole car.
  EXPECT_EQ(f.world.get<cockpit::InteriorPart>(by_name.at("body")), nullptr);
}

TEST(SceneSetup, WithoutAStartSequenceThereAreNoStartLights) {
  Fixture f;
  f.world.remove_resource<StartSequence>();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(f.world.contains_resource<StartLights>());
  EXPECT_EQ(line_of(out, "start_lights"), "");
  // Nor does a sequence alone make any: the track must carry the lights.
  Fixture g;
  // The first part is the gantry from the fixture. The sequence is still present, so the missing
  // lights can only be due to the track.
  g.world.resource_mut<Car>()->parts.erase(g.world.resource_mut<Car>()->parts.begin());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(g.run());
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(g.world.contains_resource<StartLights>());
}

TEST(SceneSetup, ObjectEmissionOffLeavesTheNightEmissionEmpty) {
  ScopedEnv emission("QUOR_OBJECT_EMISSIVE", "off");
  Fixture f;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  const std::string out = testing::internal::GetCapturedStdout();
  // With emission off the table is not even asked for, so a failure in that service could not end
  // the start-up.
  EXPECT_THAT(f.calls, ::testing::Not(::testing::Contains("emissive_materials")));
  // The resource is inserted all the same, with no entries, so a system that updates the night
  // glow finds it without having to know about the switch.
  ASSERT_TRUE(f.world.contains_resource<object_materials::NightEmissive>());
  EXPECT_TRUE(f.world.resource<object_materials::NightEmissive>()->entries.empty());
  EXPECT_EQ(line_of(out, "object_emissive"), "object_emissive drawn=0 night=0 emissive_time=0 unit=5729.5776");
  // No track material glows.
  f.world.resource<Assets<StandardMaterial>>()->for_each([](const auto&, const StandardMaterial& m) {
    EXPECT_EQ(m.emissive, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  });
}

TEST(SceneSetup, ThePackagesEmissiveTableLightsEachDrawnGlowingMaterialAtItsStrengthAndTheUnit) {
  ScopedEnv emission("QUOR_OBJECT_EMISSIVE", "on");
  Fixture f;
  auto services = f.services();
  // Swaps the fixture's fixed table for the real service, which builds its table from the emissive
  // data placed in the `Car` below.
  services.emissive_materials = Services::current().emissive_materials;
  f.world.insert_resource(std::move(services));
  Car& car = *f.world.resource_mut<Car>();
  car.parts.push_back(part("objects/flag", "objects/flag"));
  car.parts.push_back(part("objects/lamp", "objects/lamp"));
  car.parts.push_back(part("objects/board", "objects/board"));
  // The third field of an entry says whether this factor applies. The lamp is a night material:
  // 0.5 x 2 gives 1 unit. The flag and the board are not, so the flag's red of 2 stays 2 units and
  // the board's 1 stays 1.
  car.emissive_strength = 2.0f;  // the night factor the package was loaded at
  car.emissive_materials["objects/flag"] = {"objectstextures.pssg#flag", {2.0f, 1.0f, 0.5f}, false};  // animated
  car.emissive_materials["objects/lamp"] = {"objectstextures.pssg#lamp", {0.5f, 0.5f, 0.5f}, true};   // night
  car.emissive_materials["objects/board"] = {"objectstextures.pssg#board", {1.0f, 1.0f, 1.0f}, false};  // plain
  // No part uses this material. The package thus lists four glowing materials while the record and
  // the entries count three.
  car.emissive_materials["objects/unplaced"] = {"objectstextures.pssg#unplaced", {1.0f, 1.0f, 1.0f}, false};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line_of(out, "object_emissive"), "object_emissive drawn=3 night=1 emissive_time=0.625 unit=5729.5776");

  const auto* night = f.world.resource<object_materials::NightEmissive>();
  ASSERT_EQ(night->entries.size(), 3u);
  EXPECT_EQ(night->night, 2.0f);
  const auto& materials = *f.world.resource<Assets<StandardMaterial>>();
  std::map<std::string, std::array<float, 4>> glow;
  for (const auto& entry : night->entries) glow[entry.key] = materials.get(entry.material)->emissive;
  const float unit = 5729.5776f;
  // The factors are powers of two, so the products are exact in floating point and the arrays can
  // be compared for equality without a tolerance.
  EXPECT_EQ(glow.at("objects/flag"), (std::array<float, 4>{2.0f * unit, unit, 0.5f * unit, 1.0f}));
  EXPECT_EQ(glow.at("objects/lamp"), (std::array<float, 4>{unit, unit, unit, 1.0f}));
  EXPECT_EQ(glow.at("objects/board"), (std::array<float, 4>{unit, unit, unit, 1.0f}));

  // The night update from the same factor writes nothing; the set-up left the glow it would give.
  auto* store = f.world.resource_mut<Assets<StandardMaterial>>();
  store->take_events();
  // False means that nothing was written: the factor passed in equals the `night` value the set-up
  // stored. Had the set-up stored another value, the first update would rewrite the night
  // materials for no visible change.
  EXPECT_FALSE(object_materials::apply_night_factor(2.0f, *f.world.resource_mut<object_materials::NightEmissive>(), *store));
}

// The objects' families (each drawn with its diffuse map): glass blends; the two-sided mesh family draws with the raw-pass
// material over a copy that culls nothing and lights its back faces; any other stays as it was.
// A two-sided material the raw pass cannot take stops the load with its key and the reason.
TEST(SceneSetup, TheObjectFamiliesChooseTheirMaterialsAndTheMeshFamilyDrawsWithTheRawPass) {
  namespace material = quor_engine::render::material;
  using quor_engine::ecs::Entity;
  Fixture f;
  Car& car = *f.world.resource_mut<Car>();
  car.parts.push_back(part("objects/pane", "objects/pane", "objects/wall_tex"));
  // The mesh family's diffuse map comes from a texture container the packages share.
  car.parts.push_back(part("objects/mesh_a", "objects/mesh", "objectstextures.pssg#wire"));
  car.parts.push_back(part("objects/mesh_b", "objects/mesh", "objectstextures.pssg#wire"));
  // The key joins the container and the texture name with `#`, and the parts name their diffuse
  // map by that same full key.
  car.shared_textures.emplace("objectstextures.pssg#wire", dxt1_dds());
  car.glass_materials = {"objects/pane"};
  car.two_sided_materials = {"objects/mesh"};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  testing::internal::GetCapturedStdout();
  f.world.apply_commands();
  std::map<std::string, Entity> by_name;
  f.world.query<const quor_engine::ecs::Name>().for_each(
      [&](Entity e, const quor_engine::ecs::Name& name) { by_name[name.value] = e; });
  const auto& materials = *f.world.resource<Assets<StandardMaterial>>();
  const auto of = [&](const char* name) {
    return f.world.get<material::MeshMaterial3d>(by_name.at(name))->material;
  };
  const StandardMaterial& pane = *materials.get(of("objects/pane"));
  EXPECT_EQ(pane.alpha_mode, material::AlphaMode::blend);
  // Glass blends but still hides its back faces. Dropping the culling belongs to the two-sided
  // family alone.
  EXPECT_EQ(pane.cull, material::Face::back);
  EXPECT_FALSE(pane.extension.has_value());

  // Both draws of the family share one raw-pass material.
  EXPECT_EQ(of("objects/mesh_a"), of("objects/mesh_b"));
  const StandardMaterial& mesh = *materials.get(of("objects/mesh_a"));
  EXPECT_EQ(mesh.alpha_mode, material::AlphaMode::alpha_to_coverage);
  EXPECT_FALSE(mesh.cull.has_value());
  EXPECT_TRUE(mesh.double_sided);
  EXPECT_TRUE(mesh.base_colour_texture.has_value());
  ASSERT_TRUE(mesh.extension.has_value());
  EXPECT_EQ(mesh.extension->kind, foundation_backing::kind_name);
  // The raw-pass material starts with a zeroed uniform block of 16 bytes at its binding.
  EXPECT_EQ(mesh.extension->uniforms.at(foundation_backing::uniform_binding), std::vector<std::uint8_t>(16, 0));

  // The control case: it uses the same texture as the pane but is in neither set, so it stays
  // opaque and gets no extension.
  const StandardMaterial& wall = *materials.get(of("objects/wall"));
  EXPECT_EQ(wall.alpha_mode, material::AlphaMode::opaque);
  EXPECT_FALSE(wall.extension.has_value());

  // Untextured, or glowing: the raw pass refuses the base.
  for (const bool glowing : {false, true}) {
    SCOPED_TRACE(glowing);
    ScopedEnv emission("QUOR_OBJECT_EMISSIVE", "on");
    Fixture g;
    auto services = g.services();
    services.emissive_materials = Services::current().emissive_materials;
    g.world.insert_resource(std::move(services));
    Car& other = *g.world.resource_mut<Car>();
    // Each round breaks one condition. In the first the part has no diffuse map and does not glow;
    // in the second it has an uploaded map but also an emissive entry. Both end in the same
    // message, which begins with the material's key.
    other.parts.push_back(part("objects/mesh", "objects/mesh", glowing ? std::optional<std::string>("objects/wall_tex")
                                                                       : std::nullopt));
    other.two_sided_materials = {"objects/mesh"};
    if (glowing) other.emissive_materials["objects/mesh"] = {"objectstextures.pssg#glow", {1.0f, 1.0f, 1.0f}, false};
    testing::internal::CaptureStdout();
    const auto r = g.run();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "source object material objects/mesh: source coverage requires non-emissive non-transmissive "
                         "textured unit-alpha/no-normal-map/no-cull base");
  }
}

quor_engine::transform::Transform viewer_camera(World& world) {
  std::optional<quor_engine::transform::Transform> found;
  world.query<const ViewerCamera, const quor_engine::transform::Transform>().for_each(
      [&](quor_engine::ecs::Entity, const ViewerCamera&, const quor_engine::transform::Transform& t) { found = t; });
  // A world without a viewer camera gives the default transform instead of failing here, so the
  // mismatch shows up in the caller's comparison.
  return found.value_or(quor_engine::transform::Transform{});
}

TEST(SceneSetup, WithoutADriveTheCameraFollowsTheOrbitAndWithOneTheCar) {
  Fixture f;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(viewer_camera(f.world), camera_transform(*f.world.resource<Orbit>()));
  const auto* clear = f.world.resource<quor_engine::render::view::ClearColour>();
  int cleared = 0;
  f.world.query<const ViewerCamera, const quor_engine::render::view::ClearColour>().for_each(
      [&](quor_engine::ecs::Entity, const ViewerCamera&, const quor_engine::render::view::ClearColour& colour) {
        EXPECT_EQ(colour.linear, clear->linear);
        ++cleared;
      });
  // Expectations inside a query callback pass silently when nothing matches. The count proves that
  // the callback ran, and that there is one camera.
  EXPECT_EQ(cleared, 1);

  Fixture g;
  auto services = g.services();
  Matrix4 pose = quor_formats::scene::identity;
  // The matrix is stored by columns with the translation in elements 12 to 14, so this moves the
  // car along x.
  pose[12] = 100.0f;  // the car stands at x = 100
  services.driving_pose = [pose](const World&) -> std::optional<Matrix4> { return pose; };
  g.world.insert_resource(services);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(g.run());
  testing::internal::GetCapturedStdout();
  const auto eye = viewer_camera(g.world);
  // Measured from the car at (100, 0, 0), the eye is offset by (-8, 6, -12). The orbit in the
  // world plays no part once a drive gives a pose.
  EXPECT_FLOAT_EQ(eye.translation.x, 92.0f);
  EXPECT_FLOAT_EQ(eye.translation.y, 6.0f);
  EXPECT_FLOAT_EQ(eye.translation.z, -12.0f);
}

TEST(SceneSetup, ARenderCaptureGivesTheCameraAnOffScreenTarget) {
  Fixture f;
  // The presence of this resource is what matters. The fixture keeps the build's own `capture`
  // service, which looks for it in the world.
  f.world.insert_resource(capture::Capture{});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  testing::internal::GetCapturedStdout();
  int targets = 0;
  f.world.query<const ViewerCamera, const quor_engine::render::view::RenderTarget>().for_each(
      [&](quor_engine::ecs::Entity, const ViewerCamera&, const quor_engine::render::view::RenderTarget& target) {
        const auto* image = std::get_if<quor_engine::render::view::ImageTarget>(&target.target);
        // An `ASSERT` inside this lambda returns from the lambda alone, not from the test.
        // `targets` then stays at 0 and the count below fails as well.
        ASSERT_NE(image, nullptr);
        const Image* stored = f.world.resource<Assets<Image>>()->get(image->image);
        ASSERT_NE(stored, nullptr);
        EXPECT_TRUE(stored->render_target);
        EXPECT_EQ(stored->width, graphics::Settings{}.width);
        ++targets;
      });
  EXPECT_EQ(targets, 1);
  // Without a capture the camera draws into the window.
  Fixture g;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(g.run());
  testing::internal::GetCapturedStdout();
  const auto targeted = g.world.query<const ViewerCamera, const quor_engine::render::view::RenderTarget>().entities();
  EXPECT_TRUE(targeted.empty());
}

TEST(SceneSetup, TheEngineShadowLayoutKeepsTheEnginesCascadesAndPrintsNoLayout) {
  ScopedEnv layout("QUOR_SHADOW_LAYOUT", "engine");
  Fixture f;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  const std::string out = testing::internal::GetCapturedStdout();
  // The engine's own arrangement has no sizes of the set-up's choosing to report, so no record is
  // printed.
  EXPECT_EQ(line_of(out, "shadow_layout"), "");
  int suns = 0;
  f.world.query<const quor_engine::render::light::DirectionalLight, const SunCascades>().for_each(
      [&](quor_engine::ecs::Entity, const quor_engine::render::light::DirectionalLight&, const SunCascades& cascades) {
        // The sun carries the record component in this case too, with the flag set, so code that
        // reads it need not handle a sun without one.
        EXPECT_TRUE(cascades.engine_default);
        ++suns;
      });
  EXPECT_EQ(suns, 1);
}

TEST(SceneSetup, ShadowLayoutsByQualityAndPreset) {
  graphics::Settings settings;
  settings.shadow_quality.level = shadow_layout::Quality::Level::off;
  auto off = shadow_layout(settings, false);
  // Switched off, the record reports no maps and no size, yet the far distance stays and
  // `map_size` is still 1024. The printed size and the returned one are therefore not
  // interchangeable.
  EXPECT_EQ(off.record, "shadow_layout quality=Off map_size=0 maps=0 world_far=252");
  EXPECT_FALSE(off.cascades.enabled);
  EXPECT_EQ(off.map_size, 1024u);

  // The same `settings` object is changed further from here on, so the last case below still has
  // the enhanced preset, ultra quality and 400 metres.
  settings.preset.kind = graphics::Preset::Kind::enhanced;
  settings.shadow_distance_metres = 400.0f;
  settings.shadow_quality.level = shadow_layout::Quality::Level::ultra;
  auto ultra = shadow_layout(settings, false);
  EXPECT_EQ(ultra.record, "shadow_layout quality=Ultra map_size=4096 maps=3 world_far=402");
  // For a distance of 400 the last cascade ends at 402, the number printed as `world_far`. There
  // is one bound per map, in rising order.
  EXPECT_EQ(ultra.cascades.far_bounds, (std::vector<float>{0.5f, 76.0f, 402.0f}));
  EXPECT_FLOAT_EQ(ultra.cascades.minimum_distance, 0.4f);

  auto engine_enhanced = shadow_layout(settings, true);
  EXPECT_FALSE(engine_enhanced.record.has_value());
  // Asking for the engine's layout does not mean its defaults under the enhanced preset: it gives
  // four cascades, the first ending at 18 and the rest spread up to exactly 400, without the 2
  // metres added above.
  EXPECT_FALSE(engine_enhanced.cascades.engine_default);
  EXPECT_EQ(engine_enhanced.cascades.count, 4u);
  EXPECT_EQ(engine_enhanced.cascades.first_far, 18.0f);
  EXPECT_FLOAT_EQ(engine_enhanced.cascades.maximum_distance, 400.0f);
}

TEST(SceneSetup, FixedFatalMessagesEndTheStartUp) {
  {
    Fixture f;
    // Three bytes cannot even hold the four-byte mark at the start of a DDS file, so the upload
    // step refuses the texture and the start-up ends there.
    f.world.resource_mut<Car>()->texture_banks.push_back({{"broken", {1, 2, 3}}});
    testing::internal::CaptureStdout();
    const auto r = f.run();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "validated DDS image");
  }
  {
    Fixture f;
    auto services = f.services();
    services.upload_lamp_materials = [](Context&) -> Result<std::optional<lamp_materials::Prepared>> {
      // The service succeeds but has no lamps to give. The message is therefore the set-up's own,
      // unlike an error from a service, which is passed on unchanged.
      return std::nullopt;
    };
    f.world.insert_resource(services);
    testing::internal::CaptureStdout();
    const auto r = f.run();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "prepared actual lamp banks");
    EXPECT_FALSE(f.world.contains_resource<lamp_materials::Prepared>());
  }
  {
    Fixture f;
    // No diffuse map is given. The gantry and the sign have none either and are accepted, so the
    // demand comes from this being a fence material.
    f.world.resource_mut<Car>()->parts.push_back(part("objects/fence_a", "objects/Chain_Fence"));
    testing::internal::CaptureStdout();
    const auto r = f.run();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "fence diffuse required");
  }
  {
    Fixture f;
    // This part does name a texture, but no bank holds it. That is an error, whereas naming none
    // is allowed.
    f.world.resource_mut<Car>()->parts.push_back(part("objects/board", "objects/board", "objects/missing"));
    testing::internal::CaptureStdout();
    const auto r = f.run();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "source object material objects/board: diffuse texture objects/missing was not uploaded");
  }
}

TEST(SceneSetup, TheSamplesTreesAreSpawnedAndTheirSheetsPlaced) {
  quor_fixtures::TempDir root;
  ASSERT_TRUE(quor_fixtures::sample_install::write(root.path()));
  Fixture f;
  testing::internal::CaptureStdout();
  // The trees have to be added to the `Car` before the run, since the set-up spawns the parts it
  // finds there.
  const auto appended =
      source_trees::append(root.path(), quor_tools::route::Route::default_route(), *f.world.resource_mut<Car>(), false, false);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(appended) << appended.error();
  auto services = f.services();
  std::vector<std::string> handed;
  // Notes the names of the entities handed over, then passes the call on to the real service, so
  // both the selection and the resulting cards can be checked.
  services.tree_cards = [&](Context& c, std::span<const quor_engine::ecs::Entity> trees) -> Result<> {
    for (const auto e : trees) handed.push_back(c.world.get<quor_engine::ecs::Name>(e)->value);
    return Services::current().tree_cards(c, trees);
  };
  f.world.insert_resource(services);
  testing::internal::CaptureStdout();
  const auto r = f.run();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << r.error();
  // Three placements of the oak's sheet, its card and its trunk; only the sheet and the card turn.
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, (std::vector<std::string>{"trees/card/oak_card", "trees/card/oak_card", "trees/card/oak_card",
                                              "trees/oak_trunk", "trees/oak_trunk", "trees/oak_trunk",
                                              "trees/sheet/oak_sheet", "trees/sheet/oak_sheet", "trees/sheet/oak_sheet"}));
  std::vector<float> sheets;
  f.world.query<const source_trees::Facing>().for_each(
      [&](quor_engine::ecs::Entity, const source_trees::Facing& facing) { sheets.push_back(facing.placement.translation.x); });
  std::sort(sheets.begin(), sheets.end());
  // Two turning parts, the sheet and the card, at three places give six entries, in pairs at x =
  // 330, 334 and 338. The trunks are handed over as well but get no `Facing`.
  EXPECT_EQ(sheets, (std::vector<float>{330, 330, 334, 334, 338, 338}));
  // Each placed sheet turns its own vertices, so no two share a mesh.
  std::vector<quor_engine::assets::Handle<Mesh>> own;
  f.world.query<const source_trees::Facing, const quor_engine::render::mesh::Mesh3d>().for_each(
      [&](quor_engine::ecs::Entity, const source_trees::Facing&, const quor_engine::render::mesh::Mesh3d& m) { own.push_back(m.mesh); });
  // Has to hold before the pairs are compared: with an empty list the loop below would pass
  // without checking anything.
  ASSERT_EQ(own.size(), 6u);
  for (std::size_t i = 0; i < own.size(); ++i) {
    for (std::size_t j = i + 1; j < own.size(); ++j) EXPECT_FALSE(own[i] == own[j]) << i << " " << j;
  }
}

TEST(SceneSetup, TheServicesNotBuiltYetAreGoneWithoutSayingSoOnceAndAFailingServiceStillEndsTheStartUp) {
  Fixture f;
  f.world.remove_resource<Services>();
  testing::internal::CaptureStdout();
  // The notice about a service that is not built goes to standard error, so it is captured apart
  // from the records.
  testing::internal::CaptureStderr();
  const auto r = f.run();
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(err, "") << "every service of this build is there";
  // Both lamp modes off: the prepared lamps are given all the same, with no normal map.
  ASSERT_NE(f.world.resource<lamp_materials::Prepared>(), nullptr);
  EXPECT_FALSE(f.world.resource<lamp_materials::Prepared>()->normal.has_value());
  EXPECT_NE(f.world.resource<lamp_signals::Atlas>(), nullptr);

  Fixture g;
  auto services = g.services();
  // A lamp service that was left empty is skipped with a notice. One that is there and returns an
  // error is treated like any other failure, and its text reaches the caller unchanged.
  services.lamp_receipts = [](Context&) -> Result<> { return fail("lamp receipt of car0/body is malformed"); };
  g.world.insert_resource(services);
  testing::internal::CaptureStdout();
  const auto failed = g.run();
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "lamp receipt of car0/body is malformed");
}

TEST(PaintMaskResources, TheOcclusionMapsAndReflectionMasksAreRequiredTheLampSignalsAreNot) {
  for (int missing = 0; missing < 2; ++missing) {
    // A fresh fixture for each round, so exactly one resource is missing at a time.
    Fixture f;
    if (missing == 0) f.world.remove_resource<body_occlusion::Prepared>();
    if (missing == 1) f.world.remove_resource<car_reflection_overlay::Masks>();
    testing::internal::CaptureStdout();
    const auto r = f.run();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Resource does not exist");
    // The system did not run: nothing printed, nothing spawned or inserted.
    EXPECT_EQ(out, "");
    // The required resources are fetched before the first step, so a missing one leaves no
    // half-built scene behind.
    EXPECT_TRUE(f.calls.empty());
    EXPECT_TRUE(inserted(f.world).empty());
  }
  Fixture f;
  lamp_signals::Prepared signals;
  // A default image is enough, as the test looks only at whether one was passed on. Without a
  // `Prepared` resource the atlas is still inserted but holds no image, as the first test shows.
  signals.atlas = Image{};
  f.world.insert_resource(std::move(signals));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(f.world.resource<lamp_signals::Atlas>()->image.has_value());
}

TEST(SceneSetup, SpawnsTheTrackGroundSunCameraAndTheDrivingTextWithTheCarAndTrackLabels) {
  Fixture f;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(f.run());
  testing::internal::GetCapturedStdout();
  std::vector<std::string> texts;
  f.world.query<const DrivingHud, const quor_engine::ui::text::Text>().for_each(
      [&](quor_engine::ecs::Entity, const DrivingHud&, const quor_engine::ui::text::Text& text) {
        texts.push_back(text.text);
      });
  // The track's part of the label comes from the fixture's route, whose path contains `hong_kong`.
  EXPECT_THAT(texts, ElementsAre(quor_tools::car::Car::default_car().label() + " / Hong Kong"));

  // The track's draws (one entity per placement; the car's own parts are the car spawn's), the
  // ground plane, the sun and the camera.
  std::vector<std::string> names;
  f.world.query<const quor_engine::ecs::Name>().for_each(
      [&](quor_engine::ecs::Entity, const quor_engine::ecs::Name& n) { names.push_back(n.value); });
  // The car's body is missing from the list because the player spawn is a double that creates no
  // entities.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("objects/start_lights/gantry", "objects/sign", "objects/wall",
                                                     "ground plane", "sun", "viewer camera"));
  // Each draw names its source material.
  std::vector<std::pair<std::string, std::string>> sources;
  f.world.query<const quor_engine::ecs::Name, const track_surface::SourcePart>().for_each(
      [&](quor_engine::ecs::Entity, const quor_engine::ecs::Name& n, const track_surface::SourcePart& source) {
        sources.emplace_back(n.value, source.name);
      });
  EXPECT_THAT(sources, ::testing::UnorderedElementsAre(std::pair<std::string, std::string>{"objects/start_lights/gantry", "objects/start_light"},
                                                       std::pair<std::string, std::string>{"objects/sign", "objects/neon"},
                                                       std::pair<std::string, std::string>{"objects/wall", "objects/wall"}));
  // The spawned draws left the package; the car's parts stay for the car spawn.
  ASSERT_EQ(f.world.resource<Car>()->parts.size(), 1u);
  EXPECT_EQ(f.world.resource<Car>()->parts[0].shader, "car0/body");
}

}  // namespace
}  // namespace quor_app::scene_setup
