#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quor_app/core/result.hpp"
#include "quor_app/scene/setup.hpp"

// The set-up's car steps: the tread sources and their normal maps, the player car's refined
// tyres, and one entity per drawable part of the player's car and of every opponent, with the
// markers the per-frame presentation poses them by.
namespace quor_app::scene_setup {

// The tread sources of every car of the field, each counted over the package's tread parts.
[[nodiscard]] Result<> collect_tread_sources(Context& c);
// One optional normal map per tread source.
[[nodiscard]] Result<> upload_tread_normal_maps(Context& c);

// With smooth tyre detail, each "Tyre Wall" and "Tyre Tread" part of the player's car is refined
// ("tyre_visual part=..." on standard output); one that cannot be keeps its mesh and is reported
// on standard error ("tyre_visual skipped part=...: {reason}"). The start-up goes on either way.
[[nodiscard]] Result<> refine_player_tyres(Context& c);

// The lamp receipt of every car part the race's lamp packages admit; a part they refuse is
// reported ("lamp_receipt_unavailable part=... reason=...") and spawns as no lamp.
[[nodiscard]] Result<> resolve_lamp_receipts(Context& c);

// The player car's parts (those of car 0), in part order, each leaving the package.
[[nodiscard]] Result<> spawn_player_car(Context& c);

// Every opponent of the field in field order: its livery ("validated livery DDS image" ends the
// start-up when one does not read), its full-detail parts, then, when `batching`, its shadow
// body and low levels of detail. Prints "piece_meshes parts={} draws={} meshes={}" at the end.
[[nodiscard]] Result<> spawn_opponent_cars(Context& c, bool batching);

// The runtime's wheel (0 front right, 1 front left, 2 rear right, 3 rear left) of a part's
// wheel joint (0 bl, 1 br, 2 fl, 3 fr); none past the four joints.
std::optional<std::uint8_t> runtime_wheel(std::uint8_t joint);

// The hidden render layer: no camera draws it. Low levels of detail and shadow bodies wait on it
// until the car batching shows them.
inline constexpr std::uint64_t hidden_layer = std::uint64_t{1} << 30;

}  // namespace quor_app::scene_setup
