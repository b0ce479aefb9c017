/*
 * Turns prepared joints into rows for the velocity solver and turns the solved rows back into
 * joint impulses. Nothing records which row belongs to which joint: `write` and `write_back` walk
 * the lists in one fixed order (friction, swing, second swing, twist, linear axes) under the same
 * conditions, so a change to one must be matched in the other. The Context carries the cursors and
 * the open batches from joint to joint, and read-back must start from the cursor positions that
 * writing started from. `correct` walks its own span of rows with a separate cursor.
 */
#include "quor_world/solver/joint_rows.hpp"

#include <cmath>

#include "quor_world/core/spawn.hpp"

namespace quor_world::joint_rows {

namespace word = main_contact_response::word;
using joint::Joint;
using joint::Slot;
using joint::unbounded;

namespace {

using word_record::get;
using word_record::set;

// Hands out the row at the list's cursor and steps past it. Writing and read-back both go through
// here, so their cursors move alike; the batch count raised here is what `open_batch` later stores
// as the batch's length.
CompactRow& take(bool two_body, Context& c, Lists lists) {
  std::span<CompactRow> list = two_body ? lists.two_body : lists.one_body;
  std::uint64_t& cursor = two_body ? c.next_two_body : c.next_one_body;
  QUOR_ASSERT(cursor < list.size());
  CompactRow& row = list[cursor];
  ++cursor;
  ++(two_body ? c.two_body_count : c.one_body_count);
  ++c.total;
  return row;
}

// A missing body counts as a centre at the origin, so a one-body joint's B arm is simply its
// anchor.
Vec4 centre(const joint::BodyRecord* body) {
  return body == nullptr ? Vec4{} : joint::pose_of(*body)[3];
}

Jacobian angular(Vec4 axis) { return {Vec4{}, Vec4{}, axis, -axis}; }

struct Arms {
  Vec4 a;
  Vec4 b;
};

// Only A's arm takes in the locked error; B's runs plainly from its centre of mass to its anchor.
Arms arms(const Joint& j, const joint::Bodies& bodies) {
  return {(j.anchor_a - centre(bodies.a)) + j.locked_error, j.anchor_b - centre(bodies.b)};
}

// The velocity of a point at arm r along the axis is v·axis + w·(r × axis), which gives the
// angular parts; B's are negated because the row measures A relative to B.
Jacobian linear(Vec4 axis, const Arms& r) { return {axis, -axis, cross(r.a, axis), -cross(r.b, axis)}; }

// Leaves the bounds, the compliance and, for a one-body row, the whole B half and body_b as the
// table had them. The caller sets bounds after this where the row needs them.
void fill(CompactRow& row, const Jacobian& jac, bool two_body, const Joint& j, float bias) {
  set(row, word::linear_a, jac.linear_a);
  set(row, word::angular_a, jac.angular_a);
  if (two_body) {
    set(row, word::linear_b, jac.linear_b);
    set(row, word::angular_b, jac.angular_b);
  }
  set(row, word::impulse, 0.0f);
  set(row, word::bias, bias);
  row[word::body_a] = j.index_a;
  if (two_body) row[word::body_b] = j.index_b;
}

// Batch bookkeeping before a joint's first row.
void open_batch(const Joint& j, bool two_body, Context& c, Lists lists) {
  std::span<CompactRow> list = two_body ? lists.two_body : lists.one_body;
  bool& open = two_body ? c.two_body_open : c.one_body_open;
  std::uint64_t& first = two_body ? c.two_body_first : c.one_body_first;
  std::uint32_t& count = two_body ? c.two_body_count : c.one_body_count;
  const std::uint64_t cursor = two_body ? c.next_two_body : c.next_one_body;
  // Consecutive joints on the same bodies extend the open batch. When the bodies change, the
  // batch's length goes into its first row and a new batch starts at the cursor. This has to run
  // before the joint's first `take`, while the cursor still points at the row that would open the
  // batch. The last batch stays open, its length still held in the context's count.
  if (open) {
    QUOR_ASSERT(first < list.size());
    CompactRow& head = list[first];
    if (head[word::body_a] != j.index_a || (two_body && head[word::body_b] != j.index_b)) {
      head[word::batch_length] = count;
      count = 0;
      first = cursor;
    }
  } else {
    open = true;
    first = cursor;
    count = 0;
  }
}

bool any_linear_active(const Joint& j) {
  for (std::size_t k = 0; k < 3; ++k) {
    if (j.slots[k].flags[joint::hard_active] == 1 || j.slots[k].flags[joint::spring_active] == 1) return true;
  }
  return false;
}

// Shared by `write` and `write_back` so that both agree on whether this row exists; if they
// differed, every later read-back would be shifted by one row.
bool second_swing_row(const Joint& j) {
  return j.swing_type == 1 || (j.swing_type == 2 && (j.locked == 1 || j.current_length != 0.0f));
}

void second_swing_bounds(CompactRow& row, const Joint& j, const Context& c) {
  if (j.break_angular == unbounded) return;
  const float bound = (j.break_angular * c.k) * c.mass_scale;
  set(row, word::lower, -bound);
  set(row, word::upper, bound);
}

// The solved impulse is brought back to the joint's units and enlarged by one percent before the
// comparison. With both scales and k at 1, an impulse of 100 breaks a limit of 100.9 but not one
// of 101 or more, give or take rounding, since equality does not break.
bool breaks(float break_impulse, float impulse, const Context& c) {
  return break_impulse < std::fabs(((c.inverse_mass_scale * impulse) / c.k) * 1.01f);
}

}  // namespace

// One slot gives no row, one row or two, the hard row before the spring row. `dof_back` and
// `correct` step over them in that order.
void dof_rows(const Joint& j, std::size_t slot_index, const Jacobian& jac, bool two_body, Context& c, Lists lists,
              float cap) {
  const Slot& s = j.slots[slot_index];
  const auto bounds = [&](CompactRow& row, std::size_t push_upper, std::size_t push_lower) {
    // The cap goes in first because the one-sided flags must overwrite it. With cap 3, mass_scale
    // 1 and k 2 the range is -6 to 6, and a push_upper flag narrows it to 0 to 6. With no cap and
    // no flag the table's bounds stand.
    if (cap != unbounded) {
      const float bound = (cap * c.mass_scale) * c.k;
      set(row, word::lower, -bound);
      set(row, word::upper, bound);
    }
    if (s.flags[push_upper] == 1) set(row, word::lower, 0.0f);
    if (s.flags[push_lower] == 1) set(row, word::upper, 0.0f);
  };
  if (s.flags[joint::hard_active] == 1) {
    CompactRow& row = take(two_body, c, lists);
    fill(row, jac, two_body, j, (c.bias_factor * c.k) * s.hard_violation);
    bounds(row, joint::hard_push_upper, joint::hard_push_lower);
  }
  if (s.flags[joint::spring_active] == 1) {
    CompactRow& row = take(two_body, c, lists);
    // Starts as a rigid row with the ordinary bias factor. This remains so when the scaled
    // stiffness or damping is unbounded, or when both are zero, which would otherwise divide by
    // zero below.
    float e = c.bias_factor;
    const float u = c.mass_scale * s.stiffness;
    bool soft = false;
    float compliance = 0.0f;
    if (u != unbounded) {
      const float v = c.mass_scale * s.damping;
      if (v != unbounded && (u != 0.0f || v != 0.0f)) {
        // Folds spring and damper into a compliance and a share of the error to remove per step.
        // With k = 2, u = 8 and v = 1, the compliance is 1 / (1 + 4) = 0.2 and e = 4 × 0.2 = 0.8.
        // Pure damping (u = 0) gives e = 0, so the row resists motion without pulling back.
        compliance = 1.0f / (v + (1.0f / c.k) * u);
        e = ((1.0f / c.k) * u) * compliance;
        soft = true;
      }
    }
    fill(row, jac, two_body, j, (c.k * e) * s.spring_violation);
    if (soft) set(row, word::compliance, compliance);
    bounds(row, joint::spring_push_upper, joint::spring_push_lower);
  }
}

void write(const Joint& j, const joint::Bodies& bodies, bool two_body, Context& c, Lists lists) {
  // Returning before `open_batch` keeps a joint without rows from closing the batch its neighbours
  // share.
  if (j.row_count == 0) return;
  open_batch(j, two_body, c, lists);
  const Arms r = arms(j, bodies);

  if (j.distance_mode != 0) {
    if (j.row_count != 1) return;
    const Vec4 d = j.anchor_b - j.anchor_a;
    const float length = j.current_length;
    // Normalises d with an estimate of 1/length and one Newton step. For length 2 and an estimate
    // of 0.49, dr is 0.49 d, the correction factor 0.02 and q = 0.4998 d.
    const float estimate = spawn::reference_seed(1, length);
    const Vec4 dr = d * estimate;
    const Vec4 q = dr + dr * (1.0f - length * estimate);
    CompactRow& row = take(two_body, c, lists);
    // The bias is positive once the joint is longer than max_length. With the lower bound at zero
    // the impulse can draw the anchors together but not push them apart.
    fill(row, Jacobian{q, -q, cross(r.a, q), -cross(r.b, q)}, two_body, j,
         (c.bias_factor * c.k) * (length - j.max_length));
    set(row, word::lower, 0.0f);
    set(row, word::upper, unbounded);
    return;
  }

  if (j.friction > 0.0f) {
    const Vec4 angles = joint::friction_angles(j);
    const auto axes = joint::friction_axes(j);
    // Unlike the break bounds, this one is not multiplied by k; `write_back` tests for sliding
    // against the same unscaled limit.
    const float bound = j.friction_limit * c.mass_scale;
    for (std::uint32_t n = 0; n < joint::friction_row_count(j); ++n) {
      CompactRow& row = take(two_body, c, lists);
      fill(row, angular(j.world_reference[axes[n]]), two_body, j, angles[axes[n]] * (c.bias_factor * c.k));
      set(row, word::lower, -bound);
      set(row, word::upper, bound);
    }
  }

  if (j.swing_type == 1 || j.swing_type == 2) {
    dof_rows(j, joint::swing, angular(j.swing_axis), two_body, c, lists, j.break_angular);
    if (second_swing_row(j)) {
      CompactRow& row = take(two_body, c, lists);
      // Outside distance mode the two length fields are put to other uses: max_length is the error
      // of this second row for swing type 1, and current_length acts as a stiffness for type 2, so
      // 4 with a mass_scale of 0.5 gives a compliance of 0.5.
      const float bias = j.swing_type == 1 ? (c.bias_factor * c.k) * j.max_length : 0.0f;
      fill(row, angular(j.swing_axis_2), two_body, j, bias);
      if (j.swing_type == 2 && j.locked == 0) {
        const float product = j.current_length * c.mass_scale;
        if (product != 0.0f && product != unbounded) set(row, word::compliance, 1.0f / product);
      }
      second_swing_bounds(row, j, c);
    }
  }
  if (j.twist_type == 1) dof_rows(j, joint::twist, angular(j.twist_axis), two_body, c, lists, j.break_angular);
  if (any_linear_active(j)) {
    for (std::size_t k = 0; k < 3; ++k) dof_rows(j, k, linear(j.world_a[k], r), two_body, c, lists, j.break_linear);
  }
}

// The solver leaves the Jacobian multiplied by the row's scale. Dividing it out, by an estimated
// reciprocal with one Newton step, restores the Jacobian as written before it is weighted by the
// impulse and added.
void accumulate(Joint& j, const CompactRow& row, bool two_body) {
  const float scale = get(row, word::scale);
  const float u = spawn::reference_seed(1, scale);
  const float e = 1.0f - scale * u;
  const float impulse = get(row, word::impulse);
  const auto add = [&](Vec4& into, word_record::Vector part) {
    const Vec4 ju = get(row, part) * u;
    into = into + (ju + ju * e) * impulse;
  };
  add(j.impulse_linear_a, word::linear_a);
  add(j.impulse_angular_a, word::angular_a);
  if (two_body) {
    add(j.impulse_linear_b, word::linear_b);
    add(j.impulse_angular_b, word::angular_b);
  }
}

void dof_back(Joint& j, std::size_t slot_index, bool two_body, Context& c, Lists solved, float break_impulse) {
  const Slot& s = j.slots[slot_index];
  for (const std::size_t active : {std::size_t{joint::hard_active}, std::size_t{joint::spring_active}}) {
    // An inactive row was never written, so it is passed over without moving the cursor.
    if (s.flags[active] != 1) continue;
    const CompactRow& row = take(two_body, c, solved);
    accumulate(j, row, two_body);
    if (breaks(break_impulse, get(row, word::impulse), c)) j.broken = 1;
  }
}

void write_back(Joint& j, bool two_body, Context& c, Lists solved) {
  // Distance joints only step past their rows: their stored impulses stay as they were, and they
  // are not tested for breaking.
  if (j.distance_mode != 0) {
    (two_body ? c.next_two_body : c.next_one_body) += j.row_count;
    return;
  }
  // Cleared even when the joint has no rows, so that impulses of an earlier step do not linger.
  j.impulse_linear_a = Vec4{};
  j.impulse_angular_a = Vec4{};
  if (two_body) {
    j.impulse_linear_b = Vec4{};
    j.impulse_angular_b = Vec4{};
  }
  if (j.row_count == 0) return;

  if (j.friction > 0.0f) {
    const float sliding = (j.friction_limit * c.mass_scale) * 0.95f;
    for (std::uint32_t n = 0; n < joint::friction_row_count(j); ++n) {
      const CompactRow& row = take(two_body, c, solved);
      // Friction rows are read for sliding only; they add nothing to the joint's impulses and
      // cannot break it.
      if (std::fabs(get(row, word::impulse)) >= sliding) j.sliding = 1;
    }
  }
  if (j.swing_type == 1 || j.swing_type == 2) {
    dof_back(j, joint::swing, two_body, c, solved, j.break_angular);
    if (second_swing_row(j)) {
      const CompactRow& row = take(two_body, c, solved);
      accumulate(j, row, two_body);
      if (breaks(j.break_angular, get(row, word::impulse), c)) j.broken = 1;
    }
  }
  if (j.twist_type == 1) dof_back(j, joint::twist, two_body, c, solved, j.break_angular);
  if (any_linear_active(j)) {
    for (std::size_t k = 0; k < 3; ++k) dof_back(j, k, two_body, c, solved, j.break_linear);
  }

  // Undoes the mass_scale and k that the break bounds were multiplied by, so the sums compare
  // directly with the limits.
  const float to_impulse = c.inverse_mass_scale / c.k;
  j.impulse_linear_a = j.impulse_linear_a * to_impulse;
  j.impulse_angular_a = j.impulse_angular_a * to_impulse;
  if (two_body) {
    j.impulse_linear_b = j.impulse_linear_b * to_impulse;
    j.impulse_angular_b = j.impulse_angular_b * to_impulse;
  }
  // Tests the summed impulse as well as the single rows: 3 and 4 on perpendicular axes make 5 and
  // break a limit of 4.5 that neither row reaches alone. Comparing squares spares the root.
  const auto exceeds = [](float limit_value, Vec4 impulse) {
    return limit_value != unbounded && limit_value * limit_value < length_squared(impulse);
  };
  if (exceeds(j.break_linear, j.impulse_linear_a) || (two_body && exceeds(j.break_linear, j.impulse_linear_b)) ||
      exceeds(j.break_angular, j.impulse_angular_a) || (two_body && exceeds(j.break_angular, j.impulse_angular_b))) {
    j.broken = 1;
  }
}

bool correct(const Joint& j, bool two_body, std::span<CompactRow> rows, std::uint64_t& cursor, float rate,
             float slop) {
  const std::uint64_t start = cursor;
  // Advanced before any early return, so the next joint finds its rows whatever becomes of this
  // one.
  cursor += j.correction_row_count;
  QUOR_ASSERT(start + j.correction_row_count <= rows.size());
  const auto block = rows.subspan(start, j.correction_row_count);
  const std::size_t response_words = two_body ? word::two_body_words : word::one_body_words;
  // With a zero response, an impulse on the row moves neither body. A one-body row has only A's
  // half cleared.
  const auto silence = [&](CompactRow& row) {
    for (std::size_t i = 0; i < response_words; ++i) set(row, word::response[i], 0.0f);
  };

  if (j.skip != 0 || j.broken != 0) {
    for (CompactRow& row : block) silence(row);
    return false;
  }
  if (j.distance_mode != 0) {
    if (block.size() != 1) return false;
    const float target = rate * (j.current_length - (j.max_length + 0.1f));
    if (target < 0.0f) {
      set(block[0], word::target, 0.0f);
      return false;
    }
    set(block[0], word::target, target);
    return true;
  }

  const std::size_t angular_rows = j.angular_row_count < block.size() ? j.angular_row_count : block.size();
  // Angular rows lie at the front of the block and take no part in position correction.
  for (std::size_t i = 0; i < angular_rows; ++i) silence(block[i]);
  bool asks = !two_body;
  std::size_t next = angular_rows;
  for (std::size_t k = 0; k < 3 && next < block.size(); ++k) {
    const Slot& s = j.slots[k];
    if (s.flags[joint::hard_active] == 1) {
      // The violation is signed, and the slop shrinks it towards zero without crossing. At rate
      // 0.5 and slop 0.04, -0.1 gives -0.03, while 0.02 would give -0.01 and is clamped to 0.
      const float h = s.hard_violation;
      float target = 0.0f;
      bool clamped = false;
      if (h >= 0.0f) {
        target = rate * (h - slop);
        if (target < 0.0f) clamped = true;
      } else {
        target = rate * (slop + h);
        if (target > 0.0f) clamped = true;
      }
      set(block[next], word::target, clamped ? 0.0f : target);
      if (!clamped) asks = true;
      ++next;
    }
    // A spring row of the same axis follows its hard row; it takes no correction target.
    if (s.flags[joint::spring_active] == 1) ++next;
  }
  return asks;
}

}  // namespace quor_world::joint_rows
