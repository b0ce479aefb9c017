/*
 * Loads a route's trees into a race scene. The work joins files by name: a placed prototype "oak"
 * meets the library root "oak Root", a draw finds its detail level through its stream instance id,
 * and its shader id leads to its texture. Results are gathered in locals, and the scene is changed
 * after the last step that can return an error. Type and instance indices are computed from the
 * sizes scene.ornament_levels has on entry, so nothing may append to it before the final step.
 */
#include "quor_app/scene/trees/source_trees.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "quor_app/package/append_objects.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/env.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_formats/scene/tree_placements.hpp"

namespace quor_app::source_trees {

namespace {

namespace fs = std::filesystem;
namespace mesh = quor_engine::render::mesh;
using quor_base::utf8::lossy;

// Used value by value when an attribute is missing or unusable, and as a whole for a tree without
// an entry.
constexpr std::array<float, 3> default_distances{30.0f, 60.0f, 100.0f};
// Serves twice: a texture binding must name exactly this file, and the container itself is opened
// under the same name.
constexpr std::string_view texture_file = "treestextures.pssg";

// The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return.
// Text made of nothing but such characters gives an empty string.
std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// A draw's detail-level entry, held back until the load can no longer fail. The part name becomes
// its key, and the instances index the scene's whole instance list, not the prototype's
// placements.
struct Level {
  std::string part;
  std::uint8_t level = 0;
  std::vector<std::uint32_t> instances;
};

// An empty optional means no point yet, so the first point becomes both minimum and maximum.
// Starting from a zero box would pull the origin into the bounds of trees far away from it.
void grow(std::optional<Bounds>& into, const std::array<float, 3>& p) {
  if (!into) {
    into = Bounds{p, p};
    return;
  }
  for (int a = 0; a < 3; ++a) {
    into->min[a] = std::min(into->min[a], p[a]);
    into->max[a] = std::max(into->max[a], p[a]);
  }
}

// The eight corners of a box given as minimum then maximum, carried by the matrix.
std::array<std::array<float, 3>, 8> corners(const quor_formats::tree_placements::Bounds& b, const Matrix4& m) {
  std::array<std::array<float, 3>, 8> out{};
  // Bit 0 of the corner picks x, bit 1 y and bit 2 z, a set bit taking the maximum. For the box
  // {-3, 0, -3, 3, 14, 3} corner 5 is binary 101 and gives (3, 0, 3).
  for (int corner = 0; corner < 8; ++corner) {
    std::array<float, 3> p{};
    for (int axis = 0; axis < 3; ++axis) p[axis] = (corner >> axis) & 1 ? b[axis + 3] : b[axis];
    out[corner] = quor_formats::scene::transform_point(m, p);
  }
  return out;
}

// The prefix is more than a label: append compares it to count the sheets and to give cards their
// lighting. Bark and plain "foliage.fx" leaves both fall through to "trees/".
std::string part_prefix(const std::set<std::string, std::less<>>& facing, const std::set<std::string, std::less<>>& card,
                        const std::set<std::string, std::less<>>& sheet, std::string_view shader) {
  if (facing.contains(shader)) return "trees/facing/";
  if (card.contains(shader)) return "trees/card/";
  if (sheet.contains(shader)) return "trees/sheet/";
  return "trees/";
}

}  // namespace

Result<Distances> tree_distances(const fs::path& root, const quor_tools::route::Route& route) {
  Distances out;
  const fs::path path = root / route.file("tree_attributes.xml");
  // A missing file is a normal case and gives an empty map; one that is there but cannot be read
  // or decoded is an error.
  if (quor_base::file::absent(path)) return out;
  QUOR_TRY(const auto bytes, read(path));
  QUOR_TRY(const auto document, reader(quor_formats::binxml::read(bytes), route.file("tree_attributes.xml")));
  for (const auto& element : document.elements) {
    if (element.name != "tree_attributes") continue;
    const auto name = element.attribute("name");
    if (!name) continue;
    // Starting from the defaults makes the fallback work per value: " 10 ", "0" and "50" give {10,
    // 60, 50}.
    std::array<float, 3> distances = default_distances;
    for (std::size_t k = 0; k < 3; ++k) {
      const auto value = element.attribute("lod_distance_0" + std::to_string(k));
      if (!value) continue;
      const auto parsed = quor_base::parse::f32(trimmed(*value));
      if (parsed && std::isfinite(*parsed) && *parsed > 0.0f) distances[k] = *parsed;
    }
    // If a tree name occurs twice, the later element wins.
    out.insert_or_assign(std::string(*name), distances);
  }
  return out;
}

// The climb starts at the parent, so the node's own id plays no part. The node must be a valid
// index into the tree.
std::optional<std::uint8_t> level_of(const quor_formats::pssg::Tree& tree, std::size_t node) {
  std::optional<std::size_t> at = tree.nodes[node].parent();
  while (at) {
    const std::string_view element = tree.name(*at);
    if (element == "ROOTNODE") return std::nullopt;
    if (element == "RENDERNODE" || element == "NODE") {
      // A node without an id, or with another ending such as "_x1", does not end the walk; an
      // ancestor further up can still decide.
      if (const auto id = tree.string(*at, "id")) {
        if (id->ends_with("_x0")) return std::uint8_t{0};
        if (id->ends_with("_x2")) return std::uint8_t{1};
      }
    }
    at = tree.nodes[*at].parent();
  }
  return std::nullopt;
}

Result<Cards> append(const fs::path& root, const quor_tools::route::Route& route, Car& scene, bool coverage,
                     bool shaded) {
  return append(root, route, scene, coverage, shaded, ornament_levels_on());
}

// The shaded flag decides whether sheets keep their vertex colours; levels decides whether the
// second level is loaded and detail-level records are written. The coverage flag is unnamed
// because it has no effect here.
Result<Cards> append(const fs::path& root, const quor_tools::route::Route& route, Car& scene, bool /*coverage*/,
                     bool shaded, bool levels) {
  // 1. The tree library.
  // Each reader's refusal after the name of the file it read.
  const std::string trees_file = route.track_file("trees.pssg");
  QUOR_TRY(const auto bytes, read(root / trees_file));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), trees_file));
  QUOR_TRY(const auto meshes, reader(quor_formats::mesh::read_static_meshes(tree), trees_file));
  QUOR_TRY(const auto draws, reader(quor_formats::scene::read_static_draws(tree, meshes), trees_file));

  // 3. Which stream instances draw, at which level.
  std::map<std::string, std::uint8_t, std::less<>> stream_levels;
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    if (tree.name(n) != "RENDERSTREAMINSTANCE") continue;
    const auto level = level_of(tree, n);
    // A stream instance left out of this map is skipped by the draw loop in step 8. Dropping "_x2"
    // here when levels are off keeps the near and far versions of a tree from being drawn
    // together.
    if (!level || (*level == 1 && !levels)) continue;
    const auto id = tree.string(n, "id");
    if (!id) continue;
    stream_levels.emplace(std::string(*id), *level);
  }

  // 4. The placements.
  const std::string placements_file = route.file("trees.bin");
  QUOR_TRY(const auto placement_bytes, read(root / placements_file));
  QUOR_TRY(const auto placements, reader(quor_formats::tree_placements::read(placement_bytes), placements_file));
  std::map<std::string, const quor_formats::tree_placements::Prototype*, std::less<>> prototypes;
  // Keyed by the name of the prototype's root in the library, so a draw's root can be looked up
  // directly. The pointers lead into placements, which must not be changed while they are in use.
  for (const auto& prototype : placements.prototypes) prototypes.emplace(prototype.name + " Root", &prototype);

  // 5. The shader sets and bindings. A binding must point into the tree texture container; whether
  // the container holds the texture is known once it is read (step 10).
  QUOR_TRY(const auto constants, reader(quor_formats::material::read_constants(tree), trees_file));
  std::set<std::string, std::less<>> facing_set, sheet_set, leaf_set, card_set;
  std::map<std::string, std::pair<float, float>, std::less<>> card_constants;
  for (const auto& shader : constants) {
    const std::string id(shader.id);
    if (shader.group == "facing_foliage.fx") facing_set.insert(id);
    if (shader.group == "treesheet_foliage.fx") sheet_set.insert(id);
    // Four foliage groups count as leaves; a draw with any other group gets a bark material.
    if (shader.group == "foliage.fx" || shader.group == "facing_foliage.fx" || shader.group == "foliage_billboard.fx" ||
        shader.group == "treesheet_foliage.fx") {
      leaf_set.insert(id);
    }
    if (shader.group == "foliage_billboard.fx") {
      card_set.insert(id);
      // A constant that is absent or has no values counts as 0.
      const auto first = [&](std::string_view name) {
        const auto at = shader.constants.find(name);
        return at == shader.constants.end() || at->second.empty() ? 0.0f : at->second.front();
      };
      card_constants.emplace(id, std::pair{first("LightWrap"), first("InvFoliageDensity")});
    }
  }
  QUOR_TRY(const auto bindings, reader(quor_formats::material::read_texture_bindings(tree), trees_file));
  std::map<std::string, std::string, std::less<>> diffuse, normal;
  for (const auto& binding : bindings) {
    const std::string shader(binding.instance);
    // A binding without a file compares unequal too, so it is refused like one into another
    // container.
    const bool known = binding.file == std::optional<std::string_view>(texture_file);
    if (binding.parameter == "TNormalMap" && card_set.contains(shader)) {
      // emplace returns false when the shader already has an entry, so one call both stores the
      // binding and finds a duplicate. Normal maps of shaders that are not cards are passed over.
      if (!known || !normal.emplace(shader, std::string(binding.fragment)).second) {
        return fail("unsupported or duplicate card normal binding");
      }
    } else if (binding.parameter == "TDiffuseAlphaMap") {
      // This holds for every shader in the library, so a bad diffuse binding fails the load even
      // when no placed tree uses it.
      if (!known || !diffuse.emplace(shader, std::string(binding.fragment)).second) {
        return fail("unsupported or duplicate tree diffuse binding");
      }
    }
  }

  // 6. The distances.
  QUOR_TRY(const auto distances, tree_distances(root, route));

  // 7. One detail-level type per prototype, one instance per placement.
  const auto& accumulated = scene.ornament_levels;
  std::vector<ornament_lod::Type> types;
  std::vector<ornament_lod::Instance> instances;
  std::map<std::string, std::uint32_t, std::less<>> first_instance;
  std::size_t attributes_missing = 0;
  if (levels) {
    for (const auto& prototype : placements.prototypes) {
      const std::string root_name = prototype.name + " Root";
      ornament_lod::Type type;
      if (const auto at = distances.find(prototype.name); at != distances.end()) {
        type.distances = at->second;
      } else {
        type.distances = default_distances;
        ++attributes_missing;
      }
      // The type gets a second level when at least one kept level 1 draw hangs below this
      // prototype's root.
      type.levels = 1;
      for (const auto& draw : draws) {
        const auto level = stream_levels.find(draw.instance);
        if (level != stream_levels.end() && level->second == 1 && draw.root == std::optional<std::string_view>(root_name)) {
          type.levels = 2;
        }
      }
      // New entries follow those already in the scene. With one type and three instances there
      // beforehand, the first tree becomes type 1 and its placements start at instance 3. Both
      // indices must be taken before the push_back calls below.
      const auto index = static_cast<std::uint32_t>(accumulated.types.size() + types.size());
      first_instance.emplace(root_name, static_cast<std::uint32_t>(accumulated.instances.size() + instances.size()));
      types.push_back(type);
      for (const auto& placement : prototype.instances) {
        ornament_lod::Instance instance;
        instance.type = index;
        std::optional<Bounds> box;
        // The world box encloses the turned corners, so it can be wider than the tree's own box:
        // sides at ±3 turned by 0.5 radians reach 3 · (cos 0.5 + sin 0.5), about 4.07, from the
        // centre.
        for (const auto& p : corners(prototype.bounds, placement.transform)) grow(box, p);
        instance.min = box->min;
        instance.max = box->max;
        instances.push_back(instance);
      }
    }
  }

  // 8. The parts.
  std::vector<Part> parts;
  std::vector<Level> recorded;
  Cards cards;
  std::set<std::string> matched;
  std::set<std::string> used_diffuse, used_leaf_diffuse, used_normal;
  std::size_t closest = 0, placed_draws = 0, triangles = 0, sheet_draws = 0, sheet_triangles = 0, card_parts = 0;
  std::optional<Bounds> bounds;
  for (const auto& draw : draws) {
    const auto level = stream_levels.find(draw.instance);
    if (level == stream_levels.end()) continue;
    // Counted before the prototype lookup, so closest draws of trees that the route does not place
    // are included.
    if (level->second == 0) ++closest;
    if (!draw.root) return fail("tree draw prototype absent");
    const auto found = prototypes.find(*draw.root);
    // The library may hold trees this route does not place. The opposite, a placed prototype
    // without geometry, fails in step 9.
    if (found == prototypes.end()) continue;
    const std::string root_name(*draw.root);
    matched.insert(root_name);
    const auto& prototype = *found->second;
    const std::string shader(draw.shader);
    const auto texture = diffuse.find(shader);
    if (texture == diffuse.end()) return fail("tree draw lacks diffuse map");
    const auto& source = meshes[draw.mesh];
    const bool sheet = sheet_set.contains(shader);
    // Shaded sheets keep their colours and so need one per vertex; other draws lose theirs below
    // and are not held to this.
    if (shaded && sheet && source.colors.size() != source.positions.size()) {
      return fail("treesheet RGB count differs from vertices");
    }
    // The coordinates must reach the end of the vertex range this draw uses, not the end of the
    // mesh.
    if (source.uvs.size() < draw.vertex_range.end) return fail("tree geometry has no diffuse UV");
    Part part = draw_part(source, draw);
    // Only the shaded sheets keep the colours they were saved with.
    if (!(shaded && sheet)) part.mesh.attributes.erase(mesh::attribute::colour);
    const std::string prefix = part_prefix(facing_set, card_set, sheet_set, shader);
    part.name = prefix + lossy(draw.instance);
    const bool leaf = leaf_set.contains(shader);
    // The material is named after the texture, not the shader, so shaders with the same texture
    // share one binding. With a texture "oak", leaves get "trees/leaf/oak" and trunks
    // "trees/bark/oak", and both use the key "trees/oak".
    part.shader = std::string(leaf ? "trees/leaf/" : "trees/bark/") + texture->second;
    part.diffuse_texture = "trees/" + texture->second;
    used_diffuse.insert(texture->second);
    if (leaf) used_leaf_diffuse.insert(texture->second);
    part.transforms.clear();
    for (const auto& placement : prototype.instances) {
      const Matrix4 matrix = quor_formats::scene::compose(draw.transform, placement.transform);
      part.transforms.push_back(matrix);
      // The box is in the prototype's space and takes the placement alone, whereas the draw's
      // geometry needs its own transform as well.
      for (const auto& p : corners(prototype.bounds, placement.transform)) grow(bounds, p);
    }
    const std::size_t count = part.transforms.size();
    placed_draws += count;
    // Weighted by placements, unlike the sheet counters below. Draws of 2, 1 and 1 triangles
    // placed twice add up to 8 here.
    triangles += count * (draw.indices.size() / 3);
    if (prefix == "trees/sheet/") {
      ++sheet_draws;
      sheet_triangles += draw.indices.size() / 3;
    }
    if (prefix == "trees/card/") {
      ++card_parts;
      // A card without a normal map still becomes a part but gets no lighting entry, hence the two
      // separate card counts in the trace.
      if (const auto atlas = normal.find(shader); atlas != normal.end()) {
        const auto [wrap, density] = card_constants[shader];
        cards.lighting.insert_or_assign(part.name, CardLight{"trees/" + atlas->second, wrap, density});
        used_normal.insert(atlas->second);
      }
    }
    if (levels) {
      Level entry{part.name, level->second, {}};
      const std::uint32_t first = first_instance[root_name];
      // Index i must mean the same placement here, in part.transforms and in the instances of step
      // 7. That holds because all three follow the order of prototype.instances.
      for (std::size_t i = 0; i < count; ++i) entry.instances.push_back(first + static_cast<std::uint32_t>(i));
      recorded.push_back(std::move(entry));
    }
    parts.push_back(std::move(part));
  }

  // 9. Names new, every prototype drawn.
  std::set<std::string> names;
  // Part names become the keys of the level records, where emplace would silently drop a repeat.
  // With levels off, recorded is empty and nothing is compared.
  for (const Level& entry : recorded) {
    if (accumulated.draws.contains(entry.part) || !names.insert(entry.part).second) {
      return fail("duplicate tree level draw " + entry.part);
    }
  }
  for (const auto& prototype : placements.prototypes) {
    if (!matched.contains(prototype.name + " Root")) return fail("tree placement prototype lacks closest source geometry");
  }
  // Catches a placement file without prototypes, which passes the loop above.
  if (parts.empty()) return fail("tree placement prototype lacks closest source geometry");

  // 10. The textures. The foliage mip preparation of the coverage modes is not built: their
  // leaves load as the others do.
  const std::string textures_file = route.track_file(texture_file);
  QUOR_TRY(const auto texture_bytes, read(root / textures_file));
  QUOR_TRY(const auto texture_tree, reader(quor_formats::pssg::read_tree(texture_bytes), textures_file));
  QUOR_TRY(const auto textures, reader(quor_formats::texture::read_textures(texture_tree), textures_file));
  TextureBank bank;
  for (const auto& texture : textures) {
    const std::string name(texture.id);
    // Skipping comes before validated_dds, so unused textures are neither validated nor kept.
    if (!used_diffuse.contains(name) && !used_normal.contains(name)) continue;
    auto dds = texture.validated_dds();
    // One texture can be both a diffuse and a normal map, so this copy has to come before the move
    // below.
    if (used_diffuse.contains(name)) bank.insert_or_assign("trees/" + name, dds.bytes);
    if (used_normal.contains(name)) cards.normal_atlases.insert_or_assign("trees/" + name, std::move(dds.bytes));
  }
  for (const auto& name : used_normal) {
    if (!cards.normal_atlases.contains("trees/" + name)) return fail("tree card normal atlas unresolved");
  }
  for (const auto& name : used_diffuse) {
    if (!bank.contains("trees/" + name)) return fail("tree diffuse texture unresolved");
  }
  const auto texture_taken = [&](const std::string& key) {
    if (scene.shared_textures.contains(key)) return true;
    return std::any_of(scene.texture_banks.begin(), scene.texture_banks.end(),
                       [&](const TextureBank& b) { return b.contains(key); });
  };
  std::map<std::string, std::string> materials;
  for (const Part& part : parts) materials.emplace(part.shader, *part.diffuse_texture);
  for (const auto& [material, key] : materials) {
    // Both the material and its texture key must be new to the scene. Appending the same trees
    // twice to one scene therefore fails.
    if (scene.diffuse_bindings.contains(material) || texture_taken(key)) return fail("tree namespace already exists");
  }

  // 11. The records, then the scene.
  const bool sheet_rgb = shaded;
  // No error is returned from here on, so a failed load writes neither of these trace lines.
  quor_base::trace::line("source_tree_sheets draws=" + std::to_string(sheet_draws) +
                         " triangles=" + std::to_string(sheet_triangles) +
                         " expansion=cylindrical-world-up orientation=main-camera saved_rgb=" +
                         (sheet_rgb ? "true" : "false") + " physics=unchanged");
  std::size_t placement_count = 0;
  for (const auto& prototype : placements.prototypes) placement_count += prototype.instances.size();
  const std::string box = bounds ? quor_base::text::list(bounds->min) + ".." + quor_base::text::list(bounds->max)
                                 : std::string("None");
  quor_base::trace::line(
      "source_trees enabled=true prototypes=" + std::to_string(matched.size()) +
      " instances=" + std::to_string(placement_count) + " library_draws=" + std::to_string(draws.size()) +
      " closest_draws=" + std::to_string(closest) + " placed_draws=" + std::to_string(placed_draws) +
      " triangles=" + std::to_string(triangles) + " textures=" + std::to_string(used_diffuse.size()) +
      " bounds=" + box + " lod=" + (levels ? "source-x0-x2-distance" : "source-x0") +
      " tree_attributes_missing=" + std::to_string(attributes_missing) + " card_parts=" + std::to_string(card_parts) +
      " card_parts_with_normal_atlas=" + std::to_string(cards.lighting.size()) +
      " wind=false physics=unchanged alpha=authored-mask05 sampler=existing-repeat");

  for (Part& part : parts) scene.parts.push_back(std::move(part));
  auto& lods = scene.ornament_levels;
  // Appending at the end is what makes the indices from step 7 right; any other order would point
  // the draws at foreign instances.
  lods.types.insert(lods.types.end(), types.begin(), types.end());
  lods.instances.insert(lods.instances.end(), instances.begin(), instances.end());
  for (Level& entry : recorded) lods.draws.emplace(entry.part, std::pair{entry.level, std::move(entry.instances)});
  for (const auto& [material, key] : materials) scene.diffuse_bindings.emplace(material, key);
  scene.texture_banks.push_back(std::move(bank));
  return cards;
}

// At most three digits are accepted, so the sum stays below 1000 and cannot overflow; "360" runs
// through 3, 36 and 360. Spaces are not trimmed, so "5 " is refused, and the test on the first
// character refuses both "0" and "05".
std::optional<std::uint32_t> visibility_budget(std::string_view value) {
  if (value.empty() || value.size() > 3 || value.front() == '0') return std::nullopt;
  std::uint32_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n < 1 || n > 360) return std::nullopt;
  return n;
}

}  // namespace quor_app::source_trees
