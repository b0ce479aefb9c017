#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quor_tools/vehicle/loose/loose_panel.hpp"
#include "quor_tools/vehicle/part_bounds.hpp"
#include "quor_tools/vehicle/source_vehicle/wheel_pose.hpp"
#include "quor_world/core/vector.hpp"

// Wheels that come off a car: each tyre's and rim's extent in the car's high-detail scene, the
// transform that carries a wheel of the model at rest to where the wheel is now, and the free
// cylinder launched into the prop world when the wheel is released.
//
// Matrices are quor_world::Mat4 read as four columns (rows 0 to 2 the axes with w = 0, row 3 the
// position with w = 1), as the body pose.
namespace quor_tools::loose_wheel {

using loose_panel::BodyState;
using loose_panel::Launch;
using part_bounds::Bounds;
using quor_world::Mat4;
using quor_world::Vec4;

// Bounds of the tyres and of the rims, by wheel in the project's wheel order (front right, front
// left, rear right, rear left); the scene names them by corner, rear first, which is mapped here.
struct WheelNodes {
  std::array<Bounds, 4> tyres{};
  std::array<Bounds, 4> wheels{};

  // "{car name}_highLOD.pssg" in the car folder: a reader's message unchanged, or "missing or
  // invalid wheel node bounds" unless every one of the eight parts measures between the smallest
  // normal float and 5 m on each axis.
  [[nodiscard]] static std::expected<WheelNodes, std::string> read(const std::filesystem::path& car_folder,
                                                                   std::string_view car_name);
  // The same from the scene's bytes.
  [[nodiscard]] static std::expected<WheelNodes, std::string> from_scene(std::span<const std::uint8_t> scene);

  bool operator==(const WheelNodes&) const = default;
};

// The smallest and largest accepted size of a tyre or rim on any axis.
inline constexpr float min_node_size = 1.17549435e-38f;
inline constexpr float max_node_size = 5.0f;

// The slot a node name stands for: the tyres 0 to 3, then the rims 4 to 7, each in wheel order;
// "LOD0_tyre_br" is the rear-right tyre; "LOD0_wheel_fl_rim" and "LOD0_Wheel_fl" are nothing.
std::optional<std::size_t> node_of(std::string_view node);

// b · a: column j of the result is b applied to column j of a.
Mat4 product(const Mat4& a, const Mat4& b);

// The wheel's transform from the car model at rest to the car frame now:
// T(p + d + t·u) · D · Ry(heading) · Rx(spin) · T(−p).
Mat4 wheel_motion(const source_vehicle::WheelPose& wheel);

// The released wheel (`wheel` in wheel order; its rim's bounds with `rim`) as a cylinder at
// body pose · motion · offset, moving with the car's body there plus the body-frame `kick`, and
// spinning at `spin_rate` about the body's x axis on top of the car's turn; "invalid loose wheel
// index", "nonfinite loose wheel launch" or the piece's own refusal. The wheel's piece is taken
// from `shapes` (at the identity: the launch's pose is its own), made there the first time a wheel
// of its size and mass comes off; without them it is made for this launch alone.
[[nodiscard]] std::expected<Launch, std::string> spawn(const WheelNodes& nodes, std::size_t wheel, bool rim,
                                                       const BodyState& body, const Mat4& motion, const Vec4& kick,
                                                       float spin_rate, dynamic_props::WheelShapes* shapes = nullptr);

// Makes and keeps in `shapes` the pieces `spawn` takes for every wheel of a car of this mass, with
// its tyre and on its rim, so that a race's first launches ask nothing of the heap either. A size
// whose piece is refused is left for its launch to refuse.
void keep_pieces(const WheelNodes& nodes, float body_mass, dynamic_props::WheelShapes& shapes);

}  // namespace quor_tools::loose_wheel
