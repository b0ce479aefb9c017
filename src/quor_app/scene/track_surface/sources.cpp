/*
 * Turns a parsed package tree into the data a track surface is drawn from: shader definitions,
 * per-draw vertex data and texture bytes. `load` drives it, calling `read_surfaces` once per
 * package and folding the later results into the first with `merge`. Within a package the steps
 * depend on each other: instances give definitions, definitions select which draws count, and the
 * names in the definitions select which textures are kept. The string keys are the only links
 * between the three maps, so a key renamed in one place must be renamed where it is referenced.
 * The first failure abandons the whole result.
 */
#include "quor_app/scene/track_surface/sources.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "quor_app/package/read.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/node_query.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::track_surface {

namespace {

namespace fs = std::filesystem;
namespace pssg = quor_formats::pssg;
using quor_formats::node_query::is;

// The shader groups that make a surface instance.
struct Family {
  // Compared whole and case-sensitively, including the leading "#".
  std::string_view group;
  bool family = false;       // the track surface family: skids, colours, dry ground by name
  bool reflective = false;   // no authored highlight
  bool world_space = false;  // mapped by world position
};
constexpr std::array<Family, 6> families{{
    {"#track_surface_simple.fx", true, false, false},
    {"#track_surface.fx", true, false, false},
    {"#track_surface_reflective.fx", true, true, false},
    {"#track_infield.fx", false, false, false},
    {"#track_infield_dxt5nm.fx", false, false, false},
    {"#track_infield_wsm.fx", false, false, true},
}};

// Null means the group is not a surface, which callers treat as "skip", not as an error. The
// pointer refers to the constant table, so an `Instance` can keep it.
const Family* family_of(std::string_view group) {
  for (const Family& f : families) {
    if (f.group == group) return &f;
  }
  return nullptr;
}

// Adapts a format reader's result without naming a file; `load` puts the package path in front of
// errors that come out of `read_surfaces`.
template <class T>
Result<T> checked(quor_formats::Result<T> result) {
  return reader(std::move(result));
}

Result<std::string> utf8(std::string_view bytes) {
  if (auto error = quor_base::utf8::error(bytes)) return fail(*error);
  return std::string(bytes);
}

using Constants = std::map<std::string, std::vector<float>, std::less<>>;

// A surface instance after its group and constants were read.
struct Instance {
  const Family* family = nullptr;
  // Non-owning: the characters it refers to must outlive the instance.
  std::string_view id;
  Constants constants;
};

// Steps 2.1 to 2.4 of one instance: none for an instance of another group.
Result<std::optional<Instance>> instance_at(const pssg::Tree& tree, std::size_t node) {
  QUOR_TRY(const std::string_view group, checked(tree.string(node, "shaderGroup")));
  const Family* family = family_of(group);
  if (family == nullptr) return std::optional<Instance>{};
  Instance out;
  out.family = family;
  QUOR_TRY(out.id, checked(tree.string(node, "id")));
  // Shader group nodes are looked up without the "#", so "#track_infield.fx" searches for
  // "track_infield.fx". Dropping one character cannot fail here, because the group has already
  // matched a table entry.
  const std::string_view wanted = group.substr(1);
  std::optional<std::size_t> found;
  // Stops at the first group with this id; later duplicates are ignored.
  for (std::size_t n = 0; n < tree.nodes.size() && !found; ++n) {
    if (!is(tree, n, "SHADERGROUP")) continue;
    const auto id = tree.string(n, "id");
    if (id && *id == wanted) found = n;
  }
  if (!found) return fail("surface shader group absent");
  const std::vector<std::size_t> inputs = quor_formats::node_query::children_named(tree, *found, "SHADERINPUTDEFINITION");
  for (const std::size_t child : tree.children(node)) {
    QUOR_TRY(const std::string_view type, checked(tree.string(child, "type")));
    if (type != "constant") continue;
    QUOR_TRY(const std::uint32_t parameter, checked(tree.integer(child, "parameterID")));
    // `parameterID` is a position in the group's list of input definitions, and that definition
    // supplies the constant's name. This check must come before the indexing below.
    if (parameter >= inputs.size()) return fail("surface constant index invalid");
    const auto data = tree.data(child);
    if (!data || data->empty()) return fail("surface constant payload absent");
    // Leaves 4, 8, 12 or 16 bytes, meaning one to four big-endian floats. A 12-byte payload is
    // read at offsets 0, 4 and 8 and gives three values. The multiple of 4 also keeps each load
    // below inside the payload, which `must` relies on.
    if (data->size() > 16 || data->size() % 4 != 0) return fail("unsupported surface constant size");
    std::vector<float> values;
    for (std::size_t at = 0; at < data->size(); at += 4) {
      const float v = quor_base::must(quor_formats::load_f32_be(*data, at));
      if (!std::isfinite(v)) return fail("nonfinite surface constant");
      values.push_back(v);
    }
    QUOR_TRY(const std::string_view name, checked(tree.string(inputs[parameter], "name")));
    // If two children name the same constant, the later one wins.
    out.constants.insert_or_assign(std::string(name), std::move(values));
  }
  return std::optional<Instance>(std::move(out));
}

// Demands exactly one value, so a vector constant under a scalar's name is an error and is not cut
// down to its first component.
Result<float> scalar(const Constants& constants, std::string_view name) {
  const auto found = constants.find(name);
  if (found == constants.end() || found->second.size() != 1) return fail("surface scalar missing or wrong size");
  return found->second.front();
}

Result<Vec4> colour(const Constants& constants, std::string_view name) {
  const auto found = constants.find(name);
  if (found == constants.end() || (found->second.size() != 3 && found->second.size() != 4)) {
    return fail("surface colour missing or wrong size");
  }
  const auto& v = found->second;
  // Three components get an alpha of 1: {0.2, 0.3, 0.4} becomes {0.2, 0.3, 0.4, 1}.
  return Vec4{v[0], v[1], v[2], v.size() == 4 ? v[3] : 1.0f};
}

// Steps 2.5 to 2.10: the definition of an instance.
Result<Definition> definition_of(const Instance& instance, std::span<const quor_formats::material::TextureBinding> bindings) {
  // Returns the first matching binding. The lossy conversion matches the one applied to texture
  // ids in `read_surfaces`; the two must stay the same or names would no longer meet.
  const auto bound = [&](std::string_view parameter) -> std::optional<std::string> {
    for (const auto& b : bindings) {
      if (b.instance == instance.id && b.parameter == parameter) return quor_base::utf8::lossy(b.fragment);
    }
    return std::nullopt;
  };
  const Family& f = *instance.family;
  const Constants& c = instance.constants;
  Definition d;
  auto first = bound("TDiffuseAlphaMap");
  if (!first) return fail("surface diffuse absent");
  d.first = std::move(*first);
  // Missing maps fall back in a chain: second and macro to first, skids to macro. With only the
  // first diffuse bound, all four names are equal, so each slot still names a texture. `macro` and
  // `skids` stay optional because `controls` must tell a real binding from a fallback.
  d.second = bound("TDiffuseAlphaMap2").value_or(d.first);
  const auto macro = bound("TMacroColour");
  d.macro = macro.value_or(d.first);
  const auto skids = bound("TSkidsMap");
  d.skids = skids.value_or(d.macro);

  if (f.reflective) {
    d.phong = {};
  } else if (f.world_space) {
    QUOR_TRY(const float fresnel_max, scalar(c, "FresnelMax"));
    QUOR_TRY(const float power, scalar(c, "PhongPower"));
    // One constant serves as both Fresnel limits, with power 1, so this group needs no
    // `FresnelMin` or `FresnelPower`.
    d.phong = {power, fresnel_max, fresnel_max, 1.0f};
  } else {
    QUOR_TRY(const float power, scalar(c, "PhongPower"));
    QUOR_TRY(const float fresnel_min, scalar(c, "FresnelMin"));
    QUOR_TRY(const float fresnel_max, scalar(c, "FresnelMax"));
    QUOR_TRY(const float fresnel_power, scalar(c, "FresnelPower"));
    d.phong = {power, fresnel_min, fresnel_max, fresnel_power};
  }

  // Groups outside the family count as dry ground on both layers whatever their textures are
  // called; family groups are decided by name.
  const bool force = !f.family;
  d.dry_ground = {dry_ground_layer(d.first, force), dry_ground_layer(d.second, force), 1.0f, 0.25f};

  // Declared outside the branch because it is stored in `controls`, not beside the other offset in
  // `scales`. It stays 0 outside the family.
  float b_offset = 0.0f;
  if (f.family) {
    QUOR_TRY(const float a, scalar(c, "Skid_A_Scale"));
    QUOR_TRY(const float b, scalar(c, "Skid_B_Scale"));
    QUOR_TRY(const float cs, scalar(c, "Skid_C_Scale"));
    QUOR_TRY(const float a_offset, scalar(c, "A_Offset"));
    QUOR_TRY(b_offset, scalar(c, "B_Offset"));
    d.scales = {a, b, cs, a_offset};
  }

  float world = 0.0f;
  if (f.world_space) {
    QUOR_TRY(const float scale, scalar(c, "PScale"));
    // Guards the division below; a scale of 4 gives 0.25. Groups not mapped by world position keep
    // 0.
    if (!(std::isfinite(scale) && scale > 0.0f)) return fail("surface PScale not positive");
    world = 1.0f / scale;
  }
  // Holds the B offset, a skid flag, the macro sign and the inverse world scale. A family instance
  // with a skid map, no macro map and a B offset of 0.5 gives {0.5, 1, -1, 0}.
  d.controls = {b_offset, f.family && skids ? 1.0f : 0.0f, macro ? 1.0f : -1.0f, world};

  if (f.family) {
    QUOR_TRY(d.skid_colour, colour(c, "SkidColour"));
    QUOR_TRY(d.skid_colour2, colour(c, "SkidColour2"));
  }
  return d;
}

// The names every definition uses.
std::set<std::string, std::less<>> texture_names(const Source& s) {
  std::set<std::string, std::less<>> names;
  for (const auto& [key, d] : s.definitions) {
    for (const std::string* name : {&d.first, &d.second, &d.macro, &d.skids}) names.insert(*name);
  }
  return names;
}

Result<pssg::Tree> tree_of(const std::vector<std::uint8_t>& bytes, const std::string& file) {
  return reader(pssg::read_tree(bytes), file);
}

}  // namespace

float dry_ground_layer(std::string_view texture, bool force) {
  if (force) return 1.0f;
  if (texture.starts_with("land/")) texture.remove_prefix(5);
  constexpr std::array<std::string_view, 8> dry{
      "don_outfield_terrain_01_d.tga", "don_outfield_terrain_02_d.tga", "don_infield2_varb_d.tga", "don_infield1_d.tga",
      "don_infield2_d.tga",            "don_infield3_d.tga",            "don_infield4_d.tga",      "don_infield5_d.tga"};
  return std::find(dry.begin(), dry.end(), texture) != dry.end() ? 1.0f : 0.0f;
}

Result<Source> read_surfaces(const pssg::Tree& tree, const pssg::Tree& texture_tree) {
  // Each surface instance's group and constants are checked before the bindings are read, so an
  // instance's own fault is named even where the bindings reader would refuse the same tree.
  std::vector<Instance> instances;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!is(tree, node, "SHADERINSTANCE")) continue;
    QUOR_TRY(auto instance, instance_at(tree, node));
    if (instance) instances.push_back(std::move(*instance));
  }
  QUOR_TRY(const auto bindings, checked(quor_formats::material::read_texture_bindings(tree)));

  Source out;
  for (const Instance& instance : instances) {
    QUOR_TRY(Definition d, definition_of(instance, bindings));
    QUOR_TRY(std::string key, utf8(instance.id));
    // A repeated instance id replaces the earlier definition, unlike a repeated draw name, which
    // is an error below.
    out.definitions.insert_or_assign(std::move(key), std::move(d));
  }

  QUOR_TRY(const auto meshes, checked(quor_formats::mesh::read_meshes(tree)));
  QUOR_TRY(const auto draws, checked(quor_formats::scene::read_static_draws(tree, meshes)));
  for (const auto& draw : draws) {
    // Checked before the filter, so a malformed shader name fails the package even on a draw that
    // is not a surface.
    QUOR_TRY(std::string definition, utf8(draw.shader));
    if (!out.definitions.contains(definition)) continue;
    const auto& mesh = meshes[draw.mesh];
    if (mesh.extra_uvs.empty()) return fail("surface UV1 absent");
    const auto& uv1 = mesh.extra_uvs.front();
    // Equal counts let one vertex index address positions, UVs and colours alike.
    if (uv1.size() != mesh.positions.size() || uv1.size() != mesh.colors.size()) {
      return fail("surface UV/mask count mismatch");
    }
    Draw d;
    d.definition = std::move(definition);
    const auto [start, end] = draw.vertex_range;
    // Both arrays grow together and start at the range's first vertex: for a range of 100 to 103,
    // entry 0 belongs to vertex 100 and there are three entries.
    for (std::size_t v = start; v < end; ++v) {
      if (!std::isfinite(uv1[v][0]) || !std::isfinite(uv1[v][1])) return fail("surface UV1 nonfinite");
      d.uv1.push_back(uv1[v]);
      const auto& b = mesh.colors[v];
      // Reorders the colour bytes as 1, 2, 3, 0 and scales them to 0..1, capping the second
      // result. Bytes {255, 51, 204, 0} become {0.2, 0.5, 0, 1}, where 204 / 255 = 0.8 is cut to
      // 0.5.
      d.masks.push_back({static_cast<float>(b[1]) / 255.0f, std::min(static_cast<float>(b[2]) / 255.0f, 0.5f),
                         static_cast<float>(b[3]) / 255.0f, static_cast<float>(b[0]) / 255.0f});
    }
    QUOR_TRY(std::string name, utf8(draw.instance));
    if (out.draws.contains(name)) return fail("duplicate surface draw name");
    out.draws.emplace(std::move(name), std::move(d));
  }

  QUOR_TRY(const auto textures, checked(quor_formats::texture::read_textures(texture_tree)));
  const auto wanted = texture_names(out);
  for (const auto& texture : textures) {
    const std::string name = quor_base::utf8::lossy(texture.id);
    if (wanted.contains(name)) out.textures.insert_or_assign(name, texture.validated_dds().bytes);
  }
  // Catches names the texture tree did not supply, so a returned `Source` has bytes for each
  // texture its definitions name.
  for (const auto& name : wanted) {
    if (!out.textures.contains(name)) return fail("surface texture unresolved");
  }

  quor_base::trace::line("track_surface prepared materials=" + std::to_string(out.definitions.size()) +
                         " draws=" + std::to_string(out.draws.size()) + " textures=" + std::to_string(out.textures.size()) +
                         ", lighting=authored macro_ao_scale=sao_scale");
  return out;
}

void merge(Source& target, Source other, std::string_view label, bool prefix_textures) {
  const std::string space = std::string(label) + "/";
  for (auto& [key, d] : other.definitions) {
    if (prefix_textures) {
      // Must go with the renaming of the texture map below, otherwise definitions would point at
      // keys that do not exist.
      for (std::string* name : {&d.first, &d.second, &d.macro, &d.skids}) *name = space + *name;
    }
    target.definitions.insert_or_assign(space + key, std::move(d));
  }
  for (auto& [name, d] : other.draws) {
    // Follows the definition's new key, so a draw using "a" under the label "route" refers to
    // "route/a".
    d.definition = space + d.definition;
    target.draws.insert_or_assign(space + name, std::move(d));
  }
  for (auto& [name, bytes] : other.textures) {
    target.textures.insert_or_assign(prefix_textures ? space + name : name, std::move(bytes));
  }
}

Result<Source> load(const fs::path& game_root, const quor_tools::route::Route& route, bool land) {
  const std::string track_rel = route.track_file("tracksplit.pssg");
  QUOR_TRY(const auto track_bytes, quor_app::read(game_root / track_rel));
  QUOR_TRY(const auto track_tree, tree_of(track_bytes, track_rel));
  // The track split is its own texture source, and its keys stay without a prefix.
  auto surfaces = read_surfaces(track_tree, track_tree);
  if (!surfaces) return fail(track_rel + ": " + surfaces.error());
  Source out = std::move(*surfaces);

  const std::string route_rel = route.file("routesplit.pssg");
  // Only an absent route split is skipped; one that exists but cannot be read or parsed ends the
  // load.
  if (!quor_base::file::absent(game_root / route_rel)) {
    QUOR_TRY(const auto bytes, quor_app::read(game_root / route_rel));
    QUOR_TRY(const auto tree, tree_of(bytes, route_rel));
    auto split = read_surfaces(tree, track_tree);
    if (!split) return fail(route_rel + ": " + split.error());
    // Texture names stay as they are because these textures come from the track tree too, so an
    // equal name carries the same bytes and replacing it changes nothing.
    merge(out, std::move(*split), "route", false);
  }

  if (land) {
    const std::string land_rel = route.track_file("land.pssg");
    QUOR_TRY(const auto bytes, quor_app::read(game_root / land_rel));
    QUOR_TRY(const auto tree, tree_of(bytes, land_rel));
    QUOR_TRY(const bool empty, reader(quor_formats::scene::is_empty_optional_static_package(tree), land_rel));
    Source sources;
    // An empty package leaves `sources` empty, and merging that adds nothing.
    if (!empty) {
      auto read_land = read_surfaces(tree, tree);
      if (!read_land) return fail(land_rel + ": " + read_land.error());
      sources = std::move(*read_land);
    }
    // Land textures come from the land package itself, so the prefix keeps them from replacing
    // track textures of the same name.
    merge(out, std::move(sources), "land", true);
  }
  return out;
}

}  // namespace quor_app::track_surface
