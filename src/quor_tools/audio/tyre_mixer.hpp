#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "quor_tools/audio/tyre_audio.hpp"
#include "quor_tools/audio/tyre_driver.hpp"

// The audio side of one car's tyre sound: the 4 x 6 voices the driver asks for, looped (the
// kick-up knock once), crossfaded when a slot's sample changes and glided to new levels, summed
// into one mono sample. Runs on the audio output thread; `sample` never allocates.
namespace quor_tools::tyre_audio {

class Mixer {
 public:
  struct Slot {
    std::uint8_t state = 0;  // what plays: 0 nothing
    std::size_t sample = 0;
    std::uint32_t starts = 0;
    double position = 0.0;
    float gain = 0.0f;
    bool ended = false;  // a knock that reached its end
  };

  Mixer(std::shared_ptr<const Bank> bank, std::uint32_t output_rate);

  // One mono sample of the car's tyres; `bus` is each wheel's level in dB.
  float sample(const Voices& voices, const std::array<float, 4>& bus, bool audible);

  const std::array<std::array<Slot, slot_count>, 4>& slots() const { return slots_; }

 private:
  std::shared_ptr<const Bank> bank_;
  std::uint32_t output_rate_;
  std::array<std::array<Slot, slot_count>, 4> slots_{};
};

}  // namespace quor_tools::tyre_audio
