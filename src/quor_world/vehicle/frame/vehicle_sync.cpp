/*
 * Brings the two records of a car into line in two phases: everything that can fail is checked or
 * computed first, and only then is anything written. Motion flows from the body to the image, mass
 * and inertia from the image to the body. `mass_matrix` and `settled_strain` only read the image
 * and hand their results to `calculate_in`, which does the writing. The strain ring, its index and
 * the strained flag live in the image and carry state from one call to the next.
 */
#include "quor_world/vehicle/frame/vehicle_sync.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_sync {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace body = body_record;
using word_record::get;
using word_record::set;

// Velocities this small are rounding noise of a body at rest.
constexpr float tiny_motion = 1e-13f;
// The strain ring: a sample above `strain_high` marks the lattice strained; once every sample is
// below `strain_low` again the strain has settled.
constexpr float strain_high = 3.0f;
// Between the two limits nothing changes, so a strain hovering around one of them does not toggle
// the flag.
constexpr float strain_low = 0.5f;
// Each successful call moves on one slot and clears it, so a sample is gone at the latest on the
// tenth such call after it was stored.
constexpr std::uint32_t ring_size = 10;

// The three lanes must be tiny together: (1e-14, 2, 1e-14) is returned unchanged. When they are,
// only x and z become zero and y keeps its value. The comparison is strict, so exactly 1e-13
// counts as motion.
Vec4 snapped(Vec4 v) {
  if (std::fabs(v.x) < tiny_motion && std::fabs(v.y) < tiny_motion && std::fabs(v.z) < tiny_motion) {
    v.x = 0.0f;
    v.z = 0.0f;
  }
  return v;
}

// The fourth row and column stay zero: this is a padded 3 × 3 inertia and has no inverse as a 4 ×
// 4 matrix.
Mat4 diagonal(float a, float b, float c) {
  Mat4 m;
  m[0] = {a, 0.0f, 0.0f, 0.0f};
  m[1] = {0.0f, b, 0.0f, 0.0f};
  m[2] = {0.0f, 0.0f, c, 0.0f};
  m[3] = {0.0f, 0.0f, 0.0f, 0.0f};
  return m;
}

// Three zeros mean no lattice; a zero beside other sizes is refused. Bounding each size by 16
// first keeps the product at 4096 or less, so it cannot wrap: 16 × 5 × 5 = 400 passes, 16 × 5 × 6
// = 480 does not.
bool valid_dimensions(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  if (a == 0 && b == 0 && c == 0) return true;
  for (const std::uint32_t d : {a, b, c}) {
    if (d < 2 || d > 16) return false;
  }
  return a * b * c <= max_lattice_nodes;
}

}  // namespace

Result<MassMatrix> mass_matrix(si::ConstView image) {
  const float s = get(image, f::mass_scale);
  MassMatrix out;
  out.mass = s * get(image, f::base_mass);
  for (std::size_t k = 0; k < 3; ++k) out.inertia[k] = s * get(image, f::base_inertia[k]);
  const float ix = out.inertia[0], iy = out.inertia[1], iz = out.inertia[2];
  const float product = ix * iy * iz;
  // `iz` needs no test of its own: with `ix` and `iy` positive, a positive product forces it to be
  // positive. Requiring a normal product refuses inertias that underflow or overflow when
  // multiplied.
  if (!finite(s) || !positive(out.mass) || !positive(ix) || !positive(iy) || !normal(product) || !(product > 0.0f)) {
    return fail("invalid synchronized mass/inertia");
  }
  // One Newton step sharpens the seed of 1 / product by squaring its relative error: for a product
  // of 2 and a seed of 0.49 the error 0.02 shrinks to 0.0004 and `r` becomes 0.4998.
  float r = spawn::reference_seed(1, product);
  r = r + r * (1.0f - product * r);
  // One reciprocal serves the three inverses, since iy × iz / (ix × iy × iz) = 1 / ix. The
  // products on the way can overflow even when the full product is in range, hence the check
  // below.
  out.inverse_inertia = {iy * iz * r, ix * iz * r, ix * iy * r};
  for (const float v : out.inverse_inertia) {
    if (!finite(v)) return fail("nonfinite synchronized inverse inertia");
  }
  out.inverse_mass = 1.0f / out.mass;
  return out;
}

Result<std::array<float, 4>> settled_strain(si::ConstView image, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::array<float, 4> largest{};
  for (std::uint32_t z = 0; z < c; ++z) {
    for (std::uint32_t y = 0; y < b; ++y) {
      for (std::uint32_t x = 0; x < a; ++x) {
        // Computed in 64 bits, so large counts cannot wrap round to a node that looks valid.
        const std::uint64_t node = x + std::uint64_t{a} * (y + std::uint64_t{b} * z);
        if (node >= si::lattice_nodes) return fail("invalid synchronized deformation node");
        // Integer division picks the halves: for a = 3, x = 0 and 1 give 0 and x = 2 gives 1, so
        // an odd middle node falls in the lower half. `y` plays no part.
        const std::size_t quarter = 2 * ((2 * z) / c) + (2 * x) / a;
        const Vec4 d = get(image, si::lattice_position(node)) - get(image, si::lattice_rest(node));
        largest[quarter] = std::max(largest[quarter], length_squared(d));
      }
    }
  }
  // Squared lengths order the same way as lengths, so the root is taken once per quarter. Without
  // a lattice the loops never run and the result is four zeros.
  for (float& v : largest) v = std::sqrt(v);
  return largest;
}

Result<void> calculate_in(std::span<std::uint32_t> words, body::Record& head) {
  // The size comes first because the reads below rely on the image having its full extent.
  if (words.size() != image_words) return fail("unsupported vehicle synchronization input");
  const si::View image(words);
  if (get(image, f::deforming_frame) != 0 || get(image, f::strain_index) >= ring_size ||
      !finite(get(head, body::published_pose)) || !finite(get(head, body::angular_velocity)) ||
      !finite(get(head, body::linear_velocity)) || !si::finite(image, f::strain_ring)) {
    return fail("unsupported vehicle synchronization input");
  }
  const std::uint32_t a = get(image, f::lattice_dimensions[0]);
  const std::uint32_t b = get(image, f::lattice_dimensions[1]);
  const std::uint32_t c = get(image, f::lattice_dimensions[2]);
  if (!valid_dimensions(a, b, c)) return fail("invalid synchronized deformation dimensions");
  // The sources of the setting copies are checked here because the copying further down is
  // unconditional and comes after the point where a refusal is allowed.
  bool settings = si::all_finite(image, f::base_mass, f::base_inertia, f::mass_scale, f::settled_strain);
  for (const si::SettingCopy& copy : si::handling_settings) settings = settings && si::finite(image, copy.from);
  if (!settings) return fail("nonfinite vehicle synchronization settings");
  QUOR_TRY(const MassMatrix m, mass_matrix(image));

  // The strain ring advances before anything is written, so that a lattice that fails to settle
  // leaves both records as they were.
  const std::uint32_t index = (get(image, f::strain_index) + 1) % ring_size;
  float largest = 0.0f;
  // The slot about to be cleared already counts as zero; otherwise its old sample would hold the
  // strain up for one call more.
  for (std::uint32_t k = 0; k < ring_size; ++k) {
    largest = std::max(largest, k == index ? 0.0f : get(image, f::strain_ring[k]));
  }
  const bool was_strained = get(image, f::strained) != 0;
  // Empty means that nothing settles on this call, which four measured zeros could not express.
  std::optional<std::array<float, 4>> settled;
  // A largest sample of 1.2 takes neither branch, so both the flag and the last settled values
  // stay as they are.
  if (!(largest > strain_high) && largest < strain_low && was_strained) {
    QUOR_TRY(settled, settled_strain(image, a, b, c));
  }

  // The solver's body into the outer motion.
  const Pose pose = get(head, body::published_pose);
  set(image, f::velocity, snapped(get(head, body::linear_velocity)));
  set(image, f::angular_velocity, snapped(get(head, body::angular_velocity)));
  set(image, f::lateral_axis, pose[0]);
  set(image, f::up_axis, pose[1]);
  set(image, f::forward_axis, pose[2]);
  set(image, f::position, pose[3]);

  set(image, f::strain_index, index);
  set(image, f::strain_ring[index], 0.0f);
  // Uses the `largest` from before the writes, so this choice agrees with the one that filled
  // `settled`.
  if (largest > strain_high) {
    set(image, f::strained, std::uint8_t{1});
  } else if (settled) {
    for (std::size_t q = 0; q < 4; ++q) set(image, f::settled_strain[q], (*settled)[q]);
    set(image, f::strained, std::uint8_t{0});
  }

  set(head, body::mass, m.mass);
  set(head, body::inverse_mass, m.inverse_mass);
  set(head, body::inertia, diagonal(m.inertia[0], m.inertia[1], m.inertia[2]));
  set(head, body::inverse_inertia, diagonal(m.inverse_inertia[0], m.inverse_inertia[1], m.inverse_inertia[2]));

  for (const si::SettingCopy& copy : si::handling_settings) set(image, copy.to, get(image, copy.from));
  set(image, f::reset, get(image, si::handling::state) == si::handling::running ? 0.0f : 1.0f);
  // Gathers whether at least one wheel is released; it is rebuilt on each call, so it drops back
  // once no wheel is.
  bool released = false;
  for (std::size_t w = 0; w < 4; ++w) {
    released = released || get(image, f::wheel_released[w]) != 0;
    set(image, f::detached[w], get(image, f::wheel_released[w]));
    set(image, f::damaged[w], get(image, f::wheel_damaged[w]));
    set(image, f::steering_hold[w], get(image, si::handling::steering_hold[w]));
  }
  set(image, f::any_released, released ? 1.0f : 0.0f);
  set(image, f::engine_off, get(image, si::handling::engine_off));
  // The flag is cleared only when collision damage is both enabled and applicable; either one off
  // sets it.
  const bool damage = get(image, f::collision_damage_enabled) != 0 && get(image, f::collision_damage_applies) != 0;
  set(image, f::synchronized, static_cast<std::uint8_t>(damage ? 0 : 1));
  return {};
}

}  // namespace quor_world::vehicle_sync
