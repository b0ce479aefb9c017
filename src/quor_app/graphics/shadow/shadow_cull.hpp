#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// Shadow casters culled per cascade: each world cascade of a directional light draws only the
// casters whose box, pushed along the light's direction, can reach that cascade's slice of the
// camera's view. With the shadow layout on, cascade 0 is the car map and is left alone. A
// diagnostic trace reports every caster that left a cascade's list for exactly one frame.
namespace quor_app::shadow_cull {

struct Plane {
  quor_engine::math::Vec3 normal;
  float offset = 0.0f;  // the plane holds the points p with dot(normal, p) + offset = 0
};

// The six planes of a slice from its eight corners (near four going round, then far four), each
// turned so the corners' centroid is on its non-negative side: near, far, then the four sides.
std::array<Plane, 6> slice_planes(const std::array<quor_engine::math::Vec3, 8>& corners);

// Whether a box (world centre and half-axes), swept along `direction`, can reach inside the
// planes to within `margin`.
bool reaches(const std::array<Plane, 6>& planes, quor_engine::math::Vec3 direction, quor_engine::math::Vec3 centre,
             const std::array<quor_engine::math::Vec3, 3>& half_axes, float margin);

// Why an entity is missing from a cascade's list: "gone", "not_caster", "hidden", "layers",
// "range", "frustum" or "port_cull"; unless it no longer exists, followed by "+moved" when its world transform
// changed since the calling system last ran and "+bounds" when its box did.
std::string cause(const quor_engine::ecs::World& world, quor_engine::ecs::Entity entity, std::uint64_t light_layers,
                  const std::optional<quor_engine::math::Frustum>& frustum, quor_engine::ecs::Entity view);

// Systems, every frame after the lights' visibility check: the culling, then the trace.
void cull(quor_engine::ecs::World& world);

// The drop-out trace: each run compares every cascade list with the one of the last run, and
// prints "shadow_dropout frame={} cascade={} cause={} entity={} name={} distance={} centre={}"
// for each entity back after exactly one frame away (`frame` is the app's frame counter; the
// record names the frame of absence, and the reason found then).
class TraceDropouts {
 public:
  TraceDropouts();
  void run(quor_engine::ecs::World& world, std::uint32_t frame);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Adds `cull` unless QUOR_SHADOW_CULL is "0", and `trace_dropouts` when QUOR_SHADOW_TRACE is "1".
void install(quor_engine::App& app);

}  // namespace quor_app::shadow_cull
