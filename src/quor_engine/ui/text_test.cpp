/*
 * Checks text shaping, line breaking, alignment, font loading, node measuring and the glyph atlas
 * against real font files on the system, which must be installed for the tests to pass. Expected
 * widths come from a separate FreeType face driven here, so the engine's sums are compared with a
 * second computation instead of stored numbers. The first tests call shaping and loading directly.
 * Later ones build a UI world, run layout and then the text update, and read back the components
 * and the atlas.
 */
#include "quor_engine/ui/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "quor_base/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/layout.hpp"
#include "quor_engine/ui/testing/ui_harness.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::ui;
using quor_engine::image::Image;

const char* const dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

text::Font dejavu_font() { return quor_base::must(text::load_font_file(dejavu)); }

// The line's width as FreeType gives it, computed here on a face of our own: the sum of the
// glyphs' advances and the kerning between neighbours, in 26.6 units.
float freetype_width(const std::string& line, float size) {
  // At 72 dpi one point is one pixel, so the size goes in as pixels times 64: 22 pixels become
  // 1408 units. Characters are looked up byte by byte, so the helper suits ASCII lines only.
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  EXPECT_EQ(FT_New_Face(library, dejavu, 0, &face), 0);
  EXPECT_EQ(FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64.0f), 72, 72), 0);
  long sum = 0;
  FT_UInt previous = 0;
  for (const char c : line) {
    const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<unsigned char>(c));
    // Index 0 stands for "no previous glyph", which keeps the first character free of kerning.
    if (previous != 0) {
      FT_Vector kern{};
      FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
      sum += kern.x;
    }
    // The callers compare widths with exact equality, so the load flags and the kerning mode
    // decide whether the tests hold; another hinting mode could give different advances.
    FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT);
    sum += face->glyph->advance.x;
    previous = glyph;
  }
  // The face goes first, because closing the library also destroys the faces still open in it.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return static_cast<float>(sum) / 64.0f;
}

// Shapes each character as a text of its own, so no glyph has a neighbour and kerning cannot enter
// the sum.
float advances_only(const std::string& line, float size) {
  const text::Font font = dejavu_font();
  float sum = 0.0f;
  for (const char c : line) sum += quor_base::must(text::shape(font, std::string(1, c), size, 400, std::nullopt)).width;
  return sum;
}

TEST(Text, ALineMeasuresTheSumOfAdvancesAndKerning) {
  const text::Font font = dejavu_font();
  for (const std::string line : {"AVAWAY To", "Quor Verrimond", "Lap 3/5  01:23.456", "x"}) {
    SCOPED_TRACE(line);
    const auto shaped = quor_base::must(text::shape(font, line, 22.0f, 400, std::nullopt));
    ASSERT_EQ(shaped.lines.size(), 1u);
    EXPECT_EQ(shaped.lines[0].width, freetype_width(line, 22.0f));
    EXPECT_EQ(shaped.width, shaped.lines[0].width);
    // One glyph per byte holds because the samples are ASCII, and spaces count as glyphs too.
    EXPECT_EQ(shaped.glyphs.size(), line.size());
  }
  // The font kerns these pairs, so kerning is part of the sum and not left out.
  EXPECT_NE(freetype_width("AVAWAY To", 22.0f), advances_only("AVAWAY To", 22.0f));
}

TEST(Text, LinesBreakAtTheWidth) {
  const text::Font font = dejavu_font();
  const float size = 18.0f;
  const float first = freetype_width("the quick", size);
  // The limit is the wider half plus one pixel, so either pair of words fits but a third word does
  // not, whichever half is longer in this font.
  const float wider = std::max(first, freetype_width("brown fox", size));
  const auto shaped = quor_base::must(text::shape(font, "the quick brown fox", size, 400, wider + 1.0f));
  ASSERT_EQ(shaped.lines.size(), 2u);
  EXPECT_EQ(shaped.lines[0].width, first);
  // "the quick" is eight letters and one inner space; the space the line broke at belongs to
  // neither line's count.
  EXPECT_EQ(shaped.lines[0].count, 9u);
  EXPECT_EQ(shaped.lines[1].width, freetype_width("brown fox", size));
  EXPECT_EQ(shaped.lines[1].count, 9u);
  EXPECT_FLOAT_EQ(shaped.height, 2.0f * shaped.line_height);
  // The second line starts at the left edge, one line lower.
  EXPECT_EQ(shaped.glyphs[shaped.lines[1].first].pen_x, 0.0f);
  EXPECT_FLOAT_EQ(shaped.glyphs[shaped.lines[1].first].baseline - shaped.glyphs[0].baseline, shaped.line_height);

  // Exactly at the width the line still fits.
  EXPECT_EQ(quor_base::must(text::shape(font, "the quick", size, 400, first)).lines.size(), 1u);
  // Half a pixel less pushes "quick" onto a second line, which pins the limit as inclusive.
  EXPECT_EQ(quor_base::must(text::shape(font, "the quick", size, 400, first - 0.5f)).lines.size(), 2u);
  // A word wider than the width breaks between letters; a line break always starts a line.
  const float one = freetype_width("W", size);
  // At one and a half letter widths a single W fits and a second does not, so three letters take
  // three lines.
  EXPECT_EQ(quor_base::must(text::shape(font, "WWW", size, 400, one * 1.5f)).lines.size(), 3u);
  // The lines are "a", an empty one, "b" and another empty one after the final break. An empty
  // text differs: it has no line at all.
  const auto forced = quor_base::must(text::shape(font, "a\n\nb\n", size, 400, std::nullopt));
  EXPECT_EQ(forced.lines.size(), 4u);
  EXPECT_EQ(forced.lines[1].count, 0u);
  EXPECT_TRUE(quor_base::must(text::shape(font, "", size, 400, std::nullopt)).lines.empty());
}

TEST(Text, LinesAlignInTheirBox) {
  const text::Font font = dejavu_font();
  const float width = freetype_width("ab", 20.0f);
  // The box width is passed apart from the wrapping width, so the text is aligned without being
  // allowed to break.
  const auto centred = quor_base::must(text::shape(font, "ab", 20.0f, 400, std::nullopt, text::Justify::centre, 100.0f));
  EXPECT_FLOAT_EQ(centred.glyphs[0].pen_x, (100.0f - width) / 2.0f);
  const auto right = quor_base::must(text::shape(font, "ab", 20.0f, 400, std::nullopt, text::Justify::right, 100.0f));
  EXPECT_FLOAT_EQ(right.glyphs[0].pen_x, 100.0f - width);
}

TEST(Text, BadFontBytesAreRefusedWithFreeTypesReason) {
  const auto empty = text::Font::from_bytes({});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("font not read: ")) << empty.error();
  // These bytes begin with the WOFF signature but end after eight, so recognising the signature is
  // not enough for a font to load.
  EXPECT_FALSE(text::Font::from_bytes({'w', 'O', 'F', 'F', 0, 1, 0, 0}));
  const auto missing = text::load_font_file("/nonexistent/font.ttf");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("/nonexistent/font.ttf: ")) << missing.error();
  const text::Font font = dejavu_font();
  // A size of zero is an error from shaping, even with a font that loaded properly.
  EXPECT_FALSE(text::shape(font, "x", 0.0f, 400, std::nullopt));
}

TEST(Text, WoffWoff2AndTrueTypeFilesLoad) {
  for (const char* path : {"/usr/share/fonts-firacode/woff/FiraCode-Medium.woff",
                           "/usr/share/fonts-firacode/woff2/FiraCode-Medium.woff2",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"}) {
    SCOPED_TRACE(path);
    const auto font = text::load_font_file(path);
    ASSERT_TRUE(font) << font.error();
    EXPECT_GT(quor_base::must(text::shape(*font, "Race Day", 16.0f, 400, std::nullopt)).width, 0.0f);
  }
}

TEST(Text, TheDefaultFontIsFiraCodeMediumAndAModuleMayReplaceIt) {
  App app;
  text::install(app);
  auto& fonts = *app.world().resource_mut<assets::Assets<text::Font>>();
  const text::Font* fira = fonts.get(text::default_font());
  ASSERT_NE(fira, nullptr);
  // The font keeps its file's bytes whole, so its size must equal the size on disk.
  EXPECT_EQ(fira->byte_size(), std::filesystem::file_size(text::default_font_path));
  // Fira Code is monospaced: every glyph advances alike.
  const float i_width = quor_base::must(text::shape(*fira, "iiii", 20.0f, 400, std::nullopt)).width;
  const float w_width = quor_base::must(text::shape(*fira, "WWWW", 20.0f, 400, std::nullopt)).width;
  EXPECT_EQ(i_width, w_width);

  // A text that names no font follows the replacement.
  ui::testing::UiWorld u(200, 100);
  // The store itself moves into the UI world, so `fira` and `fonts` are not used beyond this
  // point; the widths needed later were taken above.
  u.world.insert_resource(std::move(fonts));
  const auto label = u.world.spawn_with(text::Text{"iiii"});
  const float before = text::measure(u.world, label, 1.0f, std::nullopt)->width;
  // The label carries no font component, so both measurements look up the default id at the
  // default size of 20. Inserting under that id is enough to change the result.
  u.world.resource_mut<assets::Assets<text::Font>>()->insert(text::default_font_id, dejavu_font());
  const float after = text::measure(u.world, label, 1.0f, std::nullopt)->width;
  EXPECT_EQ(before, i_width);
  EXPECT_EQ(after, freetype_width("iiii", 20.0f));
  EXPECT_NE(before, after);
}

TEST(Text, TextNodesAreSizedByTheirLinesAndGetAtlasGlyphs) {
  ui::testing::UiWorld u(300, 200);
  auto& fonts = u.world.insert_resource_if_absent<assets::Assets<text::Font>>();
  fonts.insert(text::default_font_id, dejavu_font());
  u.world.insert_resource(text::GlyphAtlas{});
  node::Node column;
  column.direction = node::Direction::column;
  // The column's 120 pixels become the label's wrapping width, matching the direct shaping call
  // below. Start alignment lets the label keep the width of its widest line.
  column.width = node::Val::px(120);
  column.align = node::Align::start;
  const auto root = u.node(column);
  const auto label = u.node(node::Node{}, root);
  u.world.insert(label, text::Text{"the quick brown fox"});
  u.world.insert(label, text::TextFont{text::default_font(), 18.0f, 400});
  // This sibling shows that the label's measured height takes part in layout, since it must land
  // right beneath the text.
  const auto below = u.node(ui::testing::sized(10, 10), root);
  u.as_system([](ecs::World& w) {
    // Layout has to run first, because the glyphs are placed in the box it computes.
    layout::run(w);
    text::update(w);
  });

  const auto shaped = quor_base::must(text::shape(dejavu_font(), "the quick brown fox", 18.0f, 400, 120.0f));
  ASSERT_EQ(shaped.lines.size(), 2u);
  EXPECT_FLOAT_EQ(u.computed(label).width, shaped.width);
  EXPECT_FLOAT_EQ(u.computed(label).height, shaped.height);
  EXPECT_FLOAT_EQ(u.computed(below).y, shaped.height);

  const auto* glyphs = u.world.get<text::TextGlyphs>(label);
  ASSERT_NE(glyphs, nullptr);
  // The count is per occurrence, so the "o" of "brown" and the "o" of "fox" make two quads.
  EXPECT_EQ(glyphs->quads.size(), 16u);  // the letters; spaces have no bitmap
  const auto& atlas = *u.world.resource<text::GlyphAtlas>();
  ASSERT_TRUE(atlas.has_image());
  const Image* image = u.world.resource<assets::Assets<Image>>()->get(atlas.image());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format, quor_engine::image::TextureFormat::R8Unorm);
  // The same number arises differently here: fifteen distinct letters share one entry each, and
  // the space adds an entry although it draws nothing.
  EXPECT_EQ(atlas.size(), 16u);  // distinct glyphs: t h e q u i c k b r o w n f x and the space
  for (const auto& quad : glyphs->quads) {
    EXPECT_LE(quad.atlas.x + quad.atlas.width, image->width);
    EXPECT_LE(quad.atlas.y + quad.atlas.height, image->height);
  }

  // Nothing changed: the glyphs are not written again.
  u.as_system([](ecs::World& w) {
    layout::run(w);
    text::update(w);
  });
  EXPECT_FALSE(u.world.is_changed<text::TextGlyphs>(label));

  // Padding moves the glyphs into the content box.
  const float first_x = glyphs->quads.front().x;
  const float first_y = glyphs->quads.front().y;
  u.world.get_mut<node::Node>(label)->padding = node::Edges::px(3);
  u.as_system([](ecs::World& w) {
    layout::run(w);
    text::update(w);
  });
  glyphs = u.world.get<text::TextGlyphs>(label);
  EXPECT_FLOAT_EQ(glyphs->quads.front().x, first_x + 3.0f);
  EXPECT_FLOAT_EQ(glyphs->quads.front().y, first_y + 3.0f);
  // Three pixels at the top and three at the bottom add six, provided the narrower content box
  // still breaks the text into two lines.
  EXPECT_FLOAT_EQ(u.computed(label).height, shaped.height + 6.0f);

  // Another font in the default's place brings glyphs of its own.
  const text::TextGlyphs before = *glyphs;
  // Text, size and box stay as they were, so only the replaced font can cause the rewrite.
  u.world.resource_mut<assets::Assets<text::Font>>()->insert(
      text::default_font_id, quor_base::must(text::load_font_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")));
  u.as_system([](ecs::World& w) {
    layout::run(w);
    text::update(w);
  });
  EXPECT_TRUE(u.world.is_changed<text::TextGlyphs>(label));
  EXPECT_NE(*u.world.get<text::TextGlyphs>(label), before);
  // The earlier glyphs stay in the atlas under the old face, so the new face's entries come on top
  // of the sixteen.
  EXPECT_GT(u.world.resource<text::GlyphAtlas>()->size(), 16u);
}

TEST(Text, TheAtlasGrowsAndKeepsItsGlyphs) {
  assets::Assets<Image> images;
  text::GlyphAtlas atlas;
  const text::Font font = dejavu_font();
  const auto first = quor_base::must(atlas.glyph(images, font, 36, 64.0f, 400));
  std::uint32_t glyph = 37;
  // Adds successive glyph indices until the shelves run out and the height first changes. The
  // bound on the index stops the loop if growth never happens.
  while (atlas.height() == text::GlyphAtlas::initial_size) {
    ASSERT_TRUE(atlas.glyph(images, font, glyph++, 64.0f, 400));
    ASSERT_LT(glyph, 2000u);
  }
  EXPECT_EQ(atlas.height(), 2 * text::GlyphAtlas::initial_size);
  EXPECT_EQ(images.get(atlas.image())->height, atlas.height());
  // R8 holds one byte per texel, so the data must have grown along with the height.
  EXPECT_EQ(images.get(atlas.image())->data.size(), std::size_t{atlas.width()} * atlas.height());
  // The first glyph is where it was, with its coverage intact.
  EXPECT_EQ(quor_base::must(atlas.glyph(images, font, 36, 64.0f, 400)), first);
  const Image& image = *images.get(atlas.image());
  int covered = 0;
  // Equal coordinates alone would not show that the pixels were carried over, so the glyph's
  // rectangle is scanned row by row for any non-zero coverage.
  for (std::uint32_t y = first.y; y < first.y + first.height; ++y) {
    for (std::uint32_t x = first.x; x < first.x + first.width; ++x) covered += image.data[y * atlas.width() + x] != 0;
  }
  EXPECT_GT(covered, 0);
}

}  // namespace
