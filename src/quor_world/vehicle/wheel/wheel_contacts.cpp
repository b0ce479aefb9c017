/*
 * Turns wheels that have travelled past their upper stop into contact records for the solver, and
 * later merges such a record with the solver's output. The image supplies switches, travels and
 * shape tokens, and the body record supplies the pose and centre of mass. Validation runs before
 * anything is read for a contact, even when the contacts are switched off. Records go into the
 * pool at its used count, so earlier entries stay as they are.
 */
#include "quor_world/vehicle/wheel/wheel_contacts.hpp"

#include <algorithm>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::wheel_contacts {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace body = body_record;
namespace cr = contact_record;
using word_record::get;
using word_record::set;

constexpr float unbounded = std::numeric_limits<float>::max();

}  // namespace

Result<void> validate(si::ConstView image, const Pool& pool) {
  if (image.words().size() != si::image_words || get(image, f::wheel_count) != 4 ||
      pool.records.size() > max_records || pool.used > pool.records.size() || pool.shape_count < 1 ||
      pool.shape_count > max_shapes || get(image, f::wheel_contact_mode) > 1 || get(image, f::foreign_contact) != 0 ||
      get(image, f::wheel_contact_enable) > 1) {
    return fail("invalid wheel contact ownership or pool");
  }
  for (std::size_t w = 0; w < 4; ++w) {
    const std::uint32_t token = get(image, si::wheel(w, wf::contact_shape));
    // Token 0 means the wheel has no contact shape and passes; otherwise, with 4 shapes, tokens 2
    // to 5 are accepted.
    if (token != 0 && (token < 2 || token > pool.shape_count + 1)) return fail("foreign wheel contact shape");
  }
  return {};
}

Result<Pool> calculate(si::ConstView image, const body::Record& head, const Pool& pool) {
  // Working on a copy keeps the caller's pool unchanged when append fails after adding some
  // records.
  Pool out = pool;
  QUOR_TRY(append(image, head, out));
  return out;
}

Result<void> append(si::ConstView image, const body::Record& head, Pool& out) {
  QUOR_TRY(validate(image, out));
  if (get(image, f::wheel_contact_mode) == 0 || (get(image, f::wheel_contact_enable) & 1u) == 0) return {};

  const Pose basis = get(head, body::published_pose);
  const Vec4 reference = get(head, body::centre_of_mass);
  const Vec4 up = get(image, f::up_axis);
  for (std::size_t w = 0; w < 4; ++w) {
    const std::uint32_t token = get(image, si::wheel(w, wf::contact_shape));
    const float a = get(image, si::wheel(w, wf::travel));
    const float b = get(image, si::wheel(w, wf::upper_stop));
    // Written as !(a > b) so that a NaN travel or stop is skipped too, as is a wheel exactly at
    // its stop. An infinite travel gets through and is refused by the finite check below.
    if (get(image, f::wheel_released[w]) != 0 || token == 0 || !(a > b)) continue;

    const Vec4 offset = get(image, si::wheel(w, wf::rest_position));
    // Body-space height of the contact: midway between travel and stop, then one radius down from
    // the rest position. Travel 0.01, stop 0, rest height 0 and radius 0.3 give 0.005 - 0.3 =
    // -0.295.
    const float h = (a + b) / 2.0f + (offset.y - get(image, si::wheel(w, wf::radius)));
    // World axes, but measured from the centre of mass; the record's local point keeps the same
    // spot in body axes, measured from the body's origin.
    const Vec4 point = basis[0] * offset.x + basis[2] * offset.z + basis[3] + basis[1] * h - reference;
    const float depth = a - b;
    if (!finite(point) || !finite(up) || !finite(depth)) return fail("nonfinite wheel contact");

    cr::Record record{};
    set(record, cr::body_a, 1u);
    set(record, cr::fixed, std::uint8_t{1});
    set(record, cr::tag, std::uint8_t{1});
    set(record, cr::shape_a, 1u);
    set(record, cr::shape_b, token);
    set(record, cr::depth, depth);
    set(record, cr::limit, unbounded);
    set(record, cr::local_point, Vec4{offset.x, h, offset.z, 1.0f});
    set(record, cr::point, point);
    set(record, cr::normal, up);
    // At most one record per wheel: a pool handed in with fewer than four free records grows up to
    // four, and only a full pool of four refuses.
    if (out.used < out.records.size()) {
      // A free slot is overwritten whole, so nothing from its previous use remains.
      out.records[out.used] = record;
    } else if (out.records.size() < max_records) {
      out.records.push_back(record);
    } else {
      return fail("invalid wheel contact ownership or pool");
    }
    ++out.used;
  }
  return {};
}

cr::Record overlay(const cr::Record& record, const cr::Record& body_output) {
  // Starts from zero, so a field that is neither copied nor set below reads 0 in the result.
  cr::Record out{};
  auto keep = [&](const auto& field) {
    const auto from = word_record::words(record, field);
    const auto to = word_record::words(out, field);
    std::copy(from.begin(), from.end(), to.begin());
  };
  keep(cr::carried);
  keep(cr::next);
  keep(cr::row_count);
  keep(cr::row_one);
  keep(cr::index_a);
  keep(cr::index_b);
  keep(cr::local_point);
  keep(cr::owner_tail);
  // The solver's side: its vectors, second shape and contact flags replace those of the record.
  // The record's own flags are kept except for their low eight bits, which are cleared.
  const auto vectors = word_record::words(body_output, cr::vectors);
  std::copy(vectors.begin(), vectors.end(), word_record::words(out, cr::vectors).begin());
  set(out, cr::shape_b, get(body_output, cr::shape_b));
  set(out, cr::contact_flags, get(body_output, cr::contact_flags));

  set(out, cr::body_a, 1u);
  set(out, cr::body_b, 0u);
  set(out, cr::flags, get(record, cr::flags) & ~0xFFu);
  set(out, cr::shape_a, 1u);
  set(out, cr::depth, 0.0f);
  set(out, cr::limit, unbounded);
  set(out, cr::shape_rule, 0x01010000u);
  return out;
}

}  // namespace quor_world::wheel_contacts
