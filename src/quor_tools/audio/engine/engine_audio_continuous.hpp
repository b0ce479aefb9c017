#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/audio/audio_car_setup.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/audio/engine/engine_audio_control.hpp"
#include "quor_tools/audio/engine/engine_audio_schedule.hpp"
#include "quor_tools/audio/engine_audio_shift.hpp"
#include "quor_tools/audio/mech_audio.hpp"
#include "quor_tools/core/result.hpp"

// The player's continuous engine: six long recordings of the car's engine (three at the engine
// side, three at the exhaust), each played by two voices whose pitch, level and start follow the
// engine's speed and load, with the car's mechanical voices added. `Bank` is what one car needs,
// loaded once; `Mixer` makes one mono sample at a time on the audio output thread.
namespace quor_tools::engine_audio::whine {
struct Settings;
}

namespace quor_tools::engine_audio_continuous {

// The recordings in layer order: "dn" recordings take the set-up's idle length, the others its
// throttle length; layers 0 to 2 are the engine side, 3 to 5 the exhaust.
inline constexpr std::array<std::string_view, 6> recordings = {"dn_en", "up_en", "up_en_load",
                                                               "dn_ex", "up_ex", "up_ex_load"};
inline constexpr std::uint32_t layer_rate = 32000;
inline constexpr std::uint32_t output_rate = 48000;
// Output samples per control frame (16 ms) and per full fade (10 ms).
inline constexpr std::uint32_t frame_samples = 768;
inline constexpr std::uint32_t fade_samples = 480;
inline constexpr float ceiling = 0.98f;

// The file bounds, in the order the bank reads them.
inline constexpr std::size_t setup_bound = 4u << 20;
inline constexpr std::size_t dictionary_bound = 16u << 20;
inline constexpr std::size_t bank_bound = 64u << 20;
inline constexpr std::size_t ini_bound = 1u << 20;
inline constexpr std::size_t tuning_bound = 4u << 20;

// The file's bytes, at most `limit` of them: "continuous engine resource bound" for a larger
// file, "{path}: {system error}" when it cannot be read.
[[nodiscard]] Result<std::vector<std::uint8_t>> bounded(const std::filesystem::path& path, std::size_t limit);

struct Layer {
  std::vector<float> samples;  // 16-bit values / 32768
  std::uint32_t rate = 0;
};

struct Bank {
  quor_formats::audio_car_setup::CarSetup setup;
  // The car's gear whine; none when its set-up, texts or collision info give none.
  std::shared_ptr<const engine_audio::whine::Settings> whine;
  std::optional<std::string> whine_error;  // why there is none
  engine_audio_control::Curves curves;
  std::vector<Layer> layers;  // six, in recording order
  engine_audio_shift::Settings shift;
  float max_rpm = 0.0f;
  float min_rpm = 0.0f;

  // The set-up "audio/carsetup.bin", the dictionary "audio/CMSamples.dic", the bank
  // "audio/eng_{car}.WIP", the engine ini the set-up names and the tuning "cars/{car}/{car}.csv"
  // under the game root. Paths named by the data stay under the root.
  [[nodiscard]] static Result<std::shared_ptr<const Bank>> load(const std::filesystem::path& root, std::string_view car);
  // The default engine: the car "lac".
  [[nodiscard]] static Result<std::shared_ptr<const Bank>> default_engine(const std::filesystem::path& root);
};

// One output sample's input: the engine speed as a fraction of the maximum, the throttle, the
// car's identity, its gear (0 neutral, 9 reverse) and whether it is heard; the hand-brake lever
// and the gear whine's voice of the tick.
struct Input {
  float speed = 0.0f;
  float throttle = 0.0f;
  std::uint32_t car = 0;
  std::uint32_t gear = 0;
  bool audible = false;
  bool handbrake = false;
  std::uint64_t whine = 0;  // the car's gear whine voice, packed (engine_audio::whine::Voice); 0 none
};

// What the mixer runs once per control frame: the engine controller and the schedule. The mixer
// calls `reset` when it resets (a new car), then `update` and `publish` each frame.
class Model {
 public:
  virtual ~Model() = default;
  virtual void reset(const Bank& bank) = 0;
  [[nodiscard]] virtual Result<void> update(engine_audio_control::State& state, const engine_audio_control::Curves& curves,
                                            float dt, float rpm, float max_rpm, float min_rpm) = 0;
  [[nodiscard]] virtual Result<void> publish(engine_audio_control::State& state, const engine_audio_control::Curves& curves,
                                             std::vector<engine_audio_schedule::Start>& starts) = 0;
};

// The built controller and schedule (engine_audio_control::update, engine_audio_schedule::publish),
// which keep what they need between frames in the control state.
class Built final : public Model {
 public:
  void reset(const Bank& bank) override;
  [[nodiscard]] Result<void> update(engine_audio_control::State& state, const engine_audio_control::Curves& curves, float dt,
                                    float rpm, float max_rpm, float min_rpm) override;
  [[nodiscard]] Result<void> publish(engine_audio_control::State& state, const engine_audio_control::Curves& curves,
                                     std::vector<engine_audio_schedule::Start>& starts) override;
};

class Mixer {
 public:
  struct Slot {
    double position = 0.0;  // source samples; negative is a delay
    double step = 0.0;      // source samples per output sample
    float gain = 0.0f;
    bool active = false;
  };

  // Without a model the built one runs; without a mechanical bank there are no mechanical voices.
  explicit Mixer(std::shared_ptr<const Bank> bank, std::shared_ptr<const mech_audio::Bank> mech = nullptr,
                 std::unique_ptr<Model> model = nullptr);

  // One mono output sample, within -0.98..0.98.
  float sample(const Input& input);

  // The engine and exhaust bus levels in dB (initially -14 and -7), the mechanical levels and the
  // treble cut, set by the engine sound source between blocks.
  void set_bus(float engine_db, float exhaust_db) noexcept;
  void set_levels(const mech_audio::Levels& levels) noexcept { levels_ = levels; }
  audio_mix::Lowpass& lowpass() noexcept { return lowpass_; }

  float fade() const noexcept { return fade_; }
  std::uint64_t frames() const noexcept { return frames_; }
  std::uint64_t clips() const noexcept { return clips_; }
  std::uint64_t errors() const noexcept { return errors_; }
  const std::optional<std::string>& error() const noexcept { return error_; }
  const std::array<Slot, engine_audio_control::slot_count>& slots() const noexcept { return slots_; }
  const engine_audio_control::State& control() const noexcept { return control_; }
  const mech_audio::Voices* voices() const noexcept { return voices_ ? &*voices_ : nullptr; }

 private:
  void reset(std::uint32_t car);
  void control_frame(float speed, float throttle, std::uint32_t gear, bool handbrake, std::uint64_t whine);
  void stop(std::string message);

  std::shared_ptr<const Bank> bank_;
  std::unique_ptr<Model> model_;
  std::optional<mech_audio::Voices> voices_;
  std::array<Slot, engine_audio_control::slot_count> slots_{};
  float engine_bus_ = -14.0f;
  float exhaust_bus_ = -7.0f;
  engine_audio_control::State control_;
  std::vector<engine_audio_schedule::Start> starts_;
  // Throttle tracking.
  float last_throttle_ = 0.0f;
  float throttle_change_ = 0.0f;
  float smoothed_ = 0.0f;
  float pop_ = 0.0f;
  // The limiter's stutter.
  bool stutter_on_ = false;
  std::uint32_t stutter_frames_ = 0;
  float stutter_level_ = 0.0f;
  float stutter_timer_ = 0.0f;
  engine_audio_shift::Shift shift_;
  mech_audio::Backfire backfire_;
  mech_audio::Turbo turbo_;
  mech_audio::Levels levels_;
  std::optional<std::uint8_t> whine_counter_;  // of the whine voice playing
  bool brake_pressed_ = false;
  bool brake_played_ = false;
  audio_mix::Lowpass lowpass_;
  float fade_ = 0.0f;
  float clock_ = 0.0f;
  std::uint32_t countdown_ = 0;
  std::uint32_t car_ = 0;
  bool started_ = false;
  std::optional<std::string> error_;
  std::uint64_t frames_ = 0;
  std::uint64_t clips_ = 0;
  std::uint64_t errors_ = 0;
};

}  // namespace quor_tools::engine_audio_continuous
