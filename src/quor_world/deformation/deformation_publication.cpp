/*
 * Carries a deformed lattice's effect into the vehicle image: attachments moved too far are marked
 * torn, and wheel health falls with the displacement of each wheel's anchor. One template serves
 * both the writing publication and the check that only returns a verdict, so the two apply the
 * same tests in the same order. The writing form first runs the vehicle update, then samples the
 * lattice at the attachments and anchors. After a geometry rebuild, the pending flag must be
 * cleared and the wheel state recalculated before publication, which refuses a pending rebuild.
 */
#include "quor_world/deformation/deformation_publication.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/body/body_record.hpp"
#include "quor_world/damage/wheel_deformation_state.hpp"
#include "quor_world/deformation/deformation_grid.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/publication_fields.hpp"
#include "quor_world/deformation/refined_estimate.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/frame/vehicle_publication.hpp"

namespace quor_world::deformation_publication {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace pf = deformation_publication::field;

// The image's word at rest: the byte offset of the strength region.
constexpr std::int32_t at_rest = 53824;

// The lattice region's header and the vehicle modules' names for the same cells agree.
namespace lr = lattice_region;
constexpr std::uint32_t image_byte(std::size_t word, unsigned byte = 0) {
  return static_cast<std::uint32_t>(lr::image_byte + 4 * word + byte);
}
// The same cell is reached by word through the region and by byte through the image, so a field
// moved on one side alone stops the build here.
static_assert(image_byte(lr::node_counts.word()) == f::lattice_dimensions.offset);
static_assert(image_byte(lr::spacing.word()) == f::lattice_spacing.offset);
static_assert(image_byte(lr::origin.word()) == f::lattice_origin.offset);
static_assert(image_byte(lr::in_use.word(), lr::in_use.byte()) == f::lattice_in_use.offset);
static_assert(image_byte(lr::initialised.word(), lr::initialised.byte()) == f::lattice_flag.offset);
static_assert(image_byte(lr::impact_record.word()) == f::impact_record.offset);
static_assert(image_byte(lr::rest_marker.word()) == si::construction::rest_marker.offset);
static_assert(image_byte(lr::node_field(0, lr::node::position).word()) == si::lattice_position(0).offset);
static_assert(image_byte(lr::node_field(0, lr::node::rest).word()) == si::lattice_rest(0).offset);

// The fourth component takes no part.
float distance(const Vec4& a, const Vec4& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return refined_estimate::root(dx * dx + dy * dy + dz * dz);
}

Result<deformation_grid::Sampler> lattice_grid(si::ConstView image) {
  deformation_grid::Grid grid;
  std::uint64_t count = 1;
  std::array<std::uint32_t, 3> n{};
  for (std::size_t k = 0; k < 3; ++k) {
    n[k] = get(image, f::lattice_dimensions[k]);
    // Interpolation needs a cell, hence two nodes or more per axis. These limits and the one on
    // the product hold before any node is read, so the loop below stays within the lattice's
    // storage.
    if (n[k] < 2 || n[k] > lr::max_axis_nodes) return fail("invalid published deformation grid");
    count *= n[k];
  }
  if (count > lr::max_nodes) return fail("invalid published deformation grid");
  grid.nx = n[0];
  grid.ny = n[1];
  grid.nz = n[2];
  grid.nodes.reserve(count);
  for (std::size_t k = 0; k < count; ++k) grid.nodes.push_back(get(image, si::lattice_position(k)));
  grid.spacing = get(image, f::lattice_spacing);
  grid.origin = get(image, f::lattice_origin);
  return deformation_grid::Sampler::make(std::move(grid));
}

}  // namespace

Result<Vec4> vector(std::span<const std::uint32_t> image, std::uint64_t offset) {
  // An offset inside a word rounds down to its start. The size is compared before the subtraction,
  // which would otherwise wrap. In a 10-word image, offset 24 gives word 6 and just fits, while 28
  // gives word 7 and is refused.
  const std::uint64_t word = offset / 4;
  if (word > image.size() || image.size() - word < 4) return fail("deformation publication offset outside the image");
  return load_vec(image, static_cast<std::size_t>(word));
}

namespace {

// What the publication writes before it reads its last field: the vehicle publication update's
// fields and the impact levels (a torn attachment's flag is written after its own read, the wheel
// health is never read). None shares a byte with a field read after it, so the reads of a check
// that writes nothing see what the publication's reads see.
constexpr auto written_first = word_record::extents(f::effect_timer, f::effect_level, f::effect_second_level,
                                                    f::effect_marker, f::effect_event, f::velocity,
                                                    f::angular_velocity, pf::impact_second_level, pf::impact_level);
// A field that publish starts reading after its first writes belongs in this list, or the
// compile-time test cannot cover it.
constexpr auto read_after = word_record::extents(f::publication_switch, pf::tear_distance, si::construction::rest_marker,
                                                 f::lattice_in_use, f::lattice_dimensions, f::lattice_spacing,
                                                 f::lattice_origin, pf::wheel_damage_threshold,
                                                 pf::wheel_damage_range, pf::wheel_anchors);
constexpr bool apart(const word_record::Extent& a, const word_record::Extent& b) {
  // Ends are exclusive, so ranges that merely touch, such as 0 to 4 and 4 to 8, count as apart.
  return a.end <= b.begin || b.end <= a.begin;
}
constexpr bool written_apart_from_read() {
  // Covers the positions at the full node limit, whatever the image's own dimensions; the 16 adds
  // the four floats of the last position.
  const word_record::Extent lattice{si::lattice_position(0).offset,
                                    si::lattice_position(lr::max_nodes - 1).offset + 16, 4};
  for (const word_record::Extent& w : written_first) {
    for (const word_record::Extent& r : read_after) {
      if (!apart(w, r)) return false;
    }
    if (!apart(w, lattice)) return false;
    for (std::size_t t = 0; t < pf::attachment_count; ++t) {
      if (!apart(w, pf::attachment_flag(t).extent()) || !apart(w, pf::attachment_position(t).extent())) return false;
    }
  }
  return true;
}
static_assert(written_apart_from_read(), "the publication reads a field it wrote before");

// The publication on `image`: with `Write`, as `calculate_owned` gives it; without, only its
// verdict, the image untouched.
template <bool Write, class ImageView>
Result<void> publish(ImageView image, float step) {
  bool framed = get(image, f::deforming_frame) == 0 && get(image, f::foreign_publication) == 0 &&
                get(image, f::wheel_count) == 4;
  for (std::size_t k = 0; k < 4; ++k) framed = framed && get(image, f::upper_references[k]) == 0;
  if (!framed) return fail("invalid deformation publication framing");
  // Tested before the first write, because a rebuild still due would mean sampling a lattice that
  // is about to change.
  if (get(image, f::rebuild_pending) != 0 || get(image, pf::pending_rebuild) != 0 ||
      get(image, pf::pending_rebuild_again) != 0) {
    return fail("unsupported deformation publication ownership or pending rebuild");
  }

  if constexpr (Write) {
    // The image owns its velocities here; the head block the update also fills is not kept.
    body_record::Record head{};
    vehicle_publication::update_without_rebuild(image, head, step);
    // Read after the vehicle update has run, and only in the writing form; the check's verdict
    // does not depend on it.
    if (get(image, f::impact_record) == 1) {
      set(image, pf::impact_second_level, 1.0f);
      set(image, pf::impact_level, 1.0f);
    }
  }
  // With the switch off, the vehicle update and impact levels are the whole publication, and the
  // lattice is not examined.
  if (get(image, f::publication_switch) == 0) return {};

  const float tear = get(image, pf::tear_distance);
  if (get(image, si::construction::rest_marker) != at_rest || !finite(tear) || std::abs(tear) > 1000.0f) {
    return fail("invalid owned deformation view");
  }
  // Without a lattice there is no displacement to measure, so the wheels go back to full health.
  if (get(image, f::lattice_in_use) == 0) {
    if constexpr (Write) {
      for (std::size_t w = 0; w < 4; ++w) set(image, pf::wheel_health[w], std::uint8_t{255});
    }
    return {};
  }

  QUOR_TRY(const auto grid, lattice_grid(image));
  for (std::size_t t = 0; t < pf::attachment_count; ++t) {
    // A flag of 0 is passed over. Other attachments are sampled even in the check, since a sample
    // that fails must fail the verdict as well. Nothing here resets a torn flag.
    if (get(image, pf::attachment_flag(t)) == 0) continue;
    const Vec4 point = get(image, pf::attachment_position(t));
    QUOR_TRY(const Vec4 moved, grid.sample(point));
    if constexpr (Write) {
      if (distance(moved, point) > tear) set(image, pf::attachment_flag(t), 2u);
    }
  }
  const float threshold = get(image, pf::wheel_damage_threshold);
  const float range = get(image, pf::wheel_damage_range);
  for (std::size_t w = 0; w < 4; ++w) {
    const Vec4 anchor = get(image, pf::wheel_anchors[w]);
    QUOR_TRY(const Vec4 moved, grid.sample(anchor));
    // Damage is 0 at the threshold and 255 one range beyond it. With threshold 0.1, range 0.5 and
    // a displacement of 0.35, z is 127.5, which is cut to 127 and leaves a health of 128. A range
    // of 0 gives an infinity or NaN, refused below.
    const float z = (distance(moved, anchor) - threshold) * (255.0f / range);
    if (!finite(z) || z < -2147483648.0f || z >= 2147483648.0f) {
      return fail("published wheel damage conversion exceeds i32");
    }
    if constexpr (Write) {
      // The subtraction is done in 64 bits because z may be as low as -2147483648, and 255 minus
      // that overflows 32. Displacements under the threshold make z negative, and the clamp holds
      // health at 255.
      const std::int64_t health = 255 - std::int64_t{quor_base::saturating_cast<std::int32_t>(z)};
      set(image, pf::wheel_health[w], static_cast<std::uint8_t>(std::clamp<std::int64_t>(health, 0, 255)));
    }
  }
  return {};
}

bool framing(std::size_t words, float step) {
  // A step of 0 is allowed; NaN, infinities and negative steps are not.
  return words == si::image_words && finite(step) && step >= 0.0f && step <= max_step;
}

}  // namespace

// Works in the caller's vector, taken by value. An error can come after some fields are written,
// but then the vector is dropped and only the error is returned.
Result<std::vector<std::uint32_t>> calculate_owned(std::vector<std::uint32_t> words, float step) {
  if (!framing(words.size(), step)) return fail("invalid deformation publication framing");
  QUOR_TRY(publish<true>(si::View(words), step));
  return words;
}

// Gives the verdict of calculate_owned for the same words and step without copying the image.
Result<void> check(std::span<const std::uint32_t> words, float step) {
  if (!framing(words.size(), step)) return fail("invalid deformation publication framing");
  return publish<false>(si::ConstView(words), step);
}

// Finishes a pending rebuild, if there is one, and then publishes. With nothing pending it adds
// only its own checks on size and flags to calculate_owned, which also checks the step.
Result<std::vector<std::uint32_t>> after_geometry_rebuild_owned(std::vector<std::uint32_t> words, float step) {
  if (words.size() != si::image_words) return fail("invalid completed deformation rebuild boundary");
  {
    const si::View image(words);
    if (get(image, f::rebuild_pending) > 1 || get(image, f::publication_switch) > 1) {
      return fail("invalid completed deformation rebuild boundary");
    }
    // Both flags are set before the wheel state is calculated from the words, so that calculation
    // sees the rebuild as done and publication as on.
    if (get(image, f::rebuild_pending) == 1) {
      set(image, f::rebuild_pending, std::uint8_t{0});
      set(image, f::publication_switch, std::uint8_t{1});
      // The result replaces the vector that the view refers to, so the view must not be used after
      // this; the enclosing block ends its life here.
      QUOR_TRY(words, wheel_deformation_state::calculate(words));
    }
  }
  return calculate_owned(std::move(words), step);
}

}  // namespace quor_world::deformation_publication
