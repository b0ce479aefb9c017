#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "quor_engine/audio/sink.hpp"
#include "quor_engine/audio/source.hpp"

// The mixer: sums the playing sinks into interleaved stereo at 48000 Hz.
//
// Two sides, each used by one thread at a time. The game side starts voices and takes back the
// finished ones; the audio side (the output's callback, or an offline pull) mixes. They meet
// only through two fixed lock-free queues and the sinks' atomic state, so the audio side never
// waits on a lock, allocates or frees: start commands travel in a queue sized for every voice,
// finished decoders travel back in another and are destroyed on the game side, and the scratch
// buffer is made with the mixer.
//
// Output is made in blocks of at most `block_frames` frames. At the start of each block the
// mixer takes the voices committed since the last one and reads each sink's stop, pause and
// volume, so such changes are heard from the next block on. A pull always starts a new block.
namespace quor_engine::audio::mixer {

inline constexpr std::size_t block_frames = 256;
inline constexpr std::size_t default_voices = 256;

class Mixer {
 public:
  explicit Mixer(std::size_t voices = default_voices);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  ~Mixer();

  // Game side.
  std::size_t capacity() const noexcept;
  // Voices started and not yet taken back.
  std::size_t in_use() const noexcept;
  bool has_room() const noexcept { return in_use() < capacity(); }
  // Queues a voice for the decoder and returns its slot; it is heard from the first block after
  // the next commit. Refused with a message when the decoder is not 48000 Hz stereo or every
  // voice is in use. Voices are summed in slot order; the lowest free slot is taken.
  [[nodiscard]] std::expected<std::uint32_t, std::string> play(std::unique_ptr<source::Decoder> decoder,
                                                               std::shared_ptr<sink::State> state);
  // Hands the voices queued since the last commit to the audio side together, so that voices
  // started in one frame begin on the same sample.
  void commit() noexcept;
  // Takes back the voices the audio side has finished (their decoders are destroyed here) and
  // returns how many.
  std::size_t reclaim();
  // The state of the voice in `slot`, or null when the slot is free.
  sink::State* state(std::uint32_t slot) const noexcept;

  // Audio side: fills `interleaved` (left, right, ...) with the mix; an odd last sample is 0.
  void mix(std::span<float> interleaved) noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor_engine::audio::mixer
