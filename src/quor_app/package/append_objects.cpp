/*
 * Loads a route's object library and ornament placements into a track package, joining them by
 * prototype name: a library draw whose root is "X Root" is placed at the instances of prototype
 * "X". The steps depend on their order: material sets and diffuse bindings are collected before
 * parts are built from them, textures are read afterwards and checked against the bindings, and
 * entities come last because they use what is already in the package. With detail levels on, the
 * level tables refer to placements by a running index that ornament_types and append_objects must
 * count alike. An error returned midway leaves the package partly filled.
 */
#include "quor_app/package/append_objects.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "quor_app/package/append_entities.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/scene/object_materials.hpp"
#include "quor_app/scene/sky_start.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/material.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/texture.hpp"
#include "quor_tools/lighting/time_of_day.hpp"

namespace quor_app {

namespace {

namespace fs = std::filesystem;
namespace mesh = quor_engine::render::mesh;
using quor_formats::scene::Draw;

// The containers the objects' diffuse maps come from, with the file each is read from (a track
// file or one of the installation root), in the order they are read.
struct Container {
  // The name is what material bindings refer to and what texture keys start with; the file is only
  // where the bytes are found. A binding to "objectstextures.pssg" is thus served from the track's
  // "patchup_ot.pssg".
  std::string_view name;
  std::string_view file;
  // True resolves the file through the route's track directory, false takes it relative to the
  // installation root.
  bool track = true;
  // An absent optional file is skipped; an absent required one fails the load.
  bool optional = false;
};
constexpr std::array containers{
    Container{"objectstextures.pssg", "patchup_ot.pssg"},
    Container{"lemans_sponsors.pssg", "lemans_sponsors.pssg", true, true},
    Container{"sponsor_minor.pssg", "track_sponsors/tag_heuer/sponsor_minor.pssg", false},
    Container{"sponsor_event.pssg", "track_sponsors/bridgestone/sponsor_event.pssg", false},
};

bool known_container(std::string_view name) {
  return std::any_of(containers.begin(), containers.end(), [&](const Container& c) { return c.name == name; });
}

// The route's strength for glowing object materials.
float emissive_strength(const fs::path& root, const quor_tools::route::Route& route) {
  namespace tod = quor_tools::time_of_day;
  const auto mode = tod::mode_for_route(root, route);
  // A mode that cannot be determined is treated like a route without time of day: no glow, and no
  // error.
  if (!mode || *mode == tod::Mode::none) return 0.0f;
  if (*mode == tod::Mode::forced_night) return 3.0f;
  const auto timeline = tod::Timeline::load(root, route);
  // Past this point the route does have a time of day, so a timeline that is missing or fails to
  // load gives the same strength as forced night instead of zero.
  if (!timeline || !*timeline) return 3.0f;
  return (*timeline)->value("emissive", sky::static_start()).value_or(3.0f);
}

// The longest prefix of the value's leading run of number characters that reads as a float.
std::optional<float> leading_float(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) text.remove_prefix(1);
  // Counts characters that may occur in a number, without checking that they form one. For " 75m"
  // the space is already gone and the run is "75"; for "abc" it is empty and the result is
  // nullopt.
  std::size_t run = 0;
  while (run < text.size() && ((text[run] >= '0' && text[run] <= '9') || std::string_view("+-.eE").find(text[run]) !=
                                                                             std::string_view::npos)) {
    ++run;
  }
  // The run can hold more than one number or a dangling sign, as in "1.5-2", so it is shortened
  // from the end until the parser accepts it. Starting at the full length is what makes the result
  // the longest readable prefix.
  for (std::size_t length = run; length > 0; --length) {
    if (const auto value = quor_base::parse::f32(text.substr(0, length))) return *value;
  }
  return std::nullopt;
}

Result<std::map<std::string, std::array<float, 3>>> attribute_distances(const fs::path& root,
                                                                        const quor_tools::route::Route& route) {
  std::map<std::string, std::array<float, 3>> out;
  const fs::path path = root / route.file("ornament_attributes.xml");
  // The file is optional: an empty map leaves the types on their default distances. A file that
  // exists but cannot be read or parsed is still an error.
  if (quor_base::file::absent(path)) return out;
  QUOR_TRY(const auto bytes, read(path));
  QUOR_TRY(const auto document, reader(quor_formats::binxml::read(bytes), route.file("ornament_attributes.xml")));
  for (const auto& element : document.elements) {
    if (element.name != "ornament_attributes") continue;
    const auto name = element.attribute("name");
    if (!name) continue;
    // Defaults hold per slot, so an attribute that is missing or has no leading number changes
    // nothing but its own distance. With only lod_distance_01 set to "75m" the result is 30, 75,
    // 100.
    std::array<float, 3> distances{30.0f, 60.0f, 100.0f};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto value = element.attribute("lod_distance_0" + std::to_string(k));
      if (!value) continue;
      if (const auto read_value = leading_float(*value)) distances[k] = *read_value;
    }
    // When a name occurs twice the later element wins.
    out.insert_or_assign(std::string(*name), distances);
  }
  return out;
}

}  // namespace

// An unset variable compares unequal to "0", so levels are on by default.
bool ornament_levels_on(const std::optional<std::string>& value) { return value != std::optional<std::string>("0"); }

bool ornament_levels_on() {
  // Evaluated on the first call and kept for the life of the process; changing the variable later
  // has no effect. Callers that need a particular setting use the append_objects overload with the
  // explicit flag.
  static const bool on = ornament_levels_on(quor_base::env::var("QUOR_ORNAMENT_LOD"));
  return on;
}

// Types come out in prototype order and instances in prototype order, then placement order.
// append_objects computes its placement indices from the same sequence, so neither loop may skip
// or reorder entries on its own.
Result<ornament_lod::Levels> ornament_types(const fs::path& root, const quor_tools::route::Route& route,
                                            const quor_formats::ornaments::Ornaments& ornaments,
                                            std::span<const std::pair<std::uint8_t, Draw>> draws) {
  QUOR_TRY(const auto attributes, attribute_distances(root, route));
  std::map<std::string, std::uint8_t> level_counts;
  for (const auto& [level, draw] : draws) {
    if (!draw.root) continue;
    // Levels count from zero, so level 2 means three levels. Level 255 stays 255, since adding one
    // would wrap to 0 in eight bits.
    const std::uint8_t count = level == 255 ? level : static_cast<std::uint8_t>(level + 1);
    auto [at, inserted] = level_counts.emplace(quor_base::utf8::lossy(*draw.root), count);
    // Draws may arrive in any level order; the highest one decides the count, even if a level in
    // between has no draw.
    if (!inserted) at->second = std::max(at->second, count);
  }
  ornament_lod::Levels out;
  std::size_t scenery = 0;
  std::size_t without = 0;
  for (const auto& prototype : ornaments.prototypes) {
    const std::string name = quor_base::utf8::lossy(prototype.name);
    ornament_lod::Type type;
    type.scenery = ornaments.pool_text(prototype.value) == "scenery";
    if (type.scenery) ++scenery;
    if (const auto at = attributes.find(name); at != attributes.end()) {
      type.distances = at->second;
    } else {
      ++without;
    }
    // Draw roots carry the suffix " Root" that prototype names lack. A prototype without a
    // matching draw keeps the type's default level count.
    if (const auto at = level_counts.find(name + " Root"); at != level_counts.end()) type.levels = at->second;
    const auto index = static_cast<std::uint32_t>(out.types.size());
    out.types.push_back(type);
    const auto& b = prototype.bounds;
    for (const auto& matrix : prototype.instances) {
      ornament_lod::Instance instance;
      instance.type = index;
      bool first = true;
      // The box is rebuilt from all eight transformed corners, because under a rotation the two
      // extreme corners alone would not bound it. The bits of the corner number choose the side
      // per axis: corner 5, binary 101, takes high x, low y and high z.
      for (int corner = 0; corner < 8; ++corner) {
        std::array<float, 3> p{};
        for (int axis = 0; axis < 3; ++axis) {
          // The stored bounds may have their ends in either order, such as 1 and -1, so they are
          // sorted per axis.
          const float lo = std::min(b[axis], b[axis + 3]);
          const float hi = std::max(b[axis], b[axis + 3]);
          p[axis] = (corner >> axis) & 1 ? hi : lo;
        }
        const auto w = quor_formats::scene::transform_point(matrix, p);
        for (int axis = 0; axis < 3; ++axis) {
          // The first corner sets the box; merging it with the instance's initial values could
          // stretch the box to a point it does not contain.
          instance.min[axis] = first ? w[axis] : std::min(instance.min[axis], w[axis]);
          instance.max[axis] = first ? w[axis] : std::max(instance.max[axis], w[axis]);
        }
        first = false;
      }
      out.instances.push_back(instance);
    }
  }
  quor_base::trace::line("ornament_types types=" + std::to_string(out.types.size()) +
                         " instances=" + std::to_string(out.instances.size()) + " scenery=" + std::to_string(scenery) +
                         " without_attributes=" + std::to_string(without));
  return out;
}

Result<> append_objects(const fs::path& root, const quor_tools::route::Route& route, Car& package) {
  return append_objects(root, route, package, ornament_levels_on());
}

Result<> append_objects(const fs::path& root, const quor_tools::route::Route& route, Car& package, bool levels) {
  // Each reader's refusal after the name of the file it read.
  const std::string objects_file = route.track_file("objects.pssg");
  QUOR_TRY(const auto bytes, read(root / objects_file));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), objects_file));
  QUOR_TRY(const auto meshes, reader(quor_formats::mesh::read_object_meshes(tree), objects_file));
  std::vector<std::pair<std::uint8_t, Draw>> draws;
  // Both readers end in the same list of level and draw pairs. Without levels the draws are tagged
  // 0, so the code below needs no second path until it names the parts.
  if (levels) {
    QUOR_TRY(draws, reader(quor_formats::scene::read_object_level_draws(tree, meshes), objects_file));
  } else {
    QUOR_TRY(auto plain, reader(quor_formats::scene::read_object_draws(tree, meshes), objects_file));
    for (auto& draw : plain) draws.emplace_back(std::uint8_t{0}, std::move(draw));
  }

  QUOR_TRY(const auto glass, object_materials::glass_materials(tree));
  QUOR_TRY(const auto two_sided, object_materials::two_sided_materials(tree));
  package.glass_materials.insert(glass.begin(), glass.end());
  package.two_sided_materials.insert(two_sided.begin(), two_sided.end());
  // Unlike the other material sets, unreadable emissive data is only traced and the load goes on
  // without it.
  if (auto emissive = object_materials::emissive_materials(tree); emissive) {
    for (auto& [key, value] : *emissive) package.emissive_materials.insert_or_assign(key, std::move(value));
  } else {
    quor_base::trace::line("object_emissive error=" + emissive.error());
  }
  package.emissive_strength = emissive_strength(root, route);
  QUOR_TRY(const auto light_shafts, object_materials::light_shaft_materials(tree));
  package.light_shaft_materials.insert(light_shafts.begin(), light_shafts.end());

  const std::string ornaments_file = route.file("ornaments.bin");
  QUOR_TRY(const auto ornament_bytes, read(root / ornaments_file));
  QUOR_TRY(const auto ornaments, reader(quor_formats::ornaments::read(ornament_bytes), ornaments_file));
  std::map<std::string, std::uint32_t> first_instance;
  if (levels) {
    QUOR_TRY(package.ornament_levels, ornament_types(root, route, ornaments, draws));
    std::uint32_t first = 0;
    for (const auto& prototype : ornaments.prototypes) {
      // Gives the index of the prototype's first placement in ornament_levels.instances. With two
      // barrier placements followed by one lamp, "barrier Root" starts at 0 and "lamp Root" at 2.
      first_instance.emplace(quor_base::utf8::lossy(prototype.name) + " Root", first);
      first += static_cast<std::uint32_t>(prototype.instances.size());
    }
  }
  std::map<std::string, const quor_formats::ornaments::Prototype*> placements;
  for (const auto& prototype : ornaments.prototypes) {
    // Holds pointers into ornaments, which must stay alive and unchanged while placements is used.
    // If a name repeats, emplace keeps the first prototype, as it does for first_instance.
    placements.emplace(quor_base::utf8::lossy(prototype.name) + " Root", &prototype);
  }

  QUOR_TRY(const auto bindings, reader(quor_formats::material::read_texture_bindings(tree), objects_file));
  for (const auto& binding : bindings) {
    if (binding.parameter != "TDiffuseAlphaMap") continue;
    if (!binding.file) return fail("object diffuse binding needs a container");
    if (!known_container(*binding.file)) return fail("unsupported object texture container");
    const std::string key = "objects/" + quor_base::utf8::lossy(binding.instance);
    const std::string value = quor_base::utf8::lossy(*binding.file) + "#" + quor_base::utf8::lossy(binding.fragment);
    // The value has the form "container#texture id", the same form as the shared texture keys
    // built below. A key already in the package counts as a duplicate too.
    if (!package.diffuse_bindings.emplace(key, value).second) return fail("duplicate object diffuse binding");
  }

  std::set<std::string> placed;
  std::set<std::string> unplaced;
  std::size_t placed_draws = 0;
  std::size_t light_shaft_draws = 0;
  std::size_t unique_vertices = 0;
  for (const auto& [level, draw] : draws) {
    if (!draw.root) return fail("object prototype absent");
    const std::string prototype_name(*draw.root);
    const auto found = placements.find(prototype_name);
    // A library prototype the route does not place is normal; it is collected for the trace and
    // produces no part.
    if (found == placements.end()) {
      unplaced.insert(prototype_name);
      continue;
    }
    placed.insert(prototype_name);
    const auto& prototype = *found->second;
    // Known but placed nowhere: no part is made, and the mesh and material checks below are not
    // applied to its draws.
    if (prototype.instances.empty()) continue;
    // Must come before meshes is indexed and the vertex range is used.
    if (draw.mesh >= meshes.size() || draw.vertex_range.end > meshes[draw.mesh].positions.size()) {
      return fail("object draw names a mesh outside the object meshes");
    }
    const std::string key = "objects/" + quor_base::utf8::lossy(draw.shader);
    if (!package.diffuse_bindings.contains(key)) return fail("unresolved object diffuse binding " + key);
    const auto& source = meshes[draw.mesh];
    const bool light_shaft = light_shafts.contains(key);
    PartMeshOptions options;
    if (light_shaft) {
      ++light_shaft_draws;
      if (source.colors.size() < draw.vertex_range.end) {
        // A light shaft whose mesh has too few colours for the range gets opaque white, one entry
        // per vertex of the range, so that the part always has the colours its material reads.
        options.colours.emplace(draw.vertex_range.end - draw.vertex_range.start, std::array<float, 4>{1, 1, 1, 1});
      }
    }
    Part part = draw_part(source, draw, options);
    auto& attributes = part.mesh.attributes;
    if (!light_shaft) {
      // Only light shafts read a second coordinate set and vertex colours.
      attributes.erase(mesh::attribute::uv1);
      attributes.erase(mesh::attribute::colour);
    } else if (!attributes.contains(mesh::attribute::uv1)) {
      // A light shaft without a second coordinate set reuses the first one.
      if (const auto uv0 = attributes.find(mesh::attribute::uv0); uv0 != attributes.end()) {
        attributes[mesh::attribute::uv1] = uv0->second;
      }
    }
    part.shader = key;
    part.diffuse_texture = package.diffuse_bindings.at(key);
    // Drops whatever transforms the new part came with, so that it carries the placements and
    // nothing else.
    part.transforms.clear();
    for (const auto& instance : prototype.instances) {
      // Combines the draw's own transform within the prototype with the placement. Their order is
      // that of prototype.instances, which the level indices below rely on.
      part.transforms.push_back(quor_formats::scene::compose(draw.transform, instance));
    }
    placed_draws += part.transforms.size();
    unique_vertices += draw.vertex_range.end - draw.vertex_range.start;
    if (levels) {
      part.name = "ornament/" + std::to_string(level) + "/" + quor_base::utf8::lossy(draw.instance);
      // The lookup cannot miss here, since first_instance is filled from the same prototypes as
      // placements; a miss would silently insert index 0.
      const std::uint32_t first = first_instance[prototype_name];
      std::vector<std::uint32_t> indices(part.transforms.size());
      for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = first + static_cast<std::uint32_t>(i);
      // The part name is the key that ties a part to its level and placements, so two draws of the
      // same name on one level cannot be told apart and fail the load. On different levels the
      // same draw name is fine, because the level is part of the key.
      if (!package.ornament_levels.draws.emplace(part.name, std::pair{level, std::move(indices)}).second) {
        return fail("duplicate ornament level draw " + part.name);
      }
    } else {
      // Without levels the draw's name is used as it stands, so invalid UTF-8 is refused instead
      // of being replaced as it is above.
      if (auto error = quor_base::utf8::error(draw.instance)) return fail(*error);
      part.name = std::string(draw.instance);
    }
    package.parts.push_back(std::move(part));
  }

  std::size_t static_placements = 0;
  for (const auto& prototype : ornaments.prototypes) {
    static_placements += prototype.instances.size();
    const std::string name = quor_base::utf8::lossy(prototype.name) + " Root";
    // The reverse of the unplaced case: a prototype the route does place must have had a draw,
    // otherwise scenery would be missing without notice.
    if (!prototype.instances.empty() && !placed.contains(name)) {
      return fail("static prototype has no selected geometry " + name);
    }
  }

  for (const Container& container : containers) {
    const std::string file = container.track ? route.track_file(container.file) : std::string(container.file);
    const fs::path path = root / file;
    if (container.optional && quor_base::file::absent(path)) continue;
    QUOR_TRY(const auto texture_bytes, read(path));
    QUOR_TRY(const auto texture_tree, reader(quor_formats::pssg::read_tree(texture_bytes), file));
    QUOR_TRY(const auto textures, reader(quor_formats::texture::read_textures(texture_tree), file));
    for (const auto& texture : textures) {
      // Uses the container's name, not the file it was read from, because the bindings were
      // written with that name.
      const std::string key = std::string(container.name) + "#" + quor_base::utf8::lossy(texture.id);
      auto dds = texture.validated_dds();
      // The same texture may occur more than once as long as its bytes agree; the first copy is
      // kept.
      const auto [at, inserted] = package.shared_textures.emplace(key, dds.bytes);
      if (!inserted && at->second != dds.bytes) return fail("conflicting shared texture " + key);
    }
  }
  for (const auto& [key, value] : package.diffuse_bindings) {
    // Bindings under other prefixes are not this function's to resolve and are passed over.
    if (key.starts_with("objects/") && !package.shared_textures.contains(value)) {
      return fail("object texture unresolved " + value);
    }
  }

  quor_base::trace::line(
      "objects static_sources=" + std::to_string(meshes.size()) + " placed_draws=" + std::to_string(placed_draws) +
      " light_shaft_draws=" + std::to_string(light_shaft_draws) +
      " unique_geometry_vertices=" + std::to_string(unique_vertices) +
      " static_placements=" + std::to_string(static_placements) +
      " total_header_instances=" + std::to_string(ornaments.total) +
      " omitted_entity_instances=" + std::to_string(ornaments.total - static_placements) +
      " textures=" + std::to_string(package.shared_textures.size()));
  quor_base::trace::line("unplaced library prototypes=" + quor_base::text::set(unplaced));
  // Without a catalog a null pointer is passed, and the breakable props are placed as plain
  // instances. The catalog lives in this frame until append_entities returns.
  const auto props = dynamic_props::catalog(root, route);
  return append_entities(root, route, package, tree, meshes, props ? &*props : nullptr);
}

}  // namespace quor_app
