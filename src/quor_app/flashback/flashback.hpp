#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/flashback/packed.hpp"
#include "quor_app/race/events/drift_event.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_engine {
class App;
}

// Flashback checkpoints: whole copies of the race taken every 4 s and after a sudden change of
// the player's car, with the player's inputs since the oldest, kept within the replay's memory
// window so that a rewind can start from one and drive on to any replayed moment.
namespace quor_app::flashback {

inline constexpr std::uint64_t checkpoint_ticks = 250;

// What the change watch compares of the player's car between ticks.
struct Watched {
  std::uint64_t tick = 0;
  std::array<float, 16> pose{};
  std::array<float, 3> velocity{};
  std::array<float, 3> angular{};  // the further values: the body's angular velocity
  // Bit for bit, so a NaN that stays is no change.
  bool same_car(const Watched& other) const;
};

// The race as a checkpoint holds it.
struct State {
  std::optional<quor_tools::body_geometry::BodyGeometry> body_geometry;
  std::optional<std::string> stop_message;
  std::vector<std::string> messages;
  // The shared world (a field of one in a drive alone), and in a race the field's drivers,
  // standings, pacing and flags.
  std::optional<quor_tools::source_vehicle::multi::MultiRuntime> world;
  std::vector<quor_tools::ai_driver::AiDriver> drivers;
  std::optional<quor_tools::ai_driver::AiDriver> autopilot;
  std::optional<quor_tools::race::Standings> standings;
  std::optional<quor_tools::ai_pacing::Field> pacing;
  std::optional<quor_tools::race_flags::RaceFlags> flags;
  std::optional<time_trial::Checkpoint> trial;
  std::optional<damage_parts::Saved> damage;  // when the race shows its damage parts
  std::optional<drift_event::DriftEvent::Saved> drift;  // a drift event's scoring
};

// The large word vectors of each car, the player first, as they go into a checkpoint.
using CarVectors = std::array<std::optional<Words>, 3>;

struct Checkpoint {
  State state;
  std::uint64_t tick = 0;
  bool after_change = false;
  std::vector<std::array<std::optional<Packed>, 3>> packed;

  // Packs `cars` against the bases of `bases` (one slot triple per car, grown as needed).
  void pack(std::vector<CarVectors> cars, std::vector<std::array<Base, 3>>& bases);
};

struct Flashback {
  bool armed = false;
  std::uint64_t segment = 0;
  std::optional<Watched> last;
  std::deque<Checkpoint> checkpoints;  // oldest first
  std::vector<std::array<Base, 3>> bases;
  std::uint32_t allowed = 0;
  std::uint32_t used = 0;
  std::uint32_t allowed_at_install = 0;
  bool resume_pending = false;  // a rewind's re-simulation is still running

  // The rewind: idle, in its white-out, or finishing.
  enum class Phase : std::uint8_t { idle = 0, whiteout = 1, finishing = 2 };
  struct Resume {
    std::uint64_t checkpoint = 0;
    std::uint64_t target = 0;
    std::uint64_t request = 0;  // the live tick the request came at
    std::chrono::steady_clock::time_point started;
  };
  Phase phase = Phase::idle;
  float progress = 0.0f;                // seconds within the white-out's stage
  std::uint32_t finishing_frames = 0;  // frames within the finishing phase
  std::uint64_t stage = 0;
  std::optional<Resume> pending;
  std::optional<std::string> last_refusal;
  bool auto_done = false;

  // The newest checkpoint below `tick`, or at it when not taken by the change watch.
  const Checkpoint* base(std::uint64_t tick) const;
};

struct Input {
  std::uint64_t tick = 0;
  quor_tools::source_vehicle::Controls controls;
  std::optional<quor_tools::source_vehicle::assists::Shift> shift;
};

// The player's inputs since the oldest checkpoint, oldest first.
struct Inputs {
  std::deque<Input> entries;
  std::optional<Input> held;
};

// The player's recorded input at `tick`.
std::optional<Input> player(const Inputs& inputs, std::uint64_t tick);

// What a tick of the drive shows the capture.
struct Live {
  std::uint64_t segment = 0;
  Watched car;
  // The tick of the oldest replay frame still in memory, when there is a replay.
  std::optional<std::uint64_t> window_start;
  // The replay's last frame once its stream is full (its window no longer moves).
  std::optional<std::uint64_t> recording_end;
};

// Takes the race's state and its cars' vectors.
using Take = std::function<std::pair<State, std::vector<CarVectors>>()>;

// One fixed tick's checkpoint capture, after the race's tick.
void capture(Flashback& f, Inputs& inputs, const Live& live, const Take& take);
// The change watch: a car moved between ticks takes a checkpoint of its own.
void watch(Flashback& f, const Live& live, const Take& take);

// The trace record of one of the first two checkpoints.
std::string checkpoint_line(std::uint64_t segment, std::uint64_t tick, const std::array<std::size_t, 6>& bytes);
std::string after_change_line(std::uint64_t segment, std::uint64_t tick);

// The state of `driving` (and the time trial's checkpoint, the damage parts' and the drift event's) with its cars'
// vectors.
std::pair<State, std::vector<CarVectors>> take(const Driving& driving, const time_trial::Trial* trial,
                                               const damage_parts::DamageParts* damage = nullptr,
                                               const drift_event::DriftEvent* drift = nullptr);
Watched watched(const Driving& driving);

// Inserts `Flashback` with the race's allowance, and `Inputs` unless present, and the capture and
// change watch after the drive's tick.
void install(quor_engine::App& app, std::uint32_t allowed);

}  // namespace quor_app::flashback
