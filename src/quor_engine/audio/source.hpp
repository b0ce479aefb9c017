#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

// Audio sources. A source asset is a decoder factory: each sink that plays it gets a decoder of
// its own, made on the game thread and then run on the audio output thread. A decoder fills
// blocks of interleaved f32 samples and states its channel count and rate; the mixer takes two
// channels at 48000 Hz only.
//
// Decoders written one output sample at a time (their rules count samples: "every 64th
// sample") go through `PerSample`, which calls them exactly once per output sample whatever
// block sizes the output asks for; `Stereo` turns a mono one into two interleaved channels.
namespace quor_engine::audio::source {

// The rate of every source the mixer plays.
inline constexpr std::uint32_t rate = 48000;
// The mixer's channels: left and right, interleaved.
inline constexpr std::uint16_t channels = 2;

// Runs on the audio output thread: it must not wait on locks, allocate or free while filling.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::uint16_t channel_count() const noexcept = 0;
  virtual std::uint32_t sample_rate() const noexcept = 0;
  // Writes samples from the start of `out` and returns how many. Fewer than out.size() means
  // the stream has ended; it stays ended.
  virtual std::size_t fill(std::span<float> out) noexcept = 0;
};

// Whether the mixer can play what the decoder gives; the message says why not.
[[nodiscard]] std::expected<void, std::string> playable(const Decoder& decoder);

// A source type: an asset whose decoder() makes the decoder of one sink.
template <class T>
concept Source = requires(const T& source) {
  { source.decoder() } -> std::same_as<std::unique_ptr<Decoder>>;
};

// A decoder called once per sample: next() gives a float (a stream that never ends) or an
// optional float (nothing once it has ended).
template <class D>
concept SampleDecoder = requires(D& decoder) {
  requires std::same_as<decltype(decoder.next()), float> || std::same_as<decltype(decoder.next()), std::optional<float>>;
};

template <SampleDecoder D>
inline constexpr bool never_ends = std::same_as<decltype(std::declval<D&>().next()), float>;

// One mono decoder as two interleaved channels: each of its samples is given twice, left then
// right, so it is called once per output frame. It ends where the mono one ends, always after a
// whole frame.
template <SampleDecoder D>
class Stereo {
 public:
  explicit Stereo(D mono) : mono_(std::move(mono)) {}

  auto next() {
    if constexpr (never_ends<D>) {
      if (right_) {
        right_ = false;
        return held_;
      }
      held_ = mono_.next();
      right_ = true;
      return held_;
    } else {
      if (right_) {
        right_ = false;
        return std::optional<float>(held_);
      }
      const std::optional<float> sample = mono_.next();
      if (!sample) return sample;
      held_ = *sample;
      right_ = true;
      return sample;
    }
  }

  D& mono() noexcept { return mono_; }

 private:
  D mono_;
  float held_ = 0.0f;
  bool right_ = false;
};

// A per-sample decoder as a block decoder: fill() calls next() once for each sample it writes
// and never past the end of the stream.
template <SampleDecoder D>
class PerSample final : public Decoder {
 public:
  PerSample(D decoder, std::uint16_t channel_count, std::uint32_t sample_rate)
      : decoder_(std::move(decoder)), channels_(channel_count), rate_(sample_rate) {}

  std::uint16_t channel_count() const noexcept override { return channels_; }
  std::uint32_t sample_rate() const noexcept override { return rate_; }

  std::size_t fill(std::span<float> out) noexcept override {
    if constexpr (never_ends<D>) {
      for (float& sample : out) sample = decoder_.next();
      return out.size();
    } else {
      if (ended_) return 0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        const std::optional<float> sample = decoder_.next();
        if (!sample) {
          ended_ = true;
          return i;
        }
        out[i] = *sample;
      }
      return out.size();
    }
  }

  D& inner() noexcept { return decoder_; }

 private:
  D decoder_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  bool ended_ = false;
};

// A per-sample decoder that already gives interleaved stereo at 48000 Hz.
template <SampleDecoder D>
std::unique_ptr<Decoder> per_sample(D decoder) {
  return std::make_unique<PerSample<D>>(std::move(decoder), channels, rate);
}
// A mono per-sample decoder at 48000 Hz, through the stereo adapter.
template <SampleDecoder D>
std::unique_ptr<Decoder> mono(D decoder) {
  return std::make_unique<PerSample<Stereo<D>>>(Stereo<D>(std::move(decoder)), channels, rate);
}

}  // namespace quor_engine::audio::source
