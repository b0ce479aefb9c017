#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_formats/scene/ground_cover.hpp"
#include "quor_tools/race/route.hpp"

// The route's grass: every billboard of the track's cover patches scattered once, at assembly,
// into a fixed list of instances that the ground-cover presentation draws.
namespace quor_app::ground_detail {

// One scattered billboard.
struct Instance {
  std::array<float, 3> position{};  // world space, metres
  std::array<float, 3> normal{};    // unit
  std::array<float, 2> size{};      // width factor, height factor
  std::uint16_t quad = 0;           // into the quad list
  std::uint8_t subset = 0;          // 0 to 3: drawn up to the draw distance of that level
  std::uint8_t mirror = 0;          // 0 or 1
  bool operator==(const Instance&) const = default;
};

// A sprite's four corners (x, y), then its four texture coordinates (s, t).
using Quad = std::array<std::array<float, 2>, 8>;

// The quad index is 16 bits wide.
inline constexpr std::size_t max_quads = 65'536;
// A triangle spanning more 0.5 m cells than this (a square of about 512 m) is not scattered.
inline constexpr std::uint64_t max_triangle_cells = 1'048'576;

struct Scatter {
  std::vector<Instance> instances;
  std::vector<Quad> quads;
  // Triangles left out for a non-finite position or for spanning more than `max_triangle_cells`.
  std::uint64_t skipped = 0;
};

// The scatter's random draws: the state steps before each, a draw is its low 16 bits / 65536.
struct Draws {
  std::uint32_t state = 0;
  float next();
};
// The seed of cell (ca, cb) on a projection axis (0 x, 1 y, 2 z).
std::uint32_t cell_seed(std::int64_t ca, std::int64_t cb, std::uint32_t axis);

// Every billboard of the patches, in patch, triangle, column and row order. More than
// `max_quads` quads: "ground cover sprites exceed 65536 quads".
[[nodiscard]] Result<Scatter> scatter(std::span<const quor_formats::ground_cover::Patch> patches,
                                      std::span<const quor_formats::ground_cover::CoverType> types);

// What the presentation takes at start-up (resource).
struct PendingDetail {
  std::vector<Instance> instances;
  std::vector<Quad> quads;
  std::vector<std::uint8_t> billboard;  // "gc_billboard.tga" as DDS bytes
  std::array<float, 4> distances{};     // lod0 to lod3, metres
  float fade_start = 0.0f;
};

// The billboards as drawn (resource, from `start`): one mesh of camera-facing quads per subset,
// rewritten each frame for the viewer camera; quads beyond their subset's distance collapse.
struct GroundDetail {
  std::vector<Instance> instances;
  std::vector<Quad> quads;
  std::array<float, 4> distances{};
  float fade_start = 0.0f;
  std::array<std::vector<std::uint32_t>, 4> subsets;  // instance indices of each subset
  std::array<std::optional<quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>>, 4> meshes;
};

// The quad vertices of `subset` seen from `eye`: per instance its four corners (position,
// normal, first UV set, packed as the subset's mesh lays them out), collapsed onto the instance
// beyond the subset's distance.
void billboards(const GroundDetail& detail, std::size_t subset, quor_engine::math::Vec3 eye,
                const quor_engine::render::mesh::VertexLayout& layout, std::vector<std::uint8_t>& out);

// Takes `PendingDetail` once: the billboard texture, its alpha-cut material and one mesh per
// subset that has instances. A run without a renderer keeps the instances only.
quor_engine::SystemResult start(quor_engine::ecs::World& world);
// Rewrites every subset's quads for the single viewer camera.
void present(quor_engine::ecs::World& world);

// "ground_detail enabled=true track=... fidelity=experimental".
std::string trace_line(std::string_view track, std::size_t patches, std::size_t types, const Scatter& scatter,
                       const quor_formats::ground_cover::Distances& distances, double read_ms, double total_ms);

// Reads the route's grass once and scatters it; a reader's error is returned unchanged.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               const quor_tools::route::Route& route);

}  // namespace quor_app::ground_detail
