/*
 * Binds the display records of an interior's description to the nodes, draws, shaders and textures
 * of its tree. Each record finds its node, gathers the draws below it and takes its shader from
 * the first of them, then a branch for its type fills in the rest. A record that lacks something
 * it needs is skipped, while a failed read or decode ends the whole preparation. The backlight
 * shaders follow in a separate pass that matches draws by shader name, so a draw can belong to
 * both a display and a backlight.
 */
#include "quor_app/cockpit/dash/prepare.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/render/material.hpp"

namespace quor_app::dash {

namespace {

namespace scene = quor_formats::scene;
namespace material = quor_formats::material;
using quor_formats::pssg::Tree;

constexpr Matrix4 identity = scene::identity;

// Whether `node` is `ancestor` or lies below it.
bool within(const Tree& tree, std::size_t node, std::size_t ancestor) {
  // The walk includes the starting node and ends at a node without a parent, so a draw placed
  // directly on the display's node counts as its own.
  for (std::optional<std::size_t> at = node; at; at = tree.nodes[*at].parent()) {
    if (*at == ancestor) return true;
  }
  return false;
}

// The texture bound to `parameter` of shader instance `instance` in the same package.
std::optional<std::string_view> bound(std::span<const material::TextureBinding> bindings, std::string_view instance,
                                      std::string_view parameter) {
  for (const auto& binding : bindings) {
    // A binding that names a file is passed over, because the fragment is later looked up in this
    // tree alone.
    if (binding.instance == instance && binding.parameter == parameter && !binding.file) return binding.fragment;
  }
  return std::nullopt;
}

// `names` and the keys of `parts` both come from here, so a needle's part can be looked up by its
// draw name.
std::string part_name(std::string_view draw_name) { return "interior/" + quor_base::utf8::lossy(draw_name); }

}  // namespace

float sweep(const Matrix4& rest, const Matrix4& end, bool long_way) {
  float dot = 0.0f;
  // Elements 4 to 7 hold the Y axis. For axes (0, 1, 0) and (-1, 0, 0) the product is 0 and the
  // angle a quarter turn, or three quarters the long way.
  for (std::size_t k = 4; k < 8; ++k) dot += rest[k] * end[k];
  // Rounding or a scaled axis can push the product past 1, where `acos` would return NaN.
  const float angle = std::acos(std::clamp(dot, -1.0f, 1.0f));
  return long_way ? 6.2831855f - angle : angle;
}

Result<Dash> prepare(const std::filesystem::path& game_root, const std::filesystem::path& description_file,
                     std::span<const std::uint8_t> description,
                     const Tree& tree, std::span<const scene::Draw> draws) {
  QUOR_TRY(const auto bindings, reader(material::read_texture_bindings(tree)));
  QUOR_TRY(const auto records, reader(quor_formats::interior::read_displays(description), description_file));

  Dash out;
  for (const auto& record : records) {
    // A render node wins over a plain node of the same name.
    auto node = cockpit::named(tree, "RENDERNODE", record.node);
    if (!node) node = cockpit::named(tree, "NODE", record.node);
    if (!node) continue;

    Display display;
    display.source = record;
    // Points into `draws` and grows in step with `display.names`; it is used only within this pass
    // of the loop.
    std::vector<const scene::Draw*> own;
    for (const auto& draw : draws) {
      const auto draw_node = cockpit::named(tree, "RENDERNODE", draw.node);
      if (!draw_node || !within(tree, *draw_node, *node)) continue;
      own.push_back(&draw);
      display.names.push_back(part_name(draw.instance));
    }
    // Only the first draw's shader is considered, even when the display has several draws.
    const std::optional<std::string_view> shader =
        own.empty() ? std::nullopt : std::optional<std::string_view>(own.front()->shader);

    if (record.type == "digital") {
      if (!record.font) continue;
      display.kind = Kind::Digital;
      if (shader) {
        if (const auto instance = cockpit::named(tree, "SHADERINSTANCE", *shader)) {
          if (const auto group = tree.string(*instance, "shaderGroup")) {
            std::string_view name = *group;
            // The group is a reference such as "#lcd_text.fx", and the mark has to go before the
            // names are compared.
            if (name.starts_with('#')) name.remove_prefix(1);
            display.lcd = name == "lcd_text.fx";
          }
        }
      }
      // A font that cannot be loaded ends the preparation; only a record that names no font is
      // merely skipped.
      QUOR_TRY(display.font, font(game_root, *record.font));
      // A readout is never wider than a font has characters: a count from the file such as 1e9
      // would otherwise ask for gigabytes of image.
      display.digits = record.num_chars ? std::min(quor_base::saturating_cast<std::uint32_t>(*record.num_chars), max_digits) : 0;
    } else if (record.type == "motec") {
      if (!shader) continue;
      const auto unlit = bound(bindings, *shader, "TDiffuseAlphaMap");
      const auto lit = bound(bindings, *shader, "TDiffuseAlphaMap_2");
      const auto mask = bound(bindings, *shader, "TAlphaMaskMap");
      // All three maps are required, and this is settled before any of them is decoded.
      if (!unlit || !lit || !mask) continue;
      display.kind = Kind::Motec;
      QUOR_TRY(display.unlit, rgba(tree, *unlit));
      QUOR_TRY(display.lit, rgba(tree, *lit));
      QUOR_TRY(display.mask, r8(tree, *mask));
      // Mask and face are matched texel by texel, so a mask of another size drops the display.
      if (display.mask.width != display.unlit.width || display.mask.height != display.unlit.height) continue;
    } else if (record.type == "indicator_light") {
      display.kind = Kind::IndicatorLight;
      // A lamp without a glow map is kept, with `image` left empty.
      if (const auto emissive = shader ? bound(bindings, *shader, "TEmissiveMap") : std::nullopt) {
        QUOR_TRY(display.image, rgba(tree, *emissive));
      }
    } else if (record.type == "analog" || record.type == "analog_dummy") {
      display.kind = Kind::Analog;
      display.dummy = record.type == "analog_dummy";
      const std::string end_id = record.node + "_max";
      auto end = cockpit::named(tree, "NODE", end_id);
      if (!end) end = cockpit::named(tree, "RENDERNODE", end_id);
      if (!end) continue;
      // `world` includes the node's ancestors, while `rest` and `stop` are the nodes' own
      // matrices, which is what `sweep` compares.
      QUOR_TRY(const Matrix4 world, reader(scene::node_matrix(tree, *node)));
      QUOR_TRY(const Matrix4 rest, reader(scene::matrix(tree, *node)));
      QUOR_TRY(const Matrix4 stop, reader(scene::matrix(tree, *end)));
      display.sweep = sweep(rest, stop, record.long_way && *record.long_way != 0.0f);
      if (display.dummy) {
        Matrix4 parent = identity;
        // A node at the top, without a parent or directly in a library, keeps the identity, so its
        // needle placement is just the end node's matrix.
        if (const auto up = tree.nodes[*node].parent(); up && tree.name(*up) != "LIBRARY") {
          QUOR_TRY(parent, reader(scene::node_matrix(tree, *up)));
        }
        display.needle = matrix4::multiply(parent, stop);
      } else {
        display.needle = world;
      }
      // A placement that cannot be inverted falls back to the identity, and the parts then keep
      // their full transforms.
      const Matrix4 inverse = matrix4::inverse(world).value_or(identity);
      for (const scene::Draw* draw : own) {
        // Multiplying the placement of a needle that is not a dummy by this part gives back the
        // draw's original transform. A needle at height 0.5 with a draw at 0.51 yields a part
        // offset of 0.01.
        display.parts.insert_or_assign(part_name(draw->instance), matrix4::multiply(inverse, draw->transform));
      }
    } else {
      continue;
    }
    // Every `continue` above leaves before this point, so a half-filled display is never added.
    out.displays.push_back(std::move(display));
  }

  // The backlight shaders.
  QUOR_TRY(const auto backlight, reader(quor_formats::interior::read_backlight(description), description_file));
  out.emissive_scale = backlight.emissive_scale;
  std::vector<material::ShaderConstants> constants;
  // On failure `constants` stays empty, so each backlit material keeps scale 0 and the preparation
  // goes on.
  if (auto read = material::read_constants(tree); read) {
    constants = std::move(*read);
  } else {
    quor_base::trace::error_line("cockpit_backlight constants unreadable: " + read.error().text());
  }
  for (const std::string& name : backlight.shader_names) {
    Backlit lit;
    for (const auto& draw : draws) {
      if (draw.shader == name) lit.names.push_back(part_name(draw.instance));
    }
    const auto emissive = bound(bindings, name, "TEmissiveMap");
    // Checked before the image is decoded, so a bad texture on a shader that no draw uses causes
    // no error.
    if (!emissive || lit.names.empty()) continue;
    for (const auto& entry : constants) {
      if (entry.id != name) continue;
      const auto found = entry.constants.find("EmissiveMapScale");
      if (found != entry.constants.end() && !found->second.empty()) lit.scale = found->second.front();
      // Only the first entry for the shader counts, even if it has no scale.
      break;
    }
    QUOR_TRY(lit.image, rgba(tree, *emissive));
    out.backlit.push_back(std::move(lit));
  }
  return out;
}

}  // namespace quor_app::dash
