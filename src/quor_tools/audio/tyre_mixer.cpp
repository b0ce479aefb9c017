/*
 * Mixes the wheels' voices into one mono output value per call, to be called once per output
 * frame. Each slot keeps its own position and gain between calls and follows its voice by gliding,
 * so steps in level or sample do not click.
 */
#include "quor_tools/audio/tyre_mixer.hpp"

#include <algorithm>
#include <cmath>

namespace quor_tools::tyre_audio {

Mixer::Mixer(std::shared_ptr<const Bank> bank, std::uint32_t output_rate)
    : bank_(std::move(bank)), output_rate_(output_rate) {}

float Mixer::sample(const Voices& voices, const std::array<float, 4>& bus, bool audible) {
  const Bank& bank = *bank_;
  float out = 0.0f;
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::size_t k = 0; k < slot_count; ++k) {
      const Voice& voice = voices[w][k];
      Slot& slot = slots_[w][k];
      bool changed = voice.state != slot.state || voice.sample != slot.sample || voice.starts != slot.starts;
      if (changed) {
        // The old sample fades out before the new one starts from its beginning; a silent slot
        // switches at once.
        if (slot.gain > 0.0001f) {
          // At 48000 calls a second a full gain needs about 38 ms to get down to the threshold.
          // The old sample plays on meanwhile, at the new voice's pitch.
          slot.gain *= 0.995f;
        } else {
          slot = Slot{voice.state, voice.sample, voice.starts, 0.0, 0.0f, false};
          changed = false;
        }
      }
      const bool current = !changed && slot.state == 1 && slot.sample < bank.samples.size() && !slot.ended;
      const float level = std::clamp(voice.level, -48.0f, 0.0f);
      const float target = audible && current ? std::pow(10.0f, (bus[w] + level) / 20.0f) : 0.0f;
      if (!changed) slot.gain += (target - slot.gain) * 0.002f;
      if (target == 0.0f && slot.gain < 0.000001f) {
        // A silent slot is skipped, so its position stands still and playback resumes from there.
        slot.gain = 0.0f;
        continue;
      }
      if (slot.state != 1 || slot.sample >= bank.samples.size() || slot.ended) continue;
      const std::vector<float>& values = *bank.samples[slot.sample];
      const std::size_t n = values.size();
      if (n == 0) continue;
      const auto i = static_cast<std::size_t>(slot.position);
      const float t = static_cast<float>(slot.position - static_cast<double>(i));
      // A 22050 Hz sample at pitch 1 moves half a frame per call at 44100 Hz output.
      const double step = static_cast<double>(bank.rates[slot.sample]) * std::clamp(voice.pitch, 0.5f, 2.0f) /
                          static_cast<double>(output_rate_);
      if (k == kick_slot) {
        // The knock plays once.
        const float next = i + 1 < n ? values[i + 1] : values[i];
        out += slot.gain * (values[i] + (next - values[i]) * t);
        // Marked before the position passes the end, so the knock is never read beyond its last
        // frame.
        if (slot.position + step >= static_cast<double>(n)) slot.ended = true;
        slot.position += step;
        continue;
      }
      const float next = values[(i + 1) % n];
      out += slot.gain * (values[i] + (next - values[i]) * t);
      // fmod keeps the position below n even when one step is longer than the sample.
      slot.position = std::fmod(slot.position + step, static_cast<double>(n));
    }
  }
  return out;
}

}  // namespace quor_tools::tyre_audio
