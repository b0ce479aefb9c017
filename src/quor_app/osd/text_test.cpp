/*
 * Checks text layout and mesh updates with square glyphs of side 1, so that expected positions can
 * be worked out by hand from advances, kerning and scale. The first tests cover fonts, alignment
 * and the shape of laid-out geometry, the middle ones the engine meshes made from it. The last
 * drives `update_texts` through a fixture holding a display, a mesh store and a stream, and tells
 * streaming from replacing by the store's modified events and the stream's pending writes.
 */
#include "quor_app/osd/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/osd/osd.hpp"

namespace {

namespace osd = quor_formats::osd;
namespace text = quor_app::osd_scene::text;
namespace mesh = quor_engine::render::mesh;
using quor_engine::assets::Assets;

// A unit square glyph with advance 1, no bearing.
osd::Glyph square(std::uint32_t code) {
  osd::Glyph g;
  g.code = code;
  osd::MeshLists mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
  g.mesh = osd::Mesh::copy_of(mesh);
  g.advance = 1.0f;
  return g;
}

// "A" and "B" on a line from 0 (descent) to 1 (ascent); A is kerned by -0.25 before B.
text::Font two_glyphs() {
  osd::Font record;
  record.ascender = 1.0f;
  record.descender = 0.0f;
  record.glyphs = {square('A'), square('B')};
  // The second pair follows a surrogate, which `font` must drop, leaving one pair.
  record.glyphs[0].kerning = {{'B', -0.25f}, {0xD800, 5.0f}};
  // A whole glyph under a surrogate code, to be dropped as well: three records go in, two glyphs
  // come out.
  osd::Glyph surrogate = square(0xDC00);
  record.glyphs.push_back(surrogate);
  return text::font(record);
}

// Leftmost x over the half-open vertex range. A square has four vertices, so glyph k of a laid-out
// text covers 4k to 4k + 4. Nothing is bounds-checked, hence the size assertions before the calls.
float min_x(const text::Geometry& g, std::size_t from, std::size_t to) {
  float out = 1e9f;
  for (std::size_t i = from; i < to; ++i) out = std::min(out, g.positions[i][0]);
  return out;
}

TEST(OsdText, FontsKeepValidCharactersOnly) {
  const text::Font f = two_glyphs();
  EXPECT_EQ(f.glyphs.size(), 2u);
  EXPECT_EQ(f.glyphs.at('A').kerning.size(), 1u);
  // The pair belongs to A and applies in that order alone: 1 - 0.25 = 0.75 for A before B, a plain
  // 1 for B before A.
  EXPECT_FLOAT_EQ(f.advance('A', 'B'), 0.75f);
  EXPECT_FLOAT_EQ(f.advance('B', 'A'), 1.0f);
  EXPECT_FLOAT_EQ(f.advance('A', 0), 1.0f);
  EXPECT_FLOAT_EQ(f.advance('?', 'A'), 0.35f);
  EXPECT_FLOAT_EQ(text::Font{}.advance('A', 0), 0.35f);
}

TEST(OsdText, TheBoxAgainstTheOriginAlignsTheText) {
  const text::Font f = two_glyphs();
  // One case per rule: left edge on the origin, right edge on it, a box centred about it, and one
  // away from it. In the last, the centre 5 less half the width 2 gives 4.
  struct Case {
    float left, right, start;
  };
  // "BA" has no kerning: 2 font units wide at scale 1.
  for (const Case c : {Case{0, 2, 0}, Case{-2, 0, -2}, Case{-1, 1, -1}, Case{3, 7, 4}}) {
    SCOPED_TRACE(c.left);
    const text::Geometry g = text::layout(f, "BA", c.left, c.right, 0.0f, 1.0f);
    ASSERT_EQ(g.positions.size(), 8u);
    EXPECT_FLOAT_EQ(min_x(g, 0, 4), c.start);
    EXPECT_FLOAT_EQ(min_x(g, 4, 8), c.start + 1.0f);
  }
}

TEST(OsdText, GlyphsAdvanceWithKerningAndGapsForMissingCharacters) {
  const text::Font f = two_glyphs();
  // A missing glyph: a 0.35 gap, no vertices.
  text::Geometry g = text::layout(f, "B?A", 0.0f, 4.0f, 0.0f, 2.0f);  // scale 2
  ASSERT_EQ(g.positions.size(), 8u);
  // B moves the pen by 1 and the gap by 0.35, both times scale 2, so A starts at 2.7.
  EXPECT_FLOAT_EQ(min_x(g, 4, 8), 2.0f * 1.35f);
  // The second square's indices are shifted by the four vertices before it.
  EXPECT_EQ(g.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  // Kerning only between a character and the next.
  g = text::layout(f, "AB", 0.0f, 4.0f, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(min_x(g, 4, 8), 0.75f);
  g = text::layout(f, "BAB", 0.0f, 4.0f, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(min_x(g, 4, 8), 1.0f);
  // The first B adds 1 and A, kerned before the second B, adds 0.75.
  EXPECT_FLOAT_EQ(min_x(g, 8, 12), 1.75f);
  // A box of zero height scales by 0.001 over the line height.
  g = text::layout(f, "A", 0.0f, 4.0f, 0.0f, 0.0f);
  // Vertex 2 is the upper right corner, so its y is the scale itself: 0.001 over a line height of
  // 1.
  EXPECT_FLOAT_EQ(g.positions[2][1], 0.001f);
}

TEST(OsdText, ATextWithoutGlyphsIsOneDegenerateTriangle) {
  const text::Font f = two_glyphs();
  for (const char* t : {"", "??"}) {
    const text::Geometry g = text::layout(f, t, 0.0f, 2.0f, 0.0f, 1.0f);
    EXPECT_EQ(g.positions, (std::vector<std::array<float, 3>>(3, {0, 0, 0})));
    EXPECT_EQ(g.normals, (std::vector<std::array<float, 3>>(3, {0, 0, 1})));
    EXPECT_EQ(g.indices, (std::vector<std::uint32_t>{0, 1, 2}));
  }
}

TEST(OsdText, LinesMeasureWithCaseAndSpacingAndTextMeshesLieInFlatBoxes) {
  osd::Font record;
  record.ascender = 0.8f;
  record.descender = -0.2f;
  record.glyphs = {square('A'), square('B')};
  const text::Font f = text::font(record);
  text::Layout layout;
  layout.height = 2.0f;
  layout.spacing = 0.5f;
  layout.case_rule = 2;
  layout.h_align = 1;
  const text::Line l = text::line(f, "ab", layout, 0.0f, 10.0f);
  EXPECT_EQ(l.characters, U"AB");
  // The line height is 0.8 + 0.2 = 1, so the scale equals the layout height.
  EXPECT_FLOAT_EQ(l.scale, 2.0f);
  // Two advances of 1 and a single gap of 0.5, each times scale 2, make 5.
  EXPECT_FLOAT_EQ(l.width, 2.0f * 2.0f + 2.0f * 0.5f);
  // Right-aligned, the line ends at 10 and so starts at 10 - 5; centred below, half of the
  // remaining 5 lies on each side.
  EXPECT_FLOAT_EQ(l.start_x, 5.0f);
  layout.h_align = 2;
  EXPECT_FLOAT_EQ(text::line(f, "ab", layout, 0.0f, 10.0f).start_x, 2.5f);
  EXPECT_FLOAT_EQ(text::line(f, "", layout, 0.0f, 10.0f).width, 0.0f);

  // Depth but no height: the text stands in the x-z plane, bottom-aligned on -max z.
  text::Layout flat;
  flat.height = 1.0f;
  flat.v_align = 1;
  // The box spans z from -3 to -1 with no height, which reads as a bottom of 1 and a top of 3 for
  // the text.
  const text::Geometry g = text::text_mesh(f, "A", flat, {0.0f, 0.0f, -3.0f, 4.0f, 0.0f, -1.0f});
  ASSERT_EQ(g.positions.size(), 4u);
  // Baseline at y = 1 + 0.2; the top corner at y = 2.2 becomes z = -2.2.
  EXPECT_FLOAT_EQ(g.positions[2][1], 0.0f);
  EXPECT_FLOAT_EQ(g.positions[2][2], -2.2f);
  // The glyph's normal (0, 0, 1) turns with the text to (0, 1, 0).
  EXPECT_FLOAT_EQ(g.normals[2][1], 1.0f);
}

TEST(OsdText, MeshesPastSixteenBitIndicesTakeThirtyTwoBitOnes) {
  osd::Font record;
  record.ascender = 1.0f;
  osd::Glyph big = square('A');
  osd::MeshLists mesh;
  // One such glyph stays below the 65,536 vertices that 16-bit indices reach, two go past it.
  // Positions can all coincide, as just the counts and indices are tested.
  mesh.positions.assign(40000, {0, 0, 0});
  mesh.indices = {0, 1, 39999};
  big.mesh = osd::Mesh::copy_of(mesh);
  record.glyphs = {big};
  const text::Font f = text::font(record);

  const mesh::Mesh one = text::engine_mesh(text::layout(f, "A", 0, 2, 0, 1));
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint16_t>>(one.indices));
  const mesh::Mesh two = text::engine_mesh(text::layout(f, "AA", 0, 2, 0, 1));
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint32_t>>(two.indices));
  // The second glyph's indices are offset by 40,000, so its last, 79,999, would have wrapped in 16
  // bits.
  EXPECT_EQ(std::get<std::vector<std::uint32_t>>(two.indices),
            (std::vector<std::uint32_t>{0, 1, 39999, 40000, 40001, 79999}));
  EXPECT_EQ(two.vertex_count(), 80000u);
}

TEST(OsdText, EngineMeshesFillMissingNormalsAndCoordinates) {
  osd::MeshLists m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // One normal for three positions, pointing along x so that it can be told from the default.
  m.normals = {{1, 0, 0}};
  m.indices = {0, 1, 2};
  const mesh::Mesh e = text::engine_mesh(osd::Mesh::copy_of(m));
  const auto* normals = e.get(mesh::attribute::normal);
  const auto* uvs = e.get(mesh::attribute::uv0);
  ASSERT_NE(normals, nullptr);
  ASSERT_NE(uvs, nullptr);
  EXPECT_EQ(normals->count(), 3u);
  EXPECT_EQ(uvs->count(), 3u);
  float n[3];
  std::memcpy(n, normals->bytes.data(), sizeof n);
  EXPECT_EQ(n[2], 1.0f);  // (0, 0, 1): the record's single normal is not one per position
}

struct Texts {
  quor_app::osd_scene::Osd osd;
  Assets<mesh::Mesh> meshes;
  quor_app::mesh_stream::MeshStream stream;
  std::size_t replaced = 0;

  Texts() {
    osd::Font record;
    record.ascender = 1.0f;
    // The loop also visits the literal's terminating zero, which the test below keeps out of the
    // font.
    for (char32_t c : U"1234") {
      if (c != 0) record.glyphs.push_back(square(c));
    }
    osd.fonts.push_back(text::font(record));
    text::TextNode node;
    // The node starts with no vertices and an empty mesh, so its first text cannot match in shape
    // and must replace it.
    node.mesh = meshes.add(mesh::Mesh{});
    // No world stands behind this entity; the update just passes it on with the sort centre.
    node.entity = quor_engine::ecs::Entity{4, 0};
    node.box = {0.0f, 3.0f, 0.0f, 1.0f};
    osd.text_nodes.emplace("object/lap_time!text", node);
    (void)meshes.take_events();
  }
  // Runs one update and takes the events it raised, so that each modified event is counted once
  // and `replaced` adds up over the runs.
  std::vector<std::pair<std::string, text::Update>> run() {
    auto done = text::update_texts(osd.text_nodes, osd.fonts, meshes, stream);
    for (const auto& event : meshes.take_events()) {
      if (event.kind == quor_engine::assets::EventKind::modified) ++replaced;
    }
    return done;
  }
};

TEST(OsdText, TextsStreamASameShapedTextAndReplaceAnother) {
  using text::Update;
  Texts t;
  const std::string name = "object/lap_time!text";
  t.osd.set_text(name, "12");
  t.osd.set_text(name, "12");
  EXPECT_EQ(t.run(), (std::vector<std::pair<std::string, Update>>{{name, Update::replaced}}));
  EXPECT_EQ(t.replaced, 1u);
  EXPECT_TRUE(t.run().empty());  // set twice, rebuilt once
  t.osd.set_text(name, "12");
  EXPECT_TRUE(t.run().empty());
  EXPECT_EQ(t.meshes.get(t.osd.text_nodes.at(name).mesh)->vertex_count(), 8u);
  // Empties the stream so that what is pending later comes from the next update alone.
  t.stream.clear();

  // Again two squares: the same 8 vertices and the same indices, so the bytes alone are streamed.
  t.osd.set_text(name, "34");
  EXPECT_EQ(t.run(), (std::vector<std::pair<std::string, Update>>{{name, Update::streamed}}));
  EXPECT_EQ(t.replaced, 1u);
  const auto pending = t.stream.pending();
  ASSERT_EQ(pending.writes.size(), 1u);
  EXPECT_EQ(pending.writes[0].mesh, t.osd.text_nodes.at(name).mesh);
  EXPECT_EQ(pending.writes[0].end - pending.writes[0].start, 8u * 32u);  // position, normal, uv
  ASSERT_EQ(pending.sort_centres.size(), 1u);
  // Two advances of 1 from x = 0 span 0 to 2, with the centre at 1.
  EXPECT_FLOAT_EQ(pending.sort_centres[0].second.x, 1.0f);
  t.stream.clear();

  // A third square raises the count from 8 to 12, which forces a replacement and leaves no write
  // in the stream.
  t.osd.set_text(name, "123");
  EXPECT_EQ(t.run(), (std::vector<std::pair<std::string, Update>>{{name, Update::replaced}}));
  EXPECT_EQ(t.replaced, 2u);
  EXPECT_TRUE(t.stream.pending().writes.empty());
  EXPECT_EQ(t.meshes.get(t.osd.text_nodes.at(name).mesh)->vertex_count(), 12u);

  t.osd.set_text(name, "");  // the degenerate triangle replaces it like any other text
  EXPECT_EQ(t.run(), (std::vector<std::pair<std::string, Update>>{{name, Update::replaced}}));
  // A name without a text node must neither add one nor cause an update.
  t.osd.set_text("object/none", "1");
  EXPECT_TRUE(t.run().empty());
}

}  // namespace
