/*
 * Exercises the lamp material steps on a small world that holds a pod, a glass and a body part.
 * The full sequence is upload_normal, which yields the Prepared resource, then prepare_frames for
 * tangents, validate, and attach, which hands out copied materials; some tests stop early or skip
 * a step to isolate it. The steps share state through the world's resources and components, so
 * their order matters. Printed lines are compared as text, so a change of log wording fails here.
 */
#include "quor_app/lamps/lamp_materials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quor_app/testing/car_packages.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app::lamp_materials {
namespace {

namespace mesh = quor_engine::render::mesh;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

TEST(LampMaterials, EachLampPartTakesTheModeOfItsKindByItsExactName) {
  // Names match case-sensitively and as a whole: a bare name and one under "car0/" both count,
  // while another folder, another case or a trailing word turns the mode off.
  const struct {
    const char* part;
    Mode mode;
  } cases[] = {
      {"car0/Head Lights Pod", Mode::normals},  // the reflector mode
      {"Rear Lights Pod", Mode::normals},
      {"Head Lights Glass", Mode::pbr},  // the lens mode
      {"car0/Rear Lights Glass", Mode::pbr},
      {"head lights pod", Mode::off},
      {"car1/Head Lights Pod", Mode::off},  // another car's folder is part of the name
      {"Head Lights Pod Matt", Mode::off},
      {"Car Body Paint", Mode::off},
  };
  // The two modes passed differ, so swapping the reflector and lens arguments would fail the first
  // rows instead of passing unnoticed.
  for (const auto& c : cases) EXPECT_EQ(selected_mode(c.part, Mode::normals, Mode::pbr), c.mode) << c.part;
}

// A 4 by 4 DXT1 image is a single 8-byte block, hence the eight bytes of payload. The tests look
// at the format and the handle of the upload, not at its texels.
std::vector<std::uint8_t> flat_normal() {
  return quor_fixtures::dds::file({4, 4, 1, "DXT1"}, std::vector<std::uint8_t>(8));
}

// A quad in the XZ plane facing +Y, its uv running along x and z.
mesh::Mesh lamp_quad(bool uv = true) {
  mesh::Mesh m = mesh::quad(0.5f, 0.5f);
  // Tangent generation needs uv0, so erasing it gives a part whose frame cannot be made.
  if (!uv) m.attributes.erase(mesh::attribute::uv0);
  return m;
}

// The player's spawned lamp parts and one other, sharing the materials a car spawn gives them.
struct Scene {
  World world;
  Handle<StandardMaterial> pod_source;
  Handle<StandardMaterial> glass_source;
  Entity pod, glass, body;

  // The three stores go in first because spawn and prepare dereference them without a null check.
  Scene(bool uv = true) {
    world.insert_resource(Assets<mesh::Mesh>{});
    world.insert_resource(Assets<Image>{});
    world.insert_resource(Assets<StandardMaterial>{});
    auto& materials = *world.resource_mut<Assets<StandardMaterial>>();
    StandardMaterial plain;
    // Roughness 0.7 and metallic 0.3 differ from the values the optical modes set (0.045 and 0 for
    // glass, 0.18 and 1 for the pod), so an untouched material can be told from a changed one.
    plain.perceptual_roughness = 0.7f;
    plain.metallic = 0.3f;
    pod_source = materials.add(plain);
    glass_source = materials.add(plain);
    pod = spawn("head_pod_fl", "car0/Head Lights Pod", pod_source, uv);
    glass = spawn("head_glass_fl", "car0/Head Lights Glass", glass_source, uv);
    // The body shares the pod's material handle on purpose: an edit in place of the pod's material
    // would show up on the body.
    body = spawn("body", "car0/Car Body Paint", pod_source, uv);
    // spawn puts a LampPart on everything it makes; removing it here turns the body into the
    // ordinary part of the scene.
    world.remove<LampPart>(body);
  }

  Entity spawn(std::string name, std::string material, Handle<StandardMaterial> m, bool uv) {
    // A new mesh is added per part, so tangents generated for one part cannot appear on another
    // through a shared handle.
    const auto handle = world.resource_mut<Assets<mesh::Mesh>>()->add(lamp_quad(uv));
    return world.spawn_with(quor_engine::ecs::Name{std::move(name)}, mesh::Mesh3d{handle}, MeshMaterial3d{m},
                            LampPart{std::move(material)});
  }

  // Uploads the normal map (when the car's bank holds it) as the scene set-up does.
  std::vector<std::string> prepare(Mode reflectors, Mode lenses, bool texture = true) {
    // The body's shader is listed too, so the parts= count in the printed line shows that only
    // lamp names with an active mode are counted.
    std::vector<Part> parts(3);
    parts[0].shader = "car0/Head Lights Pod";
    parts[1].shader = "car0/Head Lights Glass";
    parts[2].shader = "car0/Car Body Paint";
    TextureBank bank;
    // Leaving the texture out still gives a successful upload, only without a normal handle; it is
    // validate that refuses the result later.
    if (texture) bank.emplace("car0/lac_lights_nm.tga", flat_normal());
    const std::vector<TextureBank> banks{bank};
    // The lambda returns void, which ASSERT_TRUE requires; prepare itself returns the printed
    // lines and could not hold a fatal assertion.
    return test::printed([&] {
      auto prepared = upload_normal(reflectors, lenses, parts, banks, *world.resource_mut<Assets<Image>>());
      ASSERT_TRUE(prepared) << prepared.error();
      world.insert_resource(std::move(*prepared));
    });
  }

  // Follows the handle the entity holds now, so the same call gives the shared source before
  // attach and the part's own copy after it.
  const StandardMaterial& material(Entity e) {
    return *world.resource<Assets<StandardMaterial>>()->get(world.get<MeshMaterial3d>(e)->material);
  }
  const mesh::Mesh& mesh_of(Entity e) { return *world.resource<Assets<mesh::Mesh>>()->get(world.get<mesh::Mesh3d>(e)->mesh); }
};

TEST(LampMaterials, PbrLensesGetTheGlassValuesOnACopyOfTheirOwn) {
  Scene s;
  const auto printed = s.prepare(Mode::off, Mode::pbr);
  // The count is 1 because only the glass has an active mode: the pod's is off and the body is no
  // lamp.
  EXPECT_THAT(printed, ElementsAre("lamp_reflectors mode=off lenses=pbr parts=1 scope=player-lamp-pilot matt=unchanged "
                                   "state_material=standard source_parity=false"));
  EXPECT_FALSE(s.world.resource<Prepared>()->normal.has_value()) << "no mode needs normals";
  const auto lines = test::printed([&] {
    prepare_frames(s.world, Mode::off, Mode::pbr);
    ASSERT_TRUE(validate(s.world, Mode::off, Mode::pbr));
    attach(s.world, Mode::off, Mode::pbr);
  });
  EXPECT_THAT(lines, ElementsAre("lamp_reflector_materials attached_parts=1 standard=true opponents=unchanged "
                                 "matt=unchanged lens_mode=pbr"));
  // A different handle proves the glass was given a new material; equal values alone would not.
  EXPECT_NE(s.world.get<MeshMaterial3d>(s.glass)->material, s.glass_source);
  const StandardMaterial& glass = s.material(s.glass);
  EXPECT_EQ(glass.ior, 1.58f);
  EXPECT_EQ(glass.reflectance, 0.5620155f);
  EXPECT_EQ(glass.perceptual_roughness, 0.045f);
  EXPECT_EQ(glass.metallic, 0.0f);
  EXPECT_FALSE(glass.normal_map_texture.has_value());
  // The engine's F0 of that reflectance is the F0 of index 1.58.
  const float f0 = 0.16f * glass.reflectance * glass.reflectance;
  // Both sides come to about 0.0505: 0.58 / 2.58 is 0.2248, whose square is 0.05054, and 0.16
  // times 0.5620155 squared gives the same. Changing the index without the reflectance breaks this
  // line.
  EXPECT_NEAR(f0, std::pow((1.58f - 1.0f) / (1.58f + 1.0f), 2.0f), 1e-6f);
  // The source material stays shared and unchanged; the pod (reflectors off) keeps it.
  EXPECT_EQ(s.world.resource<Assets<StandardMaterial>>()->get(s.glass_source)->perceptual_roughness, 0.7f);
  EXPECT_EQ(s.world.get<MeshMaterial3d>(s.pod)->material, s.pod_source);
  EXPECT_EQ(s.world.get<MeshMaterial3d>(s.body)->material, s.pod_source);
  // A lens without normals carries no tangent frame.
  EXPECT_FALSE(s.mesh_of(s.glass).attributes.contains(mesh::attribute::tangent));
}

TEST(LampMaterials, NormalsModeOnlyAttachesTheMapUploadedAsLinearData) {
  Scene s;
  const auto printed = s.prepare(Mode::normals, Mode::normals);
  // Two lines appear here and one in the lens-only test, since the second is printed only when a
  // map is uploaded. The count is 2: pod and glass, each in normals mode.
  EXPECT_THAT(printed, ElementsAre(HasSubstr("lamp_reflectors mode=normals lenses=normals parts=2 "),
                                   "lamp_reflector_normal srgb=false format=Bc1RgbaUnorm frame=source-or-mikktspace "
                                   "approximate=true upload=shared-helper"));
  const auto& prepared = *s.world.resource<Prepared>();
  ASSERT_TRUE(prepared.normal.has_value());
  const Image& normal = *s.world.resource<Assets<Image>>()->get(*prepared.normal);
  // The format must be the Unorm one and not its sRGB twin: normal components are vectors, and
  // gamma decoding on sampling would bend them.
  EXPECT_EQ(normal.format, quor_engine::image::TextureFormat::Bc1RgbaUnorm);
  const auto lines = test::printed([&] {
    prepare_frames(s.world, Mode::normals, Mode::normals);
    ASSERT_TRUE(validate(s.world, Mode::normals, Mode::normals));
    attach(s.world, Mode::normals, Mode::normals);
  });
  EXPECT_THAT(lines, ElementsAre("lamp_tangent draw=head_pod_fl frame=mikktspace authored=true",
                                 "lamp_tangent draw=head_glass_fl frame=mikktspace authored=true",
                                 "lamp_reflector_materials attached_parts=2 standard=true opponents=unchanged "
                                 "matt=unchanged lens_mode=normals"));
  // The recorded parts are entity names, not shader names, and the body is not among them.
  EXPECT_THAT(s.world.resource<Prepared>()->parts, ElementsAre("head_pod_fl", "head_glass_fl"));
  for (const Entity e : {s.pod, s.glass}) {
    const StandardMaterial& m = s.material(e);
    // Pod and glass point to the same uploaded image, so one map serves both kinds of lamp.
    EXPECT_EQ(m.normal_map_texture, prepared.normal);
    EXPECT_EQ(m.perceptual_roughness, 0.7f) << "the optical values stay";
    EXPECT_EQ(m.metallic, 0.3f);
    EXPECT_TRUE(s.mesh_of(e).attributes.contains(mesh::attribute::tangent)) << "a part without tangents gains them";
  }
  // Pod and body shared a material: the pod's copy leaves the body's alone.
  EXPECT_EQ(s.world.get<MeshMaterial3d>(s.body)->material, s.pod_source);
  EXPECT_FALSE(s.material(s.body).normal_map_texture.has_value());
}

TEST(LampMaterials, CombinedReflectorsTakeThePodPairAndTheMap) {
  Scene s;
  // Only the reflectors are on, so the map is uploaded for the pod alone and the glass should come
  // through untouched.
  s.prepare(Mode::combined, Mode::off);
  test::printed([&] {
    prepare_frames(s.world, Mode::combined, Mode::off);
    ASSERT_TRUE(validate(s.world, Mode::combined, Mode::off));
    attach(s.world, Mode::combined, Mode::off);
  });
  const StandardMaterial& pod = s.material(s.pod);
  EXPECT_EQ(pod.perceptual_roughness, 0.18f);
  EXPECT_EQ(pod.metallic, 1.0f);
  EXPECT_TRUE(pod.normal_map_texture.has_value());
  // The scene spawns front parts only, so the rear pod's values are read from optics directly. Its
  // roughness of 0.24 differs from the front's 0.18, which shows the two pods are looked up
  // separately.
  EXPECT_EQ(optics("Rear Lights Pod")->perceptual_roughness, 0.24f);
  EXPECT_EQ(s.world.get<MeshMaterial3d>(s.glass)->material, s.glass_source);
}

TEST(LampMaterials, BothModesOffUploadCloneAndPrintNothingYetThePreparedLampsAreGiven) {
  Scene s;
  // The bank does hold the map here, so the empty output and empty image store come from the
  // modes, not from a lack of data.
  EXPECT_THAT(s.prepare(Mode::off, Mode::off), IsEmpty());
  // Prepared is inserted even with nothing to prepare, with an empty handle inside, so a reader
  // can tell "off" from "never set up".
  ASSERT_NE(s.world.resource<Prepared>(), nullptr);
  EXPECT_FALSE(s.world.resource<Prepared>()->normal.has_value());
  EXPECT_EQ(s.world.resource<Assets<Image>>()->size(), 0u);
  quor_engine::App app;
  install(app, Mode::off, Mode::off);
  // install registers no post_startup system when both modes are off, so nothing runs at that
  // stage.
  EXPECT_TRUE(app.schedule(quor_engine::Stage::post_startup).empty());
}

TEST(LampMaterials, ValidationRefusesAMissingMapOrTangentFrame) {
  Scene missing;
  missing.prepare(Mode::normals, Mode::off, false);
  EXPECT_FALSE(missing.world.resource<Prepared>()->normal.has_value());
  // test::printed is used here only to keep the output of the step out of the test log; its result
  // is dropped.
  test::printed([&] { prepare_frames(missing.world, Mode::normals, Mode::off); });
  EXPECT_EQ(validate(missing.world, Mode::normals, Mode::off).error(), "lamp reflector normal resource/parts absent");

  // Without texture coordinates no frame can be made: the failure is printed, the part stays
  // without tangents and validation refuses it.
  Scene flat(false);
  // With only the lenses in normals mode, the pod is not tried and a single failure line for the
  // glass is expected.
  flat.prepare(Mode::off, Mode::normals);
  testing::internal::CaptureStderr();
  test::printed([&] { prepare_frames(flat.world, Mode::off, Mode::normals); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lamp tangent head_glass_fl: tangents need positions, normals and uv0 for every vertex\n");
  // Listing the glass by hand gets validate past its absent-parts error, so that it reaches the
  // check of the part's tangents.
  flat.world.resource_mut<Prepared>()->parts = {"head_glass_fl"};
  EXPECT_EQ(validate(flat.world, Mode::off, Mode::normals).error(), "lamp reflector source tangent frame unavailable");
}

TEST(LampMaterials, APartWhoseMaterialCannotBeCopiedKeepsItAndIsReported) {
  Scene s;
  s.prepare(Mode::pbr, Mode::pbr);
  // The pod's material is gone from the store.
  s.world.get_mut<MeshMaterial3d>(s.pod)->material = Handle<StandardMaterial>{Handle<StandardMaterial>::Index{99, 0}};
  testing::internal::CaptureStderr();
  // attach runs without prepare_frames and validate because pbr mode uses no normal map and needs
  // no tangents.
  const auto lines = test::printed([&] { attach(s.world, Mode::pbr, Mode::pbr); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lamp material skipped part=head_pod_fl: source lamp material\n");
  // One failed copy does not end the step: the pod is skipped and not counted, and the glass still
  // gets its values.
  EXPECT_THAT(lines, ElementsAre(HasSubstr("lamp_reflector_materials attached_parts=1 ")));
  EXPECT_EQ(s.material(s.glass).ior, 1.58f);
}

// The tangent frames a normals part gains, against frames worked out by hand.
std::vector<std::array<float, 4>> tangents_of(const mesh::Mesh& m) {
  // The at call throws when the mesh has no tangents, so the mesh must have been through tangent
  // generation first.
  const auto& attribute = m.attributes.at(mesh::attribute::tangent);
  // A tangent is four floats, 16 bytes: the direction x, y, z and the sign w that orients the
  // bitangent.
  std::vector<std::array<float, 4>> out(attribute.bytes.size() / 16);
  // The attribute holds raw bytes; copying them into float arrays avoids reading them through a
  // pointer of the wrong type or alignment.
  std::memcpy(out.data(), attribute.bytes.data(), attribute.bytes.size());
  return out;
}

TEST(LampMaterials, TangentFramesOfAQuadAndACylinderFollowTheirTextureAxes) {
  Scene quad;
  quad.prepare(Mode::normals, Mode::off);
  test::printed([&] { prepare_frames(quad.world, Mode::normals, Mode::off); });
  // mesh::quad: u grows along +x, v downwards (-y) with the normal +z: tangent +x, w -1.
  for (const auto& t : tangents_of(quad.mesh_of(quad.pod))) {
    EXPECT_NEAR(t[0], 1.0f, 1e-6f);
    EXPECT_NEAR(t[1], 0.0f, 1e-6f);
    EXPECT_NEAR(t[2], 0.0f, 1e-6f);
    // Normal +z crossed with tangent +x gives +y, while v grows along -y, so the sign has to flip
    // the bitangent.
    EXPECT_EQ(t[3], -1.0f);
  }

  // A cylinder of radius 1 round y, u the angle over 2 pi and v the height: at angle a the
  // normal is (cos a, 0, sin a) and the tangent the direction of growing u, (-sin a, 0, cos a);
  // v grows along +y while n x t = -y, so w is -1.
  constexpr int sides = 8;
  std::vector<quor_engine::math::Vec3> positions, normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;
  // The loop runs to k == sides, giving nine columns and 18 vertices for eight sides. The last
  // column repeats the first position with u = 1; without it the closing side would run from u =
  // 7/8 back to 0 and its tangent would point the wrong way.
  for (int k = 0; k <= sides; ++k) {
    const float a = 2.0f * 3.14159265f * static_cast<float>(k) / sides;
    // Each column adds its vertex at y = 0 and then the one at y = 1, so column k owns vertices 2k
    // and 2k + 1. The index loop and the checks below rely on this.
    for (const float y : {0.0f, 1.0f}) {
      positions.push_back({std::cos(a), y, std::sin(a)});
      normals.push_back({std::cos(a), 0.0f, std::sin(a)});
      uvs.push_back({static_cast<float>(k) / sides, y});
    }
  }
  for (int k = 0; k < sides; ++k) {
    // For k = 0 the triangles are 0, 2, 1 and 1, 2, 3; for k = 7, b is 14 and the highest index is
    // 17, the last vertex.
    const auto b = static_cast<std::uint16_t>(2 * k);
    indices.insert(indices.end(), {b, static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 1)});
    indices.insert(indices.end(), {static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2),
                                   static_cast<std::uint16_t>(b + 3)});
  }
  mesh::Mesh cylinder;
  cylinder.set_f32x3(mesh::attribute::position, positions);
  cylinder.set_f32x3(mesh::attribute::normal, normals);
  cylinder.set_f32x2(mesh::attribute::uv0, uvs);
  cylinder.indices = indices;
  // Called on the mesh itself, without a world or lamp part, so this half tests the generator
  // alone.
  ASSERT_TRUE(cylinder.generate_tangents());
  const auto frames = tangents_of(cylinder);
  ASSERT_EQ(frames.size(), positions.size());
  for (std::size_t v = 0; v < frames.size(); ++v) {
    // Integer division turns a vertex back into its column: vertices 6 and 7 both give 3, an angle
    // of 135 degrees.
    const float a = 2.0f * 3.14159265f * static_cast<float>(v / 2) / sides;
    // A flat side runs along a chord, 22.5 degrees off the true tangent at either edge. The
    // expected value is reached only once that direction is made perpendicular to the vertex
    // normal.
    EXPECT_NEAR(frames[v][0], -std::sin(a), 1e-4f) << v;
    EXPECT_NEAR(frames[v][1], 0.0f, 1e-4f) << v;
    EXPECT_NEAR(frames[v][2], std::cos(a), 1e-4f) << v;
    EXPECT_EQ(frames[v][3], -1.0f) << v;
  }
}

}  // namespace
}  // namespace quor_app::lamp_materials
