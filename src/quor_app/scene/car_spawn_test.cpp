/*
 * Checks the car steps on small hand-made cars first, then on a sample installation, and twice
 * through the whole start-up. Spawn builds a world with the resources the context reads and lets a
 * test choose the car poses; OpponentScene supplies an opponent with a livery and low levels. A
 * test fetches a context, runs one or more steps and then looks entities up by name to read their
 * markers, materials and meshes. Steps that print are run with the output captured, either to
 * compare its lines or to keep it out of the test log.
 */
#include "quor_app/scene/car_spawn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/cars/car_batch.hpp"
#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/lamps/lamp_materials.hpp"
#include "quor_app/lamps/lamp_signals.hpp"
#include "quor_app/package/append_car.hpp"
#include "quor_app/package/race_cars.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_app/testing/tyre_meshes.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/vehicle/vehicle.hpp"

namespace quor_app::scene_setup {
namespace {

namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;

// A 4 by 4 image is exactly one DXT1 block, which takes 8 bytes, so this is the smallest complete
// payload for that size.
std::vector<std::uint8_t> dxt1() { return quor_fixtures::dds::file({4, 4, 1, "DXT1"}, std::vector<std::uint8_t>(8)); }

// Elements 12 to 14 hold the translation. With no rotation or scale the inverse just negates them,
// which lets the tests compare matrices bit for bit.
Matrix4 at(float x, float y, float z) {
  Matrix4 m = quor_formats::scene::identity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

// Every part gets the same small wall mesh with tangents, whatever its name says, so differences
// between parts in a test come from the shader, the placement or the wheel joint.
Part part(std::string name, std::string shader, const Matrix4& placed, std::optional<std::uint8_t> wheel = std::nullopt) {
  Part p;
  p.name = std::move(name);
  p.shader = std::move(shader);
  p.mesh = quor_app::tyre_test::wall(6, true);
  p.transforms = {placed};
  p.bounds = Bounds{{-1, -1, -1}, {1, 1, 1}};
  p.wheel = wheel;
  return p;
}

// Every resource the set-up's context reads, a field of the player and `opponents`, and the
// car poses the services give.
struct Spawn {
  World world;
  // Starts from the current services; the constructor replaces the two pose calls, and a test may
  // swap others before it runs the start-up.
  Services services = Services::current();
  // Empty until a test sets it, which stands for a car that has no pose yet.
  std::optional<Matrix4> player_pose;
  // Keyed by the car's model number; a car without an entry has no pose, so its placement in the
  // field is used.
  std::map<std::size_t, Matrix4> opponent_poses;

  // The car and the field are moved into the world, so a test that needs the car again passes a
  // copy. The default settings give the layered materials.
  explicit Spawn(Car car, FieldPresentation presentation = {}, graphics::Settings settings = {}) {
    world.insert_resource(std::move(car));
    Field field;
    field.player = quor_tools::car::Car::default_car();
    field.presentation = std::move(presentation);
    world.insert_resource(std::move(field));
    world.insert_resource(std::move(settings));
    world.insert_resource(Orbit{});
    world.insert_resource(quor_engine::gpu::Features{});
    world.insert_resource(Assets<mesh::Mesh>{});
    world.insert_resource(Assets<Image>{});
    world.insert_resource(Assets<StandardMaterial>{});
    world.insert_resource(Assets<quor_engine::camera::ScatteringMedium>{});
    // Prepared occlusion and reflection masks are present but empty, so materials get no such map
    // unless a test fills them in.
    world.insert_resource(body_occlusion::Prepared{});
    world.insert_resource(car_reflection_overlay::Masks{});
    // Both calls capture `this` and read the poses when they are called. A test can therefore set
    // a pose after construction, but the Spawn must stay where it is and outlive every copy of its
    // services.
    services.driving_pose = [this](const World&) { return player_pose; };
    services.opponent_pose = [this](const World&, std::size_t car) -> std::optional<Matrix4> {
      const auto found = opponent_poses.find(car);
      if (found == opponent_poses.end()) return std::nullopt;
      return found->second;
    };
  }

  // A missing resource fails here, at the fetch, and not later inside a car step.
  Context context() { return quor_base::must(fetch(world, services)); }

  // Takes the first entity with exactly this name, so names have to differ within a test. A miss
  // is recorded as a failure, yet the test runs on with a default entity.
  Entity named(std::string_view name) {
    for (const Entity e : world.query<quor_engine::ecs::Name>().entities()) {
      if (world.get<quor_engine::ecs::Name>(e)->value == name) return e;
    }
    ADD_FAILURE() << "no entity " << name;
    return Entity{};
  }

  // The argument just picks the component type; its value is not used. The names are sorted, so
  // expectations do not hang on the order in which the world stores its entities.
  std::vector<std::string> names_with(auto marker) {
    std::vector<std::string> names;
    for (const Entity e : world.query<quor_engine::ecs::Name, decltype(marker)>().entities()) {
      names.push_back(world.get<quor_engine::ecs::Name>(e)->value);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The four joints are checked one by one against the vehicle's named wheels, so swapping left and
// right or front and rear breaks a line of its own. Joint 4 is the first one past the table.
TEST(CarSpawn, RuntimeWheelsAreFrontFirstWhereThePackageNamesCornersRearFirst) {
  namespace v = quor_formats::vehicle;
  EXPECT_EQ(runtime_wheel(0), v::rear_left);    // bl
  EXPECT_EQ(runtime_wheel(1), v::rear_right);   // br
  EXPECT_EQ(runtime_wheel(2), v::front_left);   // fl
  EXPECT_EQ(runtime_wheel(3), v::front_right);  // fr
  EXPECT_EQ(runtime_wheel(4), std::nullopt);
}

// Follows one car through the player's spawn and reads back each kind of marker: placement and
// dent record on the body, runtime wheels on the four wheels, the normal map on the tread.
TEST(CarSpawn, PlayerPartsCarryTheirPlaceTheirRuntimeWheelAndTheirDentRecord) {
  // A car whose four wheels stand at their own corners (x right, z forward), posed at (5, 0, 0).
  Car car;
  car.prefixed_keys = true;
  car.parts.push_back(part("body_panel", "car0/Car Body Paint", at(5.0f, 0.5f, 0.0f)));
  // Each row gives the part's name, its joint in the package, its offset from the car's centre and
  // the runtime wheel it must end up with.
  const struct {
    const char* name;
    std::uint8_t joint;
    float x, z;
    std::size_t runtime;
  } wheels[] = {
      {"car_wheel_bl", 0, -0.8f, -1.3f, quor_formats::vehicle::rear_left},
      {"car_wheel_br", 1, 0.8f, -1.3f, quor_formats::vehicle::rear_right},
      {"car_wheel_fl", 2, -0.8f, 1.4f, quor_formats::vehicle::front_left},
      {"car_wheel_fr", 3, 0.8f, 1.4f, quor_formats::vehicle::front_right},
  };
  // The pose's 5 is added to x here and taken off again by the spawn, so the stored placements
  // come back to the offsets in the table.
  for (const auto& w : wheels) car.parts.push_back(part(w.name, "car0/Wheel", at(5.0f + w.x, 0.3f, w.z), w.joint));
  car.parts.push_back(part("car_tread_fl", "car0/Tyre Tread", at(4.2f, 0.3f, 1.4f), 2));
  // Belongs to car 1, so the player's spawn must leave it in the package.
  car.parts.push_back(part("opponent_body", "car1/Car Body Paint", at(0.0f, 0.0f, 10.0f)));
  Spawn s(std::move(car));
  s.player_pose = at(5.0f, 0.0f, 0.0f);
  Context c = s.context();
  // The tread's normal map, as its upload left it.
  const auto normal_map = s.world.resource_mut<Assets<Image>>()->add(Image{});
  // Entry 0 is the player's model. It has to be set before the spawn, because the material reads
  // it once, when it is made.
  c.tread_normals = {normal_map};
  ASSERT_TRUE(spawn_player_car(c));

  const Entity body = s.named("body_panel");
  const auto* moving = s.world.get<MovingPart>(body);
  ASSERT_NE(moving, nullptr);
  // The body is the first part in the package, so the count starts with it.
  EXPECT_EQ(moving->index, 0u);
  EXPECT_TRUE(quor_world::bits_equal(moving->placement, matrix4::to_mat4(at(0.0f, 0.5f, 0.0f))))
      << "the placement in car space";
  EXPECT_EQ(moving->wheel, std::nullopt);
  EXPECT_EQ(moving->suffix, "panel");
  EXPECT_EQ(s.world.get<damage_parts::Joint>(body)->key, "panel");
  const auto* deforming = s.world.get<DeformingPart>(body);
  ASSERT_NE(deforming, nullptr);
  // Rest, bind and placement are the same matrix at spawn. The body stands 0.5 above the car's
  // origin, so the inverse moves it down by 0.5.
  EXPECT_TRUE(quor_world::bits_equal(deforming->rest, moving->placement));
  EXPECT_TRUE(quor_world::bits_equal(deforming->bind, moving->placement));
  EXPECT_TRUE(quor_world::bits_equal(deforming->rest_inverse, matrix4::to_mat4(at(0.0f, -0.5f, 0.0f))));
  EXPECT_FALSE(deforming->flag);
  // The part draws its own mesh; the dents start from a copy of it that no one draws.
  const auto& meshes = *s.world.resource<Assets<mesh::Mesh>>();
  EXPECT_EQ(deforming->mesh, s.world.get<mesh::Mesh3d>(body)->mesh);
  // Were both handles the same, a dent would change the mesh that the next projection starts from.
  // The vertex bytes below must still agree, since one is a copy of the other.
  EXPECT_FALSE(deforming->rest_mesh == deforming->mesh);
  EXPECT_EQ(meshes.get(deforming->rest_mesh)->attributes.at(mesh::attribute::position).bytes,
            meshes.get(deforming->mesh)->attributes.at(mesh::attribute::position).bytes);
  // The layered look of the body's material.
  const auto* material = s.world.resource<Assets<StandardMaterial>>()->get(s.world.get<MeshMaterial3d>(body)->material);
  // A value from the layered table, which shows that the table was applied to the body's paint.
  EXPECT_EQ(material->perceptual_roughness, 0.30f);

  for (const auto& w : wheels) {
    const Entity e = s.named(w.name);
    const auto* m = s.world.get<MovingPart>(e);
    ASSERT_NE(m, nullptr) << w.name;
    EXPECT_EQ(m->wheel, w.runtime) << w.name;
    // The runtime's wheel of that index stands where the part does: front wheels ahead, the
    // right ones at +x.
    const bool front = *m->wheel == quor_formats::vehicle::front_right || *m->wheel == quor_formats::vehicle::front_left;
    // Front and right are worked out from the runtime wheel, then compared with the sign of the
    // placement. A wrong mapping fails here even if the expected numbers in the table were wrong
    // in the same way.
    const bool right = *m->wheel == quor_formats::vehicle::front_right || *m->wheel == quor_formats::vehicle::rear_right;
    EXPECT_EQ(m->placement[3].z > 0.0f, front) << w.name;
    EXPECT_EQ(m->placement[3].x > 0.0f, right) << w.name;
    EXPECT_FALSE(s.world.has<DeformingPart>(e)) << "wheels turn, they do not dent";
    // Drops the leading "car_": "car_wheel_bl" has the joint key "wheel_bl".
    EXPECT_EQ(s.world.get<damage_parts::Joint>(e)->key, std::string(w.name).substr(4));
  }
  const Entity tread = s.named("car_tread_fl");
  const auto* tread_material =
      s.world.resource<Assets<StandardMaterial>>()->get(s.world.get<MeshMaterial3d>(tread)->material);
  // The tread gets the map because its mesh has tangents and model 0 has an entry. The body's mesh
  // has tangents as well, but its material is no tread, so it must stay without one.
  EXPECT_EQ(tread_material->normal_map_texture, normal_map);
  EXPECT_TRUE(s.world.resource<Assets<mesh::Mesh>>()
                  ->get(s.world.get<mesh::Mesh3d>(tread)->mesh)
                  ->attributes.contains(mesh::attribute::tangent));
  EXPECT_EQ(material->normal_map_texture, std::nullopt);
  // The player's parts left the package; the opponent's stay for its spawn.
  ASSERT_EQ(c.car.parts.size(), 1u);
  EXPECT_EQ(c.car.parts[0].shader, "car1/Car Body Paint");
  // One body, four wheels and one tread make six; the opponent's part is not among them.
  EXPECT_EQ(c.pieces.parts, 6u);
  EXPECT_TRUE(s.names_with(OpponentPart{}).empty());
}

// An opponent (field place 1) with a livery, a body, a wheel, and a low level with a shadow mesh.
struct OpponentScene {
  Car car;
  FieldPresentation field;

  // Builds the opponent as a loaded package would hold it: full-detail parts stand in the world at
  // z = 10, the low level in car space around the origin.
  OpponentScene() {
    car.prefixed_keys = true;
    Part body = part("body_panel", "car1/Car Body Paint", at(0.0f, 0.5f, 10.0f));
    // The same key as in the livery below; the package itself has no such texture, so a base
    // colour can come from the livery alone.
    body.diffuse_texture = "car1/beta_main.tga";
    car.parts.push_back(std::move(body));
    car.parts.push_back(part("car_wheel_fr", "car1/Wheel", at(0.8f, 0.3f, 11.4f), 3));
    // Low levels are found by model number, so car 1 needs a list of two entries; entry 0, the
    // player's, stays empty.
    car.low_lods.resize(2);
    car.low_lods[1].mesh = quor_app::tyre_test::wall(6, false);
    car.low_lods[1].parts.emplace_back(2, part("body_low", "car1/Car Body Paint", at(0.0f, 0.5f, 0.0f)));
    // The opponent is model 1, placed at z = 10, the same distance its full-detail parts were
    // given above.
    OpponentCar opponent{quor_base::must(quor_tools::car::Car::make("beta")), 1, at(0.0f, 0.0f, 10.0f), 0};
    field.opponents.push_back(std::move(opponent));
    field.liveries.push_back({{"car1/beta_main.tga", dxt1()}});
  }
};

TEST(CarSpawn, OpponentsWearTheirLiveryAndBatchingAddsShadowBodiesAndLowLevels) {
  for (const bool batching : {true, false}) {
    // Built anew in each round, because the scene is moved into the world and the spawn takes the
    // parts out of it.
    OpponentScene o;
    Spawn s(std::move(o.car), std::move(o.field));
    Context c = s.context();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(spawn_opponent_cars(c, batching));
    const std::string out = testing::internal::GetCapturedStdout();

    const Entity body = s.named("opponent1 body_panel");
    const auto* part = s.world.get<OpponentPart>(body);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->car, 1u);
    // No pose is set, so the frame is the field's placement: a part at z = 10 less the car's 10
    // leaves 0, and the height of 0.5 remains.
    EXPECT_TRUE(quor_world::bits_equal(part->placement, matrix4::to_mat4(at(0.0f, 0.5f, 0.0f))))
        << "no drive: the car stands at its placement";
    // The "opponent1 " in front of the entity's name does not reach the joint key, which matches
    // that of the player's body.
    EXPECT_EQ(s.world.get<damage_parts::Joint>(body)->key, "panel");
    EXPECT_TRUE(s.world.has<OpponentDeforming>(body));
    EXPECT_FALSE(s.world.has<MovingPart>(body));
    const auto* material = s.world.resource<Assets<StandardMaterial>>()->get(s.world.get<MeshMaterial3d>(body)->material);
    ASSERT_TRUE(material->base_colour_texture) << "the livery's texture";
    // DXT1 data is BC1, and a base colour has to be read as sRGB, or the livery would show in the
    // wrong tones.
    EXPECT_EQ(s.world.resource<Assets<Image>>()->get(*material->base_colour_texture)->format,
              quor_engine::image::TextureFormat::Bc1RgbaUnormSrgb);
    const Entity wheel = s.named("opponent1 car_wheel_fr");
    EXPECT_EQ(s.world.get<OpponentPart>(wheel)->wheel, quor_formats::vehicle::front_right);
    EXPECT_FALSE(s.world.has<OpponentDeforming>(wheel));

    if (batching) {
      EXPECT_THAT(s.names_with(car_batch::ShadowBody{}), ::testing::ElementsAre("opponent1 shadow body"));
      EXPECT_THAT(s.names_with(car_batch::LodPart{}), ::testing::ElementsAre("opponent1 LOD2 body_low"));
      const Entity low = s.named("opponent1 LOD2 body_low");
      EXPECT_EQ(s.world.get<car_batch::LodPart>(low)->level, 2u);
      EXPECT_TRUE(s.world.has<quor_engine::render::shadow::NotShadowCaster>(low));
      EXPECT_EQ(s.world.get<view::RenderLayers>(low)->mask, hidden_layer);
      // The low level's placement was given in car space already. The spawn carries it to z = 10
      // and back, so it ends where it began.
      EXPECT_TRUE(quor_world::bits_equal(s.world.get<OpponentPart>(low)->placement, matrix4::to_mat4(at(0.0f, 0.5f, 0.0f))));
      EXPECT_EQ(s.world.get<car_batch::ShadowBody>(s.named("opponent1 shadow body"))->car, 1u);
      // The body and the wheel are the two parts. The shadow body and the LOD2 part add a mesh and
      // a draw each, which makes four, but are not counted as parts.
      EXPECT_EQ(out, "piece_meshes parts=2 draws=4 meshes=4\n");
    } else {
      EXPECT_TRUE(s.names_with(car_batch::ShadowBody{}).empty());
      EXPECT_TRUE(s.names_with(car_batch::LodPart{}).empty());
      // Without batching the low levels stay in the package, so draws and meshes equal the number
      // of parts.
      EXPECT_EQ(out, "piece_meshes parts=2 draws=2 meshes=2\n");
    }
  }
  // Batching is off only for exactly "0".
  EXPECT_FALSE(car_batch::enabled_from("0"));
  for (const char* value : {"1", "", "off"}) EXPECT_TRUE(car_batch::enabled_from(std::string(value))) << value;
  EXPECT_TRUE(car_batch::enabled_from(std::nullopt));
}

TEST(CarSpawn, AnOpponentStandsInTheFrameOfItsRuntimePoseAndABadLiveryEndsTheStartUp) {
  OpponentScene o;
  Spawn s(std::move(o.car), std::move(o.field));
  // One unit short of the field's placement, so the two frames can be told apart in the result.
  s.opponent_poses[1] = at(0.0f, 0.0f, 9.0f);
  Context c = s.context();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(spawn_opponent_cars(c, false));
  testing::internal::GetCapturedStdout();
  // The part stands at z = 10 and the pose at z = 9, which leaves 1. Measured from the field's
  // placement it would be 0.
  EXPECT_TRUE(quor_world::bits_equal(s.world.get<OpponentPart>(s.named("opponent1 body_panel"))->placement,
                                     matrix4::to_mat4(at(0.0f, 0.5f, 1.0f))));

  OpponentScene bad;
  // Three bytes are too few for a DDS header, so the image cannot be read.
  bad.field.liveries[0]["car1/beta_main.tga"] = {1, 2, 3};
  Spawn broken(std::move(bad.car), std::move(bad.field));
  Context b = broken.context();
  const auto r = spawn_opponent_cars(b, true);
  ASSERT_FALSE(r);
  // The error text is part of what the header promises, so it is compared word for word.
  EXPECT_EQ(r.error(), "validated livery DDS image");
}

// Three tyres cover the three cases: one that is refined, one that is refused and one that belongs
// to another car. The second round, with source detail, must leave all of them alone and print
// nothing.
TEST(CarSpawn, SmoothTyreDetailRefinesThePlayersTyresAndSkipsOneItCannot) {
  Car car;
  car.prefixed_keys = true;
  car.parts.push_back(part("car_tyre_fl", "car0/Tyre Wall", at(0.0f, 0.0f, 0.0f), 2));
  Part broken = part("car_tyre_fr", "car0/Tyre Tread", at(0.0f, 0.0f, 0.0f), 3);
  // Sends one corner of the first triangle to vertex 40, which makes the refinement refuse this
  // mesh.
  std::get<std::vector<std::uint16_t>>(broken.mesh.indices)[0] = 40;
  car.parts.push_back(std::move(broken));
  car.parts.push_back(part("car_tyre_fl", "car1/Tyre Wall", at(0.0f, 0.0f, 0.0f), 2));
  // Kept to compare with afterwards, and copied into a fresh world for each round.
  const Car loaded = car;
  for (const auto detail : {graphics::TyreDetail::smooth, graphics::TyreDetail::source}) {
    graphics::Settings settings;
    settings.tyre_detail = detail;
    Spawn s(loaded, {}, settings);
    Context c = s.context();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(refine_player_tyres(c));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Three indices make a triangle, so this gives the triangle count of part `i` as it stands in
    // the package.
    const auto triangles = [&](std::size_t i) { return mesh_attributes::indices(c.car.parts[i].mesh)->size() / 3; };
    if (detail == graphics::TyreDetail::smooth) {
      // Each triangle becomes sixteen: 12 times 16 is 192.
      EXPECT_EQ(out, "tyre_visual part=\"car0/Tyre Wall\" triangles=12->192 physics=unchanged\n");
      // A refused tyre goes to standard error and the step still succeeds, as the assertion on its
      // result shows.
      EXPECT_EQ(err, "tyre_visual skipped part=\"car0/Tyre Tread\": invalid tyre triangles\n");
      EXPECT_EQ(triangles(0), 192u);
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, "");
      EXPECT_EQ(triangles(0), 12u);
    }
    // The skipped tyre and the opponent's keep their meshes as loaded.
    EXPECT_EQ(c.car.parts[1].mesh.indices, loaded.parts[1].mesh.indices);
    EXPECT_EQ(triangles(2), 12u);
  }
}

// The window and a lamp glass are spawned under both looks, to show that the player's values reach
// one material in one look.
TEST(CarSpawn, LayeredWindowGlassTakesThePlayersGlassLook) {
  Car car;
  car.prefixed_keys = true;
  car.parts.push_back(part("car_window", "car0/Window Glass", at(0.0f, 1.0f, 0.0f)));
  car.parts.push_back(part("car_lens", "car0/Head Lights Glass", at(0.0f, 0.5f, 2.0f)));
  for (const auto look : {graphics::CarMaterials::layered, graphics::CarMaterials::legacy}) {
    graphics::Settings settings;
    settings.car_materials = look;
    ASSERT_TRUE(settings.glass_roughness("0.3"));
    ASSERT_TRUE(settings.glass_reflectance("0.75"));
    Spawn s(car, {}, settings);
    Context c = s.context();
    ASSERT_TRUE(spawn_player_car(c));
    const auto material = [&](std::string_view name) {
      return *s.world.resource<Assets<StandardMaterial>>()->get(s.world.get<MeshMaterial3d>(s.named(name))->material);
    };
    // A material as constructed, the yardstick for values that nothing should have touched.
    const StandardMaterial plain;
    if (look == graphics::CarMaterials::layered) {
      EXPECT_EQ(material("car_window").perceptual_roughness, 0.3f);
      EXPECT_EQ(material("car_window").reflectance, 0.75f);
      // The lamp glass keeps the roughness of its table entry, although the player's setting is
      // 0.3.
      EXPECT_EQ(material("car_lens").perceptual_roughness, 0.08f) << "only the window glass";
      EXPECT_EQ(material("car_lens").reflectance, plain.reflectance);
    } else {
      // The legacy look skips the layered table and the player's values together, so the window
      // has the defaults.
      EXPECT_EQ(material("car_window").perceptual_roughness, plain.perceptual_roughness);
      EXPECT_EQ(material("car_window").reflectance, plain.reflectance);
    }
  }
}

// The coat of the paint follows the paint controls when they are given, the table's otherwise.
TEST(CarSpawn, LayeredPaintTakesThePlayersClearCoatWhenThePaintControlsAreGiven) {
  Car car;
  car.prefixed_keys = true;
  car.parts.push_back(part("car_body", "car0/Car Body Paint", at(0.0f, 0.5f, 0.0f)));
  // A second layered material with a coat of its own, to catch a player's coat that spreads beyond
  // the paint.
  car.parts.push_back(part("car_wheel_fl", "car0/Wheel", at(0.8f, 0.3f, 1.4f), 2));
  for (const bool given : {true, false}) {
    graphics::Settings settings;
    if (given) {
      ASSERT_TRUE(settings.paint_clearcoat("0.8"));
      ASSERT_TRUE(settings.paint_coat_roughness("0.5"));
      // The spawn goes by this flag and not by the two values, so it has to be set for them to
      // count.
      settings.paint_controls_given = true;
    }
    Spawn s(car, {}, settings);
    Context c = s.context();
    ASSERT_TRUE(spawn_player_car(c));
    const auto material = [&](std::string_view name) {
      return *s.world.resource<Assets<StandardMaterial>>()->get(s.world.get<MeshMaterial3d>(s.named(name))->material);
    };
    // The table's coat is 0.20 with a roughness of 0.18; the player's numbers differ from both, so
    // each round shows which source was used.
    EXPECT_EQ(material("car_body").clear_coat, given ? 0.8f : 0.20f);
    EXPECT_EQ(material("car_body").clear_coat_perceptual_roughness, given ? 0.5f : 0.18f);
    // Holds in both rounds: the wheel's coat does not depend on the paint controls.
    EXPECT_EQ(material("car_wheel_fl").clear_coat, 0.10f) << "only the paint takes the player's coat";
  }
}

// Each car's body materials take the occlusion map of the car's slot; other materials none.
TEST(CarSpawn, TheBodyMaterialsOfEachCarHoldTheirSlotsOcclusionMap) {
  Car car;
  car.prefixed_keys = true;
  FieldPresentation field;
  // Each of the three cars has two body materials and a wheel. The cars stand 10 apart, and each
  // opponent's model number equals its slot, so map `n` belongs to car `n`.
  for (std::size_t n = 0; n < 3; ++n) {
    const std::string ns = "car" + std::to_string(n) + "/";
    car.parts.push_back(part("body", ns + "Car Body Paint", at(0.0f, 0.5f, 10.0f * float(n))));
    car.parts.push_back(part("roof", ns + "Matt", at(0.0f, 1.0f, 10.0f * float(n))));
    car.parts.push_back(part("car_wheel_fr", ns + "Wheel", at(0.8f, 0.3f, 10.0f * float(n)), 3));
    // Car 0 is the player's and is not listed as an opponent.
    if (n > 0) {
      field.opponents.push_back({quor_base::must(quor_tools::car::Car::make("beta")), n, at(0.0f, 0.0f, 10.0f * float(n)), 0});
    }
  }
  Spawn s(std::move(car), std::move(field));
  auto& images = *s.world.resource_mut<Assets<Image>>();
  std::vector<quor_engine::assets::Handle<Image>> maps;
  for (std::uint32_t slot = 0; slot < 3; ++slot) {
    Image image;
    image.width = slot + 1;  // one image per slot, told apart
    maps.push_back(images.add(image));
  }
  auto& prepared = *s.world.resource_mut<body_occlusion::Prepared>();
  // Keyed by slot. It must be filled before the spawns, which look the map up once, when they set
  // up a car's materials.
  prepared.uploaded = {{0, maps[0]}, {1, maps[1]}, {2, maps[2]}};
  Context c = s.context();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(spawn_player_car(c));
  ASSERT_TRUE(spawn_opponent_cars(c, false));
  testing::internal::GetCapturedStdout();
  const auto occlusion = [&](std::string_view name) {
    return s.world.resource<Assets<StandardMaterial>>()->get(s.world.get<MeshMaterial3d>(s.named(name))->material)->occlusion_texture;
  };
  EXPECT_EQ(occlusion("body"), maps[0]);
  EXPECT_EQ(occlusion("roof"), maps[0]);
  // The wheel's material is not one of the body's, so the map laid out for the body must not land
  // on it.
  EXPECT_EQ(occlusion("car_wheel_fr"), std::nullopt);
  for (std::size_t n = 1; n < 3; ++n) {
    const std::string name = "opponent" + std::to_string(n);
    EXPECT_EQ(occlusion(name + " body"), maps[n]) << n;
    EXPECT_EQ(occlusion(name + " roof"), maps[n]) << n;
    EXPECT_EQ(occlusion(name + " car_wheel_fr"), std::nullopt) << n;
  }

  // Without prepared maps no material has one.
  OpponentScene o;
  // The same spawn with the masks left empty, so the occlusion seen above can come from nowhere
  // but the prepared maps.
  Spawn plain(std::move(o.car), std::move(o.field));
  Context p = plain.context();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(spawn_opponent_cars(p, false));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(plain.world.resource<Assets<StandardMaterial>>()
                ->get(plain.world.get<MeshMaterial3d>(plain.named("opponent1 body_panel"))->material)
                ->occlusion_texture,
            std::nullopt);
}

// The whole start-up with the real car steps (the lamp services, not built yet, as doubles): the
// car steps run in their places and the spawned car stands beside the track.
TEST(CarSpawn, TheStartUpRunsTheCarStepsInItsOrder) {
  OpponentScene o;
  o.car.parts.push_back(part("body_panel", "car0/Car Body Paint", at(0.0f, 0.5f, 0.0f)));
  // A part of no car: the car steps must pass it by and leave it for the scene's objects.
  o.car.parts.push_back(part("wall", "objects/wall", at(0.0f, 0.0f, 0.0f)));
  Spawn s(std::move(o.car), std::move(o.field));
  s.services.upload_lamp_materials = [](Context&) -> Result<std::optional<lamp_materials::Prepared>> {
    return lamp_materials::Prepared{};
  };
  s.services.emissive_materials = [](const Car&) -> Result<object_materials::EmissiveTable> { return {}; };
  s.services.lamp_receipts = [](Context&) -> Result<> { return {}; };
  // The start-up is handed the world alone, so the changed services have to be in it as a
  // resource. They still refer to `s` for the poses.
  s.world.insert_resource(s.services);
  std::vector<std::string> lines;
  lines = test::printed([&] { ASSERT_TRUE(quor_app::setup(s.world)); });
  std::vector<std::string> topics;
  for (const std::string& line : lines) {
    // The first word of a line names its topic; the filter below keeps three topics, so other
    // lines may come and go without breaking the order check.
    const std::string word = line.substr(0, line.find(' '));
    if (word == "piece_meshes" || word == "source_object_coverage" || word == "object_emissive") topics.push_back(word);
  }
  // The cars are spawned after the static objects are covered and before the emissive materials
  // are reported.
  EXPECT_THAT(topics, ::testing::ElementsAre("source_object_coverage", "piece_meshes", "object_emissive"));
  // One player part and two opponent parts make three. The shadow body and the low level bring
  // draws and meshes to five, so the start-up ran with batching on.
  EXPECT_THAT(lines, ::testing::Contains("piece_meshes parts=3 draws=5 meshes=5"));
  EXPECT_THAT(s.names_with(MovingPart{}), ::testing::ElementsAre("body_panel"));
  // Capitals sort before small letters, which puts "LOD2" ahead of "body_panel".
  EXPECT_THAT(s.names_with(OpponentPart{}),
              ::testing::ElementsAre("opponent1 LOD2 body_low", "opponent1 body_panel", "opponent1 car_wheel_fr"));
  // The cars' parts and the wall have all been taken out of the package by the end.
  EXPECT_TRUE(s.world.resource<Car>()->parts.empty());
}

// The sample installation's car, as the player and as one opponent, through the car steps of the
// set-up: its refined tyre, its treads' sources and its parts.
TEST(CarSpawn, TheSampleCarSpawnsAsPlayerAndOpponent) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto lac = quor_tools::car::Car::default_car();
  Car scene;
  FieldPresentation field;
  // The opponent drives the same car as the player, so both should yield the same number of
  // full-detail parts.
  field.opponents.push_back(OpponentCar{lac, 1, at(4.0f, 0.0f, 0.0f), 0});
  test::printed([&] {
    // The player's car goes in first, as model 0; the opponents are added to the same scene after
    // it.
    ASSERT_TRUE(append_car(root, "LOD0_", scene, quor_fixtures::pssg::identity, lac, 0));
    ASSERT_TRUE(present_opponents(root, "LOD0_", scene, field));
  });
  graphics::Settings settings;
  settings.tyre_detail = graphics::TyreDetail::smooth;
  settings.normal_detail = graphics::NormalDetail::tread;
  Spawn s(std::move(scene), std::move(field), settings);
  Context c = s.context();
  std::vector<std::string> lines;
  testing::internal::CaptureStderr();
  lines = test::printed([&] {
    // The steps run in the order they rely on: the sources are counted while the parts are still
    // in the package, and the tyres are refined before the spawn copies their meshes.
    ASSERT_TRUE(collect_tread_sources(c));
    ASSERT_TRUE(upload_tread_normal_maps(c));
    ASSERT_TRUE(refine_player_tyres(c));
    ASSERT_TRUE(spawn_player_car(c));
    ASSERT_TRUE(spawn_opponent_cars(c, true));
  });
  const std::string err = testing::internal::GetCapturedStderr();
  // One source for each car of the field, each with a single tread part, even though both cars
  // come from the same files.
  ASSERT_EQ(c.tread_sources.size(), 2u);
  EXPECT_EQ(c.tread_sources[0].key, "car0/lac_tread_tm_nm.tga");
  EXPECT_EQ(c.tread_sources[0].parts, 1u);
  EXPECT_EQ(c.tread_sources[1].parts, 1u);
  // The sample's tyres are rings of 12 sides: each of the player's is refined, none skipped.
  EXPECT_EQ(err, "");
  // The factor is sixteen again: 24 becomes 384, 48 becomes 768 and 72 becomes 1152.
  EXPECT_THAT(lines, ::testing::Contains("tyre_visual part=\"car0/Tyre Tread\" triangles=24->384 physics=unchanged"));
  EXPECT_THAT(lines, ::testing::Contains("tyre_visual part=\"car0/Tyre Wall\" triangles=48->768 physics=unchanged"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tyre_visual part=\"car0/Tyre Wall\" triangles=72->1152 physics=unchanged"), 3);
  // Without its normal map in the package neither tread source is ready.
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("model=0 key=\"car0/lac_tread_tm_nm.tga\" parts=1 "
                                                              "missing_tangents=0 texture_present=false reason=source-not-ready")));
  EXPECT_EQ(s.names_with(MovingPart{}).size(), 17u);
  // The opponent has the player's 17 full-detail parts and five more from its low levels.
  EXPECT_EQ(s.names_with(OpponentPart{}).size(), 17u + 5u);
  // Twice 17 gives 34 parts, and the five low parts raise draws and meshes to 39. That leaves no
  // draw for a shadow body, so this car has none.
  EXPECT_THAT(lines, ::testing::Contains("piece_meshes parts=34 draws=39 meshes=39"));
  EXPECT_TRUE(c.car.parts.empty());
}

// The sample car's lamp pod and both lamps' glass through the whole start-up: each carries the receiver its
// receipt gives, the lamp audit counts them, and the lamp steps before the spawn run through.
TEST(CarSpawn, TheSampleCarsLampPartsCarryTheirReceiversThroughTheStartUp) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  Car scene;
  test::printed([&] {
    ASSERT_TRUE(append_car(root, "LOD0_", scene, quor_fixtures::pssg::identity, quor_tools::car::Car::default_car(), 0));
  });
  graphics::Settings settings;
  // Both lamp modes are switched on, or the spawn would not mark any part for the lamp materials.
  settings.lamp_reflectors = lamp_materials::Mode::normals;
  settings.lamp_lenses = lamp_materials::Mode::pbr;
  Spawn s(std::move(scene), {}, settings);
  s.services.emissive_materials = [](const Car&) -> Result<object_materials::EmissiveTable> { return {}; };
  s.world.insert_resource(s.services);
  testing::internal::CaptureStderr();
  const auto lines = test::printed([&] { ASSERT_TRUE(quor_app::setup(s.world)); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  using lamp_signals::runtime::Receiver;
  // The three lamp parts, and no other part of the car, have found a receipt under their names.
  EXPECT_THAT(s.names_with(Receiver{}), ::testing::ElementsAre("head_glass_fl", "head_glass_fr", "head_pod_fl"));
  ASSERT_NE(s.world.resource<lamp_signals::audit::Audit>(), nullptr);
  // The audit counts a part at the moment it gets its receiver, so the number must match the three
  // names above.
  EXPECT_EQ(s.world.resource<lamp_signals::audit::Audit>()->spawned, 3u);
  const Receiver& pod = *s.world.get<Receiver>(s.named("head_pod_fl"));
  EXPECT_EQ(pod, (Receiver{{"cars/lac/lac_gen_high.pssg", "lac_lights_on.dds"}, "car0/lac_lights_on.dds", 107,
                           lamp_sections::Role::Head, 0}));
  // The glass has lamp number 108 where the pod has 107, which shows that each part took its own
  // receipt.
  EXPECT_EQ(s.world.get<Receiver>(s.named("head_glass_fl"))->lamp, 108u);
  // The lamp materials prepared before the spawn: both parts selected, the normal map uploaded.
  EXPECT_THAT(lines, ::testing::Contains("lamp_reflectors mode=normals lenses=pbr parts=2 scope=player-lamp-pilot "
                                         "matt=unchanged state_material=standard source_parity=false"));
  ASSERT_NE(s.world.resource<lamp_materials::Prepared>(), nullptr);
  EXPECT_TRUE(s.world.resource<lamp_materials::Prepared>()->normal.has_value());

  // After the spawn: the pod gains its frame and map, the glass its lens values.
  const auto attached = test::printed([&] {
    // Frames first, then the check, then the attachment, which changes the materials that the
    // lines below read.
    lamp_materials::prepare_frames(s.world, settings.lamp_reflectors, settings.lamp_lenses);
    ASSERT_TRUE(lamp_materials::validate(s.world, settings.lamp_reflectors, settings.lamp_lenses));
    lamp_materials::attach(s.world, settings.lamp_reflectors, settings.lamp_lenses);
  });
  // Three parts are attached, but one frame is reported, for the pod; the glass parts take lens
  // values and print no frame.
  EXPECT_THAT(attached, ::testing::ElementsAre("lamp_tangent draw=head_pod_fl frame=mikktspace authored=true",
                                               ::testing::HasSubstr("lamp_reflector_materials attached_parts=3 ")));
  const auto& materials = *s.world.resource<Assets<StandardMaterial>>();
  // Returns a copy as the material stands at the time of the call, so it shows the state after the
  // attachment.
  const auto material = [&](std::string_view name) {
    return *materials.get(s.world.get<MeshMaterial3d>(s.named(name))->material);
  };
  EXPECT_EQ(material("head_glass_fl").ior, 1.58f);
  EXPECT_EQ(material("head_glass_fr").ior, 1.58f);
  EXPECT_TRUE(material("head_pod_fl").normal_map_texture.has_value());
}

}  // namespace
}  // namespace quor_app::scene_setup
