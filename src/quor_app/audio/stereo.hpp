#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "quor_engine/audio/cells.hpp"
#include "quor_engine/audio/source.hpp"
#include "quor_tools/audio/audio_mix.hpp"

// A car sound's mono decoder as interleaved stereo for the output thread: a Doppler pitch change
// by linear resampling, and left and right gains that glide towards the game's latest pair.
// The game's values are read every 64 samples; per sample it is a few multiplications, with no
// lock and no allocation.
namespace quor_app::stereo {

namespace cells = quor_engine::audio::cells;

template <quor_engine::audio::source::SampleDecoder D>
class Stereo {
  static constexpr bool endless = quor_engine::audio::source::never_ends<D>;
  using Sample = std::conditional_t<endless, float, std::optional<float>>;

 public:
  // `gains`: the (left, right) pair the game publishes; `doppler`: the source's Doppler input,
  // none for a source that keeps its pitch.
  Stereo(D decoder, std::shared_ptr<const cells::F32Pair> gains, std::shared_ptr<const cells::F32> doppler = nullptr)
      : decoder_(std::move(decoder)), gains_(std::move(gains)), doppler_(std::move(doppler)) {}

  // Left, then right, then the next left. An ending decoder ends the stream, also in the middle
  // of a resampling step.
  Sample next() {
    if (right_) {
      const float right = *right_;
      right_.reset();
      return right;
    }
    if constexpr (!endless) {
      if (ended_) return std::nullopt;
    }
    const std::optional<float> m = mono();
    if constexpr (!endless) {
      if (!m) {
        ended_ = true;
        return std::nullopt;
      }
    }
    if (counter_ % 64 == 0) target_ = gains_->load();
    left_gain_ += (target_[0] - left_gain_) * 0.002f;
    right_gain_ += (target_[1] - right_gain_) * 0.002f;
    ++counter_;
    right_ = *m * right_gain_;
    return *m * left_gain_;
  }

  D& decoder() noexcept { return decoder_; }

 private:
  // An endless decoder's sample is always there.
  std::optional<float> take() { return decoder_.next(); }

  std::optional<float> mono() {
    if (!doppler_) return take();
    if (counter_ % 64 == 0) {
      step_ = quor_tools::audio_mix::doppler_pitch(1.0f, doppler_->load());
      // One bad input would otherwise make the phase NaN for good: silence, and a source
      // that never ends.
      if (!std::isfinite(step_)) step_ = 1.0;
    }
    phase_ += step_;
    if (!std::isfinite(phase_)) phase_ = 0.0;
    while (phase_ >= 1.0) {
      previous_ = current_;
      const std::optional<float> sample = take();
      if (!sample) return std::nullopt;
      current_ = *sample;
      phase_ -= 1.0;
    }
    return previous_ + (current_ - previous_) * static_cast<float>(phase_);
  }

  D decoder_;
  std::shared_ptr<const cells::F32Pair> gains_;
  std::shared_ptr<const cells::F32> doppler_;
  std::optional<float> right_;
  std::array<float, 2> target_{};
  float left_gain_ = 0.0f;
  float right_gain_ = 0.0f;
  double step_ = 1.0;
  double phase_ = 0.0;
  float previous_ = 0.0f;
  float current_ = 0.0f;
  std::uint64_t counter_ = 0;
  bool ended_ = false;
};

}  // namespace quor_app::stereo
