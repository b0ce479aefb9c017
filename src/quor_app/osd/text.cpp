/*
 * Turns strings into triangle meshes by setting a font's glyph meshes along a pen line, and brings
 * a display's text nodes up to date with them. `layout` and `text_mesh` each settle a scale, a
 * start and a baseline from a box, then hand over to `glyphs`, which writes the vertices;
 * `engine_mesh` makes an engine mesh of the result. `texts` runs `update_texts`, which compares
 * wanted with shown text and either streams vertex bytes or replaces the stored mesh, judging by
 * the vertex count and indices remembered on the node.
 */
#include "quor_app/osd/text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_engine/ecs/world.hpp"

namespace quor_app::osd_scene::text {

namespace mesh = quor_engine::render::mesh;
using quor_engine::math::Vec3;

namespace {

// The pen's advance over a character the font lacks, in font units.
constexpr float missing_advance = 0.35f;

// Font records carry plain numbers as codes; surrogates and anything past U+10FFFF are not
// characters.
bool valid_character(std::uint32_t code) { return code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF); }

std::u32string characters_of(std::string_view text) {
  std::u32string out;
  // The step is the decoded length, so the loop relies on `decode` reporting at least one byte,
  // even for malformed input.
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = quor_base::utf8::decode(text, at);
    out.push_back(decoded.code);
    at += decoded.length;
  }
  return out;
}

// ASCII letters only: an accented letter passes through both functions unchanged.
char32_t upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }
char32_t lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

// The last character is measured with 0 as its follower, so it gets no kerning. With advances of 1
// and a pair value of -0.25, "AB" sums to 0.75 + 1 = 1.75. This must follow the same rule as the
// pen in `glyphs`, or right-aligned and centred text would miss its place.
float sum_of_advances(const Font& font, std::u32string_view characters) {
  float total = 0.0f;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    total += font.advance(characters[i], i + 1 < characters.size() ? characters[i + 1] : 0);
  }
  return total;
}

}  // namespace

float Font::advance(char32_t c, char32_t next) const {
  const auto found = glyphs.find(c);
  if (found == glyphs.end()) return missing_advance;
  float kerning = 0.0f;
  if (next != 0) {
    const auto pair = found->second.kerning.find(next);
    if (pair != found->second.kerning.end()) kerning = pair->second;
  }
  return found->second.advance + kerning;
}

// Height and tracking are reinterpreted bit for bit, not converted as numbers: the stored pattern
// 0x3F800000 becomes 1.0.
Layout Layout::from(const quor_formats::osd::TextLayout& stored) {
  Layout out;
  out.height = std::bit_cast<float>(stored.height);
  out.h_align = stored.h_align;
  out.v_align = stored.v_align;
  out.spacing = std::bit_cast<float>(stored.tracking);
  out.case_rule = stored.case_;
  return out;
}

Font font(const quor_formats::osd::Font& record) {
  Font out;
  out.ascent = record.ascender;
  out.descent = record.descender;
  for (const auto& g : record.glyphs) {
    if (!valid_character(g.code)) continue;
    Glyph glyph;
    glyph.mesh = g.mesh;
    glyph.advance = g.advance;
    glyph.offset = {g.h_bearing, g.v_bearing};
    for (const auto& [code, value] : g.kerning) {
      if (valid_character(code)) glyph.kerning.insert_or_assign(static_cast<char32_t>(code), value);
    }
    out.glyphs.insert_or_assign(static_cast<char32_t>(g.code), std::move(glyph));
  }
  return out;
}

Line line(const Font& font, std::string_view text, const Layout& layout, float left, float right) {
  Line out;
  out.characters = characters_of(text);
  if (layout.case_rule == 1) std::ranges::transform(out.characters, out.characters.begin(), lower);
  if (layout.case_rule == 2) std::ranges::transform(out.characters, out.characters.begin(), upper);
  // The floors keep the scale positive and finite for a layout without height or a font without
  // line height. Height 1 with an ascent and descent of 0 gives 1 / 0.1 = 10.
  out.scale = std::max(layout.height, 0.001f) / std::max(font.ascent - font.descent, 0.1f);
  // Spacing falls between characters, so n characters have n - 1 gaps. The empty case is split off
  // because the unsigned size minus one would wrap to a huge count.
  const float gaps = out.characters.empty() ? 0.0f : static_cast<float>(out.characters.size() - 1);
  out.width = out.scale * sum_of_advances(font, out.characters) + out.scale * layout.spacing * gaps;
  // A width of 5 between 0 and 10 starts at 2.5 when centred and at 5 when right-aligned; values
  // other than 1 and 2 fall back to the left edge.
  if (layout.h_align == 2) {
    out.start_x = (left + right - out.width) / 2.0f;
  } else if (layout.h_align == 1) {
    out.start_x = right - out.width;
  } else {
    out.start_x = left;
  }
  return out;
}

Geometry layout(const Font& font, std::string_view text, float left, float right, float bottom, float top) {
  const std::u32string characters = characters_of(text);
  const float w = sum_of_advances(font, characters);
  const float scale = std::max(top - bottom, 0.001f) / std::max(font.ascent - font.descent, 0.1f);
  // One per cent of the box width, but at least 0.01, so that a narrow box still accepts an edge
  // slightly off zero.
  const float tolerance = std::max(std::abs(right - left), 1.0f) * 0.01f;
  float start_x = 0.0f;
  // An edge standing on the origin is the anchor, and the left one wins if both do. A box from -2
  // to 0 ends its text at 0; one from 3 to 7 touches the origin with neither edge, so a text 2
  // wide is centred and starts at 5 - 1 = 4.
  if (std::abs(left) < tolerance) {
    start_x = left;
  } else if (std::abs(right) < tolerance) {
    start_x = right - scale * w;
  } else {
    start_x = (left + right) / 2.0f - scale * w / 2.0f;
  }
  // A negative descent lifts the baseline, which puts the bottom of the line, not the baseline, on
  // the bottom of the box.
  return glyphs(font, characters, scale, 0.0f, start_x, bottom - font.descent * scale);
}

Geometry glyphs(const Font& font, std::u32string_view characters, float scale, float spacing, float start_x,
                float baseline_y) {
  Geometry out;
  float pen = start_x;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const char32_t c = characters[i];
    if (const auto found = font.glyphs.find(c); found != font.glyphs.end()) {
      const Glyph& g = found->second;
      // Past 65,535 vertices 16-bit indices would wrap; the geometry keeps 32-bit ones.
      const auto first = static_cast<std::uint32_t>(out.positions.size());
      for (std::size_t v = 0; v < g.mesh.positions.size(); ++v) {
        const auto& p = g.mesh.positions[v];
        out.positions.push_back({pen + g.offset[0] * scale + p[0] * scale, baseline_y + g.offset[1] * scale + p[1] * scale,
                                 p[2] * scale});
        // Normals and coordinates are filled in vertex by vertex, which keeps the three lists
        // equally long even when a glyph's own lists are short.
        out.normals.push_back(v < g.mesh.normals.size() ? g.mesh.normals[v] : std::array{0.0f, 0.0f, 1.0f});
        out.uvs.push_back(v < g.mesh.uvs.size() ? g.mesh.uvs[v] : std::array{0.0f, 0.0f});
      }
      for (const std::uint16_t index : g.mesh.indices) out.indices.push_back(first + index);
    }
    // The pen moves for missing characters too, leaving a gap. It moves after the glyph is placed,
    // so kerning with the next character shifts that next one.
    pen += scale * (spacing + font.advance(c, i + 1 < characters.size() ? characters[i + 1] : 0));
  }
  if (out.positions.empty()) {
    out.positions.assign(3, {0.0f, 0.0f, 0.0f});
    out.normals.assign(3, {0.0f, 0.0f, 1.0f});
    out.uvs.assign(3, {0.0f, 0.0f});
    out.indices = {0, 1, 2};
  }
  return out;
}

Geometry text_mesh(const Font& font, std::string_view text, const Layout& layout, const quor_formats::osd::Bounds& box) {
  const Line measured = line(font, text, layout, box[0], box[3]);
  // Both extents are tested against a small threshold, so a box that has height stays upright even
  // if it also has depth.
  const bool flat = box[5] - box[2] > 0.0001f && !(box[4] - box[1] > 0.0001f);
  // In a flat box the text's y axis runs along -z, so the largest z is the bottom: z from -3 to -1
  // gives a bottom of 1 and a top of 3.
  const float bottom = flat ? -box[5] : box[1];
  const float top = flat ? -box[2] : box[4];
  float baseline = 0.0f;
  if (layout.v_align == 0) {
    baseline = top - measured.scale * font.ascent;
  } else if (layout.v_align == 1) {
    baseline = bottom - measured.scale * font.descent;
  } else {
    // Centres the line's whole extent, not its baseline. Ascent 0.8, descent -0.2 and scale 2 in a
    // box from 0 to 4 give 2 - 0.6 = 1.4, and the line then spans 1 to 3.
    baseline = (bottom + top) / 2.0f - measured.scale * (font.ascent + font.descent) / 2.0f;
  }
  Geometry out = glyphs(font, measured.characters, measured.scale, layout.spacing, measured.start_x, baseline);
  if (flat) {
    // A quarter turn about x, not a mirroring, so triangles keep their winding. Normals must take
    // the same turn as positions.
    for (auto& p : out.positions) p = {p[0], p[2], -p[1]};
    for (auto& n : out.normals) n = {n[0], n[2], -n[1]};
  }
  return out;
}

namespace {

mesh::Mesh make_mesh(std::span<const std::array<float, 3>> positions, std::span<const std::array<float, 3>> normals,
                     std::span<const std::array<float, 2>> uvs) {
  mesh::Mesh out;
  out.topology = quor_engine::gpu::Topology::triangle_list;
  std::vector<Vec3> p;
  p.reserve(positions.size());
  for (const auto& v : positions) p.push_back({v[0], v[1], v[2]});
  out.set_f32x3(mesh::attribute::position, p);
  // Normals are taken as a whole or not at all: a list of another length cannot be matched to
  // positions, so the default stands for all of them.
  std::vector<Vec3> n(positions.size(), Vec3{0.0f, 0.0f, 1.0f});
  if (normals.size() == positions.size()) {
    for (std::size_t i = 0; i < normals.size(); ++i) n[i] = {normals[i][0], normals[i][1], normals[i][2]};
  }
  out.set_f32x3(mesh::attribute::normal, n);
  if (uvs.size() == positions.size()) {
    out.set_f32x2(mesh::attribute::uv0, uvs);
  } else {
    out.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>(positions.size(), {0.0f, 0.0f}));
  }
  return out;
}

}  // namespace

mesh::Mesh engine_mesh(const Geometry& geometry) {
  mesh::Mesh out = make_mesh(geometry.positions, geometry.normals, geometry.uvs);
  // The limit is 65,536 vertices, because the highest index is then 65,535 and still fits 16 bits.
  if (geometry.positions.size() <= std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1) {
    out.indices = std::vector<std::uint16_t>(geometry.indices.begin(), geometry.indices.end());
  } else {
    out.indices = geometry.indices;
  }
  return out;
}

mesh::Mesh engine_mesh(const quor_formats::osd::Mesh& record) {
  mesh::Mesh out = make_mesh(record.positions, record.normals, record.uvs);
  out.indices = std::vector<std::uint16_t>(record.indices.begin(), record.indices.end());
  return out;
}

std::vector<std::pair<std::string, Update>> update_texts(std::map<std::string, TextNode, std::less<>>& nodes,
                                                         const std::vector<Font>& fonts,
                                                         quor_engine::assets::Assets<mesh::Mesh>& meshes,
                                                         const mesh_stream::MeshStream& stream) {
  static const Font no_font;
  std::vector<std::pair<std::string, Update>> done;
  for (auto& [name, node] : nodes) {
    if (node.wanted == node.shown) continue;
    node.shown = node.wanted;
    // A font index out of range falls back to the empty font, so the text becomes the degenerate
    // triangle instead of reading past the list.
    const Font& f = node.font < fonts.size() ? fonts[node.font] : no_font;
    const Geometry geometry = layout(f, node.shown, node.box[0], node.box[1], node.box[2], node.box[3]);
    mesh::Mesh built = engine_mesh(geometry);
    // The box must be measured before `built` may be moved into the store below.
    const auto box = built.aabb();
    const Vec3 centre = box ? box->centre : Vec3{};
    // Equal counts are not enough: two texts can have as many vertices but join them differently,
    // and streamed bytes carry no indices.
    if (geometry.positions.size() != node.vertices || geometry.indices != node.indices) {
      node.vertices = geometry.positions.size();
      node.indices = geometry.indices;
      if (mesh::Mesh* stored = meshes.get_mut(node.mesh)) *stored = std::move(built);
      done.emplace_back(name, Update::replaced);
    } else {
      // The stored mesh is left alone here, so it keeps the vertices of the last replacement while
      // the stream carries the new ones.
      auto bytes = built.packed_vertices();
      if (bytes) {
        stream.write(node.mesh, [&](std::vector<std::uint8_t>& out) { out.insert(out.end(), bytes->begin(), bytes->end()); });
      }
      done.emplace_back(name, Update::streamed);
    }
    stream.sort_centre(node.entity, centre);
  }
  return done;
}

void texts(quor_engine::ecs::World& world) {
  auto* osd = world.resource_mut<Osd>();
  auto* meshes = world.resource_mut<quor_engine::assets::Assets<mesh::Mesh>>();
  const auto* stream = world.resource<mesh_stream::MeshStream>();
  if (osd == nullptr || meshes == nullptr || stream == nullptr) return;
  (void)update_texts(osd->text_nodes, osd->fonts, *meshes, *stream);
}

}  // namespace quor_app::osd_scene::text
