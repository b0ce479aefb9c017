#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quor_engine/audio/channel.hpp"
#include "quor_tools/audio/ambience_audio.hpp"

// A voice mixer as an endless stereo stream for the audio thread: the game's waiting messages are
// applied before every 64th frame, each frame is the mixer's (a value that is not finite plays as
// 0), left then right. It never waits, allocates or frees. The ambience and the crowd each apply
// their own messages.
namespace quor_app::mixer_stream {

using quor_tools::ambience_audio::Mixer;

// `Apply` is called as apply(mixer, message) for each message, in the order sent.
template <class Message, class Apply>
class Stream {
 public:
  Stream(std::shared_ptr<const std::vector<quor_tools::ambience_audio::Sound>> sounds,
         std::optional<quor_engine::audio::channel::Receiver<Message>> receiver, std::uint32_t rate = 48000)
      : mixer_(std::move(sounds), rate), receiver_(std::move(receiver)) {}

  float next() {
    if (right_due_) {
      right_due_ = false;
      return right_;
    }
    if (frames_ % 64 == 0 && receiver_) {
      while (auto message = receiver_->try_receive()) Apply{}(mixer_, *message);
    }
    ++frames_;
    const auto frame = mixer_.sample();
    right_ = std::isfinite(frame[1]) ? frame[1] : 0.0f;
    right_due_ = true;
    return std::isfinite(frame[0]) ? frame[0] : 0.0f;
  }

  const Mixer& mixer() const noexcept { return mixer_; }

 private:
  Mixer mixer_;
  std::optional<quor_engine::audio::channel::Receiver<Message>> receiver_;
  std::uint64_t frames_ = 0;
  float right_ = 0.0f;
  bool right_due_ = false;
};

}  // namespace quor_app::mixer_stream
