#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_tools::track {
class Track;
}
namespace quor_world::rectangle_cull {
struct Cache;
}

// The float audit of a loaded track scene: placed objects that hover above the ground or sink
// into it, route and track vertices a little above the collision, grass above every surface and
// materials without a texture, in one tab-separated report, with a summary record on standard
// output.
namespace quor_app::float_audit {

using P3 = std::array<float, 3>;
using Triangle = std::array<std::uint32_t, 3>;

inline constexpr float touch = 0.05f;          // how close counts as resting on something
inline constexpr float bottom_band = 0.02f;    // an object's bottom vertices lie this close to its lowest
inline constexpr float look_above = 1.0f;      // the ground is looked for from 1 m above a point
inline constexpr float look_below = 30.0f;     // to 30 m below it
inline constexpr float raised_low = 0.05f;     // a surface vertex is raised above 0.05 m
inline constexpr float raised_high = 1.0f;     // and below 1 m
inline constexpr float grass_raise = 0.25f;
inline constexpr float grass_second_look = 29.0f;
inline constexpr std::size_t most_samples = 16;
inline constexpr float cell_scale = 0.25f;     // 4 m cells
inline constexpr float flat_limit = 1e-9f;
inline constexpr float default_reach = 150.0f;

// A mesh's referenced vertices: the indices below the position count, in ascending order,
// renumbered from 0; the triangles renumbered, those naming a dropped index left out. None when
// the mesh has no float-triple positions.
struct Referenced {
  std::vector<P3> positions;
  std::vector<Triangle> triangles;
};
std::optional<Referenced> referenced(const quor_engine::render::mesh::Mesh& mesh);

// The drawn surface: world triangles of the scene's own (not object) parts, indexed by the 4 m
// cells their horizontal bounds touch.
struct Drawn {
  std::vector<std::array<P3, 3>> triangles;
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::uint32_t>> cells;

  void add(const std::array<P3, 3>& triangle);
  // The highest drawn height under `p` within 30 m below to 1 m above it.
  std::optional<float> below(const P3& p) const;
};

// The collision height under `p` (looked for from 1 m above to 30 m below), or the query's error.
[[nodiscard]] Result<std::optional<float>> ground(const quor_tools::track::Track& track, const P3& p,
                                                  quor_world::rectangle_cull::Cache& cache);

// One placement of an object part.
struct Instance {
  std::vector<P3> world;
  std::optional<float> ground_gap;
  std::optional<float> drawn_gap;
  std::string part;
  std::string material;
  std::shared_ptr<const std::vector<Triangle>> triangles;
  P3 min{};
  P3 max{};
  P3 centre{};
};

// Whether a vertex of `a` lies within 0.05 m of a triangle of `b`.
bool touches(const Instance& a, const Instance& b);

// How `held` finds the instances near one: through the 4 m cells, or by looking at every one
// (the same answer, for comparison).
enum class Search : std::uint8_t { cells, scan };
// One flag per instance: resting on the ground or the drawn surface, or touching a held one.
std::vector<bool> held(const std::vector<Instance>& instances, Search search = Search::cells);

// The midpoints of the route's lap gates (closed for a circuit); empty without progress_track.xml.
[[nodiscard]] Result<std::vector<P3>> gate_line(const std::filesystem::path& game_root,
                                                const quor_tools::route::Route& route);
// The grass reach: the largest draw distance of ground_cover.xml, 150 m without the file.
[[nodiscard]] Result<float> draw_distance(const std::filesystem::path& game_root, const quor_tools::route::Route& route);
// The shortest distance from `p` to the line; +infinity for an empty line.
float distance_to_line(std::span<const P3> line, const P3& p);

// Writes the report at `output` (whole, or not at all: an earlier report stays on failure) and
// prints the "float_audit ..." summary. `materials` maps material keys to texture names,
// `textures` holds the names of the loaded textures.
[[nodiscard]] Result<> run(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                           std::span<const Part> parts, const std::map<std::string, std::string>& materials,
                           const std::set<std::string>& textures, const std::filesystem::path& output,
                           Search search = Search::cells);

}  // namespace quor_app::float_audit
