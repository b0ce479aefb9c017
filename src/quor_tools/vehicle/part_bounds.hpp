#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor_formats::mesh {
struct Mesh;
}
namespace quor_formats::scene {
struct Draw;
}

// The extents of a car's named rigid parts (panels, wheels, tyres) in its high-detail scene: the
// draws of the finest level-of-detail bundle, each vertex of a draw moved by the draw's transform.
// The loose panels and the loose wheels both measure their parts this way.
namespace quor_tools::part_bounds {

using Point = std::array<float, 3>;

inline constexpr float infinity = std::numeric_limits<float>::infinity();

struct Bounds {
  Point minimum{infinity, infinity, infinity};
  Point maximum{-infinity, -infinity, -infinity};

  // Grows to take in `point`; a coordinate that is not a number changes nothing.
  void widen(const Point& point);
  // maximum - minimum per axis: -infinity on every axis while nothing widened the bounds.
  Point size() const;

  bool operator==(const Bounds&) const = default;
};

// The high-detail scene's size limit.
inline constexpr std::size_t max_scene_bytes = 256u << 20;
// The bundle whose joints are the car's parts at full detail.
inline constexpr std::string_view bundle = "LOD0_";

// The slot a draw's node name (read as UTF-8 with replacement) widens, or none to ignore it.
using Pick = std::function<std::optional<std::size_t>(std::string_view name)>;

// "{car name}_highLOD.pssg" in the car folder.
[[nodiscard]] std::filesystem::path scene_path(const std::filesystem::path& car_folder, std::string_view car_name);

// "{car name}_highLOD.pssg" in the car folder, read whole; the file reader's message on failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_scene(const std::filesystem::path& car_folder,
                                                                               std::string_view car_name);

// `slots` bounds, widened by the draws of a scene's bytes: the tree, its meshes (skin data kept,
// which the bundle's rigid joints need) and the bundle's draws; a reader's error as its text.
[[nodiscard]] std::expected<std::vector<Bounds>, std::string> measure(std::span<const std::uint8_t> scene,
                                                                      std::size_t slots, const Pick& pick);

// The same over draws already read. A draw whose mesh or vertex range lies outside `meshes` is
// refused ("part draw outside its mesh") rather than read past. `pick` answers below `slots`.
[[nodiscard]] std::expected<std::vector<Bounds>, std::string> measure_draws(
    std::span<const quor_formats::scene::Draw> draws, std::span<const quor_formats::mesh::Mesh> meshes,
    std::size_t slots, const Pick& pick);

}  // namespace quor_tools::part_bounds
