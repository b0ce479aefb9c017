#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// Text for the UI: fonts from TrueType, OpenType or WOFF bytes through FreeType, lines measured
// from the fonts' advances and kerning, broken at a width and aligned, and glyphs rasterised into
// one growing R8 atlas that the renderer samples.
namespace quor_engine::ui::text {

// A font made from its file's bytes, which it keeps. Copies share the face.
class Font {
 public:
  // FreeType's refusal, as "{what}: {FreeType's message}".
  [[nodiscard]] static std::expected<Font, std::string> from_bytes(std::vector<std::uint8_t> bytes);

  struct Face;
  const std::shared_ptr<Face>& face() const noexcept { return face_; }
  std::size_t byte_size() const noexcept;

 private:
  std::shared_ptr<Face> face_;
};

using FontHandle = assets::Handle<Font>;

// The fixed id of the default font: every text that names no font uses it, and a module puts
// its own font in its place by inserting under this id.
inline constexpr std::uint64_t default_font_id = 0x7569'666f'6e74'0001ULL;
inline FontHandle default_font() noexcept { return FontHandle::fixed(default_font_id); }
// The engine's own default font, read from the system's font folder when the text plug-in is
// built (Fira Code Medium, from Debian's fonts-firacode).
inline constexpr std::string_view default_font_path = "/usr/share/fonts/truetype/firacode/FiraCode-Medium.ttf";
// Font files larger than this are refused unread.
inline constexpr std::size_t font_file_limit = 64u << 20;
[[nodiscard]] std::expected<Font, std::string> load_font_file(const std::filesystem::path& path);

enum class Justify : std::uint8_t { left, centre, right };

// A text node's text (UTF-8; "\n" starts a new line) and how it looks.
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct TextFont {
  FontHandle font = default_font();
  float size = 20.0f;           // logical pixels (the UI scale applies)
  std::uint16_t weight = 400;   // used where the font has a weight axis
  friend bool operator==(const TextFont&, const TextFont&) = default;
};
struct TextColour {
  node::Colour colour = node::Colour::white();
  friend bool operator==(const TextColour&, const TextColour&) = default;
};
struct TextLayout {
  Justify justify = Justify::left;
  bool wrap = true;  // break lines at the node's width
  friend bool operator==(const TextLayout&, const TextLayout&) = default;
};

// One glyph of a laid-out text: the font's glyph index and its pen position on its line's
// baseline, in pixels from the text box's top-left corner.
struct Placed {
  std::uint32_t glyph = 0;
  float pen_x = 0.0f;
  float baseline = 0.0f;
  friend bool operator==(const Placed&, const Placed&) = default;
};
struct Line {
  float width = 0.0f;  // advances and kerning of the line's glyphs, without the space it broke at
  std::size_t first = 0;  // into `glyphs`
  std::size_t count = 0;
};
struct Shaped {
  std::vector<Placed> glyphs;
  std::vector<Line> lines;
  float width = 0.0f;   // the widest line
  float height = 0.0f;  // lines × line height
  float line_height = 0.0f;
};

// Lays the text out at `size` pixels: pen advances with kerning, greedy breaks after spaces
// once a line would pass `max_width` (a word wider than the width is broken between letters),
// and each line placed by `justify` within `box_width` (the widest line when none).
[[nodiscard]] std::expected<Shaped, std::string> shape(const Font& font, std::string_view text, float size,
                                                       std::uint16_t weight, std::optional<float> max_width,
                                                       Justify justify = Justify::left,
                                                       std::optional<float> box_width = std::nullopt);

// The atlas: glyph coverage in an R8 image of the image store, placed on shelves. When it is
// full it doubles in height (up to `max_size`), keeping every glyph where it was.
struct AtlasGlyph {
  std::uint32_t x = 0;  // texels in the atlas
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float left = 0.0f;  // from the pen position to the bitmap's left edge
  float top = 0.0f;   // from the baseline up to the bitmap's top edge
  friend bool operator==(const AtlasGlyph&, const AtlasGlyph&) = default;
};
class GlyphAtlas {
 public:
  static constexpr std::uint32_t initial_size = 256;
  static constexpr std::uint32_t max_size = 4096;

  // The glyph's place, rasterising it first if it is new; an error when it cannot be drawn or
  // the atlas is full. Glyphs are kept by face, so a font put in another's place under the same
  // handle gets glyphs of its own.
  [[nodiscard]] std::expected<AtlasGlyph, std::string> glyph(assets::Assets<quor_engine::image::Image>& images,
                                                             const Font& font, std::uint32_t glyph, float size,
                                                             std::uint16_t weight);
  assets::Handle<quor_engine::image::Image> image() const noexcept { return image_; }
  bool has_image() const noexcept { return made_; }
  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  std::size_t size() const noexcept { return glyphs_.size(); }

 private:
  using Key = std::tuple<const Font::Face*, std::uint32_t, std::int32_t, std::uint16_t>;
  std::map<Key, AtlasGlyph> glyphs_;
  // The faces the keys name stay alive, so that no later face can take an address in use.
  std::vector<std::shared_ptr<Font::Face>> faces_;
  assets::Handle<quor_engine::image::Image> image_;
  bool made_ = false;
  std::uint32_t width_ = initial_size;
  std::uint32_t height_ = initial_size;
  std::uint32_t shelf_x_ = 0;
  std::uint32_t shelf_y_ = 0;
  std::uint32_t shelf_height_ = 0;
};

// A text node's glyphs as the renderer draws them: rectangles in the target's pixels from the
// node's top-left corner and texel rectangles of the atlas. Written only when they change.
struct TextGlyphs {
  struct Quad {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    AtlasGlyph atlas;
    friend bool operator==(const Quad&, const Quad&) = default;
  };
  std::vector<Quad> quads;
  friend bool operator==(const TextGlyphs&, const TextGlyphs&) = default;
};

// What layout asks of a text node: its size in target pixels when lines break at `max_width`.
struct Measured {
  float width = 0.0f;
  float height = 0.0f;
};
[[nodiscard]] std::optional<Measured> measure(ecs::World& world, ecs::Entity entity, float scale,
                                              std::optional<float> max_width);

// Places the glyphs of every text node whose text, font or box changed (post-update, after
// layout: "ui_text"). A font that is missing or fails leaves the node without glyphs and says so
// once per node on standard error.
void update(ecs::World& world);

// The font store with the default font (a warning "ui text: default font not loaded: {}" when
// its file cannot be read), the atlas resource and the text system.
void install(App& app);

}  // namespace quor_engine::ui::text
