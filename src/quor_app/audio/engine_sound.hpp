#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/audio/cells.hpp"
#include "quor_engine/audio/mailbox.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/audio/engine/engine_audio.hpp"
#include "quor_tools/audio/engine/engine_audio_continuous.hpp"
#include "quor_tools/audio/engine/engine_audio_whine.hpp"
#include "quor_tools/audio/mech_audio.hpp"

#include "quor_engine/app/app.hpp"
namespace quor_engine::ecs {
class World;
}

// Every car's engine voice. The game side reduces each car's engine state to a packed control
// record once a fixed tick (`publish`) and posts it into the car's mailbox; each frame it sets the
// voices' bus levels and the mix mode. On the audio output thread each car is a source whose
// decoder owns the car's engine mixer and makes its samples at 48000 Hz.
//
// What the engine sound reads of the running drive (quor_app/race/tick/driving.hpp): the run's
// generation is `Driving::segment`, its tick count `Driving::ticks()`, the hold flag `paused`, a
// pending reset the player reset's request; the player's state record is `Driving::car()`'s, the
// AI cars' those of the shared world (`opponents->world`), whose car 0 is the player. A drive
// alone (`Driving::player` set) is the single-car mode: no opponents.
namespace quor_app::engine_sound {

namespace cells = quor_engine::audio::cells;
namespace ea = quor_tools::engine_audio;
namespace eac = quor_tools::engine_audio_continuous;

// A mailbox entry: the packed control and the gear-whine word.
using Entry = std::array<std::uint64_t, 2>;
inline constexpr std::size_t mailbox_room = 8;
// At a poll with this many queued, the decoder skips ahead to the second newest.
inline constexpr std::size_t skip_ahead = 5;
// The decoder's try-lock interval, in samples.
inline constexpr std::uint32_t poll_samples = 64;

// The second word's hand-brake bit (player only).
inline constexpr std::uint64_t handbrake_bit = std::uint64_t{1} << 60;

// The queue of one decoder's controls, and the entry it consumed last (zero at first).
struct Queue {
  quor_engine::audio::mailbox::Ring<Entry, mailbox_room> entries;
  Entry last{};
};
using Mailbox = quor_engine::audio::mailbox::Guarded<Queue>;

// An empty mailbox.
std::shared_ptr<Mailbox> mailbox();
// Appends [pack(control), word], dropping the oldest entry of a full queue.
void send(Mailbox& mailbox, const ea::Control& control, std::uint64_t word);

// The mechanical levels as nine atomic cells.
class MechCells {
 public:
  MechCells() { store({}); }
  void store(const quor_tools::mech_audio::Levels& levels) noexcept;
  quor_tools::mech_audio::Levels load() const noexcept;

 private:
  std::array<std::atomic<std::uint32_t>, 9> bits_{};
};

using Flag = std::atomic<std::uint64_t>;

// One car's gear-whine state as the engine sound carries it: the word sent beside the control
// (0 for a car whose bank has no whine) and the model that sets it each tick.
struct CarWhine {
  std::uint64_t word = 0;
  quor_tools::engine_audio::whine::CarWhine state;
};

// The engine sound of a race (a resource).
struct EngineSound {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> published;  // (generation, tick) last published
  std::vector<CarWhine> whines;  // one per car
  std::vector<std::shared_ptr<const eac::Bank>> banks;  // one per distinct car model; none: no engine sound
  std::shared_ptr<Mailbox> mailbox;  // the player's
  std::shared_ptr<cells::F32Pair> levels;  // dB, [engine, exhaust]
  std::shared_ptr<MechCells> mech_levels;
  std::shared_ptr<Flag> failed;  // set by the player's decoder on a mixer error
  std::shared_ptr<const quor_tools::audio_mix::Table> mix_table;
  std::shared_ptr<const eac::Bank> player_bank;
  float volume_db = 0.0f;
  bool muted = false;
  std::uint64_t last_player_control = 0;  // packed

  // A fresh mailbox, levels [-14, -7], default mechanical levels, `failed` 0, no whines, and the
  // first bank as the player's when there is one.
  static EngineSound with_models(std::vector<std::shared_ptr<const eac::Bank>> banks);
};

// The audio thread's side of one car: the engine mixer fed from the mailbox.
class Decoder {
 public:
  struct Shared {
    std::shared_ptr<Mailbox> mailbox;
    std::shared_ptr<const cells::F32Pair> levels;
    std::shared_ptr<Flag> failed;
    std::shared_ptr<const cells::F32> lowpass;
    std::shared_ptr<const MechCells> mech_levels;  // none: the mixer keeps its levels
  };
  // Without a model the mixer runs its own.
  Decoder(std::shared_ptr<const eac::Bank> bank, Shared shared, std::unique_ptr<eac::Model> model = nullptr);

  // One mono sample. Polls the mailbox (a try-lock) before its first control and every 64
  // samples; takes a queued control once per control step (768 samples) by the queue rule (the
  // oldest below 5 queued, else the second newest, dropping what is older), and a control of a
  // new generation at once, dropping what is left of the old run. Reads the levels and the
  // treble cut every 64 samples. A mixer error is printed once per generation and sets `failed`.
  float next();

  bool has_control() const noexcept { return has_control_; }
  const ea::Control& control() const noexcept { return control_; }
  std::uint64_t polls() const noexcept { return polls_; }
  std::uint64_t samples() const noexcept { return counter_; }
  const eac::Mixer& mixer() const noexcept { return mixer_; }

 private:
  void poll(Queue& queue);
  void decode(const Entry& entry);

  eac::Mixer mixer_;
  Shared shared_;
  std::uint64_t counter_ = 0;
  ea::Control control_;
  bool handbrake_ = false;
  bool has_control_ = false;
  bool error_reported_ = false;
  std::uint64_t polls_ = 0;
};

// The audio source of one sounding car: its decoder in the stereo adapter, which pans it and,
// for an AI car, shifts its pitch by the Doppler cell.
struct EngineSource {
  std::shared_ptr<const eac::Bank> bank;
  std::shared_ptr<Mailbox> mailbox;
  std::shared_ptr<cells::F32Pair> levels;
  std::shared_ptr<Flag> failed;
  std::shared_ptr<cells::F32Pair> pan;
  std::shared_ptr<cells::F32> lowpass;
  std::shared_ptr<cells::F32> doppler;  // AI cars only
  std::shared_ptr<MechCells> mech_levels;
  bool is_player = false;

  std::unique_ptr<quor_engine::audio::source::Decoder> decoder() const;
};

// On each AI car's audio entity: the shared cells of its source, the car (its index in the
// drive) and its bank (an index into `EngineSound::banks`).
struct OpponentEngine {
  std::shared_ptr<Mailbox> mailbox;
  std::shared_ptr<cells::F32Pair> levels;
  std::shared_ptr<MechCells> mech_levels;
  std::shared_ptr<cells::F32Pair> pan;
  std::shared_ptr<cells::F32> doppler;
  std::shared_ptr<Flag> failed;
  std::shared_ptr<cells::F32> lowpass;
  std::size_t car = 0;
  std::size_t bank = 0;
};

// The records of the start-up.
inline constexpr std::string_view queued_line =
    "engine_audio version=2 event=queued rate=48000 layers=dn_en,up_en,up_en_load,dn_ex,up_ex,up_ex_load "
    "voices=12 mixer=continuous_pair_scheduler fidelity=experimental mute_key=M";
std::string opponents_line(std::size_t count);

// The game side's control of one car, from its state record (the words past a short record
// read as 0): the engine speed over its highest speed (not a number when either is unusable),
// the throttle (0 while the mechanical state is 3 or 4), the gear, and active when `heard`, the
// engine turns and the run is not `finished`.
ea::Control car_control(std::span<const std::uint32_t> record, std::uint32_t generation, bool heard, bool finished);

// The base level of the effects volume, percent: -48 dB below 10 %, 0 dB from 100 %, else
// -24 x (1 - v) dB.
float volume_db(std::uint8_t percent) noexcept;

// The audio mode chosen in one frame, from what the race shows.
struct ModeInputs {
  bool paused = false;          // the pause menu is open or a replay is paused
  bool countdown = false;       // the time trial counts down
  bool replay_playing = false;
  bool intro = false;           // the pre-race screen shows
  bool end_of_race = false;     // a post-race screen shows
  std::uint64_t generation = 0;
};
// The per-frame choice: a pause during a countdown keeps StartLine off for the rest of it.
class ModeChoice {
 public:
  quor_tools::audio_mix::Mode choose(const ModeInputs& in);

 private:
  std::optional<std::uint64_t> paused_countdown_;
};

// Starts the sources: the player's when there is a player bank, then each AI car's with its
// bank; prints the opponents record (with AI cars) and always the queued record.
void start(quor_engine::ecs::World& world);

// The fixed tick's publication: every car's control and whine word into its mailbox, once per
// (generation, tick).
void publish(quor_engine::ecs::World& world);

// The per-frame systems: the listener's motion, the audio mode and the voices' levels.
void listener_motion(quor_engine::ecs::World& world);
void mix_mode(quor_engine::ecs::World& world);
void update(quor_engine::ecs::World& world);

// Registers the source, inserts `EngineSound` (with `banks` and the mix table), `AudioMode` and
// `ListenerMotion` unless present, and adds the start-up, fixed-tick and frame systems.
void install(quor_engine::App& app, std::vector<std::shared_ptr<const eac::Bank>> banks,
             std::shared_ptr<const quor_tools::audio_mix::Table> mix_table);

// The device check: one second of the default engine heard through the default audio output.
// "engine audio output did not start within four seconds" when the output never plays it.
[[nodiscard]] Result<> check(const std::filesystem::path& game_root);
// The same through the given audio output plug-in.
[[nodiscard]] Result<> check_with(const std::filesystem::path& game_root, quor_engine::Plugin output);

}  // namespace quor_app::engine_sound
