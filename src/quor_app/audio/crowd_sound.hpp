#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "quor_engine/audio/channel.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_tools/audio/ambience_audio.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/audio/crowd_audio.hpp"

namespace quor_engine {
class App;
}

// The crowd in a race: the crowd model runs once per simulation tick after the drive, with the
// speech's excitement requests and the cars' impacts; its voices go to a mixer on the audio thread.
namespace quor_app::crowd_sound {

namespace crowd = quor_tools::crowd_audio;
namespace channel = quor_engine::audio::channel;

inline constexpr std::uint32_t output_rate = 48000;
inline constexpr std::uint32_t crowd_seed = 324478056;
inline constexpr std::size_t crowd_group = 11;
inline constexpr float unmixed_level_db = -3.0f;

struct Start {
  std::size_t slot = 0;
  std::size_t sound = 0;
  bool looped = false;
  float rate = 1.0f;
};
struct Update {
  std::size_t slot = 0;
  float gain = 0.0f;
  float pitch = 1.0f;
  std::array<float, 2> placement{};  // the left and right gains the listener hears it with
};
struct Stop {
  std::size_t slot = 0;
};
struct Hush {};
using Message = std::variant<Start, Update, Stop, Hush>;

// The audio side: two channels interleaved at 48000 Hz; messages are taken before every 64th
// frame. It never ends, waits or allocates.
class Decoder {
 public:
  Decoder(std::shared_ptr<const std::vector<crowd::Sound>> sounds, std::optional<channel::Receiver<Message>> receiver);
  float next();
  const quor_tools::ambience_audio::Mixer& mixer() const noexcept { return mixer_; }

 private:
  void take_messages();

  std::optional<channel::Receiver<Message>> receiver_;
  quor_tools::ambience_audio::Mixer mixer_;
  bool right_due_ = false;
  float right_ = 0.0f;
  std::uint64_t frames_ = 0;
};

struct CrowdSource {
  std::shared_ptr<const std::vector<crowd::Sound>> sounds;
  // Taken by the first decoder made.
  std::shared_ptr<std::pair<std::mutex, std::optional<channel::Receiver<Message>>>> receiver;

  std::unique_ptr<quor_engine::audio::source::Decoder> decoder() const;
};

struct PendingSource {
  std::optional<CrowdSource> source;
};

struct CrowdSound {
  crowd::Crowd crowd;
  crowd::Cells cells;
  std::shared_ptr<const quor_tools::audio_mix::Table> table;
  channel::Sender<Message> sender;
  std::vector<crowd::Event> events;
  crowd::Recoils recoils;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> seen;  // (restart count, tick count)
  bool silenced = false;
};

// The pause menu's effects volume as the crowd's offset in dB: -48 below 10 %, 0 from 100 %, else
// -24 (1 - v).
float volume_offset(std::uint8_t percent) noexcept;
// A voice's linear gain heard at `distance`: 0 at or past `far`, full to `near`, a quadratic fall
// to -48 dB between.
float heard_gain(float distance, float near, float far, float volume_db, float group_db) noexcept;
// The Doppler factor of a voice heard by a listener moving at `velocity`.
float pitch_factor(const crowd::Vec3& centre, const crowd::Vec3& listener, const crowd::Vec3& velocity, float doppler) noexcept;

void install(quor_engine::App& app, std::shared_ptr<const crowd::Bank> bank, crowd::Cells cells,
             std::shared_ptr<const quor_tools::audio_mix::Table> table);

}  // namespace quor_app::crowd_sound
