/*
 * Chooses the file a run's scene comes from and leaves the reading to the package loader.
 */
#include "quor_app/package/load.hpp"

#include "quor_app/package/load_package.hpp"

namespace quor_app {

Result<Car> load(const std::filesystem::path& root, const quor_tools::route::Route& route,
                 const quor_tools::car::Car& car, bool route_scene, std::string_view prefix, bool include_batches) {
  const std::string file = route_scene ? route.track_file(track_split_library) : car.file("_highLOD.pssg");
  // The flag goes in twice: once for track reading, once for appending the objects.
  return load_package(root, route, car, prefix, route_scene, route_scene, file, include_batches);
}

}  // namespace quor_app
