#pragma once

#include <filesystem>
#include <span>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_tools::dynamic_props {
struct Catalog;
}

// The route's entity instances added to its track package: each placed renderable of the object
// library as one part per draw carrying its plain placements; breakable placements are drawn by
// the breakable-prop presentation. Unresolved geometry and materials are counted and left out,
// except on the reference route, where every entity must resolve.
namespace quor_app {

// "tracks/europe/donington/route_0" on subroute 0.
bool reference_route(const quor_tools::route::Route& route);

// `catalog`, when given, tells which entities are breakable props: their placements become intact
// copies (one part per draw, named by `dynamic_props::intact_name`) and their pieces are appended
// after the entities; without one every placement is a plain instance.
[[nodiscard]] Result<> append_entities(const std::filesystem::path& root, const quor_tools::route::Route& route,
                                       Car& package, const quor_formats::pssg::Tree& objects,
                                       std::span<const quor_formats::mesh::Mesh> meshes,
                                       const quor_tools::dynamic_props::Catalog* catalog = nullptr);

}  // namespace quor_app
