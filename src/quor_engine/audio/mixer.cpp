#include "quor_engine/audio/mixer.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"

namespace quor_engine::audio::mixer {

namespace {

// A fixed single-producer, single-consumer queue. The producer's pushes become visible to the
// consumer only when it publishes them.
template <class T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : slots_(capacity) {}

  // Producer.
  bool push(T value) {
    if (pending_ - read_.load(std::memory_order_acquire) == slots_.size()) return false;
    slots_[pending_ % slots_.size()] = std::move(value);
    ++pending_;
    return true;
  }
  void publish() noexcept { written_.store(pending_, std::memory_order_release); }

  // Consumer.
  bool pop(T& out) noexcept {
    const std::size_t at = read_.load(std::memory_order_relaxed);
    if (at == written_.load(std::memory_order_acquire)) return false;
    out = std::move(slots_[at % slots_.size()]);
    read_.store(at + 1, std::memory_order_release);
    return true;
  }

 private:
  std::vector<T> slots_;
  std::size_t pending_ = 0;
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> read_{0};
};

struct Start {
  std::uint32_t slot = 0;
  std::unique_ptr<source::Decoder> decoder;
  sink::State* state = nullptr;
};

struct Finished {
  std::uint32_t slot = 0;
  std::unique_ptr<source::Decoder> decoder;
};

struct Voice {
  std::unique_ptr<source::Decoder> decoder;
  sink::State* state = nullptr;
};

}  // namespace

struct Mixer::Impl {
  explicit Impl(std::size_t voices)
      : starts(voices), finished(voices), live(voices), playing(voices), scratch(block_frames * source::channels) {}

  // Both queues hold at most one entry per voice slot, and a slot is reused only after it has
  // come back through `finished`, so neither can ever be full.
  Queue<Start> starts;
  Queue<Finished> finished;

  // Game side: the state of every slot in use, kept here until the slot is taken back, so the
  // audio side's plain pointers stay valid and no state is ever freed on the audio thread.
  std::vector<std::shared_ptr<sink::State>> live;
  std::size_t in_use = 0;

  // Audio side.
  std::vector<Voice> playing;
  std::vector<float> scratch;

  void retire(std::uint32_t slot, Voice& voice) noexcept {
    voice.state->empty.store(true, std::memory_order_release);
    voice.state = nullptr;
    const bool queued = finished.push(Finished{slot, std::move(voice.decoder)});
    QUOR_ASSERT(queued);
    finished.publish();
  }
};

Mixer::Mixer(std::size_t voices) : impl_(std::make_unique<Impl>(voices)) { QUOR_ASSERT(voices > 0); }
Mixer::~Mixer() = default;

std::size_t Mixer::capacity() const noexcept { return impl_->live.size(); }
std::size_t Mixer::in_use() const noexcept { return impl_->in_use; }

std::expected<std::uint32_t, std::string> Mixer::play(std::unique_ptr<source::Decoder> decoder,
                                                      std::shared_ptr<sink::State> state) {
  QUOR_ASSERT(decoder != nullptr && state != nullptr);
  QUOR_TRY(source::playable(*decoder));
  auto free = std::ranges::find(impl_->live, nullptr);
  if (free == impl_->live.end()) {
    return std::unexpected("all " + std::to_string(capacity()) + " audio voices are in use");
  }
  const auto slot = static_cast<std::uint32_t>(free - impl_->live.begin());
  sink::State* shared = state.get();
  *free = std::move(state);
  ++impl_->in_use;
  const bool queued = impl_->starts.push(Start{slot, std::move(decoder), shared});
  QUOR_ASSERT(queued);
  return slot;
}

void Mixer::commit() noexcept { impl_->starts.publish(); }

std::size_t Mixer::reclaim() {
  std::size_t count = 0;
  Finished done;
  while (impl_->finished.pop(done)) {
    done.decoder.reset();
    impl_->live[done.slot].reset();
    --impl_->in_use;
    ++count;
  }
  return count;
}

sink::State* Mixer::state(std::uint32_t slot) const noexcept {
  return slot < impl_->live.size() ? impl_->live[slot].get() : nullptr;
}

void Mixer::mix(std::span<float> out) noexcept {
  Impl& m = *impl_;
  std::ranges::fill(out, 0.0f);
  const std::size_t frames = out.size() / source::channels;
  for (std::size_t at = 0; at < frames;) {
    const std::size_t count = std::min(block_frames, frames - at);
    const std::span<float> block = out.subspan(at * source::channels, count * source::channels);
    at += count;

    Start start;
    while (m.starts.pop(start)) m.playing[start.slot] = Voice{std::move(start.decoder), start.state};

    const std::span<float> scratch = std::span<float>(m.scratch).first(block.size());
    for (std::uint32_t slot = 0; slot < m.playing.size(); ++slot) {
      Voice& voice = m.playing[slot];
      if (!voice.decoder) continue;
      sink::State& state = *voice.state;
      if (state.stopped.load(std::memory_order_acquire)) {
        m.retire(slot, voice);
        continue;
      }
      if (state.paused.load(std::memory_order_acquire)) continue;
      float volume = state.volume.load();
      if (!std::isfinite(volume)) volume = 0.0f;
      const std::size_t written = std::min(voice.decoder->fill(scratch), scratch.size());
      // A stream that ends inside a frame loses that frame's first half.
      const std::size_t whole = written - written % source::channels;
      for (std::size_t i = 0; i < whole; ++i) block[i] += scratch[i] * volume;
      if (whole > 0) state.played.store(true, std::memory_order_release);
      if (written < scratch.size()) m.retire(slot, voice);
    }
  }
}

}  // namespace quor_engine::audio::mixer
