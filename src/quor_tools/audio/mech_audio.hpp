#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_tools/audio/hud_audio.hpp"
#include "quor_tools/core/result.hpp"

// A car's short mechanical sounds beside its continuous engine: gear clucks after an up-shift,
// exhaust detonations on lift-off and at the limiter, the turbo's spindle, hiss, dump and pip,
// the hand-brake, and a whine per gear. The bank is read per car; `Voices` plays them as a small
// list of voices inside the engine mixer, with per-frame levels from the game side.
namespace quor_tools::mech_audio {

struct Info {
  std::vector<std::size_t> samples;  // into Bank::sounds
  float min_vel = 0.0f, max_vel = 0.0f;
  float min_vol = 0.0f, max_vol = 0.0f;
  float min_pitch = 1.0f, max_pitch = 1.0f;
  float near = 1.0f, far = 2.0f;  // the preset's hearing distances
};

struct Bank {
  std::string name;  // the car's mechanical bank
  std::vector<hud_audio::Sound> sounds;
  std::map<std::string, Info, std::less<>> infos;

  // Reads "CMSamples.dic", "{bank}.WIP", "car_genmec.WIP", "audioVarieties.bin" and
  // "CollisionInfos.bin" in root/"audio". A bank name that is not one plain file name is refused
  // before anything is opened.
  [[nodiscard]] static Result<std::shared_ptr<const Bank>> load(const std::filesystem::path& root,
                                                                std::string_view bank);
  [[nodiscard]] static Result<Bank> parse(std::string_view bank, std::span<const std::uint8_t> dictionary,
                                          std::span<const std::uint8_t> bank_file,
                                          std::span<const std::uint8_t> genmec_file,
                                          std::span<const std::uint8_t> varieties,
                                          std::span<const std::uint8_t> infos);
};

// The whole file, or "{path}: {system error}".
[[nodiscard]] Result<std::vector<std::uint8_t>> read(const std::filesystem::path& path);

// What the game side computes each frame: the distances from the listener (0 the gearbox,
// 1 the exhaust, 2 the turbo, 3 the hand-brake) and five group levels in dB. Until the first
// levels arrive every distance is infinite, so every voice is silent.
struct Levels {
  std::array<float, 4> distances = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  std::array<float, 5> groups{};

  // The five group levels, then the four distances, as float bits: how they cross to the audio
  // thread in atomic words.
  std::array<std::uint32_t, 9> to_bits() const;
  static Levels from_bits(const std::array<std::uint32_t, 9>& bits);
};

struct Voice {
  std::uint8_t kind = 0;  // 0 level and pitch set each frame; 1 from the info's ranges at `volume`
  float volume = 0.0f;
  std::string name;
  std::size_t sample = 0;
  double position = 0.0;
  double step = 0.0;
  float level = 0.0f;
  float pitch = 1.0f;
  float gain = 0.0f;
};

class Voices {
 public:
  Voices(std::shared_ptr<const Bank> bank, std::uint32_t output_rate);

  void begin(std::string_view name, std::uint8_t kind, float volume);
  void whine(std::size_t gear, bool restart, float level, float pitch);
  void remove(std::string_view name);
  bool playing(std::string_view name) const;
  // Every voice's gain and pitch for the control frame.
  void frame(const Levels& levels);
  // The voices' sum for one output sample; ended voices leave the list.
  float sample();

  std::vector<Voice>& list() { return voices_; }
  const std::vector<Voice>& list() const { return voices_; }
  const Bank& bank() const { return *bank_; }

 private:
  std::shared_ptr<const Bank> bank_;
  std::vector<Voice> voices_;
  // The sample last picked for each name; `none` before the first pick.
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::map<std::string, std::size_t, std::less<>> last_;
  std::uint32_t rate_;
  std::uint32_t seed_ = 0x2468ACE1u;
};

// When the exhaust detonates: a sharp lift, a shift, or the limiter.
struct BackfireInput {
  float throttle_change = 0.0f;
  float load = 0.0f;
  float since_shift = 0.0f;
  bool up_shift = false;
  bool limiter = false;
};

class Backfire {
 public:
  void frame(const BackfireInput& in, Voices& voices, float dt, float volume);
  bool active() const { return active_; }
  bool stopped() const { return stopped_; }

 private:
  float timer_ = 0.0f;
  std::uint32_t seed_ = 0x5EEDu;
  bool active_ = false;
  bool pending_ = false;
  bool stopped_ = false;
};

class Turbo {
 public:
  // `shift` is 1 on the frame an up-shift starts, 2 on a down-shift's, else 0; returns (dump, pip).
  std::pair<bool, bool> frame(std::uint8_t shift, float dt, float boost, float throttle);
  void play(bool dump, bool pip, Voices& voices) const;

  float spool() const { return spool_; }
  float drive() const { return drive_; }
  float hiss() const { return hiss_; }

 private:
  float drive_ = 0.0f;
  float spool_ = 0.0f;
  float hiss_ = 0.0f;
  float smoothed_ = 0.0f;
  float spindle_pitch_ = 0.75f;
  float hiss_pitch_ = 1.0f;
  float previous_throttle_ = 0.0f;
};

}  // namespace quor_tools::mech_audio
