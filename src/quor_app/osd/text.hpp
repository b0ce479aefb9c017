#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_formats/display/osd.hpp"
#include "quor_formats/display/osd_font.hpp"

namespace quor_app::mesh_stream {
class MeshStream;
}
namespace quor_engine::ecs {
class World;
}

// Display texts: each text is a mesh of the display font's own glyph meshes, laid out into the
// box of a placeholder node and drawn with the display material's glyph mode. Text meshes are
// rebuilt only when their text changes, and a change that keeps the mesh's shape (a lap time
// ticking over) only streams new vertex bytes into the mesh already on the GPU.
namespace quor_app::osd_scene::text {

struct Glyph {
  quor_formats::osd::Mesh mesh;
  float advance = 0.0f;                     // font units
  std::array<float, 2> offset{0.0f, 0.0f};  // horizontal and vertical bearing, font units
  std::map<char32_t, float> kerning;        // by the character that follows
};

struct Font {
  std::map<char32_t, Glyph> glyphs;
  float ascent = 0.0f;   // top of the line, font units
  float descent = 0.0f;  // bottom of the line, usually negative

  // The pen's advance over `c` when `next` follows (0 for none), in font units; 0.35 for a
  // character the font lacks.
  float advance(char32_t c, char32_t next) const;
};

// Laid-out glyph quads. Indices are 32-bit here; `engine_mesh` keeps 16-bit ones wherever the
// vertices allow.
struct Geometry {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
};

// A text node of a display scene.
struct TextNode {
  std::vector<std::uint32_t> indices;  // last uploaded
  std::string shown;
  std::string wanted;
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> mesh;
  quor_engine::ecs::Entity entity;
  std::size_t font = 0;
  std::array<float, 4> box{0.0f, 0.0f, 0.0f, 0.0f};  // left x, right x, bottom y, top y
  std::size_t vertices = 0;                          // last uploaded
};

// A front-end scene's text layout, interpreted.
struct Layout {
  float height = 0.0f;
  std::uint32_t h_align = 0;  // 0 left, 1 right, 2 centred
  std::uint32_t v_align = 0;  // 0 top, 1 bottom, 2 centred
  float spacing = 0.0f;       // extra advance between characters, font units
  std::uint32_t case_rule = 0;  // 1 lower case, 2 upper case
  static Layout from(const quor_formats::osd::TextLayout& stored);
};

// A font of the display scene: glyphs of valid characters (a later one for the same character
// replaces an earlier one) with their kerning pairs of valid characters.
Font font(const quor_formats::osd::Font& record);

struct Line {
  std::u32string characters;  // after the case rule
  float scale = 0.0f;
  float start_x = 0.0f;
  float width = 0.0f;
};
// One line measured against a layout between `left` and `right`.
Line line(const Font& font, std::string_view text, const Layout& layout, float left, float right);

// A display scene's text into its node's box, aligned by where the box stands against the origin.
Geometry layout(const Font& font, std::string_view text, float left, float right, float bottom, float top);

// The glyphs of `characters` from the pen at (start x, baseline y); one degenerate triangle when
// no glyph adds vertices, so that a text mesh is never empty.
Geometry glyphs(const Font& font, std::u32string_view characters, float scale, float spacing, float start_x,
                float baseline_y);

// A text into a front-end node's bounding box (minimum x, y, z, then maximum); a box that has
// depth but no height stands in the x-z plane and the text is laid in it.
Geometry text_mesh(const Font& font, std::string_view text, const Layout& layout, const quor_formats::osd::Bounds& box);

// A triangle-list engine mesh: normals (0, 0, 1) and texture coordinates (0, 0) where the record
// does not give one per position; 16-bit indices unless a vertex lies past their reach.
quor_engine::render::mesh::Mesh engine_mesh(const Geometry& geometry);
quor_engine::render::mesh::Mesh engine_mesh(const quor_formats::osd::Mesh& mesh);

// What `texts` did with one node's changed text.
enum class Update : std::uint8_t { streamed, replaced };

// Brings every text node whose wanted text differs from its shown text up to date: a new mesh
// where the vertex count or the indices change, else the new vertex bytes through the stream;
// in both cases the node's sort centre. Returns what it did per node, in node order.
std::vector<std::pair<std::string, Update>> update_texts(
    std::map<std::string, TextNode, std::less<>>& nodes, const std::vector<Font>& fonts,
    quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>& meshes, const mesh_stream::MeshStream& stream);

// The per-frame system over the live display scene (nothing without one).
void texts(quor_engine::ecs::World& world);

}  // namespace quor_app::osd_scene::text
