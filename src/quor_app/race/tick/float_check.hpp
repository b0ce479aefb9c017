#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine::transform {
struct Transform;
}

// The prop float check (QUOR_FLOAT_CHECK names the report file): every sixtieth frame, each
// shown prop piece is measured where it is drawn: how far its lowest drawn vertex lies above the
// track collision and above another piece beneath it, how far its physics hull lies above the
// road as the prop world sees it, and whether its body sleeps. It changes nothing.
namespace quor_app::dynamic_props {

inline constexpr std::string_view float_check_label = "quor_app::dynamic_props::float_check";
inline constexpr std::string_view float_header =
    "tick\tbreakable\tspec\ttemplate\tanchor\tdrawn_gap\thull_gap\tpiece_gap\tasleep\tx\ty\tz\n";
inline constexpr std::uint64_t float_period = 60;

// One measured piece: its lowest drawn vertex (the first of the least height) and the bounds of
// its drawn vertices.
struct FloatRecord {
  PropPiece piece;
  quor_engine::math::Vec3 lowest{};
  quor_engine::math::Vec3 min{};
  quor_engine::math::Vec3 max{};
};

// The piece's drawn vertices (the index list's, indices past the vertices dropped, or every
// vertex without one) through the entity's transform; none without three-float positions or
// without points.
std::optional<FloatRecord> measure(const PropPiece& piece, const quor_engine::render::mesh::Mesh& mesh,
                                   const quor_engine::transform::Transform& transform);

// What the check reads of the prop world and the track: the first hit's fraction along a
// segment of the track collision, the live pieces' bodies by (breakable, piece), the road depth
// of each live body by its key, and the catalogue for the names.
struct FloatWorld {
  std::function<std::optional<float>(const quor_engine::math::Vec3& from, const quor_engine::math::Vec3& to)> ground;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> live;
  std::map<std::size_t, quor_tools::dynamic_props::RoadDepth> depths;
  const quor_tools::dynamic_props::Catalog* catalog = nullptr;
};

// The report: the header, then one line per record in order.
std::string float_report(std::uint64_t tick, std::span<const FloatRecord> records, const FloatWorld& world);

// One run: counts it; with a path, on every sixtieth run and with a prop world (`world_of` gives
// none without a drive or its prop world), measures every shown piece of the scene and replaces
// the file at `path` with the report. A failed save is left for the next measurement.
void float_check(quor_engine::ecs::World& world, std::uint64_t& runs, const std::optional<std::string>& path,
                 const std::function<std::optional<FloatWorld>(const quor_engine::ecs::World&)>& world_of);

// The per-frame system over the drive's prop world (the shared world's with its first car's
// track collision, else the player's), chained after `present`.
quor_engine::SystemFn float_check_system();

}  // namespace quor_app::dynamic_props
