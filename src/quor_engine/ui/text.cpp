/*
 * Turns UTF-8 strings into positioned glyph quads with FreeType. Font::from_bytes opens a face,
 * shape breaks a string into lines of glyphs with pen positions, and GlyphAtlas::glyph draws a
 * glyph once and remembers its place in one shared image. update joins these for stale, visible
 * text nodes and stores TextGlyphs, while measure runs shape alone to get a size. The face holds a
 * current size and weight that shape and the atlas both change, so each calls select before
 * loading glyphs. update does nothing until the world has image assets and an atlas, which install
 * provides.
 */
#include "quor_engine/ui/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "quor_base/text/convert.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_engine::ui::text {

using quor_engine::image::Image;
using quor_engine::image::TextureFormat;

namespace {

// FT_Error_String gives null when FreeType was built without its message table, so the bare number
// is the fallback.
std::string freetype_message(FT_Error error) {
  const char* text = FT_Error_String(error);
  return text != nullptr ? std::string(text) : fmt::format("FreeType error {}", error);
}

}  // namespace

// One FreeType library per face keeps fonts independent of each other (and of any global
// state); the face reads the bytes in place, so they live as long as it does.
struct Font::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<std::uint8_t> bytes;
  // Current size in 1/64 pixel. The -1 matches no accepted size, so the first select sets one.
  std::int32_t size_64 = -1;
  std::uint16_t weight = 0;
  // Index of the variable font's weight axis. Empty for a font without one, where a requested
  // weight leaves the outlines alone.
  std::optional<std::uint32_t> weight_axis;
  // Advances by size, weight and glyph: loading a glyph is the dear part of shaping.
  std::unordered_map<std::uint64_t, float> advances;

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  // The face belongs to the library and must go first. Both go before the bytes, since members are
  // destroyed after this body runs.
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // Sets the pixel size and weight the next loads use.
  std::expected<void, std::string> select(float size, std::uint16_t wanted_weight) {
    // FreeType counts in 1/64 units: 24 px becomes 1536. A size that rounds to 0 is refused like a
    // negative one.
    const std::int32_t wanted = quor_base::saturating_cast<std::int32_t>(std::round(size * 64.0f));
    if (wanted <= 0) return std::unexpected(fmt::format("font size {} is not positive", size));
    if (wanted != size_64) {
      // At 72 dpi a point is one pixel, so the size is in pixels.
      if (const FT_Error error = FT_Set_Char_Size(face, 0, wanted, 72, 72); error != 0) {
        return std::unexpected("font size not set: " + freetype_message(error));
      }
      size_64 = wanted;
    }
    if (weight_axis && wanted_weight != weight) {
      FT_MM_Var* axes = nullptr;
      if (FT_Get_MM_Var(face, &axes) == 0) {
        std::vector<FT_Fixed> coordinates(axes->num_axis);
        // Coordinates are passed for all axes in order, so those other than weight get their
        // defaults.
        for (FT_UInt i = 0; i < axes->num_axis; ++i) coordinates[i] = axes->axis[i].def;
        const FT_Var_Axis& axis = axes->axis[*weight_axis];
        // Axis values are 16.16 fixed point, hence the shift. A weight outside the font's range
        // takes the nearest end: 900 on an axis ending at 700 gives 700.
        coordinates[*weight_axis] = std::clamp<FT_Fixed>(static_cast<FT_Fixed>(wanted_weight) << 16, axis.minimum, axis.maximum);
        FT_Set_Var_Design_Coordinates(face, axes->num_axis, coordinates.data());
        FT_Done_MM_Var(library, axes);
      }
      weight = wanted_weight;
    }
    return {};
  }
};

std::expected<Font, std::string> Font::from_bytes(std::vector<std::uint8_t> bytes) {
  auto face = std::make_shared<Face>();
  // The bytes move to their final place before the face is opened, because FreeType keeps the
  // pointer instead of copying the data.
  face->bytes = std::move(bytes);
  if (const FT_Error error = FT_Init_FreeType(&face->library); error != 0) {
    face->library = nullptr;
    return std::unexpected("FreeType not started: " + freetype_message(error));
  }
  if (const FT_Error error = FT_New_Memory_Face(face->library, face->bytes.data(),
                                                static_cast<FT_Long>(face->bytes.size()), 0, &face->face);
      error != 0) {
    face->face = nullptr;
    return std::unexpected("font not read: " + freetype_message(error));
  }
  // Bitmap-only fonts come in fixed sizes, while select must be able to set arbitrary ones.
  if (!FT_IS_SCALABLE(face->face)) return std::unexpected(std::string("font not read: it has no outlines"));
  if (FT_HAS_MULTIPLE_MASTERS(face->face)) {
    FT_MM_Var* axes = nullptr;
    if (FT_Get_MM_Var(face->face, &axes) == 0) {
      for (FT_UInt i = 0; i < axes->num_axis; ++i) {
        if (axes->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) face->weight_axis = i;
      }
      FT_Done_MM_Var(face->library, axes);
    }
  }
  Font font;
  font.face_ = std::move(face);
  return font;
}

std::size_t Font::byte_size() const noexcept { return face_ ? face_->bytes.size() : 0; }

// Errors from reading and from parsing both get the path in front, since from_bytes does not know
// where its bytes came from.
std::expected<Font, std::string> load_font_file(const std::filesystem::path& path) {
  auto bytes = quor_base::file::read(path, font_file_limit);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", path.string(), bytes.error().message()));
  auto font = Font::from_bytes(std::move(*bytes));
  if (!font) return std::unexpected(fmt::format("{}: {}", path.string(), font.error()));
  return font;
}

// Lays the text out greedily: glyphs are added to a line until the next would pass max_width, then
// the line is cut at its last space. Without max_width lines end at newlines alone. Positions are
// pixels from the top left of the text, with y down to the baseline. The width and height come
// before justification, which shifts glyphs sideways and nothing else.
std::expected<Shaped, std::string> shape(const Font& font, std::string_view text, float size, std::uint16_t weight,
                                         std::optional<float> max_width, Justify justify,
                                         std::optional<float> box_width) {
  Font::Face& f = *font.face();
  if (auto selected = f.select(size, weight); !selected) return std::unexpected(selected.error());
  FT_Face face = f.face;
  const bool kerning = FT_HAS_KERNING(face);

  // Decoding to whole characters first lets a wrap step back by index without landing inside a
  // UTF-8 sequence.
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = quor_base::utf8::decode(text, pos);
    chars.push_back(decoded.code);
    pos += decoded.length;
  }

  Shaped out;
  // Metrics depend on the selected size and are in 1/64 pixel, so they are read after select.
  out.line_height = static_cast<float>(face->size->metrics.height) / 64.0f;
  const float ascender = static_cast<float>(face->size->metrics.ascender) / 64.0f;
  // Glyph indices fit 16 bits (a face has at most 65,535 glyphs), the weight too.
  const std::uint64_t style = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(f.size_64)) << 32) |
                              (std::uint64_t{weight} << 16);
  const auto advance = [&](std::uint32_t glyph) -> std::expected<float, std::string> {
    // Size, weight and glyph occupy separate bits: 24 px at weight 400 gives 1536 << 32 | 400 <<
    // 16 | glyph. The size is the rounded one from select, so sizes that round alike share an
    // entry.
    const std::uint64_t key = style | (glyph & 0xffffu);
    if (auto it = f.advances.find(key); it != f.advances.end()) return it->second;
    if (const FT_Error error = FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT); error != 0) {
      return std::unexpected(fmt::format("glyph {} not loaded: {}", glyph, freetype_message(error)));
    }
    const float value = static_cast<float>(face->glyph->advance.x) / 64.0f;
    f.advances.emplace(key, value);
    return value;
  };

  std::size_t i = 0;
  // Empty text has a line height but no lines.
  if (chars.empty()) return out;
  for (;;) {
    Line line;
    line.first = out.glyphs.size();
    const float baseline = ascender + static_cast<float>(out.lines.size()) * out.line_height;
    float pen = 0.0f;
    // Zero means no left neighbour, so kerning does not reach across a line break. It is also the
    // index of the missing glyph, which is not kerned either.
    std::uint32_t previous = 0;
    struct Break {
      std::size_t next;   // the character after the space
      std::size_t count;  // glyphs before the space
      float width;        // the pen before the space
    };
    std::optional<Break> last_space;
    enum class End { text, newline, wrap } end = End::text;
    std::size_t j = i;
    for (; j < chars.size(); ++j) {
      const char32_t c = chars[j];
      if (c == U'\n') {
        end = End::newline;
        break;
      }
      const std::uint32_t glyph = FT_Get_Char_Index(face, c);
      float kern = 0.0f;
      if (kerning && previous != 0 && glyph != 0) {
        FT_Vector delta{};
        if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) kern = static_cast<float>(delta.x) / 64.0f;
      }
      QUOR_TRY(const float step, advance(glyph));
      const float next = pen + kern + step;
      const std::size_t on_line = out.glyphs.size() - line.first;
      // With advances of 10 and a limit of 45, "aa bb" overflows at the second b (50). The line
      // shrinks to the two glyphs before the space, width 20, and the next starts at index 3, the
      // first b. A word with no space before it is cut at the current character instead. Requiring
      // a glyph on the line ensures progress when one glyph is wider than the limit, and a space
      // may hang over the edge rather than wrap.
      if (max_width && next > *max_width && c != U' ' && on_line > 0) {
        if (last_space) {
          out.glyphs.resize(line.first + last_space->count);
          pen = last_space->width;
          j = last_space->next;
        }
        end = End::wrap;
        break;
      }
      // Taken before the space is added, so a wrap here drops the space from both the count and
      // the width.
      if (c == U' ') last_space = Break{j + 1, on_line, pen};
      out.glyphs.push_back({glyph, pen + kern, baseline});
      pen = next;
      previous = glyph;
    }
    line.width = pen;
    line.count = out.glyphs.size() - line.first;
    out.lines.push_back(line);
    out.width = std::max(out.width, pen);
    if (end == End::text) break;
    // A newline is skipped, while after a wrap j already names the next line's first character.
    // Text ending in a newline goes round once more and gets an empty last line.
    i = end == End::newline ? j + 1 : j;
  }
  out.height = static_cast<float>(out.lines.size()) * out.line_height;

  // Without a given box the widest line is the reference. A 60 px line in a 100 px box moves by 20
  // when centred and by 40 when set right.
  const float box = box_width.value_or(out.width);
  for (const Line& line : out.lines) {
    float shift = 0.0f;
    if (justify == Justify::centre) shift = (box - line.width) * 0.5f;
    if (justify == Justify::right) shift = box - line.width;
    for (std::size_t g = line.first; g < line.first + line.count; ++g) out.glyphs[g].pen_x += shift;
  }
  return out;
}

std::expected<AtlasGlyph, std::string> GlyphAtlas::glyph(assets::Assets<Image>& images, const Font& font,
                                                         std::uint32_t glyph, float size, std::uint16_t weight) {
  // The size is rounded as select rounds it, so sizes the face cannot tell apart share one cell.
  const Key key{font.face().get(), glyph, quor_base::saturating_cast<std::int32_t>(std::round(size * 64.0f)), weight};
  if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;

  Font::Face& f = *font.face();
  if (auto selected = f.select(size, weight); !selected) return std::unexpected(selected.error());
  if (const FT_Error error = FT_Load_Glyph(f.face, glyph, FT_LOAD_RENDER); error != 0) {
    return std::unexpected(fmt::format("glyph {} not drawn: {}", glyph, freetype_message(error)));
  }
  // The slot belongs to the face and the next load overwrites it, so the bitmap is copied out
  // before returning.
  const FT_GlyphSlot slot = f.face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  AtlasGlyph placed;
  placed.width = bitmap.width;
  placed.height = bitmap.rows;
  placed.left = static_cast<float>(slot->bitmap_left);
  placed.top = static_cast<float>(slot->bitmap_top);

  // The image is made on the first request, so an atlas that is never asked for a glyph adds none.
  if (!made_) {
    Image atlas;
    atlas.width = width_;
    atlas.height = height_;
    atlas.format = TextureFormat::R8Unorm;
    atlas.sampler.mag = atlas.sampler.min = quor_engine::image::SamplerFilter::nearest;
    atlas.sampler.address_u = atlas.sampler.address_v = quor_engine::image::SamplerAddress::clamp_to_edge;
    atlas.data.assign(std::size_t{width_} * height_, 0);
    image_ = images.add(std::move(atlas));
    made_ = true;
  }
  // A glyph without a bitmap, such as a space, takes no room but is still remembered, so it is not
  // loaded again.
  if (placed.width > 0 && placed.height > 0) {
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
      return std::unexpected(fmt::format("glyph {} has no grey coverage bitmap", glyph));
    }
    // One empty texel around each glyph keeps neighbours out of its edge samples.
    const std::uint32_t w = placed.width + 1;
    const std::uint32_t h = placed.height + 1;
    if (w + 1 > width_) return std::unexpected(fmt::format("glyph {} is wider than the glyph atlas", glyph));
    // Glyphs stand on shelves, left to right. When one does not fit, a new shelf starts below the
    // tallest glyph of the current one.
    if (shelf_x_ + w + 1 > width_) {
      shelf_y_ += shelf_height_;
      shelf_x_ = 0;
      shelf_height_ = 0;
    }
    Image* atlas = images.get_mut(image_);
    if (atlas == nullptr) return std::unexpected(std::string("the glyph atlas image is gone"));
    // Growth adds rows and keeps the width, so texels already written and positions already handed
    // out stay where they are.
    while (shelf_y_ + h + 1 > height_) {
      if (height_ >= max_size) return std::unexpected(std::string("the glyph atlas is full"));
      height_ *= 2;
      atlas->height = height_;
      atlas->data.resize(std::size_t{width_} * height_, 0);
    }
    // A glyph 10 wide on a new shelf fills x 1 to 10 and moves the shelf to 11; the next starts at
    // 12, leaving column 11 empty.
    placed.x = shelf_x_ + 1;
    placed.y = shelf_y_ + 1;
    for (std::uint32_t row = 0; row < placed.height; ++row) {
      // Rows are copied singly, because the bitmap's pitch may differ from its width and the atlas
      // has its own row length.
      const std::uint8_t* source = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
      std::memcpy(atlas->data.data() + (std::size_t{placed.y} + row) * width_ + placed.x, source, placed.width);
    }
    shelf_x_ += w;
    shelf_height_ = std::max(shelf_height_, h);
  }
  // Keys hold the face's address. Keeping the face alive here stops a later font from getting the
  // same address and finding the wrong glyphs.
  if (std::find(faces_.begin(), faces_.end(), font.face()) == faces_.end()) faces_.push_back(font.face());
  glyphs_.emplace(key, placed);
  return placed;
}

namespace {

struct FontOf {
  const Font* font;
  float size;
  std::uint16_t weight;
};

// An entity without TextFont uses the default style. The result is empty when the font is not
// loaded, and the returned size is already scaled to target pixels.
std::optional<FontOf> font_of(ecs::World& world, ecs::Entity entity, float scale) {
  const auto* fonts = world.resource<assets::Assets<Font>>();
  if (fonts == nullptr) return std::nullopt;
  const TextFont* chosen = world.get<TextFont>(entity);
  const TextFont style = chosen != nullptr ? *chosen : TextFont{};
  const Font* font = fonts->get(style.font);
  if (font == nullptr || !font->face()) return std::nullopt;
  return FontOf{font, style.size * scale, style.weight};
}

float ui_scale(const ecs::World& world) {
  const auto* scale = world.resource<node::UiScale>();
  return scale != nullptr ? scale->scale : 1.0f;
}

// Nodes whose text failed, so each says so once.
struct TextFailures {
  std::set<std::uint64_t> reported;
};

void report(ecs::World& world, ecs::Entity entity, const std::string& message) {
  auto& failures = world.insert_resource_if_absent<TextFailures>();
  // The set is keyed by entity alone, so a second failure of the same node stays quiet even with
  // another message.
  if (failures.reported.insert(entity.bits()).second) fmt::print(stderr, "ui text: {}\n", message);
}

}  // namespace

// No Text gives nullopt, which sets a non-text node apart from text that cannot be shaped; the
// latter gets a default Measured.
std::optional<Measured> measure(ecs::World& world, ecs::Entity entity, float scale, std::optional<float> max_width) {
  const Text* text = world.get<Text>(entity);
  if (text == nullptr) return std::nullopt;
  const auto font = font_of(world, entity, scale);
  if (!font) return Measured{};
  const TextLayout* layout = world.get<TextLayout>(entity);
  // Dropping the limit leaves newlines as the sole line ends.
  if (layout != nullptr && !layout->wrap) max_width.reset();
  auto shaped = shape(*font->font, text->text, font->size, font->weight, max_width);
  if (!shaped) return Measured{};
  return Measured{shaped->width, shaped->height};
}

// Reads each node's ComputedNode, so layout has to run earlier for the glyphs to match the current
// box.
void update(ecs::World& world) {
  auto* images = world.resource_mut<assets::Assets<Image>>();
  auto* atlas = world.resource_mut<GlyphAtlas>();
  if (images == nullptr || atlas == nullptr) return;
  const bool fonts_changed = world.is_resource_changed<assets::Assets<Font>>();
  const float scale = ui_scale(world);
  // Results are gathered and stored after the query, since adding a component while iterating
  // could move the data being walked.
  std::vector<std::pair<ecs::Entity, TextGlyphs>> results;
  world.query<const Text, const node::ComputedNode, ecs::Opt<const TextLayout>>().for_each(
      [&](ecs::Entity entity, const Text& text, const node::ComputedNode& computed, const TextLayout* layout) {
        const bool stale = fonts_changed || !world.has<TextGlyphs>(entity) || world.is_changed<Text>(entity) ||
                           world.is_changed<node::ComputedNode>(entity) || world.is_changed<TextFont>(entity) ||
                           world.is_changed<TextLayout>(entity) || world.is_changed<node::Node>(entity);
        // A node that is not drawn keeps its glyphs; showing it again changes its box.
        if (!stale || !computed.visible) return;
        TextGlyphs glyphs;
        const auto font = font_of(world, entity, scale);
        if (!font) {
          report(world, entity, "the node's font is not loaded");
          // Storing empty glyphs marks the node as handled; it is tried again once the fonts or
          // its own components change.
          results.emplace_back(entity, std::move(glyphs));
          return;
        }
        const TextLayout style = layout != nullptr ? *layout : TextLayout{};
        // The lines go in the content box, inside the node's padding (resolved as layout does).
        const node::Node* box = world.get<node::Node>(entity);
        // Pixel values are scaled, and percentages are of the box's width, for the top padding
        // too. Other kinds count as zero.
        const auto pad = [&](node::Val v) {
          return v.kind == node::Val::Kind::px        ? v.value * scale
                 : v.kind == node::Val::Kind::percent ? computed.width * v.value / 100.0f
                                                      : 0.0f;
        };
        const float left = box != nullptr ? pad(box->padding.left) : 0.0f;
        const float top = box != nullptr ? pad(box->padding.top) : 0.0f;
        // A 200 px box with 12 px padding at scale 1.5 leaves 200 - 18 - 18 = 164. Padding wider
        // than the box gives 0 rather than a negative width.
        const float inner = std::max(computed.width - left - (box != nullptr ? pad(box->padding.right) : 0.0f), 0.0f);
        const std::optional<float> wrap_at = style.wrap ? std::optional<float>(inner) : std::nullopt;
        auto shaped = shape(*font->font, text.text, font->size, font->weight, wrap_at, style.justify, inner);
        if (!shaped) {
          report(world, entity, shaped.error());
          results.emplace_back(entity, std::move(glyphs));
          return;
        }
        for (const Placed& placed : shaped->glyphs) {
          auto cell = atlas->glyph(*images, *font->font, placed.glyph, font->size, font->weight);
          if (!cell) {
            report(world, entity, cell.error());
            // One bad glyph is left out and the rest of the text is still drawn.
            continue;
          }
          if (cell->width == 0 || cell->height == 0) continue;
          // FreeType measures top upwards from the baseline while y here runs down, hence the
          // subtraction: baseline 20 and top 14 put the quad at 6 below the padding.
          glyphs.quads.push_back({left + placed.pen_x + cell->left, top + placed.baseline - cell->top, static_cast<float>(cell->width),
                                  static_cast<float>(cell->height), *cell});
        }
        results.emplace_back(entity, std::move(glyphs));
      });
  for (auto& [entity, glyphs] : results) {
    if (world.has<TextGlyphs>(entity)) {
      world.set_if_neq(entity, glyphs);
    } else {
      world.insert(entity, std::move(glyphs));
    }
  }
}

void install(App& app) {
  ecs::World& world = app.world();
  world.insert_resource_if_absent<assets::Assets<Image>>();
  auto& fonts = world.insert_resource_if_absent<assets::Assets<Font>>();
  // A default font put in beforehand is kept. If the file cannot be loaded the app goes on, and
  // update then reports each node that wants this font.
  if (!fonts.contains(default_font())) {
    auto font = load_font_file(std::filesystem::path(default_font_path));
    if (font) {
      fonts.insert(default_font_id, std::move(*font));
    } else {
      fmt::print(stderr, "ui text: default font not loaded: {}\n", font.error());
    }
  }
  world.insert_resource_if_absent<GlyphAtlas>();
}

}  // namespace quor_engine::ui::text
