/*
 * Follows the front-end material from its parameters to a pipeline descriptor and compiled shader
 * text. A shader group name chooses a family number, which travels in the value block and decides
 * how a mesh's bounds attribute is filled. Small helpers build osd materials in memory, read
 * vertex attributes back and turn a mesh layout into a pipeline key. The tests share no state and
 * can run in any order. Lane, binding and default numbers are written as literals, so a change to
 * one shows up as a failed comparison.
 */
#include "quor_app/osd/front_end_art/fe3d.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace {

namespace fe3d = quor_app::fe3d;
namespace osd = quor_formats::osd;
namespace material = quor_engine::render::material;
namespace mesh_ids = quor_engine::render::mesh::attribute;
using quor_engine::math::Vec3;

// Stores each float as its 32-bit pattern, so 0.1f comes back bit for bit and the tests can use
// plain equality. An empty list gives a parameter that is present but holds no values.
osd::Floats floats(std::initializer_list<float> values) {
  std::vector<std::uint32_t> words;
  for (const float v : values) words.push_back(std::bit_cast<std::uint32_t>(v));
  return osd::Floats::copy_of(words);
}

osd::Material with_shader(std::string shader) {
  osd::Material m;
  m.shader_group = std::move(shader);
  return m;
}

// Copies the attribute's raw bytes into typed vectors, so its byte size must be a multiple of
// sizeof(Vec3). A missing attribute gives an empty list, and a comparison with expected vectors
// then fails instead of dereferencing null.
std::vector<Vec3> vectors(const quor_engine::render::mesh::Mesh& m, std::uint64_t id) {
  const auto* a = m.get(id);
  if (a == nullptr) return {};
  std::vector<Vec3> out(a->bytes.size() / sizeof(Vec3));
  std::memcpy(out.data(), a->bytes.data(), a->bytes.size());
  return out;
}

TEST(Fe3dFamily, TrailingFxIsRemovedAndTheRestComparedExactly) {
  // Repeated suffixes come off like a single one, while a bare suffix leaves an empty name, which
  // has no family. The plain name gives 0, a real family, so callers must test for nullopt and not
  // for zero.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"fe3d_genericGD", 1u},      {"fe3d_genericGD.fx", 1u}, {"fe3d_genericGD.fx.fx", 1u},
      {"FE3D_genericGD", std::nullopt}, {"fe3d_genericgd.fx", std::nullopt}, {".fx", std::nullopt},
      {".fx.fx", std::nullopt},   {"", std::nullopt},         {"fe3d_generic", 0u},
      {"fe3d_genericGPD.fx", 2u}, {"fe3d_genericI.fx", 3u},   {"fe3d_genericGMPD", 4u},
      {"fe3d_genericGD.fxx", std::nullopt}, {"fe3d_genericGD.fx ", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(fe3d::family(name), want) << '"' << name << '"';
}

TEST(Fe3dValues, DefaultsFirstFloatsAndTheFamily) {
  EXPECT_EQ(fe3d::values(with_shader("osd3d_flat_image.fx")), std::nullopt);

  const auto plain = fe3d::values(with_shader("fe3d_genericGPD.fx"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->colour, (fe3d::Row{1, 1, 1, 1}));
  EXPECT_EQ(plain->a, (fe3d::Row{0, 2, 0, 0}));
  EXPECT_EQ(plain->b, (fe3d::Row{0, 0, 1, 1}));
  EXPECT_EQ(plain->c, (fe3d::Row{1, 0, 0, 1}));
  EXPECT_EQ(plain->d, (fe3d::Row{0, 0, 0, 0}));

  osd::Material two = with_shader("fe3d_genericGMPD");
  // Two floats are too few for a colour, so red, green and blue stay 1, while Alpha still sets the
  // fourth lane to 0.4.
  two.params = {{"DiffuseColour", floats({0.2f, 0.3f})}, {"Alpha", floats({0.4f})}};
  const auto short_colour = fe3d::values(two);
  ASSERT_TRUE(short_colour.has_value());
  EXPECT_EQ(short_colour->colour, (fe3d::Row{1, 1, 1, 0.4f}));
  EXPECT_EQ(short_colour->a[1], 4.0f);

  osd::Material full = with_shader("fe3d_genericGD.fx");
  full.params = {{"DiffuseColour", floats({0.1f, 0.2f, 0.3f, 0.9f})},
                 {"Alpha", floats({0.5f, 7.0f})},
                 {"GlowAmount", floats({0.6f})},
                 {"Emmisive", floats({0.7f})},
                 {"SpecularLevel", floats({0.8f})},
                 {"FresnelMin", floats({0.05f})},
                 {"FresnelMax", floats({0.95f})},
                 {"FresnelPower", floats({3.0f})},
                 {"SpecularPow", floats({16.0f})},
                 {"DirtScale", floats({2.0f})},
                 {"DirtBlend", floats({0.25f})},
                 {"DirtGlowBlend", floats({0.35f})},
                 {"PatternScale", floats({4.0f})},
                 {"PatternBlend", floats({0.45f})},
                 {"SpecularLevel", floats({9.0f})},  // the first of a name counts
                 {"Emissive", floats({5.0f})},       // not the name the material reads
                 {"TDirt1", osd::TextureId{"dirt.dds"}}};
  const auto read = fe3d::values(full);
  ASSERT_TRUE(read.has_value());
  // Alpha's first float, 0.5, wins over the colour's own fourth value, 0.9; its second float, 7,
  // is ignored.
  EXPECT_EQ(read->colour, (fe3d::Row{0.1f, 0.2f, 0.3f, 0.5f}));
  EXPECT_EQ(read->a, (fe3d::Row{0.6f, 1, 0.7f, 0.8f}));
  EXPECT_EQ(read->b, (fe3d::Row{0.05f, 0.95f, 3, 16}));
  EXPECT_EQ(read->c, (fe3d::Row{2, 0.25f, 0.35f, 4}));
  EXPECT_EQ(read->d, (fe3d::Row{0.45f, 0, 0, 0}));

  osd::Material empty = with_shader("fe3d_generic");
  empty.params = {{"FresnelPower", floats({})}};  // empty counts as absent
  EXPECT_EQ(fe3d::values(empty)->b[2], 1.0f);
}

TEST(Fe3dValues, BlocksAreLaidOutRowByRow) {
  fe3d::Values v;
  v.colour = {1, 2, 3, 4};
  v.d = {17, 18, 19, 20};
  const auto bytes = fe3d::bytes(v);
  // Five rows of four floats make 80 bytes, so d, the fifth row, starts at word 4 * 4 = 16.
  ASSERT_EQ(bytes.size(), 80u);
  float words[20];
  std::memcpy(words, bytes.data(), sizeof words);
  EXPECT_EQ(words[0], 1.0f);
  EXPECT_EQ(words[3], 4.0f);
  EXPECT_EQ(words[16], 17.0f);
  fe3d::Constants k;
  k.glowdirtpattern = {5, 6, 7, 0};
  k.ref_min_gamma = {1, 1, 1, 2.2f};
  const auto kb = fe3d::bytes(k);
  // Ten rows make 160 bytes: ref_min_gamma comes first, with the gamma in word 3, and
  // glowdirtpattern is the tenth row, from word 36.
  ASSERT_EQ(kb.size(), 160u);
  float kw[40];
  std::memcpy(kw, kb.data(), sizeof kw);
  EXPECT_EQ(kw[3], 2.2f);
  EXPECT_EQ(kw[36], 5.0f);
}

TEST(Fe3dMesh, GlowVectorsSpanTheBoxAndVanishOnAFlatAxis) {
  // The minimum corner comes first, then the maximum, so the centre is (1, 0, 4) and the half
  // extents are 2, 0 and 2. The point (2, 5, 5) gives (2 - 1) / 2 = 0.5 in x, and its y stays 0
  // however far it lies from the flat plane.
  const osd::Bounds box{-1, 0, 2, 3, 0, 6};  // y is flat
  const std::pair<std::array<float, 3>, Vec3> cases[] = {
      {{1, 0, 4}, {0, 0, 0}},    {{3, 0, 6}, {1, 0, 1}},     {{-1, 0, 2}, {-1, 0, -1}},
      {{2, 5, 5}, {0.5f, 0, 0.5f}}, {{5, 0, 4}, {2, 0, 0}},  // outside the box: beyond 1
  };
  for (const auto& [p, want] : cases) {
    const Vec3 got = fe3d::glow_vector(p, box);
    EXPECT_EQ(got, want) << p[0] << "," << p[1] << "," << p[2];
  }
  // An extent of exactly 1e-6 counts as flat; one just above it does not.
  EXPECT_EQ(fe3d::glow_vector({0, 0, 0}, {0, 0, 0, 0.000001f, 1, 1}).x, 0.0f);
  // The point sits on the minimum corner, where an axis with extent gives -1; at the centre both
  // cases would give 0 and the threshold would not show.
  EXPECT_NE(fe3d::glow_vector({0, 0, 0}, {0, 0, 0, 0.0000011f, 1, 1}).x, 0.0f);
}

TEST(Fe3dMesh, TheBoundsAttributeFollowsTheFamily) {
  osd::MeshLists record;
  record.positions = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}};
  record.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  record.uvs = {{0, 0}, {1, 0}, {1, 1}};
  record.uvws = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}};
  record.indices = {0, 1, 2};
  const osd::Bounds box{0, 0, -1, 2, 2, 1};

  const auto gd = fe3d::mesh(osd::Mesh::copy_of(record), box, fe3d::family_number::gd);
  // The centre is (1, 1, 0) and the half extents are 1, so the vertex (0, 0, 0) becomes (-1, -1,
  // 0). For gd the record's uvws play no part.
  EXPECT_EQ(vectors(gd, fe3d::bounds_attribute), (std::vector<Vec3>{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}}));
  EXPECT_EQ(gd.vertex_count(), 3u);
  EXPECT_EQ(gd.index_count(), 3u);

  const auto gmpd = fe3d::mesh(osd::Mesh::copy_of(record), box, fe3d::family_number::gmpd);
  EXPECT_EQ(vectors(gmpd, fe3d::bounds_attribute), (std::vector<Vec3>{{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}}));

  record.uvws.pop_back();  // a stream of the wrong count: zeros, full glow
  const auto short_stream = fe3d::mesh(osd::Mesh::copy_of(record), box, fe3d::family_number::gmpd);
  EXPECT_EQ(vectors(short_stream, fe3d::bounds_attribute), std::vector<Vec3>(3, Vec3{0, 0, 0}));
}

// Describes the mesh as it is now, so the key must be built again after an attribute is added or
// removed. The normal and uv flags are set without looking, so the mesh passed in must have both.
material::PipelineKey key_of(const quor_engine::render::mesh::Mesh& m) {
  material::PipelineKey key;
  const auto layout = m.layout();
  key.vertex_layout.stride = layout.stride;
  for (const auto& e : layout.attributes) key.attributes.push_back({e.id, e.format, e.offset});
  key.vertex_normals = key.vertex_uvs = true;
  return key;
}

TEST(Fe3dPipeline, OneShaderTheFourAttributesAndBlendingInDrawOrder) {
  material::Kinds kinds;
  ASSERT_TRUE(kinds.add(fe3d::extension()).has_value());
  osd::MeshLists record;
  record.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  record.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  record.uvs = {{0, 0}, {1, 0}, {1, 1}};
  record.indices = {0, 1, 2};
  auto m = fe3d::mesh(osd::Mesh::copy_of(record), {0, 0, 0, 1, 1, 0}, fe3d::family_number::generic);
  const auto white = quor_engine::assets::Handle<quor_engine::image::Image>::fixed(1);
  const auto made = fe3d::material(fe3d::Values{}, fe3d::Constants{}, {white, white, white, white});

  const auto d = material::descriptor(made, key_of(m), kinds);
  ASSERT_TRUE(d.has_value()) << d.error();
  ASSERT_EQ(d->vertex_buffers.size(), 1u);
  const auto& attributes = d->vertex_buffers[0].attributes;
  ASSERT_EQ(attributes.size(), 4u);
  // Packed by ascending id: position 0, normal 12, uv 24, then the custom bounds at 32.
  const std::uint32_t locations[] = {0, 1, 2, 3};
  // Indexed by shader location, not by position in the vertex: location 2 reads the bounds at 32
  // and location 3 the uvs at 24, so the last two offsets run backwards.
  const std::uint32_t offsets[] = {0, 12, 32, 24};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(attributes[i].location, locations[i]);
    EXPECT_EQ(attributes[i].offset, offsets[i]) << i;
  }
  EXPECT_EQ(d->vertex_buffers[0].stride, 44u);
  EXPECT_EQ(d->vertex.shader, quor_engine::render::pipeline::ShaderRef{fe3d::shader_id});
  EXPECT_EQ(d->vertex.defines, (std::vector<quor_engine::render::shader::Define>{{"FE3D_VERTEX", "true"}}));
  ASSERT_TRUE(d->fragment.has_value());
  EXPECT_EQ(d->fragment->shader, quor_engine::render::pipeline::ShaderRef{fe3d::shader_id});
  EXPECT_EQ(d->primitive.cull, quor_engine::gpu::CullMode::none);
  ASSERT_TRUE(d->depth.has_value());
  // With no depth writes and a compare that passes regardless of depth, nothing is hidden by
  // depth; what is drawn later blends over what is already there.
  EXPECT_FALSE(d->depth->write);
  EXPECT_EQ(d->depth->compare, quor_engine::gpu::CompareOp::always);
  ASSERT_FALSE(d->targets.empty());
  EXPECT_EQ(d->targets[0].blend, quor_engine::gpu::BlendState::alpha_blending());

  // Every family shares the pipeline: the family is a value of the block.
  fe3d::Values other;
  other.a[1] = 4.0f;
  const auto gmpd = fe3d::material(other, fe3d::Constants{}, {white, white, white, white});
  EXPECT_EQ(material::descriptor(gmpd, key_of(m), kinds).value(), *d);

  // The key below is built afresh without the bounds. The missing attribute must come back as an
  // error that names its id and location, not as a descriptor.
  m.attributes.erase(fe3d::bounds_attribute);
  const auto refused = material::descriptor(made, key_of(m), kinds);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "material fe3d refused its pipeline: missing vertex attribute Fe3dBounds (id 0x6fe3d001) at location 2");
}

TEST(Fe3dPipeline, TheBindingsStandInThePartsOrder) {
  const auto e = fe3d::extension();
  EXPECT_EQ(e.uniform_bindings, (std::vector<std::uint32_t>{fe3d::binding::values, fe3d::binding::constants}));
  ASSERT_EQ(e.textures.size(), 4u);
  // Each sampler sits one binding after its texture. The two uniform blocks take 106 and 107,
  // which is why the last texture jumps from 104 to 108.
  const std::uint32_t textures[] = {100, 102, 104, 108};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(e.textures[i].texture, textures[i]);
    EXPECT_EQ(e.textures[i].sampler, textures[i] + 1);
    EXPECT_TRUE(e.textures[i].stored);
    EXPECT_EQ(e.textures[i].dimension, i == 0 ? material::TextureDimension::cube : material::TextureDimension::d2);
  }
  EXPECT_TRUE(e.textures_required);
  EXPECT_EQ(fe3d::binding::values, 106u);
  EXPECT_EQ(fe3d::binding::constants, 107u);
  const auto layout = material::material_layout(&e);
  // Four textures, four samplers and two uniform blocks make the ten entries of the extension; the
  // other seven come with the layout itself.
  EXPECT_EQ(layout.size(), 7u + 10u);
}

TEST(Fe3dShader, OneTextCompilesForBothStages) {
  namespace shader = quor_engine::render::shader;
  std::map<std::string, std::string> libraries;
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  const std::vector<shader::Define> vertex{{"FE3D_VERTEX", "true"}};
  // The define selects the vertex stage's part of the text; the fragment compile below passes the
  // same text and libraries with no defines.
  const auto v = shader::compile({"quor_fe3d.wgsl", shader::Stage::vertex, std::string(fe3d::shader_text())}, vertex, libraries);
  EXPECT_TRUE(v.has_value()) << v.error();
  const auto f = shader::compile({"quor_fe3d.wgsl", shader::Stage::fragment, std::string(fe3d::shader_text())}, {}, libraries);
  EXPECT_TRUE(f.has_value()) << f.error();
}

}  // namespace
