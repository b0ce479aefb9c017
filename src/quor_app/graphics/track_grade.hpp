#pragma once

#include <array>
#include <cstdint>

#include "quor_engine/scene/math.hpp"

namespace quor_engine {
class App;
}

// The track colour grade: a full-screen pass in display space after tone mapping, on the views
// whose camera carries `TrackGrade` (the route's stored exterior grade controls, put there by
// the camera set-up). It draws only into 16-bit float views.
namespace quor_app::track_grade {

struct TrackGrade {
  std::array<float, 4> controls{};  // saturation (0 grey, 1 unchanged), contrast, brightness, gamma
  std::array<float, 4> tint{};      // red, green, blue, maximum
};

// The pass's formula on one linear colour, as the shader computes it: into sRGB display
// encoding, saturation, tint, contrast and brightness clamped to 0..maximum, gamma, and back.
quor_engine::math::Vec3 reference(quor_engine::math::Vec3 linear, const TrackGrade& grade) noexcept;

// The pass's shader, by its fixed id.
inline constexpr std::uint64_t shader_id = 0x5155'4f52'4752'0001;

// Registers the shader, the extraction of `TrackGrade` and the pass after tone mapping; nothing
// without a renderer.
void install(quor_engine::App& app);

}  // namespace quor_app::track_grade
