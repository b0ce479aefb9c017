/*
 * Pins down the texts, material values and byte sizes that skid mark installation produces, then
 * drives the whole path from install to present. The first three tests call functions directly,
 * without an app. The fixture tests build an App, put the asset collections and a mesh stream into
 * its world, and run start, lay_system and present in that order. Results are read from captured
 * stdout, from the world's resources and from the writes waiting in the stream.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quor_app/effects/skid_marks.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::skid_marks {
namespace {

namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
using quor_engine::assets::Assets;

TEST(SkidLayers, InstallLinesByOrderMode) {
  // The mode changes only the third line: ground_first prints a sort bias of -1024, while a
  // default OrderMode is off and prints 50. The vertex count is 240 strips of 32 quads with 4
  // vertices each, so 30720.
  const auto lines = install_lines(1, 0.02f, OrderMode{OrderMode::Kind::ground_first});
  EXPECT_EQ(lines[0], "skid_marks enabled=true profile=road_tm surfaces=1 offset=0.02 strips=240x32 cars=all fidelity=experimental");
  EXPECT_EQ(lines[1],
            "skid_layers geometry=segment-local phase_policy=dual-current-width pool_zero_recycle_preserve_common_floor_fmod "
            "source_precision_unverified=true source_shader_parity=false vertices=30720");
  EXPECT_EQ(lines[2], "skid_order mode=ground-first raster_constant=50 sort_bias=-1024 source_parity=false");
  EXPECT_EQ(install_lines(0, 0.0f, OrderMode{})[2], "skid_order mode=off raster_constant=50 sort_bias=50 source_parity=false");
}

TEST(SkidLayers, MaterialAndShader) {
  const material::StandardMaterial m =
      layered_material(material::ImageHandle{}, OrderMode{OrderMode::Kind::isolated}, 0.5f);
  EXPECT_EQ(m.alpha_mode, material::AlphaMode::blend);
  EXPECT_EQ(m.perceptual_roughness, 0.9f);
  EXPECT_EQ(m.reflectance, 0.5f);
  EXPECT_EQ(m.depth_bias, 0.0f);
  EXPECT_EQ(m.extension->kind, kind_name);

  std::map<std::string, std::string> libraries;
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  const std::string text = fragment_text();
  // The layered call has to stand in the text where the plain vertex colour product would
  // otherwise be, so one must be found and the other must not.
  ASSERT_NE(text.find("base *= quor_skid_layers();"), std::string::npos);
  ASSERT_EQ(text.find("base *= vertex_colour;"), std::string::npos);
  const quor_engine::render::shader::Source source{std::string(shader_label), quor_engine::render::shader::Stage::fragment, text};
  using D = quor_engine::render::shader::Define;
  // Compiled once with both UV sets and colours defined and once with no defines, so the text must
  // be valid whether or not a mesh supplies those attributes.
  for (const std::vector<D>& defines : {std::vector<D>{{"VERTEX_UVS", ""}, {"VERTEX_UVS_B", ""}, {"VERTEX_COLORS", ""}},
                                        std::vector<D>{}}) {
    const auto spirv = quor_engine::render::shader::compile(source, defines, libraries);
    EXPECT_TRUE(spirv.has_value()) << (spirv ? "" : spirv.error());
  }

  // The band blend: the first sample alone where the layers' coordinates agree.
  const std::array<float, 4> a{0.2f, 0.2f, 0.2f, 1.0f};
  const std::array<float, 4> b{0.6f, 0.6f, 0.6f, 0.5f};
  EXPECT_EQ(blend_layers(a, b, {0.1f, 0.5f}, {0.1f, 0.5f}, 1.0f), a);
  EXPECT_EQ(blend_layers(a, b, {0.1f, 0.5f}, {0.3f, 0.5f}, 1.0f), b);
  // The weight is clamped at zero, so -3 gives the first sample. Half way, the first channel is
  // 0.2 + 0.5 * (0.6 - 0.2) = 0.4.
  EXPECT_EQ(blend_layers(a, b, {0.1f, 0.5f}, {0.3f, 0.5f}, -3.0f), a);
  EXPECT_FLOAT_EQ(blend_layers(a, b, {0.1f, 0.5f}, {0.3f, 0.5f}, 0.5f)[0], 0.4f);
}

TEST(SkidLayers, PoolMeshAndStripBytes) {
  const mesh::Mesh m = pool_mesh();
  EXPECT_EQ(m.vertex_count(), 30'720u);
  EXPECT_EQ(m.index_count(), 46'080u);
  const mesh::VertexLayout layout = m.layout();
  // Fourteen floats: position 3, normal 3, two UV pairs and a colour of 4, at 4 bytes each.
  EXPECT_EQ(layout.stride, 56u);
  SkidMarks marks;
  const auto bytes = strip_bytes(marks, 3, 2, layout);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 2u * 128u * 56u);
  // The bytes follow the layout passed in, so a layout without the second UV set is refused with
  // an error.
  mesh::Mesh without = m;
  without.attributes.erase(mesh::attribute::uv1);
  EXPECT_EQ(strip_bytes(marks, 0, 1, without.layout()).error(), "skid mark attribute");
}

class SkidMarksInstall : public test::SampleDrive {};

TEST_F(SkidMarksInstall, ReadsTheSampleStartsAndPresentsChangedStrips) {
  quor_engine::App app;
  // Capturing begins before install, so that what install and start print lands in one text.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install(app, root(), OrderMode{}, std::nullopt).has_value());
  auto& world = app.world();
  world.insert_resource(Assets<quor_engine::image::Image>{});
  world.insert_resource(Assets<mesh::Mesh>{});
  world.insert_resource(Assets<material::StandardMaterial>{});
  const mesh_stream::MeshStream stream;
  // The world gets a copy of the stream, yet the writes made through it show up in the local one:
  // copies share one queue.
  world.insert_resource(stream);
  ASSERT_TRUE(start(world).has_value());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("skid_marks enabled=true profile=road_tm surfaces=1 offset=0.02"), std::string::npos) << out;
  EXPECT_NE(out.find("skid_phase_safety authored=true policy=terminate-reseed"), std::string::npos) << out;
  // Pending carries the settings from install to start, and start removes it once it has used
  // them.
  EXPECT_FALSE(world.resource<Pending>());
  const SkidMarks* marks = world.resource<SkidMarks>();
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->surfaces.size(), 1u);
  EXPECT_TRUE(marks->surfaces[0].tread && marks->surfaces[0].skid && marks->surfaces[0].side_skid);
  ASSERT_EQ(world.query<const SkidMesh>().entities().size(), 1u);

  // The first present writes the whole pool; a moving wheel then one strip.
  world.resource_mut<SkidMarks>()->dirty = true;
  ASSERT_TRUE(present(world).has_value());
  auto writes = stream.pending();
  ASSERT_EQ(writes.writes.size(), 1u);
  EXPECT_EQ(writes.writes[0].range->first_vertex, 0u);
  EXPECT_EQ(writes.writes[0].end - writes.writes[0].start, 30'720u * 56u);
  // Drops the full upload of 1,720,320 bytes, so the writes counted below come from the loop
  // alone.
  stream.clear();

  wheel_ground::WheelGround ground;
  wheel_ground::Wheel w;
  w.surface = wheel_ground::code_word({'R', 'O', 'A', 'D'});
  w.in_contact = true;
  w.skid_level = 3.0f;
  w.tyre_width = 0.2f;
  ground.cars = {{w, {}, {}, {}}};
  // Each pass needs a new generation, or lay_system would ignore the sample. The first pass begins
  // a strip at z = 1 and the second adds a point at z = 2; each present then writes that one strip
  // of 128 * 56 = 7168 bytes.
  for (int i = 1; i <= 2; ++i) {
    ground.generation = static_cast<std::uint64_t>(i);
    ground.cars[0][0].contact.z = static_cast<float>(i);
    world.insert_resource(ground);
    ASSERT_TRUE(lay_system(world).has_value());
    ASSERT_TRUE(present(world).has_value());
  }
  writes = stream.pending();
  ASSERT_EQ(writes.writes.size(), 2u);
  EXPECT_EQ(writes.writes[1].end - writes.writes[1].start, 128u * 56u);
  EXPECT_EQ(world.resource<SkidMarks>()->laid, 1u);
  EXPECT_GT(lay_nanoseconds(), 0u);
}

TEST_F(SkidMarksInstall, MissingFilesAreErrors) {
  quor_engine::App app;
  const auto missing = install(app, root() / "nowhere", OrderMode{}, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("skidmarks/road_tm.xml: No such file or directory"), std::string::npos) << missing.error();
  quor_engine::App refused;
  // A Pending inserted by hand reaches start without reading any file. The reflectance of 0.25 is
  // refused even though this world holds no asset collections.
  refused.world().insert_resource(Pending{{}, 0.0f, {}, OrderMode{}, 0.25f});
  EXPECT_EQ(start(refused.world()).error(), "unsupported skid reflectance");
}

}  // namespace
}  // namespace quor_app::skid_marks
