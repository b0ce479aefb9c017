/*
 * Merges a route's land and route split packages into the track package in place, prefixing the
 * names they bring. Both functions load the extra package, enter its diffuse bindings under the
 * prefix and then let move_in empty its parts and texture banks into the target. They differ in
 * how they treat textures: the land's bindings all point into its own namespace, while the split
 * may fall back on a texture of the track. Each append that takes place prints one trace line with
 * the number of parts added.
 */
#include "quor_app/package/scene_additions.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "quor_app/package/load_package.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_base/file.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view level = "LOD0_";

// The ID is compared as given, in the shared map and then in each bank, so "tarmac" and
// "route/tarmac" are different textures here.
bool carries(const Car& package, const std::string& texture) {
  return package.shared_textures.contains(texture) ||
         std::any_of(package.texture_banks.begin(), package.texture_banks.end(),
                     [&](const TextureBank& bank) { return bank.contains(texture); });
}

// The merged package's parts and textures under the namespace; returns the parts appended.
std::size_t move_in(Car& merged, Car& package, const std::string& space) {
  const std::size_t parts = merged.parts.size();
  // The shader needs the same prefix as the binding keys the callers write: a part with shader
  // "route/kerb" finds its texture through the binding "route/kerb".
  for (Part& part : merged.parts) {
    part.name = space + part.name;
    part.shader = space + part.shader;
    package.parts.push_back(std::move(part));
  }
  for (auto& bank : merged.texture_banks) {
    // Banks are flattened into the one shared map. If two banks hold the same ID, the bytes of the
    // later bank replace those of the earlier one.
    for (auto& [id, bytes] : bank) package.shared_textures.insert_or_assign(space + id, std::move(bytes));
  }
  return parts;
}

}  // namespace

Result<> append_land(const fs::path& root, const quor_tools::route::Route& route, const quor_tools::car::Car& car,
                     Car& package) {
  const std::string file = route.track_file("land.pssg");
  const fs::path path = root / file;
  QUOR_TRY(const auto bytes, read(path));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), file));
  // The tree is read only for this test, so that an empty package returns before the full load.
  // load_package is given the file's relative name, not the tree.
  QUOR_TRY(const bool empty, reader(quor_formats::scene::is_empty_optional_static_package(tree), file));
  if (empty) {
    quor_base::trace::line("source_land appended=false draws=0 source=" + path.string() +
                           " reason=valid-empty-optional-package physics=unchanged");
    return {};
  }
  QUOR_TRY(Car land, load_package(root, route, car, level, true, false, file, false));
  // Both sides are prefixed without a look-up: "road" bound to "tarmac" becomes "land/road" bound
  // to "land/tarmac".
  for (const auto& [shader, texture] : land.diffuse_bindings) {
    package.diffuse_bindings.insert_or_assign("land/" + shader, "land/" + texture);
  }
  // The set has to follow the renaming, or a look-up by the new texture ID would miss it.
  for (const auto& id : land.track_split_textures) package.track_split_textures.insert("land/" + id);
  const std::size_t parts = move_in(land, package, "land/");
  quor_base::trace::line("source_land appended=true draws=" + std::to_string(parts) +
                         " source=land.pssg namespace=land physics=unchanged");
  return {};
}

Result<> append_route_split(const fs::path& root, const quor_tools::route::Route& route,
                            const quor_tools::car::Car& car, Car& package) {
  const std::string file = route.file("routesplit.pssg");
  const fs::path path = root / file;
  // Only nothing there means the route has no split package: a folder, a FIFO or a device in
  // its place is refused by the read, with its reason.
  if (quor_base::file::absent(path)) return {};
  QUOR_TRY(Car split, load_package(root, route, car, level, true, false, file, false));
  // Bindings are checked before anything moves, so a failure leaves the track package as it was.
  std::map<std::string, std::string> bindings;
  // The split's own texture wins when both packages carry the ID. With "turf" in the split and
  // "tarmac" only in the track, "grass" is bound to "route/turf" and "kerb" to the bare "tarmac".
  for (const auto& [shader, texture] : split.diffuse_bindings) {
    if (carries(split, texture)) {
      bindings.emplace("route/" + shader, "route/" + texture);
    } else if (carries(package, texture)) {
      bindings.emplace("route/" + shader, texture);
    } else {
      return fail(shader + ": missing shared diffuse texture " + texture);
    }
  }
  // No failure is returned from here on, so the track package receives the bindings and the parts
  // together.
  for (auto& [key, value] : bindings) package.diffuse_bindings.insert_or_assign(key, std::move(value));
  const std::size_t parts = move_in(split, package, "route/");
  quor_base::trace::line("source_route_split appended=true draws=" + std::to_string(parts) + " source=" +
                         path.string() + " namespace=route physics=unchanged");
  return {};
}

}  // namespace quor_app
