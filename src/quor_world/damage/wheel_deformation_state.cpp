/*
 * Runs the wheel deformation on a packed image of 32-bit words. calculate checks the framing and
 * the lattice dimensions, unpacks the fields into a descriptor, calls wheel_deformation::calculate
 * and writes its output into a copy of the words. The checks come first because the dimensions
 * decide how many nodes are read. An error at any stage returns before the copy is made.
 */
#include "quor_world/damage/wheel_deformation_state.hpp"

#include "quor_base/result.hpp"
#include "quor_world/damage/wheel_deformation.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::wheel_deformation_state {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace hb = standard_image::handling_block;

// A flag byte may only be 0 or 1; other values make the image invalid.
bool flag(std::uint8_t b) { return b <= 1; }

// Gathers a wheel's four consecutive rows: wheel 2 takes rows 8 to 11.
Mat4 rotation(si::ConstView image, std::size_t wheel) {
  Mat4 m;
  for (std::size_t r = 0; r < 4; ++r) m.row[r] = get(image, f::wheel_rotations[4 * wheel + r]);
  return m;
}

}  // namespace

Result<std::vector<std::uint32_t>> calculate(std::span<const std::uint32_t> words) {
  const si::ConstView image(words);
  // The size is tested first, so the short-circuit keeps the field reads away from an image of the
  // wrong length.
  bool framed = words.size() == si::image_words && get(image, f::wheel_count) == 4 && flag(get(image, f::lattice_in_use));
  for (std::size_t i = 0; i < 4 && framed; ++i) framed = flag(get(image, f::wheel_damaged[i]));
  if (!framed) return fail("invalid owned wheel deformation framing");

  wheel_deformation::Descriptor d;
  d.grid.nx = get(image, f::lattice_dimensions[0]);
  d.grid.ny = get(image, f::lattice_dimensions[1]);
  d.grid.nz = get(image, f::lattice_dimensions[2]);
  const auto in_range = [](std::uint32_t n) { return n >= 2 && n <= 16; };
  // Each dimension is bounded before the product is formed, so it is at most 16 * 16 * 16 = 4096
  // and can't wrap. The product then has its own limit, the number of node slots in the image.
  if (!in_range(d.grid.nx) || !in_range(d.grid.ny) || !in_range(d.grid.nz) ||
      d.grid.nx * d.grid.ny * d.grid.nz > si::lattice_nodes) {
    return fail("invalid owned wheel deformation grid");
  }
  const std::size_t nodes = std::size_t{d.grid.nx} * d.grid.ny * d.grid.nz;
  d.grid.nodes.reserve(nodes);
  // Nodes are read in slot order without reordering, so the image must store them in the order the
  // grid expects.
  for (std::size_t k = 0; k < nodes; ++k) d.grid.nodes.push_back(get(image, si::lattice_position(k)));
  d.grid.origin = get(image, f::lattice_origin);
  d.grid.spacing = get(image, f::lattice_spacing);

  d.reference_shift = get(image, f::reference_shift);
  d.front_threshold = get(image, f::wheel_front_threshold);
  d.rear_threshold = get(image, f::wheel_rear_threshold);
  d.angle_scale = get(image, f::wheel_tilt_scale);
  d.half_angle_limit = get(image, si::in_image(hb::wheel_angle_limit));
  d.lattice_in_use = get(image, f::lattice_in_use);
  for (std::size_t i = 0; i < 4; ++i) {
    d.damaged[i] = get(image, f::wheel_damaged[i]);
    d.hub_shifts[i] = get(image, f::mount_offsets[i]);
    d.tilt_angles[i] = get(image, f::tilt_angles[i]);
    d.rotations[i] = rotation(image, i);
    // Each wheel owns ten consecutive floats, so wheel 2 starts at index 20.
    for (std::size_t k = 0; k < 10; ++k) d.radius_samples[i][k] = get(image, f::radius_samples[10 * i + k]);
    d.wheels[i] = {get(image, si::wheel(i, wf::rest_position)), get(image, si::wheel(i, wf::radius)),
                   get(image, si::wheel(i, wf::base_radius)), get(image, si::wheel(i, wf::outer_radius))};
  }
  QUOR_TRY(const auto out, wheel_deformation::calculate(d));

  // Copying all the words first carries over everything the loop below doesn't set.
  std::vector<std::uint32_t> result(words.begin(), words.end());
  const si::View copy(result);
  for (std::size_t i = 0; i < 4; ++i) {
    set(copy, f::wheel_damaged[i], out.damaged[i]);
    set(copy, f::mount_offsets[i], out.hub_shifts[i]);
    set(copy, f::tilt_angles[i], out.tilt_angles[i]);
    for (std::size_t r = 0; r < 4; ++r) set(copy, f::wheel_rotations[4 * i + r], out.rotations[i].row[r]);
    for (std::size_t k = 0; k < 10; ++k) set(copy, f::radius_samples[10 * i + k], out.radius_samples[i][k]);
  }
  return result;
}

}  // namespace quor_world::wheel_deformation_state
