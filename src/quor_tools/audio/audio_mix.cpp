#include "quor_tools/audio/audio_mix.hpp"

namespace quor_tools::audio_mix {

float doppler_pitch(float pitch, float factor) noexcept {
  const float p = pitch * factor;
  if (p < 0.5f) return 0.5f;
  if (p > 2.0f) return 2.0f;
  return p;
}

}  // namespace quor_tools::audio_mix
