#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor_tools/core/result.hpp"
#include "quor_tools/audio/collision_audio.hpp"
#include "quor_tools/audio/hud_audio.hpp"

namespace quor_formats::audio_dictionary {
struct Dictionary;
}

// A track's ambience: short and looping samples (birds, wind, distant traffic) scattered around
// the listening car. An auto-play bank names its samples with their spawn, distance and speed
// presets; a field of 96 emitters spawns them near the moving car, fades them in and lets them
// go when left behind; a 96-voice mixer plays them on the audio thread. The crowd reuses the bank
// reader and the mixer.
namespace quor_tools::ambience_audio {

using quor_tools::Result;
using Vec3 = std::array<float, 3>;
using hud_audio::Sound;

// The nine preset values in their order.
enum Preset : std::size_t {
  min_speed,
  max_speed,
  min_vol,
  max_vol,
  probability,
  min_distance,
  max_distance,
  min_spawn_distance,
  max_spawn_distance,
};
inline constexpr std::size_t preset_count = 9;

struct Sample {
  std::optional<std::size_t> sound;  // none when the bank has no such sample or it was refused
  std::string name;
  std::array<float, preset_count> preset{};  // all 0 without a known preset
  bool looped = false;
};

// A dictionary sample (bank index, sample index) to its index in a shared sound list.
using SoundMap = std::map<std::pair<std::size_t, std::size_t>, std::size_t>;

struct AutoPlay {
  std::string name;
  std::string bank;
  std::vector<Sample> samples;
  std::optional<collision_audio::Curve> master;  // from masterCollisionInfo
  std::shared_ptr<const std::vector<Sound>> sounds;
  float density = 0.0f;
  std::uint32_t max_loopers = 0;

  // Reads "audio/autoplaybanks.bin", the named auto-play's "{bank}.WIP", "audio/CMSamples.dic"
  // and "audio/CollisionInfos.bin"; none when no auto-play has the name (ASCII case ignored) or it
  // names no bank. A file that cannot be read is "{path}: {reason}".
  [[nodiscard]] static Result<std::optional<std::shared_ptr<const AutoPlay>>> load(const std::filesystem::path& root,
                                                                                  std::string_view name);
  // The same from the files' bytes, with a sound list of its own.
  [[nodiscard]] static Result<std::optional<AutoPlay>> parse(std::span<const std::uint8_t> dictionary,
                                                             std::span<const std::uint8_t> document,
                                                             std::span<const std::uint8_t> infos, std::string_view name,
                                                             std::span<const std::uint8_t> wip);
  // The same into a sound list and sample map that several auto-plays may share; `sounds` of the
  // result is left empty for the caller to share.
  [[nodiscard]] static Result<std::optional<AutoPlay>> parse_shared(
      const quor_formats::audio_dictionary::Dictionary& dictionary, std::span<const std::uint8_t> document,
      std::span<const std::uint8_t> infos, std::string_view name, std::span<const std::uint8_t> wip,
      std::vector<Sound>& sounds, SoundMap& map);
};

// The listening car: its right and forward axes, its position, its speed in m/s.
struct Listener {
  Vec3 right{};
  Vec3 forward{};
  Vec3 position{};
  float speed = 0.0f;

  // From the car's pose (four columns: right, up, forward, position) and velocity. The velocity's
  // fourth lane is padding, so the speed is the length of the first three.
  static Listener of(const std::array<std::array<float, 4>, 4>& pose, const std::array<float, 4>& velocity);
};

struct Start {
  bool looped = false;
  std::size_t slot = 0;
  std::size_t sound = 0;
  bool operator==(const Start&) const = default;
};
struct Level {
  float db = 0.0f;
  Vec3 position{};
  float min_distance = 0.0f;
  float max_distance = 0.0f;
  std::size_t slot = 0;
  bool operator==(const Level&) const = default;
};
struct Stop {
  std::size_t slot = 0;
  bool operator==(const Stop&) const = default;
};
using Event = std::variant<Start, Level, Stop>;

inline constexpr std::size_t slot_count = 96;
// An emitter further than this from the listener ends.
inline constexpr float end_distance = 117.0f;

struct Slot {
  bool active = false;
  std::size_t sample = 0;
  Vec3 position{};
  std::uint32_t age = 0;    // ticks
  float remaining = 0.0f;   // seconds; infinite for loops
  std::uint32_t spare = 0;
};

// The emitters around the listener; one game system drives it.
class Field {
 public:
  Field(std::shared_ptr<const AutoPlay> autoplay, std::uint32_t seed);

  // One step of `dt` seconds: spawning, then every emitter's end, restart and level.
  void tick(const Listener& listener, std::vector<Event>& events, float dt);

  const std::array<Slot, slot_count>& slots() const noexcept { return slots_; }
  std::uint32_t loopers() const noexcept { return loopers_; }
  std::uint32_t seed() const noexcept { return seed_; }
  const AutoPlay& autoplay() const noexcept { return *autoplay_; }

 private:
  std::uint32_t next() noexcept;
  float uniform() noexcept;  // from the next seed, 0 <= u < 1
  void spawn(const Listener& listener, std::vector<Event>& events);

  std::shared_ptr<const AutoPlay> autoplay_;
  std::array<Slot, slot_count> slots_{};
  std::uint32_t loopers_ = 0;
  std::uint32_t seed_;
};

// The level in dB of a fade f (0..1): -48 at 0, else 20 log10 f, not below -48.
float fade_db(float f) noexcept;

// Plays the emitters' sounds on the audio thread; never allocates.
class Mixer {
 public:
  enum class State : std::uint8_t { one_shot, looping, free };
  struct Voice {
    std::size_t sound = 0;
    double position = 0.0;  // frames
    double step = 0.0;
    std::array<float, 2> gains{};
    std::array<float, 2> targets{};
    float pitch = 1.0f;
    State state = State::free;
  };
  static constexpr std::size_t voice_count = 96;

  Mixer(std::shared_ptr<const std::vector<Sound>> sounds, std::uint32_t output_rate);

  void start(std::size_t voice, std::size_t sound, bool looped);
  void start_pitched(std::size_t voice, std::size_t sound, bool looped, float pitch);
  void level(std::size_t voice, std::array<float, 2> gains, float linear);
  void stop(std::size_t voice);
  void hush();
  void doppler(std::size_t voice, float factor);
  // The next frame (left, right).
  std::array<float, 2> sample();

  const Voice& voice(std::size_t index) const { return voices_.at(index); }

 private:
  std::shared_ptr<const std::vector<Sound>> sounds_;
  std::uint32_t rate_;
  std::array<Voice, voice_count> voices_{};
};

// The track's ambience name for a route ("tracks/<region>/<track>/<route>"): its track-model row's
// "local_audio_ambience" text, none when the row has none.
[[nodiscard]] Result<std::optional<std::string>> location(const std::filesystem::path& root, std::string_view route);

}  // namespace quor_tools::ambience_audio
