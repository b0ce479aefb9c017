#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor_engine/audio/source.hpp"
#include "quor_tools/audio/audio_mix.hpp"
#include "quor_tools/audio/tyre_driver.hpp"
#include "quor_tools/audio/tyre_mixer.hpp"

namespace quor_engine {
class App;
}
namespace quor_tools::source_vehicle {
class Runtime;
}
namespace quor_tools::contact_surfaces {
class Surfaces;
}
namespace quor_app::replay::frame {
struct Car;
}

// The tyres' rolling, peeling, sliding, skidding and scrubbing of every car: each fixed tick a
// driver per car turns its wheels into a frame of voices, queued in the car's shared frame; one
// audio source per car takes a frame per tick's worth of samples and mixes it at the levels the
// per-frame system writes for the car's distance from the listener.
namespace quor_app::tyre_sound {

namespace ta = quor_tools::tyre_audio;

// Frames a shared frame's queue holds; the producer drops the oldest past `max_waiting`.
inline constexpr std::size_t queue_room = 8;
inline constexpr std::size_t max_waiting = 7;
// Output frames per simulation tick (0.016 s at 48000 Hz), and between tries of the lock.
inline constexpr std::uint64_t frames_per_tick = 768;
inline constexpr std::uint64_t frames_per_try = 64;

// What the per-frame system writes for a car: its wheels' bus levels (dB) and its pan gains.
struct Heard {
  std::array<float, 4> bus{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  std::array<float, 2> pan{1.0f, 1.0f};
};

// One car's frames between the game and its decoder, behind one lock. The queue is a fixed ring,
// so neither side allocates.
class Frame {
 public:
  explicit Frame(const ta::Voices& first) : current_(first) {}

  // Game side: appends a frame, dropping the oldest when more than `max_waiting` wait.
  void push(const ta::Voices& voices);
  void hear(const Heard& heard);

  // Audio side, with the lock held: the frame to play this tick. With none waiting the current
  // one; with 1 to 4 the oldest; with 5 or more the one before the newest, keeping only the newest.
  const ta::Voices& take();

  std::size_t waiting() const noexcept { return count_; }
  const ta::Voices& current() const noexcept { return current_; }
  const Heard& heard() const noexcept { return heard_; }

  std::mutex lock;

 private:
  ta::Voices& at(std::size_t k) { return ring_[(head_ + k) % queue_room]; }

  ta::Voices current_;
  std::array<ta::Voices, queue_room> ring_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  Heard heard_;
};

// The audio side of one car: stereo at 48000 Hz; never ends, waits or allocates.
class Decoder {
 public:
  Decoder(std::shared_ptr<const ta::Bank> bank, std::shared_ptr<Frame> frame);
  float next();

  const ta::Voices& voices() const noexcept { return voices_; }

 private:
  ta::Mixer mixer_;
  std::shared_ptr<Frame> frame_;
  ta::Voices voices_;
  Heard heard_;
  std::uint64_t frames_ = 0;
  float right_ = 0.0f;
  bool pending_ = false;
};

struct TyreSource {
  std::shared_ptr<const ta::Bank> bank;
  std::shared_ptr<Frame> frame;

  std::unique_ptr<quor_engine::audio::source::Decoder> decoder() const;
};

struct TyreSound {
  bool started = false;
  std::uint64_t segment = 0;
  std::uint64_t tick = 0;
  std::vector<ta::Driver> drivers;  // the player's first
  std::vector<std::shared_ptr<Frame>> frames;
  std::shared_ptr<const ta::Bank> bank;
  std::shared_ptr<const quor_tools::audio_mix::Table> table;
  std::vector<ta::Driver> replay_drivers;  // made on first use
};

// The drivers of `count` cars: the player's, then the opponents'.
std::vector<ta::Driver> drivers(const std::shared_ptr<const ta::Bank>& bank, std::size_t count);

// What a live car's driver takes for one tick: its body motion and each wheel's spin, angle and
// the track surface under it.
struct CarInput {
  ta::TickInput tick;
  std::array<std::string, 5> materials;  // none, then the four wheels' surfaces
};
void car_input(const quor_tools::source_vehicle::Runtime& runtime, CarInput& out);

// A wheel's rim speed (spin rate x rolling radius, m/s) and the contact-surface entry under its
// rest centre, as the live input reads them; the replay recorder keeps both.
std::array<float, 4> rim_speeds(const quor_tools::source_vehicle::Runtime& runtime);
std::optional<std::size_t> surface_entry(const quor_tools::source_vehicle::Runtime& runtime, std::size_t wheel);

// The same input from a replayed car, its surfaces named by the drive's contact-surface table.
void replayed_input(const replay::frame::Car& car, const quor_tools::contact_surfaces::Surfaces& table,
                    CarInput& out);

// Whether this fixed step drives the tyres, and whether the drivers are to be made afresh (the
// first tick, a restart or a jump in ticks). Stores what it saw.
struct Step {
  bool run = false;
  bool rebuild = false;
};
Step step(TyreSound& state, bool replaying, std::uint64_t segment, std::uint64_t ticks);

// Installs the module with the loaded bank and the optional group mix.
void install(quor_engine::App& app, std::shared_ptr<const ta::Bank> bank,
             std::shared_ptr<const quor_tools::audio_mix::Table> table);

}  // namespace quor_app::tyre_sound
