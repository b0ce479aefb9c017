#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_engine/audio/channel.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/audio/collision_listener.hpp"
#include "quor_tools/audio/collision_mixer.hpp"
#include "quor_tools/audio/damage_audio.hpp"

namespace quor_engine {
class App;
}
namespace quor_app::replay {
struct PendingShots;
}
namespace quor_app::replay::frame {
struct Shot;
}

// The race's impacts, scrapes, landings, glass and damage noises: each fixed tick the listener
// and the damage sounds turn every car's contacts into one-shots and loops, weighed by their
// distance from the listening point and sent to one collision mixer on the audio thread.
namespace quor_app::collision_sound {

namespace ca = quor_tools::collision_audio;
namespace channel = quor_engine::audio::channel;

// A sound name carried inline, so that a message owns no memory the audio thread would free.
struct Name {
  static constexpr std::size_t capacity = 63;
  std::array<char, capacity> bytes{};
  std::uint8_t size = 0;

  // None for a name longer than the capacity.
  static std::optional<Name> of(std::string_view text) noexcept;
  std::string_view view() const noexcept { return {bytes.data(), size}; }
};

// A message to the audio thread.
struct Start {
  enum class Kind : std::uint8_t { play, loop, stop, hush } kind = Kind::play;
  Name name;
  std::size_t slot = 0;
  std::array<float, 2> gains{};  // left, right
  float value = 1.0f;            // the playback-rate factor
  float gain = 0.0f;             // linear
};

// The player's damage loops take slots from here; a restart stops six of them.
inline constexpr std::size_t damage_slot = 64;
inline constexpr std::size_t damage_loops = 6;
// Loop slots the decoder's mixer holds from the start, so that no slot grows on the audio thread.
inline constexpr std::size_t loop_slots = damage_slot + damage_loops;

// The channel holds at most this many sounds; plays give way before loops, and stops and hushes
// always go.
inline constexpr std::size_t channel_bound = 4096;
inline constexpr std::size_t play_bound = channel_bound - 512;
// Shots a replay sample keeps.
inline constexpr std::size_t max_pending_shots = 256;

// What the game side and the decoder share about the channel.
struct Flow {
  std::atomic<bool> played{false};       // the decoder has made its first sample
  std::atomic<std::size_t> queued{0};    // sent and not yet taken
  std::atomic<std::uint64_t> dropped_plays{0};
  std::atomic<std::uint64_t> dropped_loops{0};
  std::atomic<std::uint64_t> dropped_controls{0};  // before the first sample only
};

// The sending end: nothing goes before the decoder has played (a run without a device or with
// QUOR_AUDIO off never drains the channel), then sounds go while the channel has room.
struct Sink {
  channel::Sender<Start> sender;
  std::shared_ptr<Flow> flow;

  // Whether the message was sent.
  bool send(const Start& start) const;
};

// A glass break to sound this tick: the window, whether it smashed, and the car's position.
struct GlassBreak {
  unsigned window = 0;
  bool smashed = false;
  std::size_t car = 0;
};
struct GlassBreaks {
  std::vector<GlassBreak> breaks;
};

using Emitters = std::array<ca::Vec3, 2>;  // the engine point and the exhaust point, car space
inline constexpr Emitters default_emitters{ca::Vec3{0.0f, 0.0f, 2.0f}, ca::Vec3{0.0f, 0.5f, 0.0f}};

struct CollisionSound {
  bool started = false;
  std::uint64_t segment = 0;  // the drive's restart count seen last
  std::uint64_t tick = 0;     // its tick count seen last
  Sink sink;
  ca::Listener listener;
  std::vector<ca::Heights> heights;  // by package car
  std::vector<Emitters> emitters;    // by package car
  std::vector<std::size_t> car_map;  // package car by position in the list of cars
  std::shared_ptr<const ca::Bank> bank;
  std::shared_ptr<const quor_tools::audio_mix::Table> table;
  quor_tools::damage_audio::Damage damage;
  bool hushed = false;
};

// Whether this fixed step runs the sounds: the stops of a restart go first; a step runs when the
// drive has ticked (a new tick, or the first or a restarted one) and is neither paused nor
// stopped. Stores what it saw.
bool gate(CollisionSound& state, std::uint64_t segment, std::uint64_t ticks, bool paused, bool failed);

// What a sound weighs at the listener: its level, its group's level (or none without a mix
// table, which stands for -9 dB) and its distance against the bank's near and far distances of
// the name. None when the name has no distances, the emitter is at or past far, or the gain is
// at or below -48 dB.
std::optional<float> distance_gain(const ca::Bank& bank, std::string_view name, const ca::Vec3& listener,
                                   const ca::Vec3& emitter, float level_db, std::optional<float> group_db);

// The shot record of a play for the replay.
quor_app::replay::frame::Shot shot_of(const ca::Play& play, bool crash, std::size_t car);
// Appends the shot while the pending list holds fewer than `max_pending_shots`; whether it did.
bool keep_shot(quor_app::replay::PendingShots* pending, quor_app::replay::frame::Shot shot);
// A replayed shot back as its name, value, position, crash flag, group and level.
struct Replayed {
  std::string_view name;
  float value = 1.0f;
  ca::Vec3 position{};
  bool crash = false;
  unsigned group = 0;
  float level = 0.0f;  // dB, kept in the record's last word so a replay sounds as loud as the race
};
Replayed replayed_of(const quor_app::replay::frame::Shot& shot);

// The audio side: applies the waiting messages every 64 frames and mixes; never ends, waits or
// allocates while it plays.
class Decoder {
 public:
  Decoder(std::shared_ptr<const ca::Bank> bank, std::optional<channel::Receiver<Start>> receiver,
          std::shared_ptr<Flow> flow);
  float next();

  const ca::Mixer& mixer() const { return mixer_; }

 private:
  void apply(const Start& start);

  std::optional<channel::Receiver<Start>> receiver_;
  ca::Mixer mixer_;
  std::shared_ptr<Flow> flow_;
  std::uint64_t frames_ = 0;
  float right_ = 0.0f;
  bool pending_ = false;
};

// The audio source: the bank, and the receiving end until the first decoder takes it.
struct CollisionSource {
  std::shared_ptr<const ca::Bank> bank;
  std::shared_ptr<std::optional<channel::Receiver<Start>>> receiver;
  std::shared_ptr<Flow> flow;

  std::unique_ptr<quor_engine::audio::source::Decoder> decoder() const;
};

struct PendingSource {
  std::optional<CollisionSource> source;
};

// Installs the module with the loaded bank, the optional group mix, each package car's heights
// and emitter points and the map from car positions to package cars.
void install(quor_engine::App& app, std::shared_ptr<const ca::Bank> bank,
             std::shared_ptr<const quor_tools::audio_mix::Table> table, std::vector<ca::Heights> heights,
             std::vector<Emitters> emitters, std::vector<std::size_t> car_map);

}  // namespace quor_app::collision_sound
