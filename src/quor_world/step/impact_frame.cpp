#include "quor_world/step/impact_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/core/lanes.hpp"
#include "quor_world/solver/impact_correction.hpp"
#include "quor_world/solver/main_contact_response.hpp"

namespace quor_world::impact_frame {

namespace record = body_record;

namespace {

// The body's pose, tensors and centre from its record.
void read_head(const body_record::Record& source, Body& f) {
  using word_record::get;
  f.pose = get(source, record::physical_pose);
  f.inertia = get(source, record::inertia);
  f.inverse_inertia = get(source, record::inverse_inertia);
  f.centre_offset = get(source, record::centre_offset);
}

// The rest of it, from the sleep timer on: its settings and the state the frame writes. Inline:
// called body by body, its call cost as much as the copy.
[[gnu::always_inline]] inline void read_tail(const body_record::Record& source, Body& f) {
  using word_record::get;
  // The settings from the sleep timer to the mass lie in the record in the body's own order:
  // copied as one run, they are written in runs of four words that the frame's check of the body
  // reads whole, where words written one by one made each of its reads wait for them.
  constexpr std::size_t first = offsetof(Body, sleep_timer);
  const auto at = [](std::size_t offset, std::size_t word) {
    return offset - first == 4 * (word - record::sleep_timer.word());
  };
  static_assert(std::is_trivially_copyable_v<Body> && std::is_standard_layout_v<Body>);
  static_assert(at(offsetof(Body, sleep_linear), record::sleep_linear.word()) &&
                at(offsetof(Body, sleep_angular), record::sleep_angular.word()) &&
                at(offsetof(Body, sleep_force), record::sleep_force.word()) &&
                at(offsetof(Body, sleep_torque), record::sleep_torque.word()) &&
                at(offsetof(Body, sleep_time), record::sleep_time.word()) &&
                at(offsetof(Body, max_angular), record::max_angular.word()) &&
                at(offsetof(Body, max_linear), record::max_linear.word()) &&
                at(offsetof(Body, angular_damping), record::angular_damping.word()) &&
                at(offsetof(Body, linear_damping), record::linear_damping.word()) &&
                at(offsetof(Body, drag_positive), record::drag_positive.word()) &&
                at(offsetof(Body, drag_negative), record::drag_negative.word()) && at(offsetof(Body, mass), record::mass.word()));
  constexpr std::size_t settings = record::mass.word() + 1 - record::sleep_timer.word();
  std::memcpy(reinterpret_cast<unsigned char*>(&f) + first, source.data() + record::sleep_timer.word(), 4 * settings);
  f.gravity_scale = get(source, record::gravity_scale);
  f.pending_translation = get(source, record::pending_translation);
  f.pending = get(source, record::pending);
}

}  // namespace

void read_body(const body_record::Record& source, Body& f) {
  read_head(source, f);
  read_tail(source, f);
}

namespace {

using impact_step::CompactRow;
namespace word = main_contact_response::word;

constexpr std::string_view invalid_input = "invalid impact frame input";
constexpr std::string_view capacity_exceeded = "impact frame row capacity exceeded";

// Every value is read, with no early exit: the bodies of every island are checked each frame and
// nearly all of them are finite, so the words are tested several at a time. A body's values are
// one run of floats from its pose to its pending translation, read where they lie.
constexpr std::size_t body_floats = offsetof(Body, pending) / sizeof(float);
static_assert(offsetof(Body, pose) == 0 && offsetof(Body, pending_translation) + sizeof(Vec4) == offsetof(Body, pending) &&
              body_floats == 3 * 16 + 4 + 22 + 4);

// The bound within which every value of the pose the correction makes of a body (the body's
// physical pose with the step's position as origin, its centre and tensors, no turn, translation
// or attachment) lets the correction's check of it pass: with every value at most 2^40 in
// magnitude, each world tensor term (three factors, sixteen products summed) stays below 2^124
// and the published origin below 2^84, so no output leaves the finite range. Magnitudes are
// compared as signed words (the top bit cleared); NaN and infinities lie above the bound.
typedef std::int32_t Magnitudes __attribute__((vector_size(16)));
constexpr std::int32_t plain_bound = 0x53800000;  // 2^40

Magnitudes magnitudes(const void* at) {
  Magnitudes w;
  std::memcpy(&w, at, sizeof w);
  return w & 0x7FFFFFFF;
}
bool none_set(Magnitudes m) { return ((m[0] | m[1]) | (m[2] | m[3])) == 0; }

// The body's pose, tensors and centre: one run at the front of its record.
static_assert(offsetof(Body, inertia) == offsetof(Body, pose) + sizeof(Pose) &&
              offsetof(Body, inverse_inertia) == offsetof(Body, inertia) + sizeof(Mat4) &&
              offsetof(Body, centre_offset) == offsetof(Body, inverse_inertia) + sizeof(Mat4));
constexpr std::size_t tensor_runs = (offsetof(Body, centre_offset) + sizeof(Vec4)) / sizeof(Vec4);

struct BodyTest {
  bool finite = false;
  bool plain = false;  // its pose (origin included), tensors and centre within the plain bound
};

// From the body itself: copied out whole first, the run went through the stack twice as string
// moves. The pose, tensors and centre are tested against the plain bound rather than for
// finiteness, as cheap a test that answers both for nearly every body (the frame's correction
// would otherwise read them all again, long after); a body past the bound is tested whole for
// finiteness as well.
BodyTest test_body(const Body& b) {
  const auto* at = reinterpret_cast<const unsigned char*>(&b);
  Magnitudes large{};
#pragma GCC unroll 16
  for (std::size_t i = 0; i < tensor_runs; ++i) large |= magnitudes(at + i * sizeof(Vec4)) > plain_bound;
  if (!none_set(large)) return {lanes::finite_words<body_floats>(&b), false};
  constexpr std::size_t rest = body_floats - 4 * tensor_runs;
  return {lanes::finite_words<rest>(at + tensor_runs * sizeof(Vec4)), true};
}

// The values test_body tests of the body read from the record, tested where they lie in it, in
// the same two classes: the pose, tensors and centre against the plain bound (and past it for
// finiteness), the settings run, gravity scale and pending translation for finiteness.
BodyTest test_record(const body_record::Record& source) {
  const std::uint32_t* const w = source.data();
  constexpr std::size_t runs[] = {record::physical_pose.word(),     record::physical_pose.word() + 4,
                                  record::physical_pose.word() + 8, record::physical_pose.word() + 12,
                                  record::inertia.word(),           record::inertia.word() + 4,
                                  record::inertia.word() + 8,       record::inertia.word() + 12,
                                  record::inverse_inertia.word(),   record::inverse_inertia.word() + 4,
                                  record::inverse_inertia.word() + 8, record::inverse_inertia.word() + 12,
                                  record::centre_offset.word()};
  static_assert(std::size(runs) == tensor_runs);
  Magnitudes large{};
#pragma GCC unroll 16
  for (std::size_t at : runs) large |= magnitudes(w + at) > plain_bound;
  constexpr std::size_t settings = record::mass.word() + 1 - record::sleep_timer.word();
  const bool rest = lanes::finite_words<settings>(w + record::sleep_timer.word()) &
                    finite(word_record::get(source, record::gravity_scale)) &
                    lanes::finite_words<4>(w + record::pending_translation.word());
  if (none_set(large)) return {rest, true};
  const bool tensors = lanes::finite_words<16>(w + record::physical_pose.word()) &
                       lanes::finite_words<16>(w + record::inertia.word()) &
                       lanes::finite_words<16>(w + record::inverse_inertia.word()) &
                       lanes::finite_words<4>(w + record::centre_offset.word());
  return {rest && tensors, false};
}

// Bodies whose pose, tensors and centre were left in their records (see `Prepared::settled`),
// until `whole` reads them: the frame's own values from the sleep timer on were read already.
// Out of line: few islands need them, and each place that might stays a test and a branch.
[[gnu::noinline, gnu::cold]] void read_heads(const Records& records, std::vector<Body>& bodies) {
  for (std::size_t i = 0; i < bodies.size(); ++i) read_head(records.bodies[records.members[i]], bodies[i]);
}

struct Partial {
  const Records* records = nullptr;
  void whole(std::vector<Body>& bodies) {
    if (records == nullptr) return;
    read_heads(*records, bodies);
    records = nullptr;
  }
};

// (row0 × u0 + row2 × u2) + (row1 × u1 + row3 × 0)
Vec4 from_axes(const Pose& pose, const std::array<float, 3>& u) {
  return (pose[0] * u[0] + pose[2] * u[2]) + (pose[1] * u[1] + pose[3] * 0.0f);
}

bool dragged(const Body& b) {
  bool any = false;
  for (std::size_t k = 0; k < 3; ++k) any = any || b.drag_positive[k] > 0.0f || b.drag_negative[k] > 0.0f;
  return any;
}

// For a dragged body.
void apply_drag(const Body& b, impact_step::Body& p, float delta) {
  std::array<float, 3> r{};
  for (std::size_t k = 0; k < 3; ++k) {
    const float u = dot(p.linear_velocity, b.pose[k]);
    const float c = u < 0.0f ? b.drag_negative[k] : b.drag_positive[k];
    if (!(c > 0.0f)) continue;
    const float m = delta * p.inverse_mass;
    const float f = c * (u * u);
    const float speed = std::fabs(u);
    const float magnitude = speed < f * m ? speed / m : f;
    r[k] = u < 0.0f ? magnitude : -magnitude;
  }
  p.force = ((b.pose[0] * r[0] + b.pose[2] * r[2]) + (b.pose[1] * r[1] + b.pose[3] * 0.0f)) + p.force;
  p.has_force = 1;
}

// Whether the body has a damping or a speed limit to apply, each tested as `damp` tests it: most
// bodies have none, and their velocities are then the solve's as they stand. Compared word by
// word: the dampings as one register straddle two cache lines of the record, and the load that
// joins them cost more than the compares it saved.
bool damped_or_limited(const Body& b) {
  return (b.linear_damping > 0.0f) | (b.angular_damping[0] > 0.0f) | (b.angular_damping[1] > 0.0f) |
         (b.angular_damping[2] > 0.0f) | (b.max_linear < never) | (b.max_angular[0] < never) |
         (b.max_angular[1] < never) | (b.max_angular[2] < never);
}

// The body's velocities damped and limited. Out of line: few bodies have any of it.
[[gnu::noinline]] void damp(const Body& b, impact_step::Body& p, float delta) {
  Vec4 v = p.linear_velocity;
  if (b.linear_damping > 0.0f) {
    const float d = delta * b.linear_damping;
    const float s = length_squared(v);
    // A deceleration stronger than the speed stops the body exactly.
    v = d * d < s ? v + (-v) * (d / std::sqrt(s)) : v + (-v);
  }
  bool damped = false;
  for (float a : b.angular_damping) damped = damped || a > 0.0f;
  if (damped) {
    std::array<float, 3> u{};
    for (std::size_t k = 0; k < 3; ++k) {
      u[k] = dot(p.angular_velocity, b.pose[k]);
      if (b.angular_damping[k] > 0.0f) {
        const float d = delta * b.angular_damping[k];
        u[k] = d < std::fabs(u[k]) ? u[k] + (u[k] >= 0.0f ? -d : d) : u[k] + (-u[k]);
      }
    }
    p.angular_velocity = from_axes(b.pose, u);
  }
  if (b.max_linear < never) {
    const float s = length_squared(v);
    if (b.max_linear * b.max_linear < s) v = v * (b.max_linear / std::sqrt(s));
  }
  p.linear_velocity = v;
  bool limited = false;
  for (float a : b.max_angular) limited = limited || a < never;
  if (limited) {
    std::array<float, 3> u{};
    for (std::size_t k = 0; k < 3; ++k) {
      u[k] = dot(p.angular_velocity, b.pose[k]);
      if (b.max_angular[k] < std::fabs(u[k]) && b.max_angular[k] < never) {
        u[k] = u[k] > 0.0f ? b.max_angular[k] : -b.max_angular[k];
      }
    }
    p.angular_velocity = (b.pose[1] * u[1] + b.pose[3] * 0.0f) + (b.pose[0] * u[0] + b.pose[2] * u[2]);
  }
}

physical_pose::Input pose_input(const Body& b, Vec4 position) {
  physical_pose::Input in;
  in.physical = b.pose;
  in.physical[3] = position;
  in.centre_of_mass = b.centre_offset;
  in.inertia = b.inertia;
  in.inverse_inertia = b.inverse_inertia;
  return in;
}

// The correction's pose of a body, written over `pose`, whose storage serves island after island.
// Row by row: the whole tensors copied at once became string moves.
void correction_pose(const Body& b, Vec4 position, physical_pose::Input& pose) {
  pose.attachments.clear();
  for (std::size_t r = 0; r < 3; ++r) pose.physical.row[r] = b.pose.row[r];
  pose.physical.row[3] = position;
  pose.centre_of_mass = b.centre_offset;
  for (std::size_t r = 0; r < 4; ++r) {
    pose.inertia.row[r] = b.inertia.row[r];
    pose.inverse_inertia.row[r] = b.inverse_inertia.row[r];
  }
  pose.translation = Vec4{};
  pose.angular = Vec4{};
  pose.reorthonormalize = 0;
}

// `count` bodies, none of whose poses has moved, in the list's own storage. Each entry is reset
// where it lies: assigned from an empty value, the whole (large) entry was made and copied.
// Resized out of line, as the list nearly always has the island's size already.
[[gnu::noinline]] void resize_poses(std::vector<std::optional<physical_pose::Output>>& poses, std::size_t count) {
  poses.resize(count);
}
void no_pose_moved(std::vector<std::optional<physical_pose::Output>>& poses, std::size_t count) {
  if (poses.size() != count) resize_poses(poses, count);
  for (auto& pose : poses) pose.reset();
}

void take_pose(Body& b, impact_step::Body& p, const physical_pose::Output& pose) {
  b.pose = pose.physical;
  p.position = pose.physical[3];
  p.inverse_inertia = pose.world_inverse_inertia;
}

void store_response(CompactRow& row, const physical_response::Row& r) {
  for (std::size_t k = 0; k < word::response.count; ++k) row[word::response[k]] = bits(r.response(k));
}

// Rows back from the correction: the words it owns, the compact words kept. The typed rows came
// from these words; without a solve the correction writes only a row's response, compliance,
// bounds and target, so its other words are the stored ones already. `response`: the row's
// response may have changed.
void store_row(CompactRow& row, const physical_response::Row& r, bool had_rows, bool solved, bool response = true) {
  if (response) store_response(row, r);
  if (had_rows) row[word::bias] = 0;
  row[word::compliance] = bits(r.compliance);
  row[word::lower] = bits(r.lower);
  row[word::upper] = bits(r.upper);
  row[word::target] = bits(r.target);
  if (!solved) return;
  for (std::size_t k = 0; k < word::jacobian.count; ++k) row[word::jacobian[k]] = bits(r.jacobian(k));
  row[word::impulse] = bits(r.impulse);
  row[word::batch_sum] = bits(r.batch_sum);
  row[word::softness] = bits(r.softness);
}

// Whether the correction's check of the pose it makes of a body could only pass: every value of
// it within the plain bound. The body's own words are tested where they lie, its pose's own
// origin with them (which can only make the test stricter), unless `tested` says they were found
// so when the frame was validated (the frame writes none of them before its correction); the
// step's position always. Building the pose to test wrote three cache lines a body. False is no
// refusal: the check itself then decides.
bool plain_pose(const Body& b, const Vec4& position, bool tested) {
  Magnitudes large = magnitudes(&position) > plain_bound;
  if (!tested) {
    const auto* at = reinterpret_cast<const unsigned char*>(&b);
#pragma GCC unroll 16
    for (std::size_t i = 0; i < tensor_runs; ++i) large |= magnitudes(at + i * sizeof(Vec4)) > plain_bound;
  }
  return none_set(large);
}

// The correction of a joint-free island whose rows are its velocity solve's own (see `correct`
// below) when none of its contacts asks for a solve, as the correction would make it, row by row
// where the rows lie: each row gets its terms from its contact and goes back to its compact
// words, with the correction's checks of the counts, settings and poses. False when the
// correction is to be run after all, for a contact that asks for a solve or a check that would
// refuse (it then refuses as it does). What was done by then is done again by it, row by row
// from the start: a row's terms come from its contact alone, so each row done twice ends as it
// does once. `validated`: the settings passed the frame's validation, which tests what the
// correction tests of them; `poses_plain`: so did every body's pose, tensors and centre, and
// within the plain bound. `laid_out`: the scratch the step was solved with, which keeps the
// layout of its contacts with its typed rows.
bool quiet(const Correction& settings, bool validated, bool poses_plain, Output& out, impact_correction::Input& in,
           std::vector<physical_response::Row>& solved, const impact_step::Scratch& laid_out, Partial& partial) {
  impact_step::Output& step = out.step;
  const std::size_t n = step.contacts.size();
  const std::uint64_t pairs = step.segments[0];
  if (n == 0 || n > step.rows.size() || n > solved.size() || step.segments[1] != n) return false;
  const contact_rows::Contact* const contacts = step.contacts.data();
  // The segments are laid out from these contacts, as the correction takes them (checked before
  // any row is touched). The step laid them out from these very contacts, which nothing has
  // changed but in their limits and group ends since, and counted the two-body ones as it did:
  // counted again here, each took a load, a compare and a bound test.
  if (laid_out.order.size() != n || laid_out.two_body != pairs) return false;
  // The island's operands are tested once here, as the correction tests them with its settings
  // before any row: each contact's bias then tests only its depth. They are kept in registers: in
  // the kept operand record, each contact's were stored and read back.
  if (!validated && !(finite(settings.allowed_penetration) & finite(settings.correction_rate))) return false;
  const contact_bias::Shared shared{settings.allowed_penetration, settings.correction_rate,
                                    impact_correction::unbounded};
  const float compliance = settings.correction_compliance;
  physical_response::Row* const rows = solved.data();
  CompactRow* const stored = step.rows.data();
  // The rows are the two-body contacts' [0, pairs), then the one-body ones', each in list order.
  std::size_t p = 0;
  std::size_t e = pairs;
  for (std::size_t k = 0; k < n; ++k) {
    const contact_rows::Contact& c = contacts[k];
    const bool two = c.two_body == 1;
    const std::size_t i = two ? p : e;
    p += two ? 1 : 0;
    e += two ? 0 : 1;
    if (c.no_correction == 1) {
      // Left alone, the row keeps its bounds and its response is cleared: made in its typed form
      // as the correction makes it, then stored. No contact before this one asked for a solve,
      // or the island would have left: the status each starts from is clear.
      physical_response::Row& row = rows[i];
      row.target = 0.0f;
      row.compliance = compliance;
      const auto flag = contact_bias::apply_settled(c.depth, two ? 1 : 0, 1, 0, shared, {row.a.response, row.b.response}, row.lower,
                                                    row.upper, row.target);
      if (!flag || *flag != 0) return false;
      store_row(stored[i], row, true, false, true);
      continue;
    }
    // Biased, a row asks for no solve only when its excess is finite and below zero; its terms
    // are then no target, the correction's compliance and bounds, written straight into its
    // compact words (its typed form is not read again: the correction, should it run, makes the
    // row again).
    const float x = (c.depth - shared.allowance) * shared.rate;
    if (!(finite(c.depth) & finite(x) & (x < 0.0f))) return false;
    CompactRow& to = stored[i];
    to[word::bias] = 0;
    to[word::compliance] = bits(compliance);
    to[word::lower] = bits(0.0f);
    to[word::upper] = bits(shared.limit);
    to[word::target] = bits(0.0f);
  }
  const std::size_t n_bodies = std::min(out.bodies.size(), step.bodies.size());
  if (!(impact_correction::counts_ok(n, n, n, n_bodies, step.pairs.size()) &&
        (validated || impact_correction::settings_ok(settings.iterations, settings.correction_compliance,
                                                     settings.correction_rate, settings.allowed_penetration,
                                                     settings.correction_scale)))) {
    return false;
  }
  if (!poses_plain) partial.whole(out.bodies);
  for (std::size_t i = 0; i < n_bodies; ++i) {
    if (plain_pose(out.bodies[i], step.bodies[i].position, poses_plain)) continue;
    // Past the plain bound the check itself decides, on the pose the correction makes.
    partial.whole(out.bodies);
    in.poses.resize(n_bodies);
    physical_pose::Input& pose = in.poses[i];
    correction_pose(out.bodies[i], step.bodies[i].position, pose);
    if (!physical_pose::check(pose)) return false;
  }
  // Every contact was left with nothing to correct: the rows are carried whole, no pose moves,
  // and the velocities stay the solve's.
  step.segments[3] = n;
  step.segments[2] = n;
  // Sized to the frame's bodies already, but for a step with fewer (resized out of line).
  if (out.poses.size() != n_bodies) out.poses.resize(n_bodies);
  out.correction_flag = 0;
  return true;
}

// The correction proper, its input built in place from the solved island: its arrays serve
// island after island. `rows_as_solved`: the island's rows are those its velocity solve checked
// and iterated, whose typed form waits in `solved`. Kept out of the frame's end, which nearly
// every island leaves through `quiet`: inlined, it made that path several times its size.
[[gnu::noinline]] Result<void> correct_fully(const Correction& settings, Output& out, impact_correction::Input& in,
                                             contact_bias::Input& operands, bool rows_as_solved,
                                             std::vector<physical_response::Row>& solved, Partial& partial) {
  partial.whole(out.bodies);
  impact_step::Output& step = out.step;
  const std::size_t n_bodies = std::min(out.bodies.size(), step.bodies.size());
  in.poses.resize(n_bodies);
  for (std::size_t i = 0; i < n_bodies; ++i) correction_pose(out.bodies[i], step.bodies[i].position, in.poses[i]);
  in.pair_joints.clear();
  in.world_joints.clear();
  std::uint64_t joint_rows = 0;
  for (const auto& j : step.joints.island_joints) {
    (j.two_body() ? in.pair_joints : in.world_joints).push_back(j.joint);
    joint_rows += j.joint.row_count;
  }
  const std::uint64_t n = step.contacts.size() + joint_rows;
  if (n > step.rows.size()) return fail(invalid_input);  // the table cannot hold the island's rows
  // Both lists are sized for every contact, written by index in one pass, then cut to what they
  // got: appended one by one, each contact reloaded both lists.
  const std::size_t contacts = step.contacts.size();
  in.pair_contacts.resize(contacts);
  in.world_contacts.resize(contacts);
  {
    impact_correction::Contact* const pair_to = in.pair_contacts.data();
    impact_correction::Contact* const world_to = in.world_contacts.data();
    const contact_rows::Contact* const from = step.contacts.data();
    std::size_t p = 0;
    std::size_t e = 0;
    for (std::size_t i = 0; i < contacts; ++i) {
      const contact_rows::Contact& c = from[i];
      const bool two = c.two_body == 1;
      impact_correction::Contact& to = two ? pair_to[p] : world_to[e];
      to = {c.depth, c.no_correction};
      p += two ? 1 : 0;
      e += two ? 0 : 1;
    }
    in.pair_contacts.resize(p);
    in.world_contacts.resize(e);
  }

  // Without joints the correction's rows are the solve's normal rows, two-body contacts first, in
  // the segments the solve laid out for the same bodies. The response checked every value, batch
  // and body of those rows before the passes, the passes checked each impulse and batch sum they
  // wrote, and the rows came back word for word from their typed form, which the response still
  // holds: the correction's check of them could only pass, and its typed rows are those.
  const bool as_solved = rows_as_solved && in.pair_joints.empty() && in.world_joints.empty() &&
                         (n == 0 || (step.segments[0] == in.pair_contacts.size() && step.segments[1] == n));
  const bool borrowed = as_solved && n > 0 && solved.size() >= n;
  if (borrowed) {
    in.rows.swap(solved);
    in.rows.resize(static_cast<std::size_t>(n));
  } else {
    in.rows.resize(static_cast<std::size_t>(n));
    // Each typed row is made where it is kept (a row is plain values): assigned from a
    // temporary, it would be copied through the stack word by word.
    static_assert(std::is_trivially_copyable_v<physical_response::Row>);
    for (std::size_t i = 0; i < n; ++i) {
      ::new (static_cast<void*>(&in.rows[i])) physical_response::Row(main_contact_response::typed(step.rows[i]));
    }
  }
  in.velocities = std::move(step.pairs);
  in.carried = {step.segments[3], step.segments[2]};
  in.iterations = settings.iterations;
  in.correction_compliance = settings.correction_compliance;
  in.correction_rate = settings.correction_rate;
  in.allowed_penetration = settings.allowed_penetration;
  in.correction_scale = settings.correction_scale;

  // As solved, nothing but the frame ran since the solve (see `Ending`), so the rest of the input
  // is the solved island's too.
  auto result = impact_correction::correct(
      in, out.poses, as_solved ? impact_correction::Rows::solved_island : impact_correction::Rows::unchecked,
      operands);
  // The response's rows go back to it, whatever they now hold: it types its rows afresh.
  if (borrowed) in.rows.swap(solved);
  std::vector<physical_response::Row>& rows = borrowed ? solved : in.rows;
  if (!result) return std::unexpected(result.error());
  step.pairs = std::move(in.velocities);
  step.segments[3] = result->carried[0];
  step.segments[2] = result->carried[1];
  // Unsolved, the rows of a joint-free island are its contacts' normal rows, and a contact's
  // response changes only when the contact asks for no correction, which clears it.
  const bool responses = result->corrected || !as_solved;
  const std::size_t stored = std::min(static_cast<std::size_t>(n), rows.size());
  CompactRow* const to = step.rows.data();
  const physical_response::Row* const from = rows.data();
  const bool had_rows = result->had_rows;
  const bool corrected = result->corrected;
  if (responses) {
    for (std::size_t i = 0; i < stored; ++i) store_row(to[i], from[i], had_rows, corrected);
  } else {
    // As solved, row i is the i-th contact of its list, the two-body ones first.
    const std::size_t pair_count = in.pair_contacts.size();
    const impact_correction::Contact* const pair_of = in.pair_contacts.data();
    const impact_correction::Contact* const world_of = in.world_contacts.data();
    for (std::size_t i = 0; i < stored; ++i) {
      const impact_correction::Contact& c = i < pair_count ? pair_of[i] : world_of[i - pair_count];
      store_row(to[i], from[i], had_rows, corrected, c.no_correction == 1);
    }
  }
  out.correction_flag = result->corrected ? 1 : 0;
  // A correction that moves the bodies gives every body its pose.
  if (result->corrected) {
    for (std::size_t i = 0; i < n_bodies && i < out.poses.size(); ++i) {
      if (out.poses[i]) take_pose(out.bodies[i], step.bodies[i], *out.poses[i]);
    }
  }
  return {};
}

// The correction of the solved island, quiet where it can be (see `quiet` for `validated` and
// `poses_plain`).
Result<void> correct(const Correction& settings, Output& out, impact_correction::Input& in,
                     contact_bias::Input& operands, bool rows_as_solved, bool validated, bool poses_plain,
                     std::vector<physical_response::Row>& solved, const impact_step::Scratch& laid_out,
                     Partial& partial) {
  if (rows_as_solved && out.step.joints.island_joints.empty() &&
      quiet(settings, validated, poses_plain, out, in, solved, laid_out, partial)) {
    return {};
  }
  return correct_fully(settings, out, in, operands, rows_as_solved, solved, partial);
}

// The velocity solve, made in `out`. A table too small for the island is grown to the island's
// own row count (up to the table limit), so lack of room never passes for a resting island.
// `before`: what of the step was checked with the frame's input.
Result<void> solve(impact_step::Input& step, impact_step::Scratch& scratch, impact_step::Checked before,
                   impact_step::Output& out) {
  std::vector<CompactRow> rows = std::move(step.rows);
  step.rows.clear();
  QUOR_TRY(impact_step::solve_owned_into(step, std::move(rows), scratch, out, before));
  if (out.solved == 1) return {};
  // Unsolved, the step hands the table back unchanged.
  const std::uint64_t needed = out.segments[3];
  if (needed > impact_step::max_rows) return fail(capacity_exceeded);
  rows = std::move(out.rows);
  if (rows.size() < needed) rows.resize(static_cast<std::size_t>(needed), CompactRow{});
  step.row_capacity = needed;
  QUOR_TRY(impact_step::solve_owned_into(step, std::move(rows), scratch, out));
  if (out.solved != 1) return fail(capacity_exceeded);
  return {};
}

}  // namespace

namespace {

// The frame's own settings: the correction's, the delta's bounds and the gravity. Inline, as the
// rest of the frame's check, which tests them for every island the settings are not vouched for.
[[gnu::always_inline]] inline bool frame_settings_ok(const Input& input) {
  bool ok = true;
  if (input.correction) {
    const Correction& c = *input.correction;
    ok = c.iterations <= physical_response::max_iterations && finite(c.correction_compliance) &&
         finite(c.correction_rate) && finite(c.allowed_penetration) && finite(c.correction_scale);
  }
  return ok && positive(input.step.delta) && input.step.delta <= 0.25f && finite(input.gravity);
}

// validate_rows, telling besides whether every body's pose, tensors and centre lie within the
// plain bound (`plain_pose`), and leaving out what `vouched` stands for (see Input::vouched).
// Inline: called once an island, its call and the flag passed back through memory cost more than
// the copies of its code.
[[gnu::always_inline]] inline Result<void> validate_frame(const Input& input, const std::vector<CompactRow>& rows,
                                                      bool& poses_plain, const impact_step::Vouched& vouched) {
  poses_plain = false;
  const Records& records = input.records;
  const bool from_records = !records.members.empty();
  const std::size_t count = from_records ? records.members.size() : input.bodies.size();
  bool ok = count == input.step.bodies.size() && count >= 1 && count <= max_bodies;
  if (!vouched.settings) ok = ok && frame_settings_ok(input);
  if (input.wake) ok = ok && input.wake->distances.size() == count;
  if (!ok) return fail(invalid_input);
  bool plain = true;
  for (std::size_t i = 0; i < count; ++i) {
    BodyTest body;
    bool placed = false;
    if (from_records) {
      if (records.members[i] >= records.bodies.size()) return fail(invalid_input);
      const body_record::Record& source = records.bodies[records.members[i]];
      body = test_record(source);
      placed = bits_equal(word_record::get(source, record::centre_of_mass), input.step.bodies[i].position);
    } else {
      body = test_body(input.bodies[i]);
      placed = bits_equal(input.bodies[i].pose[3], input.step.bodies[i].position);
    }
    if (!placed || !body.finite) return fail(invalid_input);
    plain = plain & body.plain;
  }
  QUOR_TRY(impact_step::validate_rows(input.step, rows, vouched));
  poses_plain = plain;
  return {};
}

}  // namespace

Result<void> validate_rows(const Input& input, const std::vector<CompactRow>& rows) {
  bool poses_plain = false;
  return validate_frame(input, rows, poses_plain, {});
}

bool settings_ok(const Input& input) { return frame_settings_ok(input) && impact_step::settings_ok(input.step); }

bool asleep(Body& b, const impact_step::Body& p, float delta) noexcept {
  const bool restless = b.sleep_time == never || b.sleep_angular <= length_squared(p.angular_velocity) ||
                        b.sleep_linear <= length_squared(p.linear_velocity) ||
                        (p.has_force == 1 && length_squared(p.force) > b.sleep_force) ||
                        (p.has_torque == 1 && length_squared(p.torque) > b.sleep_torque);
  if (restless) {
    b.sleep_timer = 0.0f;
    return false;
  }
  const float t = delta + b.sleep_timer;
  if (t >= b.sleep_time) {
    b.sleep_timer = b.sleep_time;
    return true;
  }
  b.sleep_timer = t;
  return false;
}

namespace {

// What a run may take as known of its input.
struct Known {
  bool validated = false;  // the input passed validate_rows against the rows it runs with
  bool plain = false;      // the callbacks do nothing
  // What its step may take as checked: only without callbacks, which may change the step.
  impact_step::Checked step = impact_step::Checked::nothing;
  // Validated, every body's pose, tensors and centre were found within the plain bound; the
  // frame writes none of them before its correction.
  bool poses_plain = false;
  // Validated with the settings vouched for (see Input::vouched), which stand for the time test
  // at the time scale of 1 `begin` gives the step as well.
  bool settings_vouched = false;
};

// What a step validated with the frame's input may take as checked after `begin`, without
// callbacks: of each step body, `begin` writes only the force (gravity and drag added), the
// effective masses (the checked inverse masses, scaled), the summed contact impulse and flags
// (zeros), and of the step only the time, bias and mass scales. The step tests those again; its
// torque, inverse masses, position and velocities are as validated. `begin` itself tests the
// forces it wrote and the effective masses as it scales them: where all of them pass, the step
// is left only its scales to test (all_but_scales).
constexpr impact_step::Checked begun = impact_step::Checked::all_but_masses_forces_and_scales;

// What the step may take as checked after `begin` left it `checked`: `begin` sets the time scale
// and bias rate to 1 and leaves the delta, so with the time test at that scale passed on the delta
// only the mass scales are left (all_but_mass_scales). With the settings vouched for, settings_ok
// passed that test; otherwise it is made here, where it is a division: the step's general check
// took a call for it, and a result returned in memory.
impact_step::Checked unit_scales(impact_step::Checked checked, const Input& input, bool settings_vouched) {
  if (checked == impact_step::Checked::all_but_scales &&
      (settings_vouched || impact_step::time_ok(input.step.delta, 1.0f))) {
    return impact_step::Checked::all_but_mass_scales;
  }
  return checked;
}

// The frame up to its velocity solve, on the input in place: the sleep timers run, forces are
// added and the bodies prepared. Gives true when the island is to be solved (the input's step
// then carries the normalised bodies and scales, and `rows` when given) or false when the frame
// ends before the solve, with `status` telling why.
Result<bool> begin(Input& input, std::optional<std::vector<CompactRow>>& rows, Callbacks& callbacks,
                   std::uint32_t& status, const Known& known, impact_step::Checked& step, Partial& partial) {
  impact_step::Input& s = input.step;
  status = island_solved;
  step = known.step;
  if (s.iterations == 0) return false;

  const float delta = s.delta;
  const std::size_t count = std::min(input.bodies.size(), s.bodies.size());
  std::size_t sleeping = 0;
  std::size_t far = 0;
  float q = never;
  bool prepared = true;
  for (std::size_t i = 0; i < count; ++i) {
    Body& b = input.bodies[i];
    impact_step::Body& p = s.bodies[i];
    if (asleep(b, p, delta)) ++sleeping;
    if (input.wake && b.sleep_timer >= b.sleep_time) {
      partial.whole(input.bodies);
      const float scale = input.wake->scale;
      if ((scale * scale) * length_squared(input.wake->reference - b.pose[3]) > input.wake->distances[i]) ++far;
    }
    if (b.gravity_scale != 0.0f) {
      p.force = input.gravity * (b.gravity_scale * b.mass) + p.force;
      p.has_force = 1;
    }
    if (dragged(b)) {
      partial.whole(input.bodies);
      apply_drag(b, p, delta);
    }
    p.contact_impulse = Vec4{};
    p.touched = 0;
    p.effective_inverse_mass = p.inverse_mass;
    p.effective_inverse_inertia = p.inverse_inertia;
    if (p.inverse_mass > 0.0f && p.inverse_mass < q) q = p.inverse_mass;
    // Validated, one body to each step body, whose torque and inverse masses were checked finite
    // and are only copied here: of what the prepared body is checked for, only the force can
    // have been made non-finite, by the gravity or the drag just added.
    prepared = prepared & finite(p.force);
  }
  if (!known.validated) {
    // Every body is read, with no early exit: nearly all of them are finite.
    for (const auto& p : s.bodies) {
      prepared = prepared & finite(p.force) & finite(p.torque) & finite(p.effective_inverse_inertia) &
                 finite(p.effective_inverse_mass) & finite(p.inverse_mass);
    }
  }
  if (!prepared) return fail("nonfinite prepared impact body");
  if (sleeping == count) {
    status = rests;
    return false;
  }
  if (input.wake && far == count) {
    status = distant;
    return false;
  }

  // Each scaled value is tested as it is made (the step would read them all again otherwise),
  // from the register it is made in: read back from memory, each row waited for the four narrow
  // stores just made of it. The forces were found finite above and are not written again.
  const float w = 1.0f / q;
  const lanes::Lanes by = lanes::splat(w);
  lanes::Bits scaled{};
  for (auto& p : s.bodies) {
    const float mass = p.effective_inverse_mass * w;
    p.effective_inverse_mass = mass;
    scaled[0] |= nonfinite_top_bit(bits(mass));
    for (auto& row : p.effective_inverse_inertia.row) {
      const lanes::Lanes r = lanes::of(row) * by;
      row = lanes::vec(r);
      scaled |= lanes::nonfinite_top_bits(r);
    }
  }
  // Scaled values past the range are left to the step, which refuses them.
  if (known.step == begun && lanes::finite_lanes(scaled)) step = impact_step::Checked::all_but_scales;
  if (rows) s.rows = std::move(*rows);
  s.time_scale = 1.0f;
  s.bias_rate = 1.0f;
  s.mass_scale = q;
  s.inverse_mass_scale = w;
  // Callbacks known to do nothing are not called.
  if (!known.plain) {
    QUOR_TRY(callbacks.prepare(s, input.bodies));
  }
  return true;
}

// A frame that ended before its solve, made in `out` (see `run_into`): the input's bodies as
// `begin` left them. The pose list and row counts are made in the storage handed back, whose
// place takes what `out` held.
void unsolved(Input& input, std::optional<std::vector<CompactRow>>& rows, std::uint32_t status, Scratch& scratch,
              Output& out) {
  impact_step::Input& s = input.step;
  out.bodies = std::move(input.bodies);
  out.poses.swap(scratch.poses);
  no_pose_moved(out.poses, out.bodies.size());
  out.step.contact_rows.swap(scratch.contact_rows);
  out.step.material_pair = s.material_pair;
  out.step.bodies = std::move(s.bodies);
  out.step.contacts = std::move(s.contacts);
  out.step.pairs = std::move(s.pairs);
  out.step.joints = std::move(s.joints);
  out.step.segments = s.segments;
  out.step.mixed_material = s.mixed_material;
  out.step.contact_rows.assign(out.step.contacts.size(), impact_step::ContactRowCount{0, 0});
  out.step.rows = rows ? std::move(*rows) : std::move(s.rows);
  out.status = status;
}

// A body moved by its pending translation, which it then drops; out of line, as few bodies are.
[[gnu::noinline]] Result<void> move_pending(Body& b, impact_step::Body& p,
                                            std::optional<physical_pose::Output>& moved) {
  physical_pose::Input in = pose_input(b, p.position);
  in.translation = b.pending_translation;
  QUOR_TRY(auto pose, physical_pose::calculate(in));
  take_pose(b, p, pose);
  moved = std::move(pose);
  b.pending_translation = Vec4{};
  b.pending = 0;
  return {};
}

// What the frame's end reads of its input.
struct Ending {
  const std::optional<Correction>& correction;
  float delta;
  // The frame runs without callbacks (they are not called): the solved rows are the velocity
  // solve's own, as it checked, iterated and stored them, and their typed form still waits in
  // the step's scratch, for nothing but the frame ran in between.
  bool rows_as_solved;
  bool validated;    // the input passed validate_rows
  bool poses_plain;  // as Known::poses_plain
};

// The frame after its velocity solve: `out` holds the solved step.
Result<void> end(const Ending& ending, Output& out, Callbacks& callbacks, Scratch& scratch, Partial& partial) {
  const float delta = ending.delta;
  const std::size_t count = std::min(out.bodies.size(), out.step.bodies.size());
  out.stepped = 1;
  if (!ending.rows_as_solved) {
    QUOR_TRY(callbacks.solved(out, out.bodies));
  }

  const std::optional<Correction>& correction = ending.correction;
  if (correction && correction->iterations != 0 && correction->correction_scale > 0.0f) {
    out.correction_ran = 1;
    if (auto r = correct(*correction, out, scratch.correction, scratch.bias, ending.rows_as_solved,
                         ending.validated, ending.poses_plain, scratch.step.response.rows, scratch.step, partial);
        !r) {
      return std::unexpected(r.error());
    }
  }

  // Each body is damped, moved by its pending translation and tested in one go: the move
  // writes only its pose, position and inverse inertia, so its velocities are final before it.
  // The velocities' faults are gathered in lanes and looked at once.
  lanes::Bits faults{};
  for (std::size_t i = 0; i < count; ++i) {
    Body& b = out.bodies[i];
    impact_step::Body& p = out.step.bodies[i];
    p.force = Vec4{};
    p.torque = Vec4{};
    p.has_torque = 0;
    p.has_force = 0;
    if (damped_or_limited(b)) {
      partial.whole(out.bodies);
      damp(b, p, delta);
    }
    faults |= lanes::nonfinite_top_bits(p.angular_velocity) | lanes::nonfinite_top_bits(p.linear_velocity);
    if (b.pending == 1) {
      partial.whole(out.bodies);
      if (auto r = move_pending(b, p, out.poses[i]); !r) return r;
    }
  }
  // Bodies beyond the frame's own are the step's, left as it gave them.
  for (std::size_t i = count; i < out.step.bodies.size(); ++i) {
    const impact_step::Body& p = out.step.bodies[i];
    faults |= lanes::nonfinite_top_bits(p.angular_velocity) | lanes::nonfinite_top_bits(p.linear_velocity);
  }
  if (!lanes::finite_lanes(faults)) return fail("nonfinite impact frame output");
  out.status = island_solved;
  return {};
}

// The frame on the input, which it takes apart, made in `out`: fresh, or an earlier island's
// output whose status and flags were cleared (every other part is replaced; the pose list and
// row counts are made in the storage handed back in the scratch, which gets what `out` held).
Result<void> run_into(Input& input, std::optional<std::vector<CompactRow>>& rows, Callbacks& callbacks,
                      Scratch& scratch, const Known& known, Output& out) {
  std::uint32_t status = island_solved;
  const bool plain = known.plain;
  impact_step::Checked checked = known.step;
  // Bodies given as records are read whole: the callbacks and the frame's other ways read them.
  // An unvalidated run has not had its members checked against the records.
  if (!input.records.members.empty()) {
    const Records& records = input.records;
    input.bodies.resize(records.members.size());
    for (std::size_t i = 0; i < input.bodies.size(); ++i) {
      if (records.members[i] >= records.bodies.size()) return fail(invalid_input);
      read_body(records.bodies[records.members[i]], input.bodies[i]);
    }
  }
  Partial whole;
  QUOR_TRY(const bool solves, begin(input, rows, callbacks, status, known, checked, whole));
  if (!solves) {
    unsolved(input, rows, status, scratch, out);
    return {};
  }
  checked = unit_scales(checked, input, known.settings_vouched);
  // The step is made where the output keeps it, its row counts in the storage handed back.
  out.step.contact_rows.swap(scratch.contact_rows);
  QUOR_TRY(solve(input.step, scratch.step, checked, out.step));
  out.bodies = std::move(input.bodies);
  out.poses.swap(scratch.poses);
  no_pose_moved(out.poses, out.bodies.size());
  // Without callbacks only the frame itself runs between the solve and its end.
  return end(Ending{input.correction, input.step.delta, plain, known.validated, known.poses_plain}, out, callbacks,
             scratch, whole);
}

// The same, its output made where it is returned: every return gives this one result, which is
// not moved on the way out.
Result<Output> run_owned(Input&& input, std::optional<std::vector<CompactRow>> rows, Callbacks& callbacks,
                         Scratch& scratch, const Known& known) {
  Result<Output> out{std::in_place};
  if (auto r = run_into(input, rows, callbacks, scratch, known, *out); !r) out = std::unexpected(r.error());
  return out;
}

}  // namespace

Result<void> prepare_owned(Input&& input, const std::vector<CompactRow>& table, Scratch& scratch, Prepared& p,
                           std::uint64_t finite_rows) {
  p.solve.passes = false;
  bool poses_plain = false;
  QUOR_TRY(validate_frame(input, table, poses_plain, input.vouched));
  NoCallbacks none;
  std::optional<std::vector<CompactRow>> rows;
  std::uint32_t status = island_solved;
  const Known known{true, true, begun, poses_plain};
  impact_step::Checked checked = begun;
  // Bodies given as records: the frame's own values are read now, the poses, tensors and centres
  // only if something needs them (see `Prepared::heads_in_records`).
  Partial partial;
  if (!input.records.members.empty()) {
    const std::size_t count = input.records.members.size();
    input.bodies.resize(count);
    Body* const bodies = input.bodies.data();
    for (std::size_t i = 0; i < count; ++i) read_tail(input.records.bodies[input.records.members[i]], bodies[i]);
    partial.records = &input.records;
  }
  QUOR_TRY(const bool solves, begin(input, rows, none, status, known, checked, partial));
  if (!solves) return {};
  // Validated above with its step, against this table; the frame changed only what `begin` says
  // since, and tested what it could.
  checked = unit_scales(checked, input, input.vouched.settings);
  // The step is prepared where the frame's output keeps it, so nothing is handed over when it is
  // completed.
  QUOR_TRY(impact_step::prepare_owned_into(input.step, table, std::move(scratch.window), scratch.step, p.solve,
                                           p.out.step, checked, finite_rows));
  if (!p.solve.passes) return {};
  Output& out = p.out;
  out.bodies = std::move(input.bodies);
  out.poses = std::move(scratch.poses);
  no_pose_moved(out.poses, out.bodies.size());
  out.status = island_solved;
  out.stepped = 0;
  out.correction_ran = 0;
  out.correction_flag = 0;
  p.correction = input.correction;
  p.delta = input.step.delta;
  p.poses_plain = poses_plain;
  p.heads_in_records = partial.records != nullptr;
  p.records = input.records;
  // The materials go back with the settings, so that the caller can reuse their storage.
  p.materials = std::move(input.step.materials);
  return {};
}

Result<void> complete(Prepared& p, Scratch& scratch) {
  // The step is completed where it was prepared, in the frame's output.
  if (auto step = impact_step::complete_in(p.solve, scratch.step, p.out.step); !step) {
    return std::unexpected(step.error());
  }
  NoCallbacks none;
  Partial partial{p.heads_in_records ? &p.records : nullptr};
  return end(Ending{p.correction, p.delta, true, true, p.poses_plain}, p.out, none, scratch, partial);
}

namespace {

Result<Output> run_copy(const Input& input, std::optional<std::vector<CompactRow>> rows, Callbacks& callbacks,
                        bool validated, bool poses_plain) {
  Input copy = input;
  Scratch scratch;
  const Known known{validated, dynamic_cast<NoCallbacks*>(&callbacks) != nullptr, impact_step::Checked::nothing,
                    poses_plain};
  return run_owned(std::move(copy), std::move(rows), callbacks, scratch, known);
}

}  // namespace

Result<Output> run(const Input& input, std::optional<std::vector<CompactRow>> rows, Callbacks& callbacks) {
  return run_copy(input, std::move(rows), callbacks, false, false);
}

Result<Output> calculate_owned(Input&& input, Scratch& scratch) {
  bool poses_plain = false;
  QUOR_TRY(validate_frame(input, input.step.rows, poses_plain, {}));
  NoCallbacks none;
  // Validated above with its step, against its own rows, which stay where they are; without
  // callbacks the frame changes only what `begin` says before it solves.
  return run_owned(std::move(input), std::nullopt, none, scratch, Known{true, true, begun, poses_plain});
}

Result<void> calculate_owned_into(Input&& input, Scratch& scratch, Output& into) {
  bool poses_plain = false;
  QUOR_TRY(validate_frame(input, input.step.rows, poses_plain, input.vouched));
  // What a frame sets only on some of its ways starts as a fresh output has it.
  into.status = island_solved;
  into.stepped = 0;
  into.correction_ran = 0;
  into.correction_flag = 0;
  into.step.solved = 0;
  NoCallbacks none;
  std::optional<std::vector<CompactRow>> rows;
  return run_into(input, rows, none, scratch, Known{true, true, begun, poses_plain, input.vouched.settings}, into);
}

Result<Output> calculate_owned(Input input) {
  Scratch scratch;
  return calculate_owned(std::move(input), scratch);
}

Result<Output> calculate_with_callbacks_rows(const Input& input, std::optional<std::vector<CompactRow>> rows,
                                             Callbacks& context) {
  bool poses_plain = false;
  if (auto r = validate_frame(input, rows ? *rows : input.step.rows, poses_plain, {}); !r) {
    return std::unexpected(r.error());
  }
  return run_copy(input, std::move(rows), context, true, poses_plain);
}

Result<void> calculate_with_callbacks_into(Input&& input, std::optional<std::vector<CompactRow>> rows,
                                           Callbacks& context, Scratch& scratch, Output& into) {
  bool poses_plain = false;
  QUOR_TRY(validate_frame(input, rows ? *rows : input.step.rows, poses_plain, {}));
  // What a frame sets only on some of its ways starts as a fresh output has it.
  into.status = island_solved;
  into.stepped = 0;
  into.correction_ran = 0;
  into.correction_flag = 0;
  into.step.solved = 0;
  const Known known{true, dynamic_cast<NoCallbacks*>(&context) != nullptr, impact_step::Checked::nothing, poses_plain};
  return run_into(input, rows, context, scratch, known, into);
}

}  // namespace quor_world::impact_frame
