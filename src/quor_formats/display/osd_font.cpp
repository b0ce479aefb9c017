/*
 * Turns a parsed tree into a font and reads font numbers and package names from the XML display
 * configuration. read_font first collects scale, metrics and kerning tables, then joins them to
 * the render nodes through the character code, the kerning id and the mesh id. Division by the
 * scale waits until the first walk is over, because a later node can still change it. text_fonts
 * and font_packages pull events from an XML reader until the end of the text and report failures
 * at the reader's position.
 */
#include "quor_formats/display/osd_font.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/xml.hpp"

namespace quor_formats::osd {

namespace {

// Values as stored, before scaling. The kerning member holds a table's id, looked up when the
// glyph is built, since the table may come after the metrics that name it.
struct Metrics {
  float advance = 0.0f;
  float h_bearing = 0.0f;
  float v_bearing = 0.0f;
  std::optional<std::string> kerning;
};

std::expected<std::uint32_t, Error> code_point(const Elements& elements, std::size_t node) {
  // The code is read as a number and then clamped to the unsigned range: 65.75 gives 65 and -5
  // gives 0.
  QUOR_TRY(const auto value, number(elements, node, Attribute::code_point));
  return quor_base::saturating_cast<std::uint32_t>(value);
}

// The first attribute called `name`, as text; none when absent. A malformed attribute ends
// the tag's attributes, so it and those after it are skipped.
std::optional<std::string> first_attribute(const xml::Event& event, std::string_view name) {
  xml::Attributes attributes = event.attributes();
  while (auto next = attributes.next()) {
    if (!*next) return std::nullopt;
    // The value is the raw markup text, so "a&amp;b" keeps its entity, while invalid UTF-8 is
    // replaced and not refused.
    if ((*next)->name == name) return quor_base::utf8::lossy((*next)->value);
  }
  return std::nullopt;
}

}  // namespace

// A malformed metrics or kerning node fails the whole read, even if no glyph uses it. A render
// node whose id is no number, or that has no stream instance or known mesh, is passed over.
std::expected<Font, Error> read_font(const pssg::Tree& tree) {
  // Every element and attribute name is resolved once; the metrics come from one gathered
  // walk, in node order, and the glyphs from the scene nodes'.
  const Elements elements(tree);
  QUOR_TRY(const auto meshes, sources(tree, elements));
  // Stands when the tree has no font metrics node: an advance of 600 then becomes 0.6.
  float scale = 1000.0f;
  Font font;
  std::map<std::uint32_t, Metrics> metrics;
  std::map<std::string, std::vector<std::pair<std::uint32_t, float>>> kerning;
  for (const std::size_t node : elements.nodes(Walk::font_parts)) {
    const Element element = elements.of(node);
    if (element == Element::ne_font_metrics) {
      QUOR_TRY(const auto s, number(elements, node, Attribute::scale));
      // Keeping the scale at 1 or more means the divisions below cannot divide by zero.
      scale = s > 1.0f ? s : 1.0f;  // NaN as well gives 1
      QUOR_TRY(const auto ascender, number(elements, node, Attribute::ascender));
      QUOR_TRY(const auto descender, number(elements, node, Attribute::descender));
      font.ascender = ascender;
      font.descender = descender;
    } else if (element == Element::ne_glyph_metrics) {
      QUOR_TRY(const auto code, code_point(elements, node));
      Metrics m;
      // A failed reference is dropped here and leaves the glyph without kerning, unlike the mesh
      // reference further down, whose failure ends the read.
      if (auto reference_id = reference(elements, node, Attribute::kerning_data)) m.kerning = std::move(*reference_id);
      // The pointers lead into m, so it may be moved into the map only after this loop has filled
      // it.
      const std::pair<Attribute, float*> fields[] = {{Attribute::advance_width, &m.advance},
                                                     {Attribute::horizontal_bearing, &m.h_bearing},
                                                     {Attribute::vertical_bearing, &m.v_bearing}};
      for (const auto& [name, field] : fields) {
        QUOR_TRY(const auto value, number(elements, node, name));
        *field = value;
      }
      // The last metrics for a code win. Codes that clamp to the same number, such as -5 and 0,
      // also replace one another.
      metrics.insert_or_assign(code, std::move(m));
    } else {
      // Whatever else the walk yields is taken as a kerning table, and children other than kerning
      // offsets are ignored.
      std::vector<std::pair<std::uint32_t, float>> pairs;
      for (const std::size_t child : tree.children(node)) {
        if (elements.of(child) != Element::ne_kerning_offset) continue;
        QUOR_TRY(const auto code, code_point(elements, child));
        QUOR_TRY(const auto offset, number(elements, child, Attribute::kerning_offset));
        pairs.emplace_back(code, offset);
      }
      QUOR_TRY(auto id, text(elements, node, Attribute::id));
      kerning.insert_or_assign(std::move(id), std::move(pairs));
    }
  }
  // The last font metrics node has set both values and the scale by now: 1600 at scale 2000 gives
  // 0.8.
  font.ascender /= scale;
  font.descender /= scale;

  for (const std::size_t node : elements.nodes(Walk::scene_nodes)) {
    if (elements.of(node) != Element::render_node) continue;
    QUOR_TRY(const auto id, text(elements, node, Attribute::id));
    // The whole id must be a decimal number that fits 32 bits: "65", "+65" and "007" pass, "6a"
    // and " 65" do not.
    const auto code = quor_base::parse::integer<std::uint32_t>(id);
    if (!code) continue;
    Glyph glyph;
    glyph.code = *code;
    // The matrix half of the pair is dropped, so the node's own transform does not move the glyph.
    glyph.bounds = matrix_and_bounds(elements, node).second;
    const auto instance = elements.first_child(node, Element::render_stream_instance);
    if (!instance) continue;
    QUOR_TRY(const auto mesh_id, reference(elements, *instance, Attribute::indices));
    const auto mesh = meshes.find(mesh_id);
    if (mesh == meshes.end()) continue;
    // Fallback for a glyph without metrics: the box's maximum x, multiplied up so that the
    // division below gives it back, as 0.25 to 250 to 0.25.
    float advance = glyph.bounds[3] * scale;
    float h_bearing = 0.0f;
    float v_bearing = 0.0f;
    if (const auto m = metrics.find(*code); m != metrics.end()) {
      advance = m->second.advance;
      h_bearing = m->second.h_bearing;
      v_bearing = m->second.v_bearing;
      if (m->second.kerning) {
        // The table is copied, because several glyphs may share it and the scaling below changes
        // the pairs in place. An id without a table leaves the kerning empty.
        if (const auto pairs = kerning.find(*m->second.kerning); pairs != kerning.end()) glyph.kerning = pairs->second;
      }
    }
    glyph.advance = advance / scale;
    glyph.h_bearing = h_bearing / scale;
    glyph.v_bearing = v_bearing / scale;
    for (auto& pair : glyph.kerning) pair.second /= scale;
    glyph.mesh = mesh->second;
    font.glyphs.push_back(std::move(glyph));
  }
  return font;
}

std::expected<std::map<std::string, std::uint32_t>, Error> text_fonts(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  xml::Reader reader(text);
  // Stack of the open nodes' names. The last entry is the innermost open node, which owns an
  // attach element met next.
  std::vector<std::string> names;
  std::map<std::string, std::uint32_t> fonts;
  constexpr std::string_view invalid = "invalid OSD scene configuration";
  while (true) {
    const auto event = reader.next();
    if (!event) return fail(reader.position(), invalid);
    if (event->kind == xml::Kind::eof) return fonts;
    if (event->kind == xml::Kind::start && event->name == "node") {
      // An unnamed node still pushes an empty string, so that its end tag does not pop the name of
      // the node around it.
      names.push_back(first_attribute(*event, "name").value_or(std::string{}));
    } else if (event->kind == xml::Kind::end && event->name == "node") {
      if (!names.empty()) names.pop_back();
    } else if (event->kind == xml::Kind::empty && event->name == "attach") {
      const auto type = first_attribute(*event, "type");
      if (!type || quor_base::unicode::trim(*type) != "rd4text" || names.empty()) continue;
      const auto parameter = first_attribute(*event, "parameter");
      if (!parameter) continue;
      const auto font = quor_base::parse::integer<std::uint32_t>(quor_base::unicode::trim(*parameter));
      // A parameter that is no number fails the whole text, whereas a missing one above merely
      // skips the element.
      if (!font) return fail(reader.position(), invalid);
      // emplace leaves an existing entry alone, which is how the first font number of a repeated
      // name is kept.
      fonts.emplace(names.back(), *font);
    }
  }
}

}  // namespace quor_formats::osd

namespace quor_formats::osd {

std::expected<std::vector<std::string>, Error> font_packages(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  xml::Reader reader(text);
  std::vector<std::string> packages;
  constexpr std::string_view invalid = "invalid OSD scene configuration";
  while (true) {
    const auto event = reader.next();
    if (!event) return fail(reader.position(), invalid);
    if (event->kind == xml::Kind::eof) return packages;
    // Both `<font .../>` and `<font ...></font>` count. Bad entries fail instead of being skipped,
    // since a gap would shift the numbers of the fonts after it.
    if ((event->kind == xml::Kind::start || event->kind == xml::Kind::empty) && event->name == "font") {
      auto file = first_attribute(*event, "file");
      if (!file) return fail(reader.position(), "font without a file");
      // Trimming comes before the checks, so a name of blanks becomes empty and is refused.
      std::string name(quor_base::unicode::trim(*file));
      // The name is joined to the fonts folder: only a plain file name is taken.
      if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        return fail(reader.position(), "font file is not a plain name");
      }
      packages.push_back(std::move(name));
    }
  }
}

}  // namespace quor_formats::osd
