/*
 * Compares a decoder's stated format with the mixer's, reading no samples.
 */
#include "quor_engine/audio/source.hpp"

namespace quor_engine::audio::source {

std::expected<void, std::string> playable(const Decoder& decoder) {
  // The rate is tested first, so a mono source at 44100 Hz is told about its rate alone.
  if (decoder.sample_rate() != rate) {
    return std::unexpected("audio source rate " + std::to_string(decoder.sample_rate()) +
                           " Hz is not the mixer's 48000 Hz");
  }
  if (decoder.channel_count() != channels) {
    return std::unexpected("audio source has " + std::to_string(decoder.channel_count()) +
                           " channels, the mixer takes 2 (mono sources go through the stereo adapter)");
  }
  return {};
}

}  // namespace quor_engine::audio::source
