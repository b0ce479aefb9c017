#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "quor_engine/audio/channel.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_tools/audio/ambience_audio.hpp"
#include "quor_tools/audio/audio_mix.hpp"

namespace quor_engine {
class App;
}

// The track's ambience in a race: the emitter field runs each simulation tick around the
// player's car, its events go to the audio thread as messages, and the ambience falls silent
// while the game is paused or the race is over.
namespace quor_app::ambience_sound {

namespace ambience = quor_tools::ambience_audio;
namespace channel = quor_engine::audio::channel;

inline constexpr std::uint32_t output_rate = 48000;
inline constexpr std::uint32_t field_seed = 0x2468ACE1;
// The Ambience group of the mix, and its level without a mix table.
inline constexpr std::size_t ambience_group = 12;
inline constexpr float unmixed_level_db = -22.0f;

// Game thread to audio thread.
struct Start {
  std::size_t slot = 0;
  std::size_t sound = 0;
  bool looped = false;
};
struct Level {
  std::size_t slot = 0;
  std::array<float, 2> gains{};
  float linear = 0.0f;
};
struct Stop {
  std::size_t slot = 0;
};
struct Hush {};
using Message = std::variant<Start, Level, Stop, Hush>;

// The audio side: two channels interleaved at 48000 Hz; the waiting messages are taken before
// every 64th frame. It never ends, waits or allocates.
class Decoder {
 public:
  Decoder(std::shared_ptr<const std::vector<ambience::Sound>> sounds, std::optional<channel::Receiver<Message>> receiver);
  float next();

  const ambience::Mixer& mixer() const noexcept { return mixer_; }

 private:
  void take_messages();

  ambience::Mixer mixer_;
  std::optional<channel::Receiver<Message>> receiver_;
  std::uint64_t frames_ = 0;
  float right_ = 0.0f;
  bool right_due_ = false;
};

// The audio source: the first decoder made takes the channel's receiving end.
struct AmbienceSource {
  std::shared_ptr<const std::vector<ambience::Sound>> sounds;
  std::shared_ptr<std::optional<channel::Receiver<Message>>> receiver;

  std::unique_ptr<quor_engine::audio::source::Decoder> decoder() const;
};

// The source waiting for the start-up system.
struct PendingSource {
  std::optional<AmbienceSource> source;
};

struct AmbienceSound {
  ambience::Field field;
  channel::Sender<Message> sender;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> seen;  // (restart count, tick count) last run
  std::vector<ambience::Event> events;
  std::shared_ptr<const quor_tools::audio_mix::Table> table;
  bool hushed = false;
};

// An emitter's linear level heard at `distance`: its event level with the group level and a
// quadratic fall from -0 dB at the near distance to -48 dB at the far one; 0 at or past the far
// distance, at or below -48 dB, or when not finite.
float heard_level(float distance, float near, float far, float event_db, float group_db) noexcept;

// Registers the source and its systems: start (start-up), tick (fixed rate, after the drive tick)
// and audibility (every frame).
void install(quor_engine::App& app, std::shared_ptr<const ambience::AutoPlay> autoplay,
             std::shared_ptr<const quor_tools::audio_mix::Table> table);

}  // namespace quor_app::ambience_sound
