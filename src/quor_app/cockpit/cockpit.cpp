/*
 * Builds the player's cockpit from an interior package and adds it to the car. The scene tree
 * supplies meshes, draws, shader groups and texture bindings; these become parts with prefixed
 * material and texture keys, while optional animations supply the nodes that parts, lever and
 * steering wheel hang on. New parts, textures and bindings gather in local tables and move into
 * the car only after the last step that can fail. The driver is therefore appended before the
 * interior's own parts join the car.
 */
#include "quor_app/cockpit/cockpit.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/dash/prepare.hpp"
#include "quor_app/cockpit/driver/driver_append.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/display/interior.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/neanim.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_app::cockpit {

namespace {

namespace fs = std::filesystem;
namespace mesh = quor_engine::render::mesh;
using quor_engine::gpu::VertexFormat;

// The suffix follows the stem directly, so it carries its own underscore: stem "lac" with
// "_anims.pssg" gives interiors/lac/int_lac_anims.pssg under the root.
fs::path interior_file(const fs::path& root, std::string_view stem, std::string_view suffix) {
  const std::string s(stem);
  return root / "interiors" / s / ("int_" + s + std::string(suffix));
}


// The group prefix of a shader group (after one leading "#" is removed); none for a group the
// cockpit does not draw.
std::optional<std::string_view> group_prefix(std::string_view group) {
  // Only one "#" goes, so "##interior.fx" still has one left and matches nothing. The comparison
  // is also case-sensitive. An empty prefix means a drawn group without a subfolder, which differs
  // from no value at all.
  if (group.starts_with('#')) group.remove_prefix(1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table{{
      {"interior.fx", ""},
      {"interior_windscreen.fx", "glass/"},
      {"interior_alpha.fx", "alpha/"},
      {"lcd_text.fx", "lcd/"},
      {"motec.fx", "motec/"},
      {"mirror.fx", "mirror/"},
  }};
  for (const auto& [name, prefix] : table) {
    if (name == group) return prefix;
  }
  return std::nullopt;
}

// Copies the values as raw bytes, so T must be trivially copyable and already laid out as the
// given format expects.
template <class T>
mesh::Attribute attribute(VertexFormat format, std::span<const T> values) {
  mesh::Attribute out;
  out.format = format;
  out.bytes.resize(values.size_bytes());
  // An empty span may hold a null pointer, which memcpy does not accept even for a size of zero.
  if (!values.empty()) std::memcpy(out.bytes.data(), values.data(), values.size_bytes());
  return out;
}

// The draw as a triangle list: positions, its indices, the first texture set (u mirrored for
// mirror glass; (0, 0) without one) and the normals, smooth ones where the source has none or
// has one that is not finite.
Part interior_part(const quor_formats::mesh::Mesh& source, const quor_formats::scene::Draw& draw, bool mirror) {
  Part part = draw_part(source, draw);
  const auto& range = draw.vertex_range;
  const std::size_t count = range.end - range.start;
  std::vector<quor_formats::mesh::Vec2> uvs(count, {0.0f, 0.0f});
  // The source must cover the whole vertex range; a shorter list is ignored entirely rather than
  // used in part, and each vertex keeps (0, 0).
  if (source.uvs.size() >= range.end) {
    for (std::size_t k = 0; k < count; ++k) uvs[k] = source.uvs[range.start + k];
  }
  if (mirror) {
    // Flips the image left to right: u = 0.25 becomes 0.75. Without source coordinates the zeros
    // become (1, 0).
    for (auto& uv : uvs) uv[0] = 1.0f - uv[0];
  }
  part.mesh.attributes[mesh::attribute::uv0] =
      attribute(VertexFormat::f32x2, std::span<const quor_formats::mesh::Vec2>(uvs));
  part.mesh.attributes.erase(mesh::attribute::uv1);
  part.mesh.attributes.erase(mesh::attribute::colour);
  // The count belongs to the whole source mesh, so one bad normal replaces the normals of each
  // draw taken from it, even a draw whose own range is finite. A part already marked as a fallback
  // keeps the normals it has.
  if (source.nonfinite_normals > 0 && !part.normal_fallback) {
    // The positions are cut to the draw's range because its indices are applied to that range,
    // with its first vertex as zero.
    const auto positions = std::span<const quor_formats::mesh::Vec3>(source.positions).subspan(range.start, count);
    const auto normals = smooth_normals(positions, draw.indices);
    part.mesh.attributes[mesh::attribute::normal] =
        attribute(VertexFormat::f32x3, std::span<const quor_formats::mesh::Vec3>(normals));
    part.normal_fallback = true;
  }
  return part;
}

// "x0_speedo" becomes "speedo"; a name without the prefix, such as "ab", is returned unchanged.
std::string active_name(const std::string& name) {
  if (name.size() > 2 && name.starts_with("x0_")) return name.substr(3);
  return name;
}

// The reach set-up of the car from the game's record database.
Result<std::optional<reach::Setup>> reach_setup(const fs::path& game_root, std::string_view stem) {
  auto database = quor_tools::read_database(game_root);
  if (!database) return fail(database.error().text());
  return reach::Setup::read(*database, stem);
}

}  // namespace

std::string reach_line(std::string_view stem, const reach::Setup& setup, const reach::Lever& lever,
                       const std::array<float, 5>& lengths) {
  using quor_base::text::plain;
  return "cockpit_reach stem=" + std::string(stem) + " gear_right=" + plain(setup.gear_right) +
         " handbrake_right=" + plain(setup.handbrake_right) + " small=" + plain(setup.small) +
         " kind=" + plain(setup.kind) + " gear=" + plain(lever.rig) +
         " handbrake=" + plain(lever.handbrake_clip.has_value()) + " clips=" + plain(setup.gear_reach_clip) + "/" +
         quor_base::text::list(setup.shift_clips) + "/" + plain(setup.handbrake_reach_clip) + "/" +
         plain(setup.handbrake_pull_clip) + " lengths=" + quor_base::text::list(lengths);
}

// Scans the nodes in tree order and returns an index into tree.nodes. Nodes without an "id" are
// passed over. Each call is a linear search, which append repeats for each drawn part when the
// interior is animated.
std::optional<std::size_t> named(const quor_formats::pssg::Tree& tree, std::string_view element, std::string_view id) {
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    if (tree.name(n) != element) continue;
    const auto found = tree.string(n, "id");
    if (found && *found == id) return n;
  }
  return std::nullopt;
}

Result<Cockpit> append(const fs::path& game_root, std::string_view stem_given, Car& car, const Matrix4& anchor,
                       const std::optional<std::array<std::array<std::uint8_t, 3>, 3>>& tint) {
  std::string stem(stem_given);
  // Only a car without an interior of its own takes the common one: anything else in its place
  // is refused by name below.
  if (quor_base::file::absent(interior_file(game_root, stem, ".pssg"))) stem = fallback_stem;

  const fs::path scene = interior_file(game_root, stem, ".pssg");
  QUOR_TRY(const auto bytes, read(scene));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), scene));
  QUOR_TRY(const auto meshes, reader(quor_formats::mesh::read_static_meshes(tree), scene));
  QUOR_TRY(const auto draws, reader(quor_formats::scene::read_static_draws(tree, meshes), scene));

  Cockpit out;
  out.anchor = anchor;
  out.stem = stem;
  // Animations are optional: without the file out.interior stays empty, and with it go the moving
  // parts, the lever and the wheel grip. A file that exists but cannot be read fails the whole
  // cockpit.
  const fs::path anims = interior_file(game_root, stem, "_anims.pssg");
  if (!quor_base::file::absent(anims)) {
    QUOR_TRY(const auto anim_bytes, read(anims));
    QUOR_TRY(const auto anim_tree, reader(quor_formats::pssg::read_tree(anim_bytes), anims));
    QUOR_TRY(const auto sets, reader(quor_formats::neanim::read_sets(anim_tree), anims));
    QUOR_TRY(out.interior, interior_anim::Interior::build(tree, sets, anchor));
  }

  const fs::path description = interior_file(game_root, stem, ".xml");
  QUOR_TRY(const auto xml, read(description));
  QUOR_TRY(out.dash, dash::prepare(game_root, description, xml, tree, draws));

  // Maps shader instance ids to their groups. An instance lacking either attribute fails the
  // cockpit, and a repeated id takes the last group seen.
  std::map<std::string, std::string> groups;
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    if (tree.name(n) != "SHADERINSTANCE") continue;
    QUOR_TRY(const std::string_view id, reader(tree.string(n, "id")));
    QUOR_TRY(const std::string_view group, reader(tree.string(n, "shaderGroup")));
    groups.insert_or_assign(std::string(id), std::string(group));
  }

  QUOR_TRY(const auto bindings, reader(quor_formats::material::read_texture_bindings(tree)));
  std::map<std::string, std::string> diffuse;  // shader instance id to texture name
  for (const auto& binding : bindings) {
    // Bindings that point into another file are left out before the duplicate check, so they
    // neither supply a texture nor clash with a local one.
    if (binding.parameter != "TDiffuseAlphaMap" || binding.file) continue;
    // emplace keeps the first entry and reports the second, so two diffuse bindings on one
    // instance are refused even when both name the same texture.
    if (!diffuse.emplace(std::string(binding.instance), std::string(binding.fragment)).second) {
      return fail("duplicate cockpit diffuse binding");
    }
  }

  std::vector<Part> parts;
  std::map<std::string, std::string> materials;  // material key to texture key
  std::set<std::string> wanted;                  // texture names
  std::size_t skipped = 0;
  std::size_t triangles = 0;
  for (const auto& draw : draws) {
    const std::string shader = quor_base::utf8::lossy(draw.shader);
    const auto group = groups.find(shader);
    const auto prefix = group == groups.end() ? std::nullopt : group_prefix(group->second);
    // A draw whose shader instance is unknown is counted as skipped, just like one whose group is
    // not drawn.
    if (!prefix) {
      ++skipped;
      continue;
    }
    const bool mirror = *prefix == "mirror/";
    // The group prefix sits between the common prefix and the shader id: shader "a" in lcd_text.fx
    // gives "car0/interior/lcd/a". Texture keys have no group part, as in "car0/interior/tex".
    const std::string material = std::string(material_prefix) + std::string(*prefix) + shader;
    const std::string name = "interior/" + quor_base::utf8::lossy(draw.instance);
    // Mirror glass is excluded here, so a texture bound only to mirrors is never requested and
    // cannot fail the unresolved check below.
    if (const auto bound = diffuse.find(shader); !mirror && bound != diffuse.end()) {
      materials.insert_or_assign(material, std::string(material_prefix) + bound->second);
      wanted.insert(bound->second);
    }
    Part part = interior_part(meshes[draw.mesh], draw, mirror);
    triangles += draw.indices.size() / 3;
    if (out.interior) {
      // The lookup takes the draw's original node name, not the lossy text used for part.node. A
      // part whose render node is not found is still drawn, but is not registered with the
      // animated interior.
      if (const auto node = named(tree, "RENDERNODE", draw.node)) {
        QUOR_TRY(out.interior->register_part(tree, name, *node, draw.transform));
      }
    }
    part.shader = material;
    part.name = name;
    part.node = "interior/" + quor_base::utf8::lossy(draw.node);
    if (const auto texture = materials.find(material); texture != materials.end()) {
      part.diffuse_texture = texture->second;
    }
    // The draw's transform places the part within the interior, and the anchor then carries it
    // into car space.
    part.transforms = {matrix4::multiply(anchor, draw.transform)};
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return fail("cockpit without drawable parts");

  TextureBank textures;
  if (!wanted.empty()) {
    // These views point into the strings of wanted, so the set must stay unchanged while they are
    // in use. Being a set, it also requests a shared texture only once.
    std::vector<std::string_view> ids(wanted.begin(), wanted.end());
    QUOR_TRY(const auto read_textures, reader(quor_formats::texture::read_named(tree, ids)));
    for (const auto& texture : read_textures) {
      textures.insert_or_assign(std::string(material_prefix) + quor_base::utf8::lossy(texture.id),
                                std::move(texture.validated_dds().bytes));
    }
  }
  // Catches a name that was requested but did not come back from the package, before any material
  // referring to it can reach the car.
  for (const auto& [material, texture] : materials) {
    if (!textures.contains(texture)) return fail("cockpit diffuse texture unresolved");
  }

  QUOR_TRY(const auto active, reader(quor_formats::interior::read_active_nodes(xml)));
  std::vector<std::string> active_names;
  for (const auto& name : active) active_names.push_back(active_name(name));

  std::size_t wheel_parts = 0;
  std::size_t animated_parts = 0;
  float steering_seconds = 0.0f;
  if (out.interior) {
    animated_parts = out.interior->keyed.size();
    std::optional<std::size_t> wheel_slot;
    for (std::size_t k = 0; k < out.interior->nodes.size(); ++k) {
      // The search does not stop at the first match, so the last node of this name supplies the
      // slot.
      if (out.interior->nodes[k].name == "steering_wheel") wheel_slot = k;
    }
    for (const auto& [name, entry] : out.interior->keyed) {
      if (wheel_slot && entry.first == *wheel_slot) ++wheel_parts;
    }
    if (const auto clip = out.interior->clip("steering")) steering_seconds = out.interior->clips[*clip].length;
  }
  std::string joined;
  for (const auto& name : active_names) joined += (joined.empty() ? "" : ",") + name;
  // Printed before the lever and driver steps, so this record can appear even when one of those
  // then fails the call.
  quor_base::trace::line("cockpit stem=" + stem + " parts=" + std::to_string(parts.size()) +
                         " skipped=" + std::to_string(skipped) + " triangles=" + std::to_string(triangles) +
                         " textures=" + std::to_string(textures.size()) + " active_nodes=" + joined +
                         " wheel_parts=" + std::to_string(wheel_parts) +
                         " steering_seconds=" + quor_base::text::plain(steering_seconds) +
                         " animated_parts=" + std::to_string(animated_parts));

  // Unlike the reads above, a failure here is only reported: the cockpit goes on without a reach
  // set-up and hence without a lever.
  if (auto setup = reach_setup(game_root, stem); !setup) {
    quor_base::trace::line("cockpit_reach stem=" + stem + " unavailable: " + setup.error());
  } else {
    out.reach_setup = *setup;
  }
  std::optional<reach::Lever> lever;
  if (out.reach_setup && out.interior) {
    QUOR_TRY(lever, reach::Lever::load(tree, *out.interior, out.reach_setup->kind));
  }
  // Without a driver no lever is kept and no "cockpit_reach" record is printed.
  QUOR_TRY(out.driver, driver::append(game_root, stem, tree, anchor, car, out.interior ? &*out.interior : nullptr,
                                      out.reach_setup ? &*out.reach_setup : nullptr, lever ? &*lever : nullptr, tint));
  if (out.driver && out.driver->reaches) out.clip_lengths = out.driver->reaches->durations;
  if (out.driver && lever) {
    // Moved only now because the driver step was handed a pointer to the local lever. The record
    // below must read out.lever, and the set-up it dereferences exists whenever a lever was
    // loaded.
    out.lever = std::move(lever);
    quor_base::trace::line(reach_line(stem, *out.reach_setup, *out.lever, out.clip_lengths));
  }

  if (out.interior) {
    std::set<std::string_view> names;
    for (const auto& node : out.interior->nodes) names.insert(node.name);
    out.wheel_grip = names.contains("steering_wheel") && names.contains("D_Lhand_Dummy") &&
                     names.contains("D_Rhand_Dummy");
  }

  // Only a cockpit that is whole joins the package, so a race without one shows none of it.
  for (Part& part : parts) car.parts.push_back(std::move(part));
  if (!textures.empty()) {
    // Drops older entries under the same keys first, so each interior texture is found in the new
    // bank alone.
    for (TextureBank& bank : car.texture_banks) {
      for (const auto& [key, dds] : textures) bank.erase(key);
    }
    car.texture_banks.push_back(std::move(textures));
  }
  for (auto& [material, texture] : materials) car.diffuse_bindings.insert_or_assign(material, texture);
  return out;
}

}  // namespace quor_app::cockpit
