#pragma once

// Small functions the sound models share.
namespace quor_tools::audio_mix {

// The pitch ratio of a Doppler factor: pitch x factor held to 0.5..2.0 (a product that is not a
// number passes unchanged).
float doppler_pitch(float pitch, float factor) noexcept;

}  // namespace quor_tools::audio_mix
