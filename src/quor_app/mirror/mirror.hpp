#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quor_engine/app/app.hpp"

namespace quor_engine::ecs {
class World;
}

// The cockpit's rear-view mirror: a second camera behind the mirror glass renders the road
// behind into an image that the glass shows, every `frames`-th frame, culled at 500 units and
// without shadow cascades of its own.
namespace quor_app::cockpit {

struct Mirror {
  bool enabled = true;
  std::uint32_t width = 512;
  std::uint32_t height = 128;
  std::uint32_t frames = 1;  // re-rendered on every `frames`-th frame
};

// The one mirror camera.
struct MirrorCamera {};

inline constexpr const char* mirror_variable = "QUOR_MIRROR";
inline constexpr float mirror_fov_y = 0.2617994f;  // 15 degrees
inline constexpr float mirror_near = 0.5f;
inline constexpr float mirror_far = 1000.0f;
inline constexpr float mirror_cull = 500.0f;

// The mirror a QUOR_MIRROR value asks for ("off", or "WIDTHxHEIGHT" with an optional
// "/FRAMES"), with the warning of a malformed value, which keeps the defaults.
struct MirrorChoice {
  Mirror mirror;
  std::optional<std::string> warning;
};
MirrorChoice parse_mirror(const std::optional<std::string>& value);

// "cockpit_mirror size={w}x{h} every={frames} fov_deg=15 near=0.5 far=1000 glass={glass}".
std::string mirror_line(const Mirror& mirror, std::size_t glass);

// Reads QUOR_MIRROR (warning once when malformed), inserts `Mirror` and schedules
// `create_mirror` and `place_mirror` after the frame's presentation, `cull_mirror` between the
// cameras' frusta and the visibility check and `no_mirror_shadows` between the cascades' frusta
// and the shadow casters' check.
void install_mirror(quor_engine::App& app);

// The systems. `create_mirror` makes the image, the material and the camera once the glass
// has appeared; `place_mirror` switches the camera on for frame number `frame` behind the
// glass, or off; `cull_mirror` ends the mirror camera's frustum at 500 units; and
// `no_mirror_shadows` empties the cascades' frusta kept for it.
void create_mirror(quor_engine::ecs::World& world);
void place_mirror(quor_engine::ecs::World& world, std::uint64_t frame);
void cull_mirror(quor_engine::ecs::World& world);
void no_mirror_shadows(quor_engine::ecs::World& world);

}  // namespace quor_app::cockpit
