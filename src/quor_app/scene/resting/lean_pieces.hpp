#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine::ecs {
class World;
}

// Hidden pieces of unbroken breakable props put to rest: disabled entities that no per-frame
// query walks, woken all at once when their prop breaks.
namespace quor_app::lean_pieces {

// The first frame that rests pieces, and how many frames lie between two such frames.
inline constexpr std::uint32_t settle_frames = 30;
inline constexpr std::uint32_t rest_every = 60;

struct Dormant {
  std::map<std::size_t, std::vector<quor_engine::ecs::Entity>> by_prop;  // prop index to its resting pieces
  std::uint32_t frame = 0;  // runs of `rest`
};

inline constexpr std::string_view rest_label = "quor_app::lean_pieces::rest";
inline constexpr std::string_view wake_label = "quor_app::lean_pieces::wake";

// Unless QUOR_LAZY_PIECES is exactly "0": `Dormant`, `rest` before the props' presentation and
// `wake` after it, and the "lean_pieces version=1 settle_frames=30 rest_every=60" record.
void install(quor_engine::App& app);

// One frame of resting over the prop world's broken flags (none: no drive or no prop world):
// on the settle frame and every `rest_every` frames after, every hidden piece whose prop has
// not broken is disabled and listed under its prop. A prop index past the flags counts as
// unbroken. The disabling is queued as commands.
void rest(quor_engine::ecs::World& world, Dormant& dormant, const std::vector<bool>* broken);
// Wakes the resting pieces of every prop that has broken (commands too).
void wake(quor_engine::ecs::World& world, Dormant& dormant, const std::vector<bool>* broken);

// The systems: the flags of the drive's prop world, nothing without `Dormant`.
quor_engine::SystemResult rest_system(quor_engine::ecs::World& world);
quor_engine::SystemResult wake_system(quor_engine::ecs::World& world);

}  // namespace quor_app::lean_pieces
