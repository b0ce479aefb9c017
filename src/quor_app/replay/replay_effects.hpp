#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/effects/debris/wheel_debris.hpp"
#include "quor_app/effects/skid_marks.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/replay/frame.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// The effects of the moment a replay shows. Tyre smoke, skid marks and wheel debris are
// simulations whose state depends on everything before, and replay records hold only the cars:
// so whole copies of the effect models are kept while driving, and playback restores the nearest
// copy at or before the shown tick and re-runs the models tick by tick from the recorded cars up
// to it. Leaving
// playback puts back the live effects; after a flashback the effects of the resume tick are
// handed to the live race.
namespace quor_app::replay_effects {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t capture_ticks = 125;
inline constexpr std::uint64_t recent_ticks = 1250;  // the last 20 s keep every capture
inline constexpr std::uint64_t sparse_ticks = 1875;  // older time one every 30 s
inline constexpr std::uint64_t cache_ticks = 25;
inline constexpr std::size_t cache_size = 48;
inline constexpr auto frame_budget = std::chrono::milliseconds(6);

// The smoke model with what its tick last saw.
struct SmokeSaved {
  tyre_smoke::LastSeen last;
  quor_tools::tyre_smoke::Smoke smoke;
};

// One saved effect state; a part is absent when its resource does not exist.
struct State {
  std::optional<SmokeSaved> smoke;
  std::optional<skid_marks::Saved> skid;
  std::optional<wheel_debris::Saved> debris;
  std::uint64_t tick = 0;

  static State save(const quor_engine::ecs::World& world, std::uint64_t tick);
  // Writes each present part back into its resource; the others stay as they are.
  static void apply(const State& state, quor_engine::ecs::World& world);
  // An estimate for the trace: strips' points x 60 + quads x 64 + 96, wheel slots x 96, smoke
  // particles x 96, debris particles at their size.
  std::size_t bytes() const;
};

// The two decoded frames around the last stepped tick: A of entry `entry`, B of the next.
struct Window {
  std::optional<std::size_t> entry;
  std::optional<replay::frame::Snapshot> a;
  std::optional<replay::frame::Snapshot> b;
};

// What a seek moves: the effect models of a world, or a test's double.
class Models {
 public:
  virtual ~Models() = default;
  virtual State save(std::uint64_t tick) = 0;
  virtual void apply(const State& state) = 0;
  // Fresh models: an unused strip pool, no smoke, no debris.
  virtual void reset() = 0;
  virtual void step(std::uint64_t tick) = 0;
  virtual Clock::time_point now() { return Clock::now(); }
};

struct ReplayEffects {
  std::optional<std::uint64_t> epoch;
  std::vector<State> checkpoints;  // oldest first, taken while driving
  std::optional<State> live;       // present exactly while a playback session is open
  std::optional<std::uint64_t> position;
  std::vector<State> cache;  // taken while stepping in playback, at most 48
  Window window;
  Clock::duration longest{};
  std::uint64_t stepped = 0;
  std::uint64_t restores = 0;

  // Advances the models of `world` one tick with the cars the replay holds at `tick`.
  void step(quor_engine::ecs::World& world, std::uint64_t tick);
  // Brings the models to `target`; `first` is the tick of the stream's first readable entry.
  // With a deadline it stops once the clock reaches it, and the next call goes on from there.
  void seek(Models& models, std::uint64_t first, std::uint64_t target, std::optional<Clock::time_point> deadline);
  void seek(quor_engine::ecs::World& world, std::uint64_t target, std::optional<Clock::time_point> deadline);
  void end_session();
};

// What one fixed tick shows the capture.
struct Tick {
  std::uint64_t tick = 0;
  std::uint64_t epoch = 0;
  bool paused = false;
  bool ended = false;
  // The tick of the replay stream's first readable entry: no seek starts before it.
  std::optional<std::uint64_t> first_readable;
};

// One fixed tick's capture: a new epoch empties the checkpoints; ticks 125, 250, ... (not 0,
// not paused, not after the end) take a state, the last 1250 ticks keeping all of them and older
// time those at multiples of 1875; states before the stream's first readable tick go.
void capture(ReplayEffects& effects, const Tick& tick, const std::function<State(std::uint64_t)>& save);

std::string start_line(std::uint64_t tick, std::size_t checkpoints, std::size_t bytes, std::size_t strips,
                       std::size_t debris, std::size_t smoke);
std::string exit_line(std::uint64_t tick, std::uint64_t stepped, std::uint64_t restores, Clock::duration longest);
std::string adopt_line(std::uint64_t segment, std::uint64_t tick, std::optional<std::uint64_t> shown,
                       std::size_t strips, std::size_t debris, std::size_t smoke, std::uint64_t stepped,
                       std::uint64_t restores);

// The systems: the capture in the fixed-rate schedule (its resource missing is the engine's
// missing-resource fault), the frame's seek, and the hand-over after a flashback.
quor_engine::SystemResult capture_system(quor_engine::ecs::World& world);
void run(quor_engine::ecs::World& world);
void adopt(quor_engine::ecs::World& world);

// The wheels of a replayed car as the ground effects read them, against the track that
// `runtime` (the live car of the same index) drives on.
std::array<wheel_ground::Wheel, 4> replayed_wheels(const replay::frame::Car& car,
                                                   const quor_tools::source_vehicle::Runtime& runtime);

// Inserts `ReplayEffects` when absent, the capture after the drive's tick and the frame's seek
// after the replay's control.
void install(quor_engine::App& app);

}  // namespace quor_app::replay_effects
