/*
 * Advances the driving view's look once a frame. The system gathers the clock, the mouse and any
 * capture orbit into a Frame, step works out the next look from that and the previous one, and the
 * result goes back into the FreeLook resource. step touches no world state, so it can be run on
 * plain values. The parsed setting lives in the system's closure, while the look itself is carried
 * from frame to frame by the resource.
 */
#include "quor_app/camera/free_look.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/platform/input.hpp"

namespace quor_app::free_look {

namespace {

constexpr float pi = 3.1415927f;
constexpr float two_pi = 6.2831855f;
constexpr float pitch_low = -0.15f;
constexpr float pitch_high = 0.45f;

// NaN passes the clamp unchanged.
float clamp_pitch(float p) {
  if (p < pitch_low) return pitch_low;
  if (p > pitch_high) return pitch_high;
  return p;
}

std::optional<float> number(std::string_view text) {
  const auto value = quor_base::parse::f32(quor_base::unicode::trim(text));
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

float wrap(float x) {
  // fmod keeps the sign of its first argument, so a negative remainder is lifted by a full turn
  // before pi is taken off. For x = 4, 7.1416 leaves 0.8584 and the result is -2.2832.
  float r = std::fmod(x + pi, two_pi);
  if (r < 0.0f) r += two_pi;
  return r - pi;
}

std::optional<FreeLook> fixed_look(std::optional<std::string_view> setting) {
  if (!setting) return std::nullopt;
  const auto comma = setting->find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto yaw = number(setting->substr(0, comma));
  // The split is at the first comma, so "1,2,3" hands "2,3" to the number parser, which rejects
  // it.
  const auto pitch = number(setting->substr(comma + 1));
  if (!yaw || !pitch) return std::nullopt;
  return FreeLook{*yaw, clamp_pitch(*pitch)};
}

FreeLook step(FreeLook look, const std::optional<FreeLook>& fixed, const std::optional<CaptureOrbitRate>& orbit,
              const Frame& frame) {
  if (orbit) {
    const FreeLook base = fixed.value_or(FreeLook{});
    // The yaw comes from the total elapsed time, not from the previous look, so uneven frames add
    // no drift. Rate 0.5 after 10 s gives 5, wrapped to -1.2832.
    return FreeLook{wrap(base.yaw + orbit->rate * frame.elapsed), base.pitch};
  }
  if (fixed) return *fixed;
  // Motion is already the frame's total, so it is not scaled by the frame time.
  const float dx = frame.motion_x * 0.005f;
  const float dy = frame.motion_y * 0.002f;
  if (frame.right_button_held) {
    look.yaw = wrap(look.yaw - dx);
    look.pitch = clamp_pitch(look.pitch + dy);
    return look;
  }
  // Exponential decay makes the return independent of frame rate: two half-length frames multiply
  // to the same factor as one full one. At 60 frames a second k is about 0.905.
  const float k = std::exp(-6.0f * frame.delta);
  // Wrapping before scaling makes a yaw of 3.5 return as -2.7832, through the shorter side.
  look.yaw = k * wrap(look.yaw);
  look.pitch = k * look.pitch;
  // Decay alone would only approach zero, so the look snaps to centre once both angles are tiny.
  if (std::fabs(look.pitch) < 0.0001f && std::fabs(look.yaw) < 0.0001f) look = FreeLook{};
  return look;
}

quor_engine::SystemFn update() {
  // The setting is read on the first run and kept for the process.
  return [fixed = std::optional<std::optional<FreeLook>>()](quor_engine::ecs::World& world) mutable
         -> quor_engine::SystemResult {
    const auto* clock = world.resource<quor_engine::time::RealTime>();
    if (clock == nullptr || world.resource<FreeLook>() == nullptr) return {};
    // The outer optional records that the setting was read, the inner one whether it gave a look,
    // so an absent or malformed setting is not parsed again.
    if (!fixed) {
      const auto& setting = settings::diagnostics().free_look;
      fixed = fixed_look(setting ? std::optional<std::string_view>(*setting) : std::nullopt);
    }
    Frame frame;
    if (const auto* buttons = world.resource<quor_engine::input::MouseButtons>()) {
      frame.right_button_held = buttons->pressed(quor_engine::input::MouseButton::Right);
    }
    if (const auto* motion = world.resource<quor_engine::input::AccumulatedMouseMotion>()) {
      frame.motion_x = motion->x;
      frame.motion_y = motion->y;
    }
    frame.delta = static_cast<float>(quor_engine::time::seconds(clock->delta));
    frame.elapsed = static_cast<float>(quor_engine::time::seconds(clock->elapsed));
    const auto* orbit = world.resource<CaptureOrbitRate>();
    const std::optional<CaptureOrbitRate> rate = orbit ? std::optional<CaptureOrbitRate>(*orbit) : std::nullopt;
    FreeLook* look = world.resource_mut<FreeLook>();
    *look = step(*look, *fixed, rate, frame);
    return {};
  };
}

}  // namespace quor_app::free_look
