#pragma once

#include <atomic>
#include <memory>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/cells.hpp"

// Playing a source: an entity with an `AudioPlayer` gets a `Sink` once the audio output has
// started it. Without an audio output no sink is ever made, so no sound counts as playing.
namespace quor_engine::audio::sink {

// How a player plays its source. Only speed 1 and non-spatial playback are built; a player
// asking for anything else is refused with a message.
struct PlaybackSettings {
  float volume = 1.0f;
  float speed = 1.0f;
  bool paused = false;
  bool spatial = false;
};

// Plays the source asset `source` once.
template <class T>
struct AudioPlayer {
  assets::Handle<T> source;
  PlaybackSettings settings;
};

// What a sink shares with the mixer. The game side writes volume, pause and stop; the mixer
// reads them at the start of every block and writes the two outcomes.
struct State {
  cells::F32 volume{1.0f};
  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  // Samples of this sink have reached the output.
  std::atomic<bool> played{false};
  // The decoder has ended (or the sink was stopped or refused); nothing more will play.
  std::atomic<bool> empty{false};
};

// The playing side of a player (a component on the player's entity). Copies share one sound.
class Sink {
 public:
  explicit Sink(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
  // A sink that never plays: its player was refused.
  static Sink refused();

  float volume() const noexcept { return state_->volume.load(); }
  // Takes effect at the mixer's next block. A volume that is not finite plays as silence.
  void set_volume(float volume) noexcept { state_->volume.store(volume); }
  bool is_paused() const noexcept { return state_->paused.load(std::memory_order_acquire); }
  // A paused sink's decoder is not run, so it goes on where it stopped.
  void pause() noexcept { state_->paused.store(true, std::memory_order_release); }
  void play() noexcept { state_->paused.store(false, std::memory_order_release); }
  // Ends the sound at the next block; the sink becomes empty.
  void stop() noexcept { state_->stopped.store(true, std::memory_order_release); }
  bool empty() const noexcept { return state_->empty.load(std::memory_order_acquire); }
  bool has_played() const noexcept { return state_->played.load(std::memory_order_acquire); }

  const std::shared_ptr<State>& state() const noexcept { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quor_engine::audio::sink
