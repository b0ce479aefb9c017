/*
 * Collects what a listener needs from the world once, in the constructor, and then answers
 * questions about mix modes and panning from it. It holds pointers to world resources, so an
 * instance is good for no longer than those stay in place; the ambience tick builds a new one each
 * time it plays.
 */
#include "quor_app/audio/audio_mode.hpp"

#include <cmath>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::engine_sound {

Listening::Listening(quor_engine::ecs::World& world)
    : mode_(world.resource_mut<AudioMode>()),
      trial_(world.resource<time_trial::Trial>()),
      pause_menu_(world.resource<pause_menu::PauseMenu>()),
      cameras_(world.resource<camera::Cameras>()),
      motion_(world.resource<ListenerMotion>()),
      replay_(world.resource<replay::Replay>()) {
  auto viewer = world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().single();
  if (!viewer) return;
  const auto& columns = std::get<2>(*viewer).affine.columns;
  const auto& origin = std::get<2>(*viewer).affine.translation;
  // Set before the axes are checked, so a degenerate camera transform still gives a position.
  position_ = std::array<float, 3>{origin.x, origin.y, origin.z};
  std::array<std::array<float, 3>, 3> axes{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = columns[i];
    const float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    // One zero, NaN or infinite column drops all three axes, because the early return leaves axes_
    // unset.
    if (!(length > 0.0f) || !std::isfinite(length)) return;
    axes[i] = {c.x / length, c.y / length, c.z / length};
  }
  axes_ = axes;
}

quor_tools::audio_mix::ModeMix Listening::modes() const {
  return mode_ != nullptr ? mode_->get() : quor_tools::audio_mix::ModeMix{};
}

std::array<float, 2> Listening::heard(const std::array<float, 3>& from, const std::array<float, 3>& at) const {
  std::array<float, 3> offset{at[0] - from[0], at[1] - from[1], at[2] - from[2]};
  if (axes_) {
    // The inverse of a rotation is its transpose: the offset along each of the camera's axes.
    std::array<float, 3> turned{};
    // With a first axis of (0, 0, -1), an offset of (0, 0, -10) gets 10 as its first component.
    // Without axes the offset stays in world directions.
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& a = (*axes_)[i];
      turned[i] = offset[0] * a[0] + offset[1] * a[1] + offset[2] * a[2];
    }
    offset = turned;
  }
  return quor_tools::audio_mix::pan_gains(offset);
}

bool Listening::crash(const quor_tools::audio_mix::Table& table) {
  if (mode_ == nullptr) return false;
  // The trace line is written just when the mix accepts the mode, and the caller gets that same
  // answer.
  const bool set = mode_->with([&](quor_tools::audio_mix::ModeMix& mix) {
    return mix.set_for(table, static_cast<std::uint32_t>(quor_tools::audio_mix::Mode::crashed), 0.2f);
  });
  if (set) quor_base::trace::line("audio_mode version=1 event=set mode=Crashed seconds=0.2");
  return set;
}

}  // namespace quor_app::engine_sound
