#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_tools::track {
class Track;
}

// The material and ray reports of a track scene, written into an audit folder.
namespace quor_app::graphics_audit {

// Texture name to the bytes of its DDS file, as the loaded scene holds them.
using TextureStore = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

// The material report of the route's loaded scene: one row per material key its draws use (car
// materials and the batch material aside), with the material's kind from the route's packages,
// its bound base texture (`bindings`: material key to texture name) and that texture's
// measures from `textures`, in "materials.tsv" of `folder` (made with its parents), and one
// "#graphics_audit_materials ..." line on standard output.
[[nodiscard]] Result<> materials_report(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                                        std::span<const Part> draws,
                                        const std::map<std::string, std::string>* bindings,
                                        const TextureStore* textures, const std::filesystem::path& folder);

inline constexpr float ray_determinant_limit = 1e-9f;
inline constexpr float track_probe_length = 1000.0f;
inline constexpr std::size_t most_nearest = 4;

// The ray report: for each line "EYE LOOK PX PY" of the ray file at `rays` (EYE and LOOK
// "x,y,z"), the nearest hit of each part and the track collision's hit of the ray through that
// pixel of a camera at EYE looking at LOOK, one "graphics_audit_ray ..." line each on standard
// output. The first failing line ends it with its error; the lines before it are printed.
[[nodiscard]] Result<> ray_report(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                                  std::span<const Part> parts, const std::filesystem::path& rays, std::uint32_t width,
                                  std::uint32_t height);

// The report over a read track and ray text, each line handed to `emit` as it is made.
[[nodiscard]] Result<> ray_lines(const quor_tools::track::Track& track, std::span<const Part> parts,
                                 std::string_view text, std::uint32_t width, std::uint32_t height,
                                 const std::function<void(const std::string&)>& emit);

}  // namespace quor_app::graphics_audit
