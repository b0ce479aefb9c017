#pragma once

#include <optional>

#include "quor_tools/tyre_smoke/library.hpp"
#include "quor_tools/tyre_smoke/smoke.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

// What the smoke model reads of one car runtime, once a tick; each field's source is set out in
// docs/TYRE_SMOKE.md.
namespace quor_tools::tyre_smoke {

// The car input of `car`: its body pose and motion and its four wheels (front axle first).
// A wheel on the ground takes the surface number of the track surface under it in the library's
// surface map; off the ground, or on a surface the map lacks, it has none (0).
CarInput read_car_input(const source_vehicle::Runtime& car, const Library& library, bool not_player);

// What the smoke takes of a wheel from the car's image (each value 0 when not finite).
struct WheelImage {
  float spin_speed = 0.0f;
  float radius = 0.0f;
  float load = 0.0f;
  float heat = 0.0f;
  bool grounded = false;
};
std::array<WheelImage, 4> wheel_images(const source_vehicle::Runtime& car);

// The car input of a car in this pose and motion on these wheels, every surface still none: the
// live read and the replayed one both start here.
CarInput car_input(const source_vehicle::Pose& pose, const Vec3& velocity,
                   const std::array<source_vehicle::WheelPose, 4>& wheels, const std::array<WheelImage, 4>& images,
                   bool not_player);

// The track surface under wheel `wheel` of `in`, looked for along the car's up axis at its
// contact point; none for a wheel off the ground.
std::optional<source_vehicle::Runtime::TrackSurface> wheel_surface(const source_vehicle::Runtime& car,
                                                                   const CarInput& in, const WheelImage& image,
                                                                   std::size_t wheel);

// A wheel's side flags from its place in the car's body frame (x across, y up, z forward, the
// car's right side at negative x, so the front right wheel 0 sits at negative x): ahead of the
// centre (z above 0) and left of it (x above 0).
struct Sides {
  bool front = false;
  bool left = false;
  bool operator==(const Sides&) const = default;
};
constexpr Sides sides(const Vec3& local) { return {local[2] > 0.0f, local[0] > 0.0f}; }

// The surface number of a tyre mechanics name: its index in the library's surface map plus 1,
// 0 when no entry names it.
std::uint32_t surface_number(const Library& library, std::string_view mechanics);

}  // namespace quor_tools::tyre_smoke
