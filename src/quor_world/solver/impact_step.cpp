#include "quor_world/solver/impact_step.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/core/lanes.hpp"
#include "quor_world/solver/joint_rows.hpp"

namespace quor_world::impact_step {

namespace word = main_contact_response::word;

namespace {

constexpr std::string_view invalid_input = "invalid impact step input";

// The checks below test every value, without an early exit: nearly every value checked passes,
// and a chain of branches costs more than the tests. A body's values lie in one run of floats
// from its first field to its linear velocity, so they are tested as words, several at a time.
constexpr std::size_t body_floats = offsetof(Body, linear_velocity) / sizeof(float) + 4;
static_assert(offsetof(Body, effective_inverse_inertia) == 0 && offsetof(Body, position) % sizeof(float) == 0 &&
              body_floats == 2 * 16 + 3 * 4 + 2 + 3 * 4);

// A body's values but its effective inverse inertia and mass: the run from its (world) inverse
// inertia to its force, and the one from its inverse mass to its linear velocity.
constexpr std::size_t body_floats_to_force = (offsetof(Body, effective_inverse_mass) - sizeof(Mat4)) / sizeof(float);
constexpr std::size_t body_floats_from_inverse_mass = body_floats - offsetof(Body, inverse_mass) / sizeof(float);
static_assert(offsetof(Body, inverse_inertia) == sizeof(Mat4) &&
              offsetof(Body, effective_inverse_mass) == offsetof(Body, force) + sizeof(Vec4) &&
              offsetof(Body, inverse_mass) == offsetof(Body, effective_inverse_mass) + sizeof(float) &&
              body_floats_to_force + 1 + body_floats_from_inverse_mass + 16 == body_floats);

// The settings from the delta to the torque normal limit, then the carried mixture: one run.
constexpr std::size_t shared_setting_floats = 11;
constexpr std::size_t setting_floats = shared_setting_floats + material_record::record_floats;
static_assert(offsetof(Input, mixed_material) + sizeof(contact_rows::Material) ==
                  offsetof(Input, delta) + setting_floats * sizeof(float) &&
              offsetof(Input, torque_normal_limit) == offsetof(Input, delta) + 10 * sizeof(float) &&
              offsetof(Input, mixed_material) == offsetof(Input, torque_normal_limit) + sizeof(float));

// The faults of a run of `count` float words (at least four) as `lanes::nonfinite_words` marks
// them, its last few words tested in one run of four that overlaps the one before: a word tested
// twice changes nothing, where each word tested apart took its own moves in and out of a lane.
// Inline: called out of line, a material's test took a call and a return for its four loads.
template <std::size_t count>
[[gnu::always_inline]] inline lanes::Bits nonfinite_run(const void* words) noexcept {
  static_assert(count >= 4);
  const auto* at = static_cast<const unsigned char*>(words);
  lanes::Bits faults = lanes::nonfinite_words(at, count - count % 4);
  if constexpr (count % 4 != 0) faults |= lanes::nonfinite_words(at + (count - 4) * sizeof(float), 4);
  return faults;
}

// A contact's normal ends in the run of four words that its depth and limit close.
constexpr std::size_t contact_tail = offsetof(contact_rows::Contact, normal) + 2 * sizeof(float);
static_assert(offsetof(contact_rows::Contact, depth) == contact_tail + 2 * sizeof(float) &&
              offsetof(contact_rows::Contact, limit) == contact_tail + 3 * sizeof(float));

bool time_ok(const Input& in) { return impact_step::time_ok(in.delta, in.time_scale); }

Vec4 torque_acceleration(const Body& b) {
  const Mat4& i = b.inverse_inertia;
  const Vec4 t = b.torque;
  return (i[0] * t.x + i[2] * t.z) + (i[1] * t.y + i[3] * t.w);
}

// The second body's record of a joint: the island body, else the anchor outside the island.
const joint::BodyRecord* second_record(const IslandJoint& ij, const Joints& joints) {
  if (ij.other) return &joints.bodies[*ij.other];
  if (ij.anchor) return &*ij.anchor;
  return nullptr;
}

joint::Bodies joint_bodies(const IslandJoint& ij, const Joints& joints) {
  const joint::BodyRecord* b = second_record(ij, joints);
  return joint::Bodies{&joints.bodies[ij.body], b, b != nullptr};
}

// A vector sized to `n` elements. Nearly every island sizes its arrays as the one before it did,
// so growing them is kept out of line, apart from the code every island runs.
template <class T>
[[gnu::noinline]] void resize_apart(std::vector<T>& v, std::size_t n) {
  v.resize(n);
}
template <class T>
inline void fit(std::vector<T>& v, std::size_t n) {
  if (v.size() != n) resize_apart(v, n);
}

// A prepared step without passes, made apart from the code every island runs.
[[gnu::noinline]] void unprepared(Prepared& p) { p = Prepared{}; }

inline void integrate_forces(Body& b, float h) {
  if (b.has_force == 1) b.linear_velocity = b.force * (h * b.inverse_mass) + b.linear_velocity;
  if (b.has_torque == 1) b.angular_velocity = torque_acceleration(b) * h + b.angular_velocity;
}

}  // namespace

void clear_row(CompactRow& row, float default_compliance) noexcept {
  row[word::bias] = bits(0.0f);
  row[word::compliance] = bits(default_compliance);
  // Rows start unbounded on both sides; a row that wants a bound writes it.
  row[word::lower] = bits(-contact_rows::unbounded);
  row[word::upper] = bits(contact_rows::unbounded);
  row[word::body_a] = 0xFFFFFFFFu;
  row[word::body_b] = 0xFFFFFFFFu;
  row[word::reference] = 0;
  row[word::batch_length] = 0;
}

Input Input::with_rows(const Input& input, std::vector<CompactRow> rows) {
  Input copy = input;
  copy.rows = std::move(rows);
  return copy;
}

namespace {

// The counts of what every island of an advance shares: its materials and its iteration count.
bool shared_counts_ok(const Input& in) {
  const std::size_t materials = in.materials.size();
  return materials >= 1 && materials <= contact_rows::max_materials &&
         in.iterations <= physical_response::max_iterations;
}

// The materials are records of floats only, each tested as a run of words of a length known when
// compiled: as one run of all of them, of a length known only when it runs, the test took a long
// unrolled loop entered through a chain of branches.
lanes::Bits material_faults(const Input& in) {
  static_assert(sizeof(contact_rows::Material) == material_record::record_floats * sizeof(float));
  lanes::Bits faults{};
  for (const contact_rows::Material& m : in.materials) faults |= nonfinite_run<material_record::record_floats>(&m);
  return faults;
}

}  // namespace

bool settings_ok(const Input& in) {
  const lanes::Bits faults = nonfinite_run<shared_setting_floats>(&in.delta) | material_faults(in);
  // The time test also at the time scale of 1 a frame gives its step (see Checked::all_but_mass_scales).
  return shared_counts_ok(in) & time_ok(in) & impact_step::time_ok(in.delta, 1.0f) & lanes::finite_lanes(faults);
}

Result<void> validate_rows(const Input& in, const std::vector<CompactRow>& rows, const Vouched& vouched) {
  // Every fault gives the same refusal, so the checks are summed and the verdict given once.
  const std::size_t bodies = in.bodies.size();
  const std::size_t materials = in.materials.size();
  // The table is the rows handed over and those of the caller's past them.
  const std::uint64_t table = rows.size() + in.rows_past;
  bool ok = in.contacts.size() <= contact_rows::max_contacts && bodies >= 1 && bodies <= contact_rows::max_bodies &&
            table != 0 && table <= max_rows && in.row_capacity <= table && in.pairs.size() == bodies;
  // Every float read is tested where it lies, four at a time where they lie together; the faults
  // are or-ed into one register and looked at once.
  lanes::Bits faults{};
  if (vouched.settings) {
    // Of the run of the settings and the carried mixture, only the mixture is left: each island
    // takes it from the one before.
    faults = nonfinite_run<material_record::record_floats>(&in.mixed_material);
  } else {
    // The settings and the carried mixture lie in one run of floats.
    ok = ok & shared_counts_ok(in) & time_ok(in);
    faults = lanes::nonfinite_words(&in.delta, setting_floats) | material_faults(in);
  }
  if (in.material_pair) ok = ok & (in.material_pair->first < materials) & (in.material_pair->second < materials);
  if (vouched.effective_masses) {
    for (const Body& b : in.bodies) {
      faults |= nonfinite_run<body_floats_to_force>(&b.inverse_inertia) |
                nonfinite_run<body_floats_from_inverse_mass>(&b.inverse_mass);
    }
  } else {
    for (const Body& b : in.bodies) faults |= nonfinite_run<body_floats>(&b);
  }
  for (const VelocityPair& p : in.pairs) {
    faults |= lanes::nonfinite_top_bits(p.linear) | lanes::nonfinite_top_bits(p.angular);
  }
  // Of the contacts, the largest body and material index are kept and bounded once, the group
  // ends or-ed, and the limits' signs read from their words: a limit below zero lies, as a word,
  // above the one of -0 (as does a NaN with its sign set, which is refused as non-finite anyway).
  // The run of four that the depth and limit close holds the normal's last two words, masked out
  // of it where the normal is vouched for: a lane masked out adds no top bit.
  std::uint64_t last_body = 0;
  std::uint64_t last_material = 0;
  std::uint32_t ends = 0;
  std::uint32_t limits = 0;
  const auto test_contacts = [&](auto vectors_vouched) {
    for (const auto& c : in.contacts) {
      last_body = std::max(last_body, std::max(c.body_a, c.body_b));
      last_material = std::max(last_material, std::max(c.material_a, c.material_b));
      ends |= c.group_end;
      limits = std::max(limits, bits(c.limit));
      const auto* tail = reinterpret_cast<const unsigned char*>(&c) + contact_tail;
      if constexpr (decltype(vectors_vouched)::value) {
        lanes::Bits words;
        std::memcpy(&words, tail, sizeof words);
        faults |= (words & lanes::Bits{0u, 0u, 0x7f800000u, 0x7f800000u}) + 0x00800000u;
      } else {
        faults |= lanes::nonfinite_top_bits(c.point) | lanes::nonfinite_top_bits(c.normal) |
                  lanes::nonfinite_words(tail, 4);
      }
    }
  };
  if (vouched.contact_vectors) {
    test_contacts(std::true_type{});
  } else {
    test_contacts(std::false_type{});
  }
  // With no contacts the largest indices are zeros, within the bodies and materials checked above.
  ok = ok & (ends == 0) & (last_body < bodies) & (last_material < materials) & (limits <= bits(-0.0f));
  ok = ok & lanes::finite_lanes(faults);
  for (const IslandJoint& ij : in.joints.island_joints) {
    ok = ok & (ij.body < bodies);
    if (ij.other) {
      ok = ok & (*ij.other < bodies) & (*ij.other != ij.body) & (ij.joint.external == 0) & !ij.anchor;
    } else {
      ok = ok & !(ij.joint.external == 0 && ij.anchor);
    }
  }
  if (!in.joints.island_joints.empty() && in.joints.bodies.size() != bodies) ok = false;
  if (!ok) return fail(invalid_input);
  return {};
}

namespace {

// What is left to test of an input checked all but its mass scales.
inline bool mass_scales_ok(const Input& in) { return finite(in.mass_scale) & finite(in.inverse_mass_scale); }

// What validate_rows would find in an input it has passed once, when only the bodies' effective
// masses and forces and the time, bias and mass scales have changed since: every other check
// reads what it read then.
Result<void> validate(const Input& in, const std::vector<CompactRow>& rows, Checked checked) {
  if (checked == Checked::nothing) return validate_rows(in, rows);
  if (checked == Checked::all_but_mass_scales) {
    if (!mass_scales_ok(in)) return fail(invalid_input);
    return {};
  }
  bool ok = true;
  for (const float v : {in.time_scale, in.bias_rate, in.mass_scale, in.inverse_mass_scale}) ok = ok & finite(v);
  // Every other word of a body reads what validate_rows read, or a zero.
  lanes::Bits faults{};
  for (const Body& b : checked == Checked::all_but_scales ? std::span<const Body>() : std::span(in.bodies)) {
    for (const Vec4& row : b.effective_inverse_inertia.row) faults |= lanes::nonfinite_top_bits(row);
    faults |= lanes::nonfinite_top_bits(b.force);
    faults[0] |= nonfinite_top_bit(bits(b.effective_inverse_mass));
  }
  ok = ok & lanes::finite_lanes(faults);
  if (!(ok & time_ok(in))) return fail(invalid_input);
  return {};
}

}  // namespace

Result<Output> calculate_owned(Input input) {
  std::vector<CompactRow> rows = std::move(input.rows);
  input.rows.clear();
  return solve(input, std::move(rows));
}

namespace {

struct Layout {
  std::uint64_t c2 = 0;  // two-body and one-body contacts
  std::uint64_t c1 = 0;
  std::uint64_t j2 = 0;  // two-body and one-body joint rows
  std::uint64_t j1 = 0;
  std::uint64_t f2 = 0;  // two-body and one-body friction rows
  std::uint64_t f1 = 0;
  bool marked = false;  // the contacts' group ends and row counts are written
  std::array<std::uint64_t, 4> ends() const noexcept {
    const std::uint64_t e0 = c2 + j2;
    const std::uint64_t e1 = e0 + c1 + j1;
    const std::uint64_t e2 = e1 + f2;
    return {e0, e1, e2, e2 + f1};
  }
};

// Manifolds: runs of contacts on the same bodies, within each list. `order` gets the two-body
// contacts, then the one-body ones, each list in input order. Each contact learns whether it is
// the last of its manifold: with `counts` (the step's own contacts, one row count each), its
// group end and row count are written as soon as that is settled; without, a flag per contact in
// `ends` waits for them. The counts are kept in registers and written to `layout` once, field by
// field: a layout returned whole is read back whole at once, and a wide read of narrow writes just
// made waits for them. Inline: called out of line, its call and the layout passed through memory
// cost more than a copy of its code at each of its few callers.
template <class Contacts>
[[gnu::always_inline]] inline void lay_out(std::span<Contacts> contacts, ContactRowCount* counts, Scratch& s, Layout& layout) {
  constexpr bool marked = !std::is_const_v<Contacts>;
  const std::size_t count = contacts.size();
  fit(s.order, count);
  if (!marked) fit(s.ends, count);
  const auto settle = [&](std::size_t i, bool end) {
    if constexpr (marked) {
      contacts[i].group_end = end ? 1 : 0;
      counts[i] = ContactRowCount{end ? 4u : 1u, 1u};
    } else {
      s.ends[i] = end ? 1 : 0;
    }
  };
  // One pass in input order: each contact is placed in its list and settles whether the previous
  // contact of that list ended its manifold; the last of each list ends one. Each list's state is
  // kept in its own variables, not in an array indexed by the list, which kept it in memory. The
  // one-body contacts are placed from the back, last first, and turned round after the pass: a
  // count of the two-body ones ahead of it, to place the one-body ones after them, was vectorised
  // into more work than the whole pass for the few contacts of an island.
  constexpr std::size_t none = ~std::size_t{0};
  std::size_t previous_two = none;
  std::size_t previous_one = none;
  std::uint64_t friction_two = 0;
  std::uint64_t friction_one = 0;
  std::size_t next_two = 0;
  std::size_t next_one = count;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& c = contacts[i];
    if (c.two_body == 1) {
      s.order[next_two++] = i;
      if (previous_two != none) {
        const auto& p = contacts[previous_two];
        const bool end = c.body_a != p.body_a || c.body_b != p.body_b;
        settle(previous_two, end);
        friction_two += end ? 3 : 0;
      }
      previous_two = i;
    } else {
      s.order[--next_one] = i;
      if (previous_one != none) {
        const bool end = c.body_a != contacts[previous_one].body_a;
        settle(previous_one, end);
        friction_one += end ? 3 : 0;
      }
      previous_one = i;
    }
  }
  if (previous_two != none) {
    settle(previous_two, true);
    friction_two += 3;
  }
  if (previous_one != none) {
    settle(previous_one, true);
    friction_one += 3;
  }
  const std::size_t two = next_two;
  const auto order = s.order.begin();
  std::reverse(order + static_cast<std::ptrdiff_t>(two), order + static_cast<std::ptrdiff_t>(count));
  layout = Layout{};
  layout.c2 = two;
  layout.c1 = count - two;
  layout.f2 = friction_two;
  layout.f1 = friction_one;
  layout.marked = marked;
  s.two_body = two;
}

// Joints measure themselves against the current poses.
void prepare_joints(Joints& joints, Layout& layout) {
  for (IslandJoint& ij : joints.island_joints) {
    ij.joint.index_a = static_cast<std::uint32_t>(ij.body);
    ij.joint.index_b = ij.other ? static_cast<std::uint32_t>(*ij.other) : 0xFFFFFFFFu;
    joint::prepare(ij.joint, joint_bodies(ij, joints));
    (ij.two_body() ? layout.j2 : layout.j1) += ij.joint.row_count;
  }
}

// The rows the island needs, from the input as it stands; the contacts' part of the layout is
// left in `contacts` and the scratch.
std::uint64_t needed_rows(const Input& in, Scratch& scratch, Layout& contacts) {
  lay_out(std::span(in.contacts), nullptr, scratch, contacts);
  if (in.joints.island_joints.empty()) return contacts.ends()[3];
  Layout layout = contacts;
  Joints joints = in.joints;
  prepare_joints(joints, layout);
  return layout.ends()[3];
}

// Each contact of a step laid out apart from it marked with its manifold's end.
[[gnu::noinline]] void mark_ends(Output& out, const Scratch& scratch) {
  out.contact_rows.resize(out.contacts.size());
  for (std::size_t i = 0; i < out.contacts.size(); ++i) {
    const bool end = scratch.ends[i] == 1;
    out.contacts[i].group_end = end ? 1 : 0;
    out.contact_rows[i] = ContactRowCount{end ? 4u : 1u, 1u};
  }
}

// The step after validation up to the response's passes, its output made in `out` (the prepared
// step's own, or a caller's), which holds the input's bodies, contacts, pairs and joints; `in`
// gives the rest. With `shared`, `rows` is only a window for the first rows of the shared table
// the island uses, and a table too small for the island leaves the step unprepared. `laid_out`:
// the contacts' layout, already in the scratch. `finite_rows`: as `prepare_owned_into`'s. The rows
// are moved into the output only where the step keeps them: taken by value, they were moved once
// more into a copy of their own for every island.
Result<void> prepare_validated(const Input& in, Prepared& p, Output& out, std::vector<CompactRow>&& rows,
                               const std::vector<CompactRow>* shared, Scratch& scratch, const Layout* laid_out,
                               std::uint64_t finite_rows = 0) {
  out.material_pair = in.material_pair;
  out.mixed_material = in.mixed_material;
  const float h = in.delta * in.time_scale;

  Layout layout;
  auto& island_joints = out.joints.island_joints;
  if (!island_joints.empty()) prepare_joints(out.joints, layout);
  {
    Layout made;
    if (laid_out == nullptr) lay_out(std::span<const contact_rows::Contact>(out.contacts), nullptr, scratch, made);
    const Layout& contacts = laid_out != nullptr ? *laid_out : made;
    layout.c2 = contacts.c2;
    layout.c1 = contacts.c1;
    layout.f2 = contacts.f2;
    layout.f1 = contacts.f1;
    if (!contacts.marked) mark_ends(out, scratch);
  }
  const std::uint64_t c2 = layout.c2;
  const std::uint64_t c1 = layout.c1;
  const auto [e0, e1, e2, e3] = layout.ends();
  const bool nothing = out.contacts.empty() && island_joints.empty();
  // An island with nothing to solve keeps the segments it came with.
  out.segments = nothing ? in.segments : std::array<std::uint64_t, 4>{e0, e1, e2, e3};
  if (e3 > in.row_capacity) {
    // The table is too small for this island: nothing is solved and the island is left resting.
    out.rows = std::move(rows);
    out.solved = 0;
    return {};
  }
  // The caller hands over at least every row the island lays out, though perhaps not the whole
  // table its capacity was checked against: the rows past them are never reached.
  QUOR_ASSERT(e3 <= (shared != nullptr ? shared->size() : rows.size()));
  if (shared != nullptr) {
    if (nothing) {
      unprepared(p);
      return {};
    }
    // Only contact rows are made in a window (an island with joints is solved in the table), and
    // they write their rows whole but for the words the response reads where they lie, in the
    // table: nothing is copied into the window.
    fit(rows, static_cast<std::size_t>(e3));
  }
  // The joint rows, which follow the normal rows of their segment, start cleared; the contact rows
  // write their rows whole.
  for (std::uint64_t i = c2; i < e0; ++i) clear_row(rows[i], in.default_compliance);
  for (std::uint64_t i = e0 + c1; i < e1; ++i) clear_row(rows[i], in.default_compliance);
  out.solved = 1;

  if (nothing) {
    for (Body& b : out.bodies) integrate_forces(b, h);
    out.rows = std::move(rows);
    return {};
  }

  const float k = in.time_scale / h;
  std::span<CompactRow> table(rows);

  // Joint rows follow the normal rows of their segment. The context before any row is written
  // field by field where it is kept, rather than copied: a copy read whole just after its fields
  // were written waits for them.
  const auto fresh = [&](joint_rows::Context& context) {
    context = joint_rows::Context{};
    context.next_two_body = c2;
    context.next_one_body = e0 + c1;
    context.k = k;
    context.bias_factor = in.default_bias_factor;
    context.mass_scale = in.mass_scale;
    context.inverse_mass_scale = in.inverse_mass_scale;
  };
  // Only an island with joints has a context, made in its own block: made for every island, it
  // was a cold line written and read back for nothing, and kept as an optional for after the
  // contact rows it was cleared whole first.
  if (!island_joints.empty()) {
    joint_rows::Context context;
    fresh(context);
    const joint_rows::Lists lists{table, table};
    for (const bool two : {true, false}) {
      for (const IslandJoint& ij : island_joints) {
        if (ij.two_body() != two) continue;
        joint_rows::write(ij.joint, joint_bodies(ij, out.joints), two, context, lists);
      }
    }
    // Every joint batch still open carries its length on its first row. The joint rows lie apart
    // from the contact rows' segments, which the contact rows alone write, so it is given now.
    if (context.two_body_open) rows[context.two_body_first][word::batch_length] = context.two_body_count;
    if (context.one_body_open) rows[context.one_body_first][word::batch_length] = context.one_body_count;
  }

  // Contact rows, written straight into their segments of the table, from the step's own
  // materials and contacts in list order. The bodies as the contact rows and the response read
  // them are made in one pass.
  contact_rows::Input& rin = scratch.contacts;
  rin.material_pair = in.material_pair;
  fit(rin.bodies, out.bodies.size());
  std::vector<main_contact_response::Body>& bodies = scratch.bodies;
  fit(bodies, out.bodies.size());
  const float inverse_h = 1.0f / h;
  for (std::size_t i = 0; i < out.bodies.size(); ++i) {
    const Body& b = out.bodies[i];
    const std::uint32_t flags = static_cast<std::uint32_t>(b.torque_scaled) |
                                (static_cast<std::uint32_t>(b.wall_guard) << 8);
    rin.bodies[i] = contact_rows::Body{b.position, b.angular_velocity, b.linear_velocity, flags};
    Vec4 linear = b.linear_velocity * inverse_h;
    if (b.has_force == 1) linear = linear + b.force * b.inverse_mass;
    Vec4 angular = b.angular_velocity * inverse_h;
    if (b.has_torque == 1) angular = angular + torque_acceleration(b);
    bodies[i] = main_contact_response::Body{b.effective_inverse_inertia, linear, angular, b.effective_inverse_mass};
  }
  // Each segment made where it lies, by category: spans made empty first were cleared in memory
  // for nothing.
  static_assert(contact_rows::one_body_normal == 0 && contact_rows::one_body_friction == 1 &&
                contact_rows::two_body_normal == 2 && contact_rows::two_body_friction == 3);
  const std::array<std::span<CompactRow>, 4> segments{table.subspan(e0, c1), table.subspan(e2, layout.f1),
                                                      table.subspan(0, c2), table.subspan(e1, layout.f2)};
  rin.k = k;
  rin.default_bias_factor = in.default_bias_factor;
  rin.penetration_allowance = in.penetration_allowance;
  rin.mass_scale = in.mass_scale;
  rin.torque_scale = in.torque_scale;
  rin.torque_normal_limit = in.torque_normal_limit;
  rin.default_compliance = in.default_compliance;
  // Friction rows reference the normal row whose batch sum bounds them; the contact rows give
  // those, resolved to the table's rows, and the normal and joint rows reference none.
  std::vector<physical_response::Reference>& references = scratch.references;
  fit(references, e3);
  // Stored whole: set to nullopt, each reference was first read to learn whether it held one.
  static_assert(std::is_trivially_copy_assignable_v<physical_response::Reference>);
  std::fill(references.begin(), references.begin() + static_cast<std::ptrdiff_t>(e1),
            physical_response::Reference{});
  const std::array<std::uint64_t, 4> first{e0, e2, 0, e1};
  // The step checked the bodies, materials, material pair, contacts and every setting but k before
  // it came here, and has not changed them since; `order` and the segments are its own, laid out
  // from these contacts with the manifold ends it has just given them. The contact rows write
  // their rows whole, with the lengths of their open batches. They read the carried mixture where
  // the input keeps it and give one only when a contact mixes a pair: nearly every island's
  // contacts have one material on both sides, and the output already holds the carried one.
  contact_rows::Output& built = scratch.made;
  const contact_rows::Operands operands{rin.bodies, in.materials, out.contacts,      scratch.order,
                                        first,      references,   &in.mixed_material};
  QUOR_TRY(contact_rows::calculate_into(rin, operands, segments, built, contact_rows::Checked::all_but_k));
  out.material_pair = built.material_pair;
  if (built.mixed == 1) out.mixed_material = built.mixed_material;

  // Without joints every row was written by the contact rows just now and tested by them, and
  // only the batch lengths and resolved references have been written since.
  // In a window, the table's words the response reads may be known finite already (see
  // `prepare_owned_into`'s `finite_rows`).
  const auto rows_checked = !island_joints.empty() ? main_contact_response::Checked::nothing
                            : shared != nullptr && e3 <= finite_rows
                                ? main_contact_response::Checked::all_words_finite
                                : main_contact_response::Checked::contact_rows_filled;
  const std::span<const CompactRow> kept =
      shared != nullptr ? std::span<const CompactRow>(*shared).first(e3) : std::span<const CompactRow>{};
  if (auto ready = main_contact_response::prepare(table.first(e3), references, bodies, {e0, e1, e2, e3},
                                                  in.iterations, k, in.bias_rate / h, in.response_normaliser,
                                                  scratch.response, rows_checked, Instructions::widest, kept);
      !ready) {
    return std::unexpected(ready.error());
  }
  out.rows = std::move(rows);
  p.ends = {e0, e1, e2, e3};
  if (!island_joints.empty()) fresh(p.joints);
  p.h = h;
  p.k = k;
  p.iterations = in.iterations;
  p.torque_scale = in.torque_scale;
  p.passes = true;
  return {};
}

}  // namespace

namespace {

// The step's completion on `out`, which holds the prepared step's output.
Result<void> complete_on(const Prepared& p, Scratch& scratch, Output& out) {
  if (!p.passes) return {};
  std::vector<CompactRow>& rows = out.rows;
  const auto [e0, e1, e2, e3] = p.ends;
  const float h = p.h;
  const float k = p.k;
  std::span<CompactRow> table(rows);
  main_contact_response::store(table.first(e3), scratch.response);
  auto& island_joints = out.joints.island_joints;
  const joint_rows::Lists lists{table, table};
  // The velocity changes become the output's pairs by a swap, not a copy: the response's next
  // preparation sets every velocity it keeps, so the storage handed back to it serves as well.
  out.pairs.swap(scratch.response.velocities);

  // Each contact reports its normal impulse; the bodies sum them. The normal rows of each list
  // lie in list order from the start of their segment, and their impulses are read where the
  // passes left them (stored above as they are). Every value given is tested as it is made,
  // without an early exit (nearly all are finite), and the faults looked at once.
  std::uint32_t faults = 0;
  const std::span<const std::size_t> order(scratch.order);
  const std::span<const physical_response::Row> solved(scratch.response.rows);
  const auto report = [&](std::size_t n, std::size_t row, auto two) {
    auto& c = out.contacts[order[n]];
    const float j = (p.torque_scale * solved[row].impulse) / k;
    c.limit = j;
    faults |= nonfinite_top_bit(bits(j));
    Body& a = out.bodies[c.body_a];
    a.touched = 1;
    a.contact_impulse = c.normal * j + a.contact_impulse;
    if constexpr (decltype(two)::value) {
      Body& b = out.bodies[c.body_b];
      b.touched = 1;
      b.contact_impulse = b.contact_impulse - c.normal * j;
    }
  };
  const std::size_t two_body = scratch.two_body;
  for (std::size_t n = 0; n < two_body; ++n) report(n, n, std::true_type{});
  for (std::size_t n = two_body; n < order.size(); ++n) report(n, e0 + (n - two_body), std::false_type{});
  if (!island_joints.empty()) {
    joint_rows::Context back = p.joints;
    for (const bool two : {true, false}) {
      for (IslandJoint& ij : island_joints) {
        if (ij.two_body() != two) continue;
        joint_rows::write_back(ij.joint, two, back, lists);
      }
    }
  }

  // Each body in one go, its contacts' impulses all summed by now: its velocity change, its
  // applied forces, then its tests. The velocities are made and tested in registers, lane by lane
  // as integrate_forces makes them, and stored once: read back from memory, each waited for the
  // narrow stores just made of it.
  const std::size_t count = out.pairs.size() < out.bodies.size() ? out.pairs.size() : out.bodies.size();
  const lanes::Lanes by_h = lanes::splat(h);
  lanes::Bits body_faults{};
  for (std::size_t i = 0; i < out.bodies.size(); ++i) {
    Body& b = out.bodies[i];
    lanes::Lanes linear = lanes::of(b.linear_velocity);
    lanes::Lanes angular = lanes::of(b.angular_velocity);
    if (i < count) {
      linear = lanes::of(out.pairs[i].linear) * by_h + linear;
      angular = angular + lanes::of(out.pairs[i].angular) * by_h;
    }
    if (b.has_force == 1) linear = lanes::of(b.force) * lanes::splat(h * b.inverse_mass) + linear;
    if (b.has_torque == 1) angular = lanes::of(torque_acceleration(b)) * by_h + angular;
    b.linear_velocity = lanes::vec(linear);
    b.angular_velocity = lanes::vec(angular);
    body_faults |= lanes::nonfinite_top_bits(angular) | lanes::nonfinite_top_bits(linear) |
                   lanes::nonfinite_top_bits(b.contact_impulse);
  }
  body_faults[0] |= faults;
  if (!lanes::finite_lanes(body_faults)) return fail("nonfinite impact step output");
  return {};
}

}  // namespace

Result<Output> complete(Prepared&& p, Scratch& scratch) {
  // Built in place in the result, which is large enough for a copy to show.
  Result<Output> result{std::in_place, std::move(p.out)};
  QUOR_TRY(complete_on(p, scratch, *result));
  return result;
}

Result<void> complete_into(Prepared& p, Scratch& scratch, Output& into) {
  // Swapped part by part: what `into` held goes back to the prepared step, whose next
  // preparation replaces or resizes each part, so their storage serves again.
  using std::swap;
  swap(into.material_pair, p.out.material_pair);
  into.bodies.swap(p.out.bodies);
  into.contacts.swap(p.out.contacts);
  into.contact_rows.swap(p.out.contact_rows);
  into.rows.swap(p.out.rows);
  into.pairs.swap(p.out.pairs);
  into.joints.bodies.swap(p.out.joints.bodies);
  into.joints.island_joints.swap(p.out.joints.island_joints);
  into.segments = p.out.segments;
  into.mixed_material = p.out.mixed_material;
  into.solved = p.out.solved;
  return complete_on(p, scratch, into);
}

Result<void> complete_in(const Prepared& p, Scratch& scratch, Output& out) { return complete_on(p, scratch, out); }

namespace {

// The whole step after validation, its passes run by themselves, made in `out`, which holds the
// input's bodies, contacts, pairs and joints; `p.passes` is clear. Inline, the rows taken by
// reference as prepare_validated takes them: out of line, its call and the rows moved once more
// into a parameter of their own cost more than its three calls.
[[gnu::always_inline]] inline Result<void> finish(const Input& in, Prepared& p, Output& out,
                                                  std::vector<CompactRow>&& rows, Scratch& scratch,
                                                  const Layout* laid_out) {
  QUOR_TRY(prepare_validated(in, p, out, std::move(rows), nullptr, scratch, laid_out));
  if (p.passes) {
    if (auto solved = physical_response::iterate_checked(scratch.response.rows, p.ends, scratch.references,
                                                         scratch.response.velocities, p.iterations);
        !solved) {
      return std::unexpected(solved.error());
    }
  }
  return complete_on(p, scratch, out);
}

// The input's bodies, contacts, pairs and joints, copied.
void copy(const Input& in, Output& out) {
  out.bodies = in.bodies;
  out.contacts = in.contacts;
  out.pairs = in.pairs;
  out.joints = in.joints;
}

// The input's bodies, contacts, pairs and joints, taken.
void take(Input& in, Output& out) {
  out.bodies = std::move(in.bodies);
  out.contacts = std::move(in.contacts);
  out.pairs = std::move(in.pairs);
  out.joints = std::move(in.joints);
}

// The scratch's own prepared step, for a step solved by itself, whose output is made where it is
// returned. Every part of it a solve reads is written by `prepare_validated` or goes with
// `passes`.
Prepared& alone(Scratch& scratch) {
  Prepared& p = scratch.alone;
  p.passes = false;
  return p;
}

}  // namespace

Result<Output> solve(const Input& in, std::vector<CompactRow> rows) {
  // Every index the step follows is checked before it is used.
  QUOR_TRY(validate_rows(in, rows));
  Scratch scratch;
  // Made where it is returned: every return gives this one result.
  Result<Output> out{std::in_place};
  copy(in, *out);
  if (auto r = finish(in, alone(scratch), *out, std::move(rows), scratch, nullptr); !r) out = std::unexpected(r.error());
  return out;
}

Result<void> prepare_owned_into(Input& in, const std::vector<CompactRow>& table, std::vector<CompactRow> window,
                                Scratch& scratch, Prepared& into, Checked before, std::uint64_t finite_rows) {
  return prepare_owned_into(in, table, std::move(window), scratch, into, into.out, before, finite_rows);
}

Result<void> prepare_owned_into(Input& in, const std::vector<CompactRow>& table, std::vector<CompactRow> window,
                                Scratch& scratch, Prepared& into, Output& out, Checked before,
                                std::uint64_t finite_rows) {
  // The check of islands prepared side by side is tested here, where it is two words: through the
  // general check it took a call and a result returned in memory.
  if (before == Checked::all_but_mass_scales) {
    if (!mass_scales_ok(in)) return fail(invalid_input);
  } else if (auto checked = validate(in, table, before); !checked) {
    return std::unexpected(checked.error());
  }
  if (!in.joints.island_joints.empty()) {
    unprepared(into);
    return {};
  }
  // Every part of `into` and `out` a prepared step has is written below; the rest goes with
  // `passes`.
  into.passes = false;
  take(in, out);
  // Laid out on the contacts taken, each marked with its manifold's end as it is found.
  fit(out.contact_rows, out.contacts.size());
  Layout layout;
  lay_out(std::span(out.contacts), out.contact_rows.data(), scratch, layout);
  if (layout.ends()[3] > in.row_capacity) {
    unprepared(into);
    return {};
  }
  return prepare_validated(in, into, out, std::move(window), &table, scratch, &layout, finite_rows);
}

Result<Prepared> prepare_owned(Input& in, const std::vector<CompactRow>& table, std::vector<CompactRow> window,
                               Scratch& scratch, Checked before) {
  // Built in place in the result, which is large enough for a copy to show.
  Result<Prepared> result{std::in_place};
  QUOR_TRY(prepare_owned_into(in, table, std::move(window), scratch, *result, before));
  return result;
}

Result<void> solve_owned_into(Input& in, std::vector<CompactRow> rows, Scratch& scratch, Output& into,
                              Checked before) {
  // The check a frame's step comes with, tested here, where it is two words (see
  // prepare_owned_into).
  if (before == Checked::all_but_mass_scales) {
    if (!mass_scales_ok(in)) return fail(invalid_input);
  } else {
    QUOR_TRY(validate(in, rows, before));
  }
  Layout layout;
  if (in.joints.island_joints.empty() && 4 * static_cast<std::uint64_t>(in.contacts.size()) <= in.row_capacity) {
    // Without joints an island lays out at most four rows a contact, so it fits whatever its
    // manifolds: its contacts are taken first and marked with their manifolds' ends as they are
    // laid out, where laid out apart they were marked afterwards in a pass of their own.
    take(in, into);
    fit(into.contact_rows, into.contacts.size());
    lay_out(std::span(into.contacts), into.contact_rows.data(), scratch, layout);
  } else if (needed_rows(in, scratch, layout) > in.row_capacity) {
    // A table too small leaves the input whole, for a solve against a larger one.
    copy(in, into);
  } else {
    take(in, into);
  }
  return finish(in, alone(scratch), into, std::move(rows), scratch, &layout);
}

Result<Output> solve_owned(Input& in, std::vector<CompactRow> rows, Scratch& scratch, Checked before) {
  // Made where it is returned: every return gives this one result.
  Result<Output> out{std::in_place};
  if (auto r = solve_owned_into(in, std::move(rows), scratch, *out, before); !r) out = std::unexpected(r.error());
  return out;
}

}  // namespace quor_world::impact_step
