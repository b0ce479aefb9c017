#pragma once

#include <cstddef>
#include <vector>

namespace quor_app::replay::frame {
struct Snapshot;
}

// The values each car's runtime shows the sound and HUD systems beyond its pose: its engine
// words and what each wheel reads. While a replay shows, the replayed car's values stand there
// in place of the live ones, so that whatever reads them follows the replay.
namespace quor_app::replay::exported {

// The slots of a car's table: the four engine words (a derived value, the applied throttle, two
// runtime values), then per wheel its five sample values, then per wheel its nine effect values
// and its grip flag (1 or 0).
namespace slot {
inline constexpr std::size_t engine = 0;
inline constexpr std::size_t engine_count = 4;
inline constexpr std::size_t wheel_sample(std::size_t wheel, std::size_t value) { return 4 + wheel * 5 + value; }
inline constexpr std::size_t wheel_effect(std::size_t wheel, std::size_t value) { return 24 + wheel * 10 + value; }
inline constexpr std::size_t wheel_flag(std::size_t wheel) { return 24 + wheel * 10 + 9; }
}  // namespace slot
inline constexpr std::size_t slots = 64;

// The resource: one table per car, the player first.
struct Exported {
  std::vector<std::vector<float>> cars;
  // The live tables while a replay shows, put back when it ends.
  std::vector<std::vector<float>> live;
  bool showing = false;
};

// A replay begins showing: the live tables are kept aside and every car of the drive (`cars`)
// has a table of `slots` values; it ends: the live tables come back.
void begin(Exported& exported, std::size_t cars);
void end(Exported& exported);

// Writes each car of `snapshot` into its table: a car without a table, and a value whose slot
// lies past the end of its table, are left out.
void write_back(const frame::Snapshot& snapshot, Exported& exported);

}  // namespace quor_app::replay::exported
