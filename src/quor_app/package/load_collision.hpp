#pragma once

#include <filesystem>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app {

// The route's track collision archive ("track.jpk") as a drawable package: one part per chunk and
// surface group with triangles, named "collision/{entry}", so the collision view can show it.
// The physics world reads the same archive through its own loader.
[[nodiscard]] Result<Car> load_collision(const std::filesystem::path& root, const quor_tools::route::Route& route);

}  // namespace quor_app
