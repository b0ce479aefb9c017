/*
 * Tests the TSV material report and the texture measure behind it against inputs built in memory.
 * The helpers at the top make DDS files, mesh parts and shader packages whose numbers can be
 * worked out by hand. Report owns a temporary directory and keeps both the captured console line
 * and the written table, so a test first fills the directory, then calls run, then compares exact
 * text. The measure tests call measure_texture directly and need no directory.
 */
#include "quor_app/trials/audit/materials_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor_app/package/part_mesh.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/trials/graphics_audit.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_fixtures/render/pssg_assets.hpp"

namespace quor_app::graphics_audit {
namespace {

namespace fs = std::filesystem;
namespace fx = quor_fixtures;
using ::testing::HasSubstr;

// The view borrows the vector's bytes and must not outlive them. Passing a temporary, as in
// chars(package(...)), works because it lives to the end of the full expression that holds the
// write call.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One BC1 block of one colour: white (FFFF over 0000, four-colour order) or black.
std::vector<std::uint8_t> block(bool white) {
  // The last four bytes are the 2-bit indices, all zero, so each texel takes the first endpoint.
  // The black block's equal endpoints select three-colour order, where index 0 is still opaque
  // black.
  if (white) return {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0};
  return {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0};
}

// A BC1 chain of `side` x `side` (all levels), white only on `white_level`.
std::vector<std::uint8_t> bc1_chain(std::uint32_t side, std::uint32_t levels, std::uint32_t white_level) {
  std::vector<std::uint8_t> body;
  for (std::uint32_t l = 0; l < levels; ++l) {
    const std::uint32_t s = std::max<std::uint32_t>(side >> l, 1);
    // Rounds up to whole 4x4 blocks, so sides 2 and 1 still take one 8-byte block each, (2 + 3) /
    // 4 = 1, while side 8 takes 2 x 2 = 4 blocks.
    const std::uint32_t blocks = ((s + 3) / 4) * ((s + 3) / 4);
    for (std::uint32_t b = 0; b < blocks; ++b) {
      // A `white_level` at or past `levels` matches nothing and leaves the whole chain black; the
      // row test passes 9 with one level for that.
      const auto one = block(l == white_level);
      body.insert(body.end(), one.begin(), one.end());
    }
  }
  return fx::dds::file({side, side, levels, "DXT1"}, body);
}

// A 32-bit texture of one texel colour, in stored order, `bgra` naming the order.
std::vector<std::uint8_t> plain(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> stored, bool bgra) {
  std::vector<std::uint8_t> body;
  for (std::uint32_t p = 0; p < w * h; ++p) body.insert(body.end(), stored.begin(), stored.end());
  // The last value is the red channel's bit mask over a little-endian texel: 0x00FF0000 puts red
  // in the third stored byte, 0x000000FF in the first.
  fx::dds::Header header{w, h, 1, std::nullopt, bgra ? 0x00FF0000u : 0x000000FFu};
  return fx::dds::file(header, body);
}

TEST(GraphicsAuditMaterials, TextureMeasures) {
  // Level 2 is the first no wider than 256 (1024, 512, 256) and the only white one, so a luminance
  // of 1 shows that it was the level measured; any other would give 0.
  const auto chain = bc1_chain(1024, 11, 2);
  // Levels 0 and 1 of a 1024 chain take 8 x (256 x 256 + 128 x 128) bytes before level 2.
  ASSERT_EQ(chain.size(), 128u + 8u * (256u * 256u + 128u * 128u) + 8u * 64u * 64u + 8u * (32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 3));
  const auto m = measure_texture(chain);
  ASSERT_TRUE(std::holds_alternative<Decoded>(m));
  const auto& d = std::get<Decoded>(m);
  EXPECT_EQ(d.format, "Bc1RgbaUnormSrgb");
  EXPECT_EQ(d.width, 1024u);
  EXPECT_EQ(d.height, 1024u);
  EXPECT_NEAR(d.luminance, 1.0f, 1e-5f);
  EXPECT_EQ(d.alpha, 1.0f);
  EXPECT_EQ(d.cut, 0.0f);

  // A red texel stored blue first weighs as red, as its RGBA twin does.
  const auto bgra = std::get<Decoded>(measure_texture(plain(4, 4, {0, 0, 255, 255}, true)));
  const auto rgba = std::get<Decoded>(measure_texture(plain(4, 4, {255, 0, 0, 255}, false)));
  // Full red leaves just the red weight of Rec. 709 luminance, 0.2126. Taking the stored bytes as
  // RGBA would weigh the texel as blue, about 0.0722.
  EXPECT_NEAR(bgra.luminance, 0.2126f, 1e-5f);
  EXPECT_EQ(bgra.luminance, rgba.luminance);
  EXPECT_EQ(bgra.format, "Rgba8UnormSrgb");

  // Wider than 256 with one level: measured on it; half its texels cut out.
  std::vector<std::uint8_t> body;
  // Alpha alternates 0 and 255 over 600 texels: 300 lie below 128, so the cut share is 0.5, and
  // the mean alpha is (0 + 1) / 2 = 0.5.
  for (std::uint32_t p = 0; p < 300 * 2; ++p) {
    const std::uint8_t a = p % 2 == 0 ? 0 : 255;
    body.insert(body.end(), {10, 20, 30, a});
  }
  const auto wide = std::get<Decoded>(measure_texture(fx::dds::file({300, 2, 1, std::nullopt, 0x000000FFu}, body)));
  EXPECT_EQ(wide.width, 300u);
  EXPECT_NEAR(wide.cut, 0.5f, 1e-6f);
  EXPECT_NEAR(wide.alpha, 0.5f, 1e-6f);

  // What cannot be decoded says why.
  const auto bc2 = measure_texture(fx::dds::file({4, 4, 1, "DXT3"}, std::vector<std::uint8_t>(16, 0)));
  // The 16 bytes are the one whole block a 4x4 DXT3 image needs, so length is not the reason here;
  // the note carries the format's name.
  EXPECT_EQ(std::get<Undecoded>(bc2).note, "Bc2RgbaUnormSrgb");
  // An 8x8 DXT1 level needs four blocks, 32 bytes, and this body has 8.
  const auto short_file = measure_texture(fx::dds::file({8, 8, 1, "DXT1"}, std::vector<std::uint8_t>(8, 0)));
  EXPECT_EQ(std::get<Undecoded>(short_file).note, "truncated DDS levels");
  EXPECT_EQ(std::get<Undecoded>(measure_texture(std::vector<std::uint8_t>{1, 2, 3})).note, "truncated DDS header");
}

// A draw of `key`, with or without texture coordinates.
Part draw(std::string key, bool uv) {
  Part p = triangle_part(std::vector<quor_formats::mesh::Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 2});
  // Leaving the attribute unset is what the report's no_uv column counts.
  if (uv) {
    const std::vector<std::array<float, 2>> uvs{{0, 0}, {1, 0}, {0, 1}};
    p.mesh.set_f32x2(quor_engine::render::mesh::attribute::uv0, uvs);
  }
  p.shader = std::move(key);
  return p;
}

// A track package of shader instances: (id, group, emissive texture, EmissiveMapScale).
struct Material {
  std::string id;
  std::string group;
  // An empty optional writes no input to the instance; with both empty the report's emissive
  // column shows a dash.
  std::optional<std::string> emissive{};
  std::optional<float> scale{};
};
std::vector<std::uint8_t> package(const std::vector<Material>& materials) {
  namespace pa = fx::pssg;
  std::vector<pa::Element> shaders;
  std::vector<std::string> groups;
  for (const Material& m : materials) {
    // A group is written once however many materials share it: start_lights and sign both refer to
    // object_lit.fx.
    if (std::find(groups.begin(), groups.end(), m.group) != groups.end()) continue;
    groups.push_back(m.group);
    shaders.push_back(pa::shader_group(m.group, {{"TEmissiveMap", "texture"}, {"EmissiveMapScale", "constant"}}));
  }
  for (const Material& m : materials) {
    std::vector<pa::InputDescription> inputs;
    // Inputs name their parameter by position in the group's list above, 0 for TEmissiveMap and 1
    // for EmissiveMapScale, so reordering that list means renumbering these.
    if (m.emissive) inputs.push_back({0, "texture", {}, "#" + *m.emissive});
    if (m.scale) inputs.push_back({1, "constant", fx::pssg::f32(*m.scale), std::nullopt});
    shaders.push_back(pa::shader_instance(m.id, "#" + m.group, inputs));
  }
  return pa::write(pa::database({pa::library("SHADERINSTANCE", std::move(shaders))}));
}

// State of one report run. Members initialise in declaration order and `folder` is built from
// `dir`, so `dir` must be declared before it.
struct Report {
  fx::TempDir dir;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  fs::path folder = dir.path() / "local" / "audit";
  std::string out;
  std::string table;
  std::string header = "material\tkind\tgroup\tdraws\tno_uv\ttexture\temissive\tformat\tsize\tluminance\talpha\tcut\tflags\n";

  void run(const std::vector<Part>& draws, const std::map<std::string, std::string>* bindings,
           const TextureStore* textures) {
    testing::internal::CaptureStdout();
    const auto written = materials_report(dir.path(), route, draws, bindings, textures, folder);
    // Capture ends before the assertion, so a failed run does not leave standard output
    // redirected. ASSERT_TRUE returns from run alone; the calling test goes on with an empty
    // table.
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << written.error();
    table = test::bytes_of(folder / "materials.tsv");
  }
};

TEST(GraphicsAuditMaterials, OnlyCarDrawsGiveTheHeaderAlone) {
  Report r;
  r.run({draw("car0/body", true), draw("batchmaterial", false)}, nullptr, nullptr);
  EXPECT_EQ(r.table, r.header);
  // With no rows there are no flag counts to print, which leaves two spaces before `file=`.
  EXPECT_EQ(r.out, "#graphics_audit_materials materials=0  file=" + (r.folder / "materials.tsv").string() + "\n");
}

TEST(GraphicsAuditMaterials, RowsFlagsAndTheSummary) {
  Report r;
  r.dir.write(r.route.track_file("tracksplit.pssg"),
              chars(package({{"road", "track_surface.fx"},
                             {"start_lights", "object_lit.fx", "lights_glow", 1.0f},
                             {"sign", "object_lit.fx", "sign_glow", 0.5f}})));
  r.dir.write(r.route.track_file("objects.pssg"), chars(package({{"leaves", "object_simple_alpha.fx"}})));
  // A route package that does not parse adds nothing.
  r.dir.write(r.route.file("routesplit.pssg"), "not a package");
  const auto white = bc1_chain(8, 1, 0);
  const auto black = bc1_chain(8, 1, 9);
  std::vector<std::uint8_t> cut_body;
  // Stored alpha 10 is below 128, so all 16 texels count as cut out. The row shows 10 / 255 =
  // 0.039 for alpha and 200 / 255 = 0.784 for luminance, the stored level with no sRGB
  // linearising.
  for (int p = 0; p < 16; ++p) cut_body.insert(cut_body.end(), {200, 200, 200, 10});
  const auto see_through = fx::dds::file({4, 4, 1, std::nullopt, 0x000000FFu}, cut_body);
  const TextureStore store{{"white.dds", white}, {"black.dds", black}, {"cut.dds", see_through}};
  // absent.dds is bound but not in the store, while trees/unbound has no binding at all; this
  // separates the `missing` flag from `unbound`.
  const std::map<std::string, std::string> bindings{{"road", "white.dds"},
                                                    {"start_lights", "black.dds"},
                                                    {"sign", "black.dds"},
                                                    {"objects/leaves", "cut.dds"},
                                                    {"route/gone", "absent.dds"}};
  r.run({draw("road", true), draw("road", false), draw("start_lights", true), draw("sign", true),
         draw("objects/leaves", true), draw("route/gone", false), draw("trees/unbound", false)},
        &bindings, &store);
  // Rows are sorted by key, one per material: road's two draws merge into draws 2, no_uv 1. Both
  // lamps share the black texture, yet start_lights at emissive scale 1 is not dark, while sign at
  // 0.5 is dark and dark_unlit_emissive.
  const std::string rows[] = {
      "objects/leaves\tobject_simple_alpha\tobject\t1\t0\tcut.dds\t-\tRgba8UnormSrgb\t4x4\t0.784\t0.039\t1.000\tcut_out\n",
      "road\ttrack_surface\ttrack\t2\t1\twhite.dds\t-\tBc1RgbaUnormSrgb\t8x8\t1.000\t1.000\t0.000\tno_uv\n",
      "route/gone\t?\troute\t1\t1\tabsent.dds\t-\t-\t-\t-\t-\t-\tunnamed_group,missing,no_uv\n",
      "sign\tobject_lit\ttrack\t1\t0\tblack.dds\tsign_glow:0.5\tBc1RgbaUnormSrgb\t8x8\t0.000\t1.000\t0.000\t"
      "unnamed_group,dark,dark_unlit_emissive\n",
      "start_lights\tobject_lit\ttrack\t1\t0\tblack.dds\tlights_glow:1\tBc1RgbaUnormSrgb\t8x8\t0.000\t1.000\t0.000\t"
      "unnamed_group\n",
      "trees/unbound\t?\ttree\t1\t1\t-\t-\t-\t-\t-\t-\t-\tunnamed_group,unbound\n",
  };
  std::string expected = r.header;
  for (const auto& row : rows) expected += row;
  EXPECT_EQ(r.table, expected);
  // Counts are of flagged materials, not draws. no_uv is 2, for road and route/gone: trees/unbound
  // also lacks coordinates, but its row carries `unbound` without the no_uv flag.
  EXPECT_EQ(r.out, "#graphics_audit_materials materials=6 cut_out=1 dark=1 dark_unlit_emissive=1 missing=1 no_uv=2 "
                   "unbound=1 unnamed_group=4 file=" + (r.folder / "materials.tsv").string() + "\n");
}

TEST(GraphicsAuditMaterials, AFolderThatCannotBeMadeFails) {
  Report r;
  r.dir.write("local/audit", "a file in the way");
  testing::internal::CaptureStdout();
  // Called directly because Report::run asserts success.
  const auto written = materials_report(r.dir.path(), r.route, {}, nullptr, nullptr, r.folder);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), HasSubstr("graphics audit: "));
}

}  // namespace
}  // namespace quor_app::graphics_audit
