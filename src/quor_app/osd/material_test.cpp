/*
 * Checks the path from a display file's materials to engine materials. The shader name picks a
 * mode, the parameters fill a block of sixteen floats, and texture names resolve to image handles
 * with fallbacks; the engine material then carries block and handles as an extension. The last
 * tests cover the reflection cube maps: which source is taken, what the errors say, and a face
 * with too little data. The inputs are built in memory, so no test reads a file from disk.
 */
#include "quor_app/osd/material.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <map>

#include "quor_fixtures/display/osd_writer.hpp"

namespace {

namespace osd = quor_formats::osd;
namespace m = quor_app::osd_scene::material;
namespace pssg = quor_fixtures::pssg;
using Handle = m::ImageHandle;

// Parameters hold raw 32-bit words, so each float keeps its bit pattern instead of being converted
// to an integer: 0.5f becomes 0x3F000000, not 0.
osd::Floats floats(std::initializer_list<float> values) {
  std::vector<std::uint32_t> words;
  for (const float v : values) words.push_back(std::bit_cast<std::uint32_t>(v));
  return osd::Floats::copy_of(words);
}

// The name must match exactly, case included, once it is cut before its last ".fx". What follows
// the cut is dropped, so "osd3d_maskramp.fx.bak" still gives 3. Mode 8 serves both the font shader
// and names that match nothing.
TEST(OsdMaterial, TheShaderNameBeforeTheLastFxGivesTheMode) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"osd3d_flat_image.fx", 0},
      {"osd3d_flat_colour.fx", 1},
      {"osd3d_flat_colour_text.fx", 1},
      {"osd3d_special_image.fx", 2},
      {"osd3d_maskramp.fx", 3},
      {"osd3d_needleblur.fx", 4},
      {"osd3d_reflect_colour.fx", 5},
      {"osd3d_reflect_colour_text.fx", 6},
      {"osd3d_reflect_colour_text_flat.fx", 6},
      {"osd3d_reflect_image.fx", 7},
      {"osd3d_font.fx", 8},
      {"osd3d_maskramp", 8},         // no ".fx"
      {"osd3d_flat_image.fx.fx", 8}, // cut at the last one: "osd3d_flat_image.fx"
      {"osd3d_maskramp.fx.bak", 3},
      {"OSD3D_FLAT_IMAGE.fx", 8},
      {"", 8},
  };
  // The shader name is streamed so that a failure tells which row of the table broke.
  for (const auto& [shader, mode] : cases) EXPECT_EQ(m::mode_of(shader), mode) << shader;
}

TEST(OsdMaterial, TheBlockTakesFirstValuesAndDefaults) {
  osd::Material plain;
  plain.shader_group = "osd3d_font.fx";
  const m::Block defaults = m::block_of(plain);
  // Position matters here. The first four values are colour and alpha, index 8 is the mode and
  // index 9 the feather; the zeros at 4 to 7 are the two scrolls, the glow and the ramp.
  EXPECT_EQ(defaults, (m::Block{1, 1, 1, 1, 0, 0, 0, 0, 8, 0.01f, 1, 1, 1, 0, 0, 1}));
  EXPECT_EQ(defaults, m::default_block());

  osd::Material full;
  full.shader_group = "osd3d_maskramp.fx";
  full.params = {{"DiffuseColour", floats({0.5f, 0.25f})},  // blue keeps its default
                 {"AlphaScaler", floats({0.1f})},
                 {"alphaScaler", floats({0.7f, 9.0f})},  // the lower-case name wins
                 {"scrollX", floats({0.2f})},
                 {"scrollY", floats({})},  // empty: absent
                 {"glowScaler", floats({2.0f})},
                 {"Ramp", floats({0.5f})},
                 {"Feather", floats({0.02f})},
                 {"ReflectionScaler", floats({3.0f})},
                 {"LightScaler", floats({4.0f})},
                 {"ReflectionContrast", floats({5.0f})},
                 {"ReflectionBrightness", floats({6.0f})},
                 {"ReflectionDesaturate", floats({7.0f})},
                 {"blurScaler", floats({8.0f})},
                 {"DiffuseMap", osd::TextureId{"dial.dds"}}};
  // Each parameter has its own value, so a swapped slot shows up. Index 2 stays 1 because only two
  // colour floats were given, index 5 stays 0 because the scrollY list is empty, and index 8 is 3
  // from the maskramp shader. The texture parameter adds nothing to the block.
  EXPECT_EQ(m::block_of(full), (m::Block{0.5f, 0.25f, 1, 0.7f, 0.2f, 0, 2, 0.5f, 3, 0.02f, 3, 4, 5, 6, 7, 8}));

  // With no "alphaScaler" present, the capitalised name is used after all.
  osd::Material upper;
  upper.params = {{"AlphaScaler", floats({0.1f})}};
  EXPECT_FLOAT_EQ(m::block_of(upper)[m::slot::alpha], 0.1f);
}

TEST(OsdMaterial, TexturesFallBackInOrder) {
  const Handle dial = Handle::fixed(1), ramp = Handle::fixed(2), glow = Handle::fixed(3), env = Handle::fixed(4),
               chrome = Handle::fixed(5), flat = Handle::fixed(6);
  // Flat textures and cube maps are kept in separate tables. A name is looked up only in the table
  // for its slot, which the "flat.dds" case below depends on.
  m::SceneImages images;
  images.textures = {{"dial.dds", dial}, {"ramp.dds", ramp}, {"glow.dds", glow}, {"flat.dds", flat}};
  images.cubes = {{"env_sharp.dds", env}, {"chrome.dds", chrome}};

  osd::Material all;
  all.params = {{"DiffuseMap", osd::TextureId{"dial.dds"}}, {"RampMap", osd::TextureId{"ramp.dds"}},
                {"GlowMap", osd::TextureId{"glow.dds"}},    {"Emap", osd::TextureId{"chrome.dds"}},
                {"LightMap", osd::TextureId{"chrome.dds"}}};
  EXPECT_EQ(m::textures_of(all, images), (m::Textures{dial, glow, chrome, chrome}));

  osd::Material ramp_only;  // the ramp map is diffuse and glow; the environment is the scene's
  // "flat.dds" exists, but as a flat texture and not as a cube map, so Emap does not resolve and
  // the slot falls back to "env_sharp.dds".
  ramp_only.params = {{"RampMap", osd::TextureId{"ramp.dds"}}, {"Emap", osd::TextureId{"flat.dds"}}};
  EXPECT_EQ(m::textures_of(ramp_only, images), (m::Textures{ramp, ramp, env, env}));

  osd::Material missing;
  // A diffuse name that is not in the table leaves diffuse and glow empty, while both environment
  // slots still get the scene's cube. With no images at all, the four slots are empty and nothing
  // fails.
  missing.params = {{"DiffuseMap", osd::TextureId{"gone.dds"}}};
  EXPECT_EQ(m::textures_of(missing, images), (m::Textures{std::nullopt, std::nullopt, env, env}));
  EXPECT_EQ(m::textures_of(missing, m::SceneImages{}), m::Textures{});
}

TEST(OsdMaterial, TheEngineMaterialBlendsUnlitWithoutCulling) {
  const m::Block block = m::default_block();
  const auto material = m::osd_material(block, {Handle::fixed(1), std::nullopt, std::nullopt, Handle::fixed(4)});
  EXPECT_TRUE(material.unlit);
  EXPECT_FALSE(material.cull.has_value());
  EXPECT_EQ(material.alpha_mode, quor_engine::render::material::AlphaMode::blend);
  ASSERT_TRUE(material.extension.has_value());
  EXPECT_EQ(material.extension->kind, "osd");
  EXPECT_EQ(material.extension->uniforms.at(m::binding::block), m::block_bytes(block));
  // Of the four handles passed in, two are empty. Empty ones get no entry, so the count is 2 and
  // not 4.
  EXPECT_EQ(material.extension->textures.size(), 2u);
  EXPECT_EQ(material.extension->textures.at(m::binding::sharp), Handle::fixed(4));

  // The descriptor starts with back-face culling and one blended and one unblended target.
  // Specialising has to turn culling and depth writes off and let every depth test pass, so that
  // draw order alone decides what covers what.
  quor_engine::render::pipeline::Descriptor d;
  d.primitive.cull = quor_engine::gpu::CullMode::back;
  d.depth = quor_engine::gpu::DepthState{};
  d.targets = {{quor_engine::gpu::Format::rgba8_srgb, quor_engine::gpu::BlendState{}, 0xf},
               {quor_engine::gpu::Format::rgba8_srgb, std::nullopt, 0xf}};
  ASSERT_TRUE(m::extension().specialize(d, {}).has_value());
  EXPECT_EQ(d.primitive.cull, quor_engine::gpu::CullMode::none);
  EXPECT_FALSE(d.depth->write);
  EXPECT_EQ(d.depth->compare, quor_engine::gpu::CompareOp::always);
  EXPECT_EQ(d.targets[0].blend, quor_engine::gpu::BlendState::alpha_blending());
  // A target that had no blend state must stay without one; only targets that already blend get
  // alpha blending.
  EXPECT_FALSE(d.targets[1].blend.has_value());
}

TEST(OsdMaterial, SceneMaterialsBecomeDisplayMaterialsInOrder) {
  osd::Material needle;
  needle.id = "needle";
  needle.shader_group = "osd3d_needleblur.fx";
  needle.params = {{"DiffuseMap", osd::TextureId{"needle.dds"}}, {"blurScaler", floats({0.25f})}};
  osd::Material font = needle;
  font.id = "font";
  font.shader_group = "osd3d_font.fx";
  osd::Material again = font;
  // The third material reuses the first one's id. All three keep their own state, in input order,
  // but the name table points "needle" at index 2, the later one.
  again.id = "needle";
  const std::vector<osd::Material> materials{needle, font, again};
  m::SceneImages images;
  images.textures = {{"needle.dds", Handle::fixed(9)}};
  quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial> store;
  const m::Converted converted = m::convert(materials, images, store);
  ASSERT_EQ(converted.states.size(), 3u);
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(converted.names, (std::map<std::string, std::size_t, std::less<>>{{"font", 1}, {"needle", 2}}));
  EXPECT_EQ(converted.states[0].block[m::slot::mode], 4.0f);
  EXPECT_EQ(converted.states[0].block[m::slot::blur], 0.25f);
  // The asset was just made from this block, so there is nothing left to write into it.
  EXPECT_FALSE(converted.states[0].dirty);
  const auto* drawn = store.get(converted.states[1].material);
  ASSERT_NE(drawn, nullptr);
  // The font material was copied from the needle, so it names the same diffuse map and must
  // resolve to the same handle.
  EXPECT_EQ(drawn->extension->textures.at(m::binding::diffuse), Handle::fixed(9));
  EXPECT_EQ(drawn->extension->uniforms.at(m::binding::block), m::block_bytes(converted.states[1].block));
}

// A display package holding the named cube maps.
std::vector<std::uint8_t> package(const std::vector<std::string>& names) {
  std::vector<pssg::Element> maps;
  for (const auto& name : names) maps.push_back(quor_fixtures::osd::cubemap(name, 4, quor_fixtures::osd::all_faces(4)));
  return pssg::write(pssg::database({pssg::library("CUBEMAPTEXTURE", std::move(maps))}));
}

TEST(OsdMaterial, CubesTakeTheFirstSourceWithBothAndNameEveryFailure) {
  // Three cases for the reader: a package with only the soft cube, one with both cubes, and three
  // bytes that do not parse as a package.
  const std::map<std::string, std::vector<std::uint8_t>, std::less<>> files = {
      {"frontend/a.pssg", package({"soft_a"})},
      {"frontend/b.pssg", package({"soft_b", "sharp_b"})},
      {"frontend/bad.pssg", {1, 2, 3}}};
  // Stands in for the file system. Its message for an unknown path must turn up word for word in
  // the error that cubes() returns.
  const m::FileReader read = [&](std::string_view path) -> quor_app::Result<std::vector<std::uint8_t>> {
    const auto found = files.find(path);
    if (found == files.end()) return quor_app::fail("No such file or directory (os error 2)");
    return found->second;
  };
  const m::CubeSource a{"frontend/a.pssg", "soft_a", "sharp_a"};
  const m::CubeSource b{"frontend/b.pssg", "soft_b", "sharp_b"};
  const m::CubeSource gone{"frontend/gone.pssg", "s", "t"};

  EXPECT_EQ(m::cubes(read, {}).error(), "no reflection cube source");
  // Failures are joined with "; " in the order of the sources. The first is a package lacking its
  // sharp cube, the second a file that cannot be read.
  const std::vector<m::CubeSource> failing{a, gone};
  EXPECT_EQ(m::cubes(read, failing).error(),
            "frontend/a.pssg: no sharp_a; frontend/gone.pssg: No such file or directory (os error 2)");
  const std::vector<m::CubeSource> bad{{"frontend/bad.pssg", "s", "t"}};
  // Only the start is compared: the path, then the parser's report beginning with an offset. The
  // rest of the wording is left open.
  EXPECT_TRUE(m::cubes(read, bad).error().starts_with("frontend/bad.pssg: at 0x"));

  // The first source lacks its sharp cube, so the second is taken whole; its soft cube is not
  // mixed with the first one's. The earlier failure is not reported once a source succeeds.
  const std::vector<m::CubeSource> sources{a, b};
  const auto found = m::cubes(read, sources);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->soft.width, 4u);
  EXPECT_EQ(found->soft.layers, 6u);
  EXPECT_EQ(found->soft.dimension, quor_engine::image::Dimension::cube);
  EXPECT_EQ(found->soft.format, quor_engine::image::TextureFormat::Rgba8UnormSrgb);
  // Six faces of 4 by 4 pixels at four bytes each make 384 bytes.
  EXPECT_EQ(found->sharp.data.size(), 6u * 4u * 4u * 4u);
}

TEST(OsdMaterial, AShortCubeFaceIsRefused) {
  // One block of eight bytes. A face of size 8 needs two by two such blocks, 32 bytes, so all six
  // faces are short and the error names the first of them.
  const std::vector<std::uint8_t> block(8, 0);
  osd::Cubemap c;
  c.id = "env_sharp.dds";
  c.size = 8;  // four blocks a face, one given
  for (auto& face : c.faces) face = block;
  EXPECT_EQ(m::cube(c).error(), "cube map env_sharp.dds face 0 is short");
}

}  // namespace
