#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_tools/core/result.hpp"

namespace quor_formats::audio_car_setup {
struct CarSetup;
}

// The gearbox's whine: it rises and falls with road speed along a looping envelope, fades with
// light load and low speed, and wobbles briefly after each upshift. `Settings` come from the car's
// audio set-up, its whine envelope text and its engine ini; `Whine` turns one tick of the car's
// state into one voice, which travels to the audio thread packed into one word (`Voice::pack`).
namespace quor_tools::engine_audio::whine {

inline constexpr std::size_t envelope_length = 128;

struct Settings {
  struct Preset {
    float first = 0.0f;   // the gear's pitch at the bottom of its speed range
    float second = 0.0f;  // and at the top
  };
  std::vector<Preset> presets;  // one per gear, first gear first
  std::array<float, envelope_length> volume{};
  std::array<float, envelope_length> pitch{};
  float length = 0.0f;
  float mph_for_normal_rate = 0.0f;
  float max_low_load_effect = 0.0f;
  float full_volume_speed = 0.0f;
  float faded_out_speed = 0.0f;
  // The upshift's whine.
  float upshift_loudness = 0.0f;
  float upshift_rate = 4.0f;
  float upshift_length = 0.25f;
  float upshift_randomness = 10.0f;
  float upshift_start_delay = 0.2f;
  // The "Gearwhine" collision info: the road speed of full level and that level (linear).
  float curve_speed = 0.0f;
  float curve_level = 0.0f;
  float level_offset = 0.0f;  // the set-up's gear trim, dB

  // Reads "audio/carsetup.bin", the car's whine envelope text (its gear ini) and its engine ini
  // (the physics text), both named by the set-up and kept under the root, and the "Gearwhine" entry
  // of "audio/CollisionInfos.bin". "{path}: {error}" for a file that cannot be read, "carsetup:
  // {error}" for a set-up that cannot be read, "CollisionInfo Gearwhine absent".
  [[nodiscard]] static Result<Settings> load(const std::filesystem::path& root, std::string_view car);
  // The settings from the set-up and the two texts: presets numbered "1", "2", ... in order,
  // [Physics] GearWhine (0 or 1, or absent: the default upshift; 2 or more: the upshift keys of
  // the physics text), the [Envelope] and [GearWhine] keys of the envelope text.
  [[nodiscard]] static Result<Settings> parse(const quor_formats::audio_car_setup::CarSetup& setup,
                                              std::string_view envelope, std::string_view physics, float curve_speed,
                                              float curve_level);
};

// One tick of one car.
struct Input {
  std::uint32_t gear = 0;    // 0 none, 9 reverse (never an upshift)
  float since_shift = 0.0f;  // seconds since the last gear change
  float speed = 0.0f;        // road speed, m/s
  std::uint32_t lifted_wheels = 0;  // wheels without ground, each lowering the level by an eighth
  float load = 0.0f;         // negative: no load reading
  float range_top = 0.0f;    // the current gear's speed range
  float range_bottom = 0.0f;
  bool running = true;

  // From a car's state record; words past its end read as 0, so wheel records that the record
  // names beyond its end read as 0 too.
  static Input vehicle(std::span<const std::uint32_t> words);
};

struct Voice {
  bool present = false;
  std::size_t preset = 0;
  float level_db = -48.0f;
  float pitch = 1.0f;
  std::uint8_t counter = 0;

  // Bits 0 to 31 the level's f32 bits, 32 to 47 the pitch (0 to 6) x 10000, 48 to 51 the preset
  // (at most 14) + 1, 52 to 55 the counter; 0 for an absent voice.
  std::uint64_t pack() const noexcept;
  // The voice of a packed word; none for 0.
  static std::optional<Voice> unpack(std::uint64_t word) noexcept;
};

class Whine {
 public:
  // `seed` starts the random draws of the upshift and the load delay (0 is taken as 1).
  Whine(std::shared_ptr<const Settings> settings, std::uint32_t seed);
  Voice frame(const Input& input, float dt);

  float phase() const noexcept { return phase_; }
  void set_phase(float phase) noexcept { phase_ = phase; }

 private:
  std::uint32_t draw() noexcept;
  std::size_t preset_of(std::uint32_t gear) const noexcept;

  std::shared_ptr<const Settings> settings_;
  bool started_ = false;
  std::uint8_t counter_ = 0;
  bool upshift_ = false;
  float phase_ = 0.0f;
  std::uint32_t last_gear_ = 0;
  float smooth_first_ = 0.0f;
  float smooth_second_ = 0.0f;
  float mph_ = 0.0f;
  float factor_ = 0.0f;
  float load_timer_ = 0.0f;
  float load_delay_ = 0.0f;
  std::uint32_t random_ = 1;
};

// The whine of one car as the engine sound keeps it: made from the seed on first use and again
// whenever the generation changes (a restart or a new car).
struct CarWhine {
  std::optional<Whine> whine;
  std::uint32_t generation = 0;

  // The tick's packed voice: the input from `state`, one 16 ms frame.
  static std::uint64_t tick(CarWhine& whine, const std::shared_ptr<const Settings>& settings, std::uint32_t generation,
                            std::uint32_t seed, std::span<const std::uint32_t> state);
};

}  // namespace quor_tools::engine_audio::whine
