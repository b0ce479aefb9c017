#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_tools/audio/collision_audio.hpp"

// The audio side of the collision sound: up to 32 one-shots and any number of looped slots of
// the bank's varieties mixed into one stereo stream. Gains are linear (the game side turns its
// dB levels into gains before sending). Loops glide to new gains and rates at 0.002 a frame so
// that changes do not click. Runs on the audio output thread only; `sample` never allocates.
namespace quor_tools::collision_audio {

class Mixer {
 public:
  static constexpr std::size_t max_shots = 32;

  struct Shot {
    std::size_t sound = 0;
    double position = 0.0;
    double step = 0.0;
    std::array<float, 2> gains{};
  };
  struct Loop {
    bool active = false;
    std::size_t sound = 0;
    double position = 0.0;
    double step = 0.0;
    double target_step = 0.0;
    std::array<float, 2> gains{};
    std::array<float, 2> target_gains{};
  };

  Mixer(std::shared_ptr<const Bank> bank, std::uint32_t rate);

  // Sizes the loop slots to `loop_slots` and makes room for every variety's last pick, so that
  // later calls on the audio thread never allocate. Changes nothing a caller hears.
  void prepare(std::size_t loop_slots);

  // Starts a one-shot of the variety at `level` (a linear gain) times the side gains; false when
  // the level is not above 0, 32 already play or the variety has no sample.
  bool start(std::string_view variety, std::array<float, 2> gains, float rate_factor, float level);
  // Keeps the loop of `slot` playing the variety, gliding to the new gains and rate; a slot not
  // playing starts silent at a picked sample.
  void looped(std::size_t slot, std::string_view variety, std::array<float, 2> gains, float rate_factor,
              float level);
  void stop(std::size_t slot);
  // Every playing loop glides to silence.
  void hush();
  // The next stereo frame.
  std::array<float, 2> sample();

  std::span<const Shot> shots() const { return {shots_.data(), shot_count_}; }
  const std::vector<Loop>& loops() const { return loops_; }

 private:
  static constexpr std::size_t never_picked = static_cast<std::size_t>(-1);
  std::optional<std::size_t> pick(std::string_view variety);
  double step_of(std::size_t sound, float rate_factor) const;

  std::shared_ptr<const Bank> bank_;
  std::array<Shot, max_shots> shots_{};
  std::size_t shot_count_ = 0;
  std::vector<Loop> loops_;
  std::map<std::string, std::size_t, std::less<>> picked_;
  std::uint32_t rate_;
  std::uint32_t seed_ = 0x13579BDFu;
};

}  // namespace quor_tools::collision_audio
