#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quor_tools/audio/audio_mix.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_app::time_trial {
struct Trial;
}
namespace quor_app::pause_menu {
struct PauseMenu;
}
namespace quor_app::camera {
class Cameras;
}
namespace quor_app::replay {
struct Replay;
}

// The race's mix mode as the sound systems share it, and what every sound system reads of the
// race to place and weigh its sounds.
namespace quor_app::engine_sound {

// The race's mode mix behind a lock, taken briefly by the game-side sound systems only (the
// audio thread never sees it). Made in the mix's initial state: no levels, Normal, latched.
class AudioMode {
 public:
  AudioMode() : state_(std::make_unique<State>()) {}

  // A copy of the mix as it stands.
  quor_tools::audio_mix::ModeMix get() const {
    const std::lock_guard hold(state_->lock);
    return state_->mix;
  }
  // Runs `change` on the mix under the lock and returns what it returns.
  template <class F>
  auto with(F&& change) {
    const std::lock_guard hold(state_->lock);
    return std::forward<F>(change)(state_->mix);
  }

 private:
  struct State {
    std::mutex lock;
    quor_tools::audio_mix::ModeMix mix;
  };
  std::unique_ptr<State> state_;
};

// The listener's motion, from the viewer camera's positions frame to frame.
struct ListenerMotion {
  bool has_last = false;
  std::array<float, 3> last{};
  std::array<float, 3> velocity{};  // metres per second
};

// What the sound systems read of the race: the single viewer camera's placement and the time
// trial, pause menu, camera rig, audio mode, listener motion and replay, each when present.
class Listening {
 public:
  explicit Listening(quor_engine::ecs::World& world);

  const time_trial::Trial* trial() const noexcept { return trial_; }
  const pause_menu::PauseMenu* pause_menu() const noexcept { return pause_menu_; }
  const camera::Cameras* cameras() const noexcept { return cameras_; }
  const ListenerMotion* motion() const noexcept { return motion_; }
  const replay::Replay* replay() const noexcept { return replay_; }
  // The single viewer camera's position; none without exactly one viewer camera.
  const std::optional<std::array<float, 3>>& position() const noexcept { return position_; }

  // A copy of the mode mix; the initial state without an audio mode.
  quor_tools::audio_mix::ModeMix modes() const;
  // The left and right gains of a sound at `at` heard from `from`, turned into the viewer
  // camera's frame (as it stands without a single viewer camera).
  std::array<float, 2> heard(const std::array<float, 3>& from, const std::array<float, 3>& at) const;
  // A crash: the Crashed mix for 0.2 s. Prints "audio_mode version=1 event=set mode=Crashed
  // seconds=0.2" when the mix took it; false without an audio mode.
  bool crash(const quor_tools::audio_mix::Table& table);

 private:
  AudioMode* mode_ = nullptr;
  const time_trial::Trial* trial_ = nullptr;
  const pause_menu::PauseMenu* pause_menu_ = nullptr;
  const camera::Cameras* cameras_ = nullptr;
  const ListenerMotion* motion_ = nullptr;
  const replay::Replay* replay_ = nullptr;
  // The viewer camera's axes, when there is exactly one.
  std::optional<std::array<std::array<float, 3>, 3>> axes_;
  std::optional<std::array<float, 3>> position_;
};

}  // namespace quor_app::engine_sound
