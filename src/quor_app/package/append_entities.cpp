/*
 * Adds a track's placed objects to the scene package. The entities are grouped by the name of what
 * they draw, so that one part can carry the matrices of many copies, while each breakable copy
 * gets a part of its own that can be hidden singly. A draw is used only if the package already
 * binds its material, so the bindings have to be in place before the call. Gaps in the data are
 * errors on the reference route and are counted and skipped elsewhere. The counts are traced at
 * the end, and the pieces of breakable props come last.
 */
#include "quor_app/package/append_entities.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/package/part_mesh.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/collision/entities.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"

namespace quor_app {

namespace {

namespace fs = std::filesystem;
using quor_formats::scene::Draw;
using quor_formats::scene::Matrix;

// One copy of a renderable: its entity's matrix and, when the catalog lists that entity, the index
// of its breakable. An empty index means the copy may share a part with others.
struct Placement {
  Matrix matrix{};
  std::optional<std::size_t> breakable;
};

}  // namespace

// Selects the strict treatment in append_entities. Both the path and the subroute must match, so
// another subroute of the same path is treated leniently.
bool reference_route(const quor_tools::route::Route& route) {
  return route.path() == "tracks/europe/donington/route_0" && route.subroute() == 0;
}

Result<> append_entities(const fs::path& root, const quor_tools::route::Route& route, Car& package,
                         const quor_formats::pssg::Tree& objects, std::span<const quor_formats::mesh::Mesh> meshes,
                         const quor_tools::dynamic_props::Catalog* catalog) {
  const std::string instance_file = route.file("objects.ens");
  const std::string library_file = route.track_file("objecttypes.pssg");
  // Both files are required: a failure to read or parse either one returns here, before the
  // package has been changed.
  QUOR_TRY(const auto instance_bytes, read(root / instance_file));
  QUOR_TRY(const auto library_bytes, read(root / library_file));
  QUOR_TRY(const auto instances, reader(quor_formats::pssg::read_tree(instance_bytes), instance_file));
  QUOR_TRY(const auto library, reader(quor_formats::pssg::read_tree(library_bytes), library_file));
  QUOR_TRY(const auto entities, reader(quor_formats::entities::read(instances, library), instance_file));
  // Entity position to breakable index.
  const std::map<std::size_t, std::size_t> breakables = catalog ? dynamic_props::by_entity(*catalog)
                                                                : std::map<std::size_t, std::size_t>{};

  const bool reference = reference_route(route);
  std::size_t cloth = 0;
  std::size_t links = 0;
  std::size_t boxes = 0;
  std::size_t cylinders = 0;
  std::size_t spheres = 0;
  std::size_t references = 0;
  // Ordered by name, so the parts are added in the same order on every run.
  std::map<std::string, std::vector<Placement>> by_renderable;
  // The position is the key into `breakables`, so entities must be counted exactly as they were
  // read; filtering or sorting them first would mark the wrong ones as breakable.
  for (std::size_t e = 0; e < entities.size(); ++e) {
    const auto& entity = entities[e];
    cloth += entity.cloth_ids.size();
    links += entity.links.size();
    for (const auto& renderable : entity.renderables) {
      // Draws are looked up in the `objects` tree alone, so a renderable from another container
      // cannot be resolved and fails the call.
      if (renderable.file != "objects.pssg") return fail("unsupported entity renderable container");
      Placement placement{entity.placement, std::nullopt};
      if (const auto at = breakables.find(e); at != breakables.end()) placement.breakable = at->second;
      // An entity with several renderables adds its placement to each of them, and three entities
      // that draw the same one give a single entry with three placements.
      by_renderable[renderable.name].push_back(placement);
      ++references;
      for (const auto& shape : renderable.shapes) {
        switch (shape.kind) {
          case quor_formats::entities::ShapeKind::sphere: ++spheres; break;
          case quor_formats::entities::ShapeKind::cylinder: ++cylinders; break;
          case quor_formats::entities::ShapeKind::box: ++boxes; break;
        }
      }
    }
  }

  // Read once ahead of the loop, because each renderable without draws of its own searches this
  // same list.
  QUOR_TRY(const auto scene_draws, reader(quor_formats::scene::read_object_draws(objects, meshes)));
  std::size_t placed_draws = 0;
  std::size_t triangles = 0;
  std::size_t provisional = 0;
  std::size_t unbound = 0;
  std::size_t empty = 0;
  for (const auto& [name, placements] : by_renderable) {
    QUOR_TRY(std::vector<Draw> draws, reader(quor_formats::scene::read_renderable_draws(objects, meshes, name)));
    // A name may have no draws of its own while its enclosing root has some; in that case all
    // draws of that root stand in for it.
    if (draws.empty()) {
      const auto enclosing = quor_formats::scene::enclosing_root(objects, name);
      if (enclosing) {
        for (const auto& draw : scene_draws) {
          if (draw.root == *enclosing) draws.push_back(draw);
        }
      }
      // Covers both a name with no enclosing root and a root without draws; the error text on the
      // reference route tells the two apart.
      if (!enclosing || draws.empty()) {
        if (reference) {
          return fail(enclosing ? std::string("provisional intact LOD unavailable") : "empty entity renderable " + name);
        }
        // Counts copies, not names: a renderable placed four times adds 4.
        empty += placements.size();
        continue;
      }
      quor_base::trace::line("provisional entity intact LOD " + quor_base::utf8::lossy(*enclosing) +
                             " instances=" + std::to_string(placements.size()));
      provisional += placements.size();
    }
    for (const auto& draw : draws) {
      const std::string key = "objects/" + quor_base::utf8::lossy(draw.shader);
      if (!package.diffuse_bindings.contains(key)) {
        if (reference) return fail("unresolved entity material " + key);
        // Counts the draw once, however many copies it would have had. The other draws of the same
        // renderable are still added.
        ++unbound;
        continue;
      }
      // Checked before draw_part uses the mesh. The end of the range is exclusive, so with 100
      // positions an end of 100 passes and 101 fails.
      if (draw.mesh >= meshes.size() || draw.vertex_range.end > meshes[draw.mesh].positions.size()) {
        return fail("entity draw names a mesh outside the object meshes");
      }
      Part part = draw_part(meshes[draw.mesh], draw);
      // Erasing by key does nothing when a mesh lacks the attribute, so no check is needed first.
      part.mesh.attributes.erase(quor_engine::render::mesh::attribute::uv1);
      part.mesh.attributes.erase(quor_engine::render::mesh::attribute::colour);
      part.shader = key;
      // The copies' matrices are built below from the draw's transform; one left over from
      // draw_part would show an extra copy that no entity placed.
      part.transforms.clear();
      // Counted once per draw, whatever the number of copies: 300 indices placed five times add
      // 100.
      triangles += draw.indices.size() / 3;
      for (const auto& placement : placements) {
        // The draw's own transform applies first, then the entity's placement in the world.
        const Matrix transform = quor_formats::scene::compose(draw.transform, placement.matrix);
        if (placement.breakable) {
          // A breakable's intact copy: a part of its own, named for the presentation that hides
          // it once the prop breaks.
          Part intact = part;
          intact.name = dynamic_props::intact_name(*placement.breakable, name, draw.instance);
          // Assigned, not appended: `part` may already hold the matrices of ordinary copies met
          // earlier, and the breakable must not carry them.
          intact.transforms = {transform};
          package.parts.push_back(std::move(intact));
          ++placed_draws;
        } else {
          part.transforms.push_back(transform);
        }
      }
      // Empty when every copy was breakable. With five placements, two of them breakable, the
      // result is two single parts and one shared part with three matrices, and placed_draws grows
      // by 5.
      if (part.transforms.empty()) continue;
      part.name = "entity/" + name + "/" + quor_base::utf8::lossy(draw.instance);
      // Must come before the part is moved away on the next line.
      placed_draws += part.transforms.size();
      package.parts.push_back(std::move(part));
    }
  }

  quor_base::trace::line("entities placements=" + std::to_string(entities.size()) +
                         " initial_renderables=" + std::to_string(references) +
                         " unique_renderables=" + std::to_string(by_renderable.size()) +
                         " placed_draws=" + std::to_string(placed_draws) +
                         " unique_geometry_triangles=" + std::to_string(triangles) +
                         " collision_boxes=" + std::to_string(boxes) + " collision_cylinders=" +
                         std::to_string(cylinders) + " omitted_cloth_components=" + std::to_string(cloth) +
                         " unimplemented_entity_links=" + std::to_string(links) +
                         " provisional_lod_instances=" + std::to_string(provisional));
  quor_base::trace::line("entities omitted_unbound_material_draws=" + std::to_string(unbound));
  quor_base::trace::line("entities collision_spheres=" + std::to_string(spheres));
  quor_base::trace::line("entities omitted_empty_renderable_instances=" + std::to_string(empty));
  if (catalog) {
    // A prop whose pieces cannot all be drawn still breaks; the race goes on with the pieces
    // appended so far.
    if (auto pieces = dynamic_props::append_pieces(package, *catalog, objects, meshes); !pieces) {
      quor_base::trace::error_line("Warning: breakable prop pieces left out: " + pieces.error());
    }
  }
  return {};
}

}  // namespace quor_app
