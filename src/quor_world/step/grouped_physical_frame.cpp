#include "quor_world/step/grouped_physical_frame.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "quor_world/body/physical_pose.hpp"
#include "quor_world/body/pose.hpp"
#include "quor_world/core/lanes.hpp"
#include "quor_base/result.hpp"
#include "quor_world/core/stage_timing.hpp"

namespace quor_world::grouped_physical_frame {

namespace {

namespace body = contact_groups::body;
namespace record = contact_groups::record;
using contact_groups::fixed_side;
using contact_groups::none;
using stage_timing::Stage;
using stage_timing::Timer;
using word_record::get;
using word_record::set;

bool is_asleep(const BodyRecord& b) { return b[body::chain] == none; }

// The poses and world tensors of a pose output into their words of the body record. Out of line:
// only a body whose pose the frame moved takes it, and inlined into the store it cost every
// island's loop registers.
[[gnu::noinline]] void store_outputs(BodyRecord& b, const physical_pose::Output& p) {
  set(b, body::physical_pose, p.physical);
  set(b, body::published_pose, p.published);
  set(b, body::world_inertia, p.world_inertia);
  set(b, body::world_inverse_inertia, p.world_inverse_inertia);
}

// The poses and tensors are published straight into their words, once the poses they replace are
// kept as the old ones. A refused prediction refuses the frame, whose bodies are then thrown away,
// so what it left in them is never read.
Result<void> predict(BodyRecord& b, float delta) {
  const Pose physical = get(b, body::physical_pose);
  QUOR_TRY(auto predicted, pose::predict(delta, physical, get(b, body::linear_velocity), get(b, body::angular_velocity)));
  std::ranges::copy(word_record::words(b, body::poses), word_record::words(b, body::old_poses).begin());
  // A predicted pose is finite: the prediction refuses one that is not.
  QUOR_TRY(physical_pose::publish_finite(predicted, get(b, body::centre_offset), get(b, body::inertia),
                                                 get(b, body::inverse_inertia), b));
  std::ranges::fill(word_record::words(b, body::prediction_move), 0);
  return {};
}

// Out of line: most frames have every body awake and never get here.
[[gnu::noinline]] bool wake_asleep(contact_groups::Input& in, std::uint32_t& candidate_head,
                                   std::span<const ContactRecord> records) {
  bool woke = false;
  for (std::uint32_t i : asleep_in(in.bodies, records)) {
    woke = wake_island(in.bodies, in.active_order, in.selector, candidate_head, i) || woke;
  }
  return woke;
}

// A body sleeps exactly when it is not in the active order: the scope check holds every body of
// the order awake and every other one asleep, and waking a body puts it in the order. With all of
// them in it, no record can touch a sleeping body, and the test is made where it is asked: a call
// made only to find that cost more than the test.
inline bool wake_touched(contact_groups::Input& in, std::uint32_t& candidate_head, std::span<const ContactRecord> records) {
  return in.active_order.size() != in.bodies.size() && wake_asleep(in, candidate_head, records);
}

bool touches_sleeping(const std::vector<BodyRecord>& bodies, const ContactRecord& r) {
  const std::uint32_t a = r[record::body_a];
  const std::uint32_t b = r[record::body_b];
  if (a >= 1 && a <= bodies.size() && is_asleep(bodies[a - 1])) return true;
  return !fixed_side(r) && b >= 1 && b <= bodies.size() && is_asleep(bodies[b - 1]);
}

// The provider's records appended to `records`. One that removed records wraps the count
// around and is refused as one that appended too many.
Result<void> ask(GeometryProvider& provider, std::span<const BodyRecord> bodies, std::uint64_t remaining,
                 std::vector<ContactRecord>& records) {
  const std::size_t before = records.size();
  QUOR_TRY(provider.contacts(bodies, remaining, records));
  if (records.size() - before > remaining) return fail("geometry provider exceeded remaining capacity");
  return {};
}

// `frame_words`: the words of the bodies and records this frame needs clear, gathered by the scope
// checks in their own passes over them (contact_groups::validate_scope and validate_appended). No
// step between those checks and this one writes them: the wakes write links, velocities, timers and
// the chain, the prediction the poses, tensors and prediction move, the provider's records are
// appended and checked as they come.
Result<void> check_manager(const Manager& m, const contact_groups::Input& in, std::uint32_t frame_words) {
  const std::size_t n = in.bodies.size();
  bool ok = m.effective.size() == n && m.pairs.size() == n && !m.rows.empty() && m.rows.size() <= max_rows &&
            m.row_capacity <= m.rows.size() && m.row_capacity >= 4 * static_cast<std::uint64_t>(in.records.size()) &&
            m.iterations >= 1 && m.iterations <= 32 && !m.materials.empty() && m.materials.size() <= 8;
  // Gathered without a branch, as one answer for the whole manager: no value is worth an early
  // exit, since a refused manager is refused whatever fault comes first.
  // The vectors four words at a time, as they lie.
  std::uint32_t faults = 0;
  lanes::Bits lane_faults{};
  for (const auto& e : m.effective) {
    faults |= nonfinite_top_bit(bits(e.inverse_mass));
    for (const Vec4& row : e.inverse_inertia.row) lane_faults |= lanes::nonfinite_top_bits(row);
  }
  for (const auto& p : m.pairs) lane_faults |= lanes::nonfinite_top_bits(p.linear) | lanes::nonfinite_top_bits(p.angular);
  if (!ok || frame_words != 0 || !finite_top_bit(faults) || !lanes::finite_lanes(lane_faults)) {
    return fail("unsupported grouped physical manager");
  }
  return {};
}

// The 0-based indices along a chain of links from `link` through word `next` of each record, at
// most as many as there are records, into `out`. Sized first to the length the island's head
// counts, each index is written where it goes, with no test of room and no size found again after
// every append; a chain that ends sooner is cut there, and one that goes on is followed all the
// same, so the indices are those of the walk whatever the count says.
template <class Record>
void follow(std::uint32_t link, std::span<const Record> records, word_record::Word next, std::uint32_t counted,
            std::vector<std::uint32_t>& out) {
  const std::size_t limit = records.size();
  out.resize(std::min<std::size_t>(counted, limit));
  std::uint32_t* const to = out.data();
  std::size_t n = 0;
  for (const std::size_t sized = out.size(); link != 0 && n < sized; ++n) {
    to[n] = link - 1;
    link = records[link - 1][next];
  }
  out.resize(n);
  for (; link != 0 && out.size() < limit; link = records[link - 1][next]) out.push_back(link - 1);
}

void gather(const contact_groups::Output& g, std::uint32_t head, Island& island) {
  const BodyRecord& h = g.bodies[head - 1];
  follow(h[body::first_member], std::span<const BodyRecord>(g.bodies), body::next_member, h[body::member_count],
         island.members);
  follow(h[body::first_record], std::span<const ContactRecord>(g.records), record::next, h[body::record_count],
         island.records);
}

// Step-body flags: word 259 bytes 0-2 are written by the solve (touched, torque and force to be
// applied), byte 3 is the one-sided wall friction setting; word 260 byte 0 allows the torque
// scaling. Every field is written, as for the frame body, but for the effective masses without
// `e`, which are left as they lie (see Ahead::masses_unread).
void step_body(const BodyRecord& b, const EffectiveMass* e, impact_step::Body& s) {
  if (e != nullptr) s.effective_inverse_inertia = e->inverse_inertia;
  s.inverse_inertia = get(b, body::world_inverse_inertia);
  s.force = get(b, body::force);
  s.torque = get(b, body::torque);
  s.contact_impulse = get(b, body::contact_impulse);
  // The two inverse masses, the position and the velocities follow one another in the step body,
  // from a multiple of four words on: written as the runs of four words the step's check of the
  // body reads whole, where words and vectors across them made each of its reads wait for them.
  using Step = impact_step::Body;
  constexpr std::size_t from = offsetof(Step, effective_inverse_mass);
  static_assert(std::is_trivially_copyable_v<Step> && std::is_standard_layout_v<Step>);
  static_assert(from % 16 == 0 && offsetof(Step, inverse_mass) == from + 4 && offsetof(Step, position) == from + 8 &&
                offsetof(Step, angular_velocity) == from + 24 && offsetof(Step, linear_velocity) == from + 40);
  const lanes::Lanes masses{e != nullptr ? e->inverse_mass : 0.0f, get(b, body::inverse_mass), 0.0f, 0.0f};
  const lanes::Lanes position = lanes::of(get(b, body::centre_of_mass));
  const lanes::Lanes angular = lanes::of(get(b, body::angular_velocity));
  const lanes::Lanes linear = lanes::of(get(b, body::linear_velocity));
  const lanes::Lanes runs[3] = {__builtin_shufflevector(masses, position, 0, 1, 4, 5),
                                __builtin_shufflevector(position, angular, 2, 3, 4, 5),
                                __builtin_shufflevector(angular, linear, 2, 3, 4, 5)};
  unsigned char* const to = reinterpret_cast<unsigned char*>(&s) + from;
  std::memcpy(to, runs, sizeof runs);
  std::memcpy(to + sizeof runs, reinterpret_cast<const unsigned char*>(&linear) + 8, 8);
  s.touched = get(b, body::touched);
  s.has_torque = get(b, body::has_torque);
  s.has_force = get(b, body::has_force);
  s.wall_guard = get(b, body::wall_guard);
  s.torque_scaled = get(b, body::torque_scaled);
}

// Every field is written, as for the bodies; the step writes `group_end` afresh.
void solver_contact(const ContactRecord& r, std::span<const Shape> shapes, contact_rows::Contact& c) {
  const bool fixed = fixed_side(r);
  c.body_a = r[record::index_a];
  c.body_b = fixed ? 0 : r[record::index_b];
  c.two_body = fixed ? 0 : 1;
  c.material_a = r[record::shape_a] != 0 ? shapes[r[record::shape_a] - 1].kind : 2;
  c.material_b = r[record::shape_b] != 0 ? shapes[r[record::shape_b] - 1].kind : 2;
  c.depth = get(r, record::depth);
  c.limit = get(r, record::limit);
  c.torque_scaled_a = get(r, record::torque_scaled_a);
  c.torque_scaled_b = get(r, record::torque_scaled_b);
  c.rigid = get(r, record::rigid);
  // When the shapes decide and their rule gives no response, the contact still stops the bodies
  // but the position correction leaves it alone.
  c.no_correction = get(r, record::shapes_decide) != 0 && get(r, record::response) == 0 ? 1 : 0;
  c.group_end = 0;
  c.point = get(r, record::point);
  c.normal = get(r, record::normal);
}

// What islands prepared but not yet stored will have stored when the next island reads the
// manager: their effective masses (`effective`, by position within the island, as far as the
// largest of them reaches) and the contact rows' material cache. The velocity pairs, row table and segments they will store are
// not here: an island that reaches its passes reads them only in checks (see calculate_impl).
// Held by reference: copying the optional pair into a temporary stalled on its own stores.
//
// `masses_unread`: no check of the island reads the effective masses packed into its step bodies
// (Vouched::effective_masses), and an island is kept side by side only when it reaches its passes,
// which means `begin` has made them afresh from the inverse masses. The pack then leaves them out,
// and `effective` is not kept.
struct Ahead {
  bool masses_unread;
  std::span<const EffectiveMass> effective;
  const std::optional<contact_rows::MaterialPair>& material_pair;
  const contact_rows::Material& mixed_material;
};

// A few elements copied one by one where they are needed: the library's copy of a run whose
// length is known only when it runs is a call, whose code has left the instruction cache by the
// time the next island reaches it.
template <class T>
void copy_into(std::vector<T>& to, std::span<const T> from) {
  static_assert(std::is_trivially_copyable_v<T>);
  to.resize(from.size());
  T* const out = to.data();
  for (std::size_t i = 0; i < from.size(); ++i) out[i] = from[i];
}

// Islands that reach their row kernel are prepared up to it one after another, their passes
// run side by side, and they are finished and stored in the same order. The prepared islands
// read what the ones before them will store through `ahead`; an island that cannot be
// prepared that way, or fails on the way, waits until the islands before it are stored and is
// then solved by itself, so it sees and reports exactly what it would have.
// Twenty, so that a flush's last twelve islands go to the kernel as one group of eight lanes
// and one of four run together, where sixteen left four to a group of their own.
constexpr std::size_t side_by_side = 20;

// The slots made, which only a frame whose arrays were not given room needs: kept from advance to
// advance. Cold and out of line, apart from the code every island runs.
[[gnu::cold, gnu::noinline]] void add_slots(Scratch& w) {
  w.slots.reserve(side_by_side);
  while (w.slots.size() < side_by_side) w.slots.emplace_back();
}

// An island's joints, in the step's form, and its bodies beside them. Out of line: an island with
// joints is solved by itself, and the many islands solved side by side never take this path.
[[gnu::noinline]] void pack_joints(const contact_groups::Output& g, const Island& island,
                                   const std::vector<std::uint32_t>& joints, impact_step::Joints& to) {
  for (std::uint32_t j : joints) {
    const contact_groups::WorldJoint& wj = g.joints[j];
    impact_step::IslandJoint ij;
    ij.joint = wj.joint;
    ij.body = wj.joint.index_a;
    if (wj.joint.external == 0) ij.other = wj.joint.index_b;
    ij.anchor = wj.world_body;
    to.island_joints.push_back(std::move(ij));
  }
  if (!to.island_joints.empty()) {
    for (std::uint32_t i : island.members) to.bodies.push_back(g.bodies[i]);
  }
}

// The sleep reference of an island that touches the world, written over the one an earlier island
// left, whose distances' storage serves again: an input without a reference keeps that storage in
// `room`. Out of line, as the joints.
[[gnu::noinline]] void pack_wake(const contact_groups::Output& g, const Island& island, const SleepReference& reference,
                                 std::optional<impact_frame::Wake>& wake, std::vector<float>& room) {
  if (!wake) {
    wake.emplace();
    wake->distances.swap(room);
  }
  wake->distances.clear();
  for (std::uint32_t i : island.members) wake->distances.push_back(get(g.bodies[i], body::wake_distance));
  wake->reference = reference.point;
  wake->scale = reference.scale;
}

// Where an island's input arrays take their storage from: what the island solved before in the
// same place left of its own.
struct Storage {
  std::vector<impact_frame::Body>& frame_bodies;
  std::vector<impact_step::Body>& step_bodies;
  std::vector<contact_rows::Contact>& contacts;
  std::vector<impact_step::VelocityPair>& pairs;
  std::vector<contact_rows::Material>& materials;
};

// A lone island's, taken straight from the output the island before it was made in, as a slot's
// are: swapped back into the working arrays after each store, they were touched twice for
// nothing. Its materials go back to the working arrays, as the frame input keeps them, which the
// slots share.
Storage storage_of(impact_frame::Output& made, Working& kept) {
  return Storage{made.bodies, made.step.bodies, made.step.contacts, made.step.pairs, kept.materials};
}

// A slot's, taken straight from the output of the island it held before: handed back to the
// slot's working arrays after each store, they were header lines touched twice for nothing.
Storage storage_of(impact_frame::Prepared& held) {
  return Storage{held.out.bodies, held.out.step.bodies, held.out.step.contacts, held.out.step.pairs, held.materials};
}

// The island's frame input, written over `in`: every field is written, so that an input kept
// from an earlier island serves without being built afresh. Without `ahead` it takes the
// manager's row table; with it the table stays in the manager. Either way the table's own rows
// are first made to cover every row the island can reach: four a contact (a normal row, and three
// friction rows for a manifold's last contact; or, for an island by itself in a table that owns
// none of its rows, only the rows its contacts lay out) when it has no joints, and the whole table
// for an island with joints or when asked (`whole`).
void pack(const contact_groups::Output& g, const Island& island, Manager& m, std::span<const Shape> shapes,
          const Storage& kept, const Ahead* ahead, bool whole, impact_frame::Input& in, std::vector<float>& wake_room) {
  impact_step::Input& s = in.step;
  // The kept arrays are resized, not cleared: their elements are overwritten field by field in
  // place, with no zeroed temporary copied in.
  const std::size_t n = island.members.size();
  in.bodies = std::move(kept.frame_bodies);
  // Islands side by side have the frame read their bodies where they lie in the records: the
  // frame writes only a few of their values, and the rest would be copied into an array long
  // cold by the time this slot is used again. A lone island (which may deform) takes copies.
  if (ahead != nullptr) {
    in.records = impact_frame::Records{g.bodies, island.members};
  } else {
    in.records = {};
    in.bodies.resize(n);
  }
  s.bodies = std::move(kept.step_bodies);
  s.bodies.resize(n);
  s.pairs = std::move(kept.pairs);
  copy_into(s.pairs, std::span<const impact_step::VelocityPair>(m.pairs).first(n));
  s.contacts = std::move(kept.contacts);
  s.contacts.resize(island.records.size());
  bool touches_world = false;
  for (std::size_t i = 0; i < n; ++i) {
    const BodyRecord& b = g.bodies[island.members[i]];
    if (ahead == nullptr) impact_frame::read_body(b, in.bodies[i]);
    const EffectiveMass* e = &m.effective[i];
    if (ahead != nullptr) {
      if (ahead->masses_unread) {
        e = nullptr;
      } else if (i < ahead->effective.size()) {
        e = &ahead->effective[i];
      }
    }
    step_body(b, e, s.bodies[i]);
  }
  for (std::size_t k = 0; k < island.records.size(); ++k) {
    const ContactRecord& r = g.records[island.records[k]];
    solver_contact(r, shapes, s.contacts[k]);
    touches_world = touches_world || fixed_side(r);
  }
  const BodyRecord& head = g.bodies[island.members.front()];
  const std::uint32_t head_link = head[body::island_head];
  s.joints.island_joints.clear();
  s.joints.bodies.clear();
  const std::vector<std::uint32_t>& joints = g.island_joints[head_link - 1];
  if (!joints.empty()) pack_joints(g, island, joints, s.joints);
  if (touches_world && m.sleep_reference) {
    pack_wake(g, island, *m.sleep_reference, in.wake, wake_room);
  } else if (in.wake) {
    // The distances' storage waits for the next island that touches the world.
    wake_room.swap(in.wake->distances);
    in.wake.reset();
  }
  in.correction = m.correction;
  in.gravity = m.gravity;
  in.vouched = {};
  s.material_pair = ahead != nullptr ? ahead->material_pair : m.material_pair;
  s.materials = std::move(kept.materials);
  copy_into(s.materials, std::span<const contact_rows::Material>(m.materials));
  const bool every_row = whole || !s.joints.island_joints.empty();
  // Counted only for an island by itself in a table that owns none of its rows yet, as a read-only
  // advance's copy of a world never advanced in place: once the table owns some rows, the bound
  // needs no count and, made own once, covers every later island of the same size.
  const bool counted = ahead == nullptr && !every_row && m.rows.own().empty();
  const std::size_t bound = every_row ? m.rows.size() : 4 * s.contacts.size();
  m.rows.reach(counted ? row_table::laid_out(s.contacts) : bound, bound);
  s.rows_past = m.rows.shared_past();
  if (ahead == nullptr) {
    s.rows = m.rows.lend();
  } else {
    s.rows.clear();
  }
  s.row_capacity = m.row_capacity;
  s.iterations = m.iterations;
  s.segments = m.segments;
  s.delta = m.delta;
  s.time_scale = m.time_scale;
  s.bias_rate = m.response_rate;
  s.mass_scale = m.mass_scale;
  s.inverse_mass_scale = m.inverse_mass_scale;
  s.default_compliance = m.default_compliance;
  s.default_bias_factor = m.default_bias_factor;
  s.penetration_allowance = m.penetration_allowance;
  s.response_normaliser = m.response_limit;
  s.torque_scale = m.torque_scale;
  s.torque_normal_limit = m.torque_normal_limit;
  s.mixed_material = ahead != nullptr ? ahead->mixed_material : m.mixed_material;
}

struct SleepRequest {
  std::uint32_t status = 0;
  std::vector<std::uint32_t> members;
};

// The parts of a row an island solved in its own window writes into the shared table: the words
// it computes. The words it only reads and writes back as it found them stay as the table has
// them: body B's half of a one-body row's Jacobian and response, a friction row's batch sum, and
// the two carried words.
enum RowPart : std::uint8_t {
  jacobian_a = 1,
  jacobian_b = 2,
  response_a = 4,
  response_b = 8,
  terms = 16,      // bias to impulse
  batch_sum = 32,  // normal rows only
  solved = 64,     // softness to batch length
};
constexpr std::uint8_t every_part = 127;

// Without a branch: the segments a row may fall in are not known to the predictor from island to
// island.
std::uint8_t parts_written(std::size_t i, const physical_response::SegmentEnds& ends) {
  const bool one_body = ((i >= ends[0]) & (i < ends[1])) | (i >= ends[2]);
  const bool friction = i >= ends[1];
  const unsigned both = one_body ? 0u : unsigned{jacobian_b | response_b};
  const unsigned normal = friction ? 0u : unsigned{batch_sum};
  return static_cast<std::uint8_t>(jacobian_a | response_a | terms | solved | both | normal);
}

// Islands solved side by side, each in its own window of rows, written into the shared table as
// solving them there one after another would have left it. Each part of a row holds what the
// last island writing it wrote, whatever the earlier ones did: merging from the last island back,
// a part already taken is not taken again. `taken` marks the parts of each row so far.
void merge(std::vector<impact_step::CompactRow>& table, const std::vector<impact_step::CompactRow>& rows,
           const physical_response::SegmentEnds& ends, std::vector<std::uint8_t>& taken) {
  namespace w = compact_row;
  const std::size_t n = std::min(rows.size(), table.size());
  if (taken.size() < n) taken.resize(n, 0);
  // Of islands alike, only the last one merged writes anything: the others are found to have
  // nothing left to write in one pass over the marks, without a branch a row.
  unsigned left = 0;
  for (std::size_t i = 0; i < n; ++i) left |= parts_written(i, ends) & ~taken[i];
  if (left == 0) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t parts = static_cast<std::uint8_t>(parts_written(i, ends) & ~taken[i]);
    if (parts == 0) continue;
    taken[i] |= parts;
    impact_step::CompactRow& to = table[i];
    const impact_step::CompactRow& from = rows[i];
    // Each part's length fixed when compiled: copied with a length known only as it ran, each
    // part was a call of memcpy.
    const auto take = [&]<std::size_t begin, std::size_t end>(std::uint8_t part) {
      static_assert(begin < end && end <= w::record_words);
      constexpr std::size_t bytes = (end - begin) * sizeof(std::uint32_t);
      if ((parts & part) != 0) std::memcpy(to.data() + begin, from.data() + begin, bytes);
    };
    take.template operator()<w::linear_a.word(), w::linear_b.word()>(jacobian_a);
    take.template operator()<w::linear_b.word(), w::response_linear_a.word()>(jacobian_b);
    take.template operator()<w::response_linear_a.word(), w::response_linear_b.word()>(response_a);
    take.template operator()<w::response_linear_b.word(), w::bias.word()>(response_b);
    take.template operator()<w::bias.word(), w::batch_sum.word()>(terms);
    take.template operator()<w::batch_sum.word(), w::softness.word()>(batch_sum);
    take.template operator()<w::softness.word(), w::carried.word()>(solved);
  }
}

// `windowed`: the island was solved side by side in its own rows, which the caller merges into
// the table.
Result<void> store(contact_groups::Output& g, const Island& island, Manager& m, impact_frame::Output& out,
                   std::vector<SleepRequest>& requests, bool windowed = false) {
  const std::uint32_t status = out.status;
  if (status == impact_frame::rests) {
    for (std::uint32_t i : island.members) {
      if (get(g.bodies[i], body::sleep_time) == impact_frame::never) {
        return fail("unsupported grouped physical sleep or capacity status");
      }
    }
  }
  if (status != 0) {
    for (std::uint32_t k : island.records) g.records[k][record::impulse.word()] = 0;
    requests.push_back({status, island.members});
  }
  for (std::size_t i = 0; i < island.members.size(); ++i) {
    BodyRecord& b = g.bodies[island.members[i]];
    const impact_step::Body& s = out.step.bodies[i];
    const impact_frame::Body& f = out.bodies[i];
    set(b, body::angular_velocity, s.angular_velocity);
    set(b, body::linear_velocity, s.linear_velocity);
    set(b, body::force, s.force);
    set(b, body::torque, s.torque);
    set(b, body::contact_impulse, s.contact_impulse);
    set(b, body::touched, s.touched);
    set(b, body::has_torque, s.has_torque);
    set(b, body::has_force, s.has_force);
    set(b, body::sleep_timer, f.sleep_timer);
    set(b, body::pending_translation, f.pending_translation);
    set(b, body::pending, f.pending);
    if (i < out.poses.size() && out.poses[i]) store_outputs(b, *out.poses[i]);
    m.effective[i] = EffectiveMass{s.effective_inverse_mass, s.effective_inverse_inertia};
  }
  if (out.stepped == 1) {
    const std::size_t n = std::min(island.records.size(), out.step.contacts.size());
    for (std::size_t k = 0; k < n; ++k) {
      ContactRecord& r = g.records[island.records[k]];
      r[record::row_count] = k < out.step.contact_rows.size() ? out.step.contact_rows[k].rows : 0;
      r[record::row_one] = k < out.step.contact_rows.size() ? out.step.contact_rows[k].one : 0;
      set(r, record::impulse, out.step.contacts[k].limit);
      set(r, record::group_end, out.step.contacts[k].group_end);
    }
  }
  g.bodies[island.members.front()][body::sleep_status] = status;
  const std::size_t pairs = std::min(out.step.pairs.size(), island.members.size());
  for (std::size_t i = 0; i < pairs; ++i) m.pairs[i] = out.step.pairs[i];
  m.material_pair = out.step.material_pair;
  if (!windowed) m.rows.give_back(std::move(out.step.rows));
  m.segments = out.step.segments;
  m.mixed_material = out.step.mixed_material;
  return {};
}

void push_candidate(std::vector<BodyRecord>& bodies, std::uint32_t i, std::uint32_t& head) {
  BodyRecord& b = bodies[i];
  set(b, body::candidate_flag, 1);
  b[body::candidate_next] = head;
  b[body::candidate_previous] = 0;
  if (head != 0) bodies[head - 1][body::candidate_previous] = i + 1;
  head = i + 1;
}

void remove_candidate(std::vector<BodyRecord>& bodies, std::uint32_t i, std::uint32_t& head) {
  BodyRecord& b = bodies[i];
  const std::uint32_t next = b[body::candidate_next];
  const std::uint32_t previous = b[body::candidate_previous];
  if (previous != 0) {
    bodies[previous - 1][body::candidate_next] = next;
  } else if (head == i + 1) {
    head = next;
  }
  if (next != 0) bodies[next - 1][body::candidate_previous] = previous;
  b[body::candidate_next] = 0;
  b[body::candidate_previous] = 0;
  set(b, body::candidate_flag, 0);
}

// The four words at `words`, those `mask` keeps with their exponent: a word that is not finite
// gets its top bit set, any other word and a lane masked out get none.
[[gnu::always_inline]] inline lanes::Bits nonfinite_run(const std::uint32_t* words, const lanes::Bits& mask) {
  lanes::Bits v;
  std::memcpy(&v, words, sizeof v);
  return (v & mask) + 0x00800000u;
}

}  // namespace

Result<void> predict_body(BodyRecord& body, float delta) { return predict(body, delta); }

bool predicts_to(const BodyRecord& before, const BodyRecord& predicted) noexcept {
  // What `predict` writes: the world tensors and the poses (`publish_finite`), the old poses (the
  // poses it starts from) and the prediction move; it reads the local tensors, the physical pose,
  // the velocities and the centre offset, none of them among the words it writes but the pose.
  constexpr std::size_t tensors = body::world_inertia.word();
  constexpr std::size_t tensors_end = body::world_inverse_inertia.word_end();
  constexpr std::size_t poses = body::poses.word();
  constexpr std::size_t poses_end = body::poses.word_end();
  constexpr std::size_t old = body::old_poses.word();
  constexpr std::size_t old_end = body::old_poses.word_end();
  constexpr std::size_t move = body::prediction_move.word();
  constexpr std::size_t move_end = body::prediction_move.word_end();
  static_assert(tensors_end == body::world_inertia.word_end() + 16 && tensors_end <= body::inverse_inertia.word() &&
                body::inertia.word_end() <= tensors && tensors_end <= poses && poses_end <= body::angular_velocity.word() &&
                body::linear_velocity.word_end() <= body::centre_offset.word() &&
                body::centre_offset.word_end() <= old && old_end <= move && move_end <= std::tuple_size_v<BodyRecord> &&
                poses_end - poses == old_end - old);
  const auto same = [&](std::size_t from, std::size_t to, std::size_t at) {
    return std::memcmp(before.data() + from, predicted.data() + at, (to - from) * sizeof(std::uint32_t)) == 0;
  };
  return same(0, tensors, 0) && same(tensors_end, poses, tensors_end) && same(poses, poses_end, old) &&
         same(poses_end, old, poses_end) && same(old_end, move, old_end) && same(move_end, before.size(), move_end);
}

bool finite_store(std::span<const impact_step::CompactRow> rows, const physical_response::SegmentEnds& ends,
                  std::span<const impact_step::VelocityPair> pairs) {
  namespace w = compact_row;
  // The runs of four words where they lie; the scale and the diagonal as the last two lanes of the
  // run that ends with the diagonal, the two words before them masked out of the test.
  constexpr std::size_t tail = w::diagonal.word() - 3;
  static_assert(w::linear_b.word() % 4 == 0 && w::response_linear_a.word() == w::angular_b.word_end() &&
                w::response_linear_b.word() % 4 == 0 && w::bias.word() == w::response_angular_b.word_end() &&
                w::upper.word_end() == w::target.word() && w::target.word() % 4 == 0 && w::softness.word_end() == w::body_a.word() &&
                w::softness.word() + 1 == w::body_a.word() && w::scale.word() + 1 == w::diagonal.word() && tail > w::softness.word());
  constexpr std::uint32_t exponent = 0x7f800000u;
  const lanes::Bits all = {exponent, exponent, exponent, exponent};
  const lanes::Bits last_two = {0u, 0u, exponent, exponent};
  // Gathered without a branch and looked at once; a lane masked out adds no top bit.
  lanes::Bits faults{};
  const auto run = [&](const std::uint32_t* words, const lanes::Bits& mask) { faults |= nonfinite_run(words, mask); };
  // Segment by segment, so that each row's runs are known when it is compiled.
  const auto segment = [&](std::size_t begin, std::size_t end, auto two_body) {
    for (std::size_t i = begin; i < end; ++i) {
      const impact_step::CompactRow& row = rows[i];
      if constexpr (decltype(two_body)::value) {
        run(&row[w::linear_b.word()], all);
        run(&row[w::angular_b.word()], all);
      }
      run(&row[w::response_linear_a.word()], all);
      run(&row[w::response_angular_a.word()], all);
      if constexpr (decltype(two_body)::value) {
        run(&row[w::response_linear_b.word()], all);
        run(&row[w::response_angular_b.word()], all);
      }
      run(&row[w::target.word()], all);
      run(&row[tail], last_two);
    }
  };
  const std::size_t count = rows.size();
  const std::size_t e0 = std::min<std::uint64_t>(ends[0], count);
  const std::size_t e1 = std::clamp<std::uint64_t>(ends[1], e0, count);
  const std::size_t e2 = std::clamp<std::uint64_t>(ends[2], e1, count);
  segment(0, e0, std::true_type{});
  segment(e0, e1, std::false_type{});
  segment(e1, e2, std::true_type{});
  segment(e2, count, std::false_type{});
  for (const auto& p : pairs) faults |= lanes::nonfinite_top_bits(p.linear) | lanes::nonfinite_top_bits(p.angular);
  return lanes::finite_lanes(faults);
}

std::size_t finite_rows(std::span<const impact_step::CompactRow> table, std::size_t from, std::size_t to) {
  namespace w = compact_row;
  // Words 8-31 as six runs of four; the target, batch sum and softness in the run of the target,
  // the impulse (which the response takes from the contact rows) masked out; the scale and the
  // diagonal as the last two lanes of the run that ends with the diagonal.
  constexpr std::size_t tail = w::diagonal.word() - 3;
  static_assert(w::linear_b.word() == 8 && w::bias.word() == 32 && w::response_linear_a.word() % 4 == 0 &&
                w::target.word() % 4 == 0 && w::impulse.word() == w::target.word() + 1 && w::batch_sum.word() == w::target.word() + 2 &&
                w::softness.word() == w::target.word() + 3 && w::scale.word() + 1 == w::diagonal.word() && tail > w::softness.word());
  constexpr std::uint32_t exponent = 0x7f800000u;
  const lanes::Bits all = {exponent, exponent, exponent, exponent};
  const lanes::Bits target = {exponent, 0u, exponent, exponent};
  const lanes::Bits last_two = {0u, 0u, exponent, exponent};
  to = std::min(to, table.size());
  for (std::size_t i = from; i < to; ++i) {
    const impact_step::CompactRow& row = table[i];
    lanes::Bits faults = nonfinite_run(&row[tail], last_two) | nonfinite_run(&row[w::target.word()], target);
    for (std::size_t at = w::linear_b.word(); at < w::bias.word(); at += 4) faults |= nonfinite_run(&row[at], all);
    if (!lanes::finite_lanes(faults)) return i;
  }
  return std::max(from, to);
}

std::optional<Mat4> m(const BodyRecord& b, std::size_t at) {
  if (at > b.size() || b.size() - at < 16) return std::nullopt;
  return load_mat(b, at);
}

std::vector<std::uint32_t> chain(std::uint32_t link, std::span<const BodyRecord> bodies, std::size_t next_word) {
  std::vector<std::uint32_t> out;
  std::vector<std::uint8_t> seen(bodies.size(), 0);
  while (link != 0 && link <= bodies.size() && !seen[link - 1] && next_word < bodies[link - 1].size()) {
    seen[link - 1] = 1;
    out.push_back(link - 1);
    link = bodies[link - 1][next_word];
  }
  return out;
}

std::vector<std::uint32_t> asleep_in(std::span<const BodyRecord> bodies, std::span<const ContactRecord> records) {
  std::vector<std::uint32_t> out;
  auto note = [&](std::uint32_t link) {
    if (link < 1 || link > bodies.size() || !is_asleep(bodies[link - 1])) return;
    if (std::find(out.begin(), out.end(), link - 1) == out.end()) out.push_back(link - 1);
  };
  for (const auto& r : records) {
    note(r[record::body_a]);
    if (!fixed_side(r)) note(r[record::body_b]);
  }
  return out;
}

bool wake_island(std::vector<BodyRecord>& bodies, std::vector<std::uint32_t>& active_order, std::uint32_t selector,
                 std::uint32_t& candidate_head, std::uint32_t i) {
  const std::size_t n = bodies.size();
  if (i >= n) return false;
  const BodyRecord& self = bodies[i];
  std::uint32_t head = (self[body::island_flag] & 1u) != 0 ? self[body::island_head] : i + 1;
  if (head < 1 || head > n) head = i + 1;
  std::vector<std::uint32_t> members;
  for (std::uint32_t link = bodies[head - 1][body::first_member]; link >= 1 && link <= n && members.size() < n;
       link = bodies[link - 1][body::next_member]) {
    members.push_back(link - 1);
  }
  if (std::find(members.begin(), members.end(), i) == members.end()) members.push_back(i);
  bool woke = false;
  for (std::uint32_t k : members) {
    BodyRecord& b = bodies[k];
    if (!is_asleep(b)) continue;
    if (std::find(active_order.begin(), active_order.end(), k) != active_order.end()) continue;
    const std::uint32_t old_first = active_order.empty() ? 0 : active_order.front() + 1;
    b[body::active_next] = old_first;
    b[body::active_previous] = 0;
    if (old_first != 0) bodies[old_first - 1][body::active_previous] = k + 1;
    active_order.insert(active_order.begin(), k);
    if (get(b, body::candidate_flag) == 1) remove_candidate(bodies, k, candidate_head);
    std::ranges::fill(word_record::words(b, body::velocities), 0);
    b[body::sleep_timer] = 0;
    b[body::chain] = selector;
    woke = true;
  }
  return woke;
}

void wake(Output& world, std::uint32_t i) {
  contact_groups::Output& g = world.groups;
  const std::uint32_t sel = g.header.selector;
  std::vector<std::uint32_t> woken;
  {
    std::vector<std::uint32_t> order;
    if (!wake_island(g.bodies, order, sel, world.manager.candidate_head, i)) return;
    woken.assign(order.rbegin(), order.rend());  // first woken first
  }
  // The woken bodies form a chain from the last woken to the first; it goes in front of the
  // world's active chain.
  std::uint32_t& head = g.header.heads[sel];
  std::uint32_t& tail = g.header.tails[sel];
  const std::uint32_t first = woken.front() + 1;
  g.bodies[first - 1][body::active_next] = head;
  if (head != 0) {
    g.bodies[head - 1][body::active_previous] = first;
  } else {
    tail = first;
  }
  head = woken.back() + 1;
}

void sleep_body(contact_groups::Output& g, std::uint32_t i) {
  if (i >= g.bodies.size()) return;
  BodyRecord& b = g.bodies[i];
  const std::uint32_t c = b[body::chain];
  if (c > 1) return;
  const std::uint32_t next = b[body::active_next];
  const std::uint32_t previous = b[body::active_previous];
  if (previous != 0) {
    g.bodies[previous - 1][body::active_next] = next;
  } else {
    g.header.heads[c] = next;
  }
  if (next != 0) {
    g.bodies[next - 1][body::active_previous] = previous;
  } else {
    g.header.tails[c] = previous;
  }
  b[body::active_next] = 0;
  b[body::active_previous] = 0;
  b[body::chain] = none;
  std::ranges::fill(word_record::words(b, body::velocities), 0);
  std::ranges::fill(word_record::words(b, body::accumulators), 0);
  for (const word_record::Byte flag : {body::touched, body::has_torque, body::has_force}) set(b, flag, 0);
}

namespace {

// A deforming island's frame, solved by the deformation world, which carries the seed from island
// to island. Out of line: most islands do not deform, and the lone island's path stays short. The
// frame is solved in the kept working arrays and output, as a lone island that does not deform,
// taking its input apart; a group's lists are those the scratch keeps for it.
[[gnu::noinline]] Result<void> solve_deforming(contact_groups::Output& g, const Island& island,
                                               std::span<const Shape> shapes, Registrations registrations,
                                               impact_frame::Input& frame_input, impact_frame::Scratch& scratch,
                                               impact_frame::Output& solved, deformation_world::GroupWork& work,
                                               std::uint32_t& seed, std::uint8_t& seed_flag) {
  std::vector<ContactRecord>& records = work.records;
  records.clear();
  records.reserve(island.records.size());
  for (std::uint32_t k : island.records) records.push_back(g.records[k]);
  if (island.members.size() == 1) {
    Timer kind(Stage::FrameCar);
    deformation_world::Registration& reg = *registrations[island.members.front()];
    reg.seed = seed;
    std::vector<impact_step::CompactRow> rows = std::move(frame_input.step.rows);
    std::vector<ContactRecord>& impulses = work.answered;
    QUOR_TRY(deformation_world::calculate_group(std::move(frame_input), g.bodies[island.members.front()], records, shapes,
                                                reg, std::move(rows), scratch, solved, impulses));
    seed = reg.seed;
    for (std::size_t k = 0; k < std::min(records.size(), impulses.size()); ++k) {
      g.records[island.records[k]] = impulses[k];
      g.records[island.records[k]][record::body_a] = island.members.front() + 1;
    }
    return {};
  }
  Timer kind(Stage::FrameGroup);
  stage_timing::record_group_contacts(island.records.size());
  // The members' records are gathered where the group frame's context keeps its bodies, which it
  // then takes as they lie.
  std::vector<BodyRecord>& members = work.bodies;
  std::vector<deformation_world::Registration*>& regs = work.registrations;
  members.clear();
  regs.clear();
  members.reserve(island.members.size());
  regs.reserve(island.members.size());
  for (std::uint32_t i : island.members) {
    members.push_back(g.bodies[i]);
    regs.push_back(registrations[i]);
  }
  std::vector<impact_step::CompactRow> rows = std::move(frame_input.step.rows);
  QUOR_TRY(const deformation_world::GroupSeed next,
           deformation_world::calculate_multi_group_into(std::move(frame_input), members, records, shapes, regs, seed,
                                                         seed_flag, std::move(rows), scratch, solved, work));
  seed = next.seed;
  seed_flag = next.seed_flag;
  // The records the frame was given are the island's own, which only take their impulses back.
  const std::vector<float>& impulses = work.impulses;
  for (std::size_t k = 0; k < std::min(records.size(), impulses.size()); ++k) {
    set(g.records[island.records[k]], contact_record::impulse, impulses[k]);
  }
  return {};
}

// The islands of a grouped frame, solved in solve order from the last island on: side by side
// where they can be, each by itself where they cannot. It works in the frame's own grouping,
// manager and working arrays, and collects the islands' summaries and sleep requests.
//
// Islands are solved one after another, and the manager carries values from each island into
// the next one's input. What the next island's work up to its row kernel takes from them, and
// when the previous island produced it:
// - effective masses: the frame overwrites them before the velocity solve; what the next island
//   reads is only checked for finiteness. The stored values are fixed before the previous
//   island's kernel (the frame's mass normalisation); nothing after it changes them.
// - material pair and mixed material: the contact rows' cache, produced while the rows are
//   filled, before the kernel. They change which mixing the next island's contacts take.
// - velocity pairs: outputs of the kernel and of the position correction after it. An island
//   that reaches its kernel only checks them for finiteness (the kernel starts from zero); one
//   that rests, lies far away or has no rows passes them on unchanged, and a row-less island's
//   correction starts from them.
// - segments: laid out afresh by every island with rows, before its kernel; the correction
//   after the kernel rewrites the last two, which only a row-less island passes on or reads.
// - the row table: an island clears and fills its rows [0, e3) before its kernel, but the
//   response reads a row's stale words (the response, target, batch sum, softness, scale and
//   diagonal, and body B's half of a one-body row) in its finiteness check before it rewrites
//   them; body B's half of a one-body row and a friction row's batch sum pass through to the
//   next island untouched, and the two carried words are never written. The kernel and the
//   correction write impulses, batch sums and the correction's terms after the kernel.
// So no input of the next island's kernel depends on this island's kernel values; the kernel
// results reach the next island only through finiteness checks, through the untouched words
// of the shared table and through what a row-less or resting island passes on. That is what
// lets the islands below be solved side by side: each in a window of rows merged back word by
// word in solve order, the effective masses and material cache handed on ahead of the kernels,
// and this one-after-another order whenever an island stops before its kernel or one of the
// checks could read differently.
struct Islands {
  Islands(contact_groups::Output& groups, Manager& frame_manager, Scratch& arrays, std::span<const Shape> frame_shapes,
          Registrations deforming, bool timed, std::vector<Summary> kept_summaries, std::uint32_t first_seed,
          std::uint8_t first_flag)
      : g(groups),
        manager(frame_manager),
        working(arrays),
        shapes(frame_shapes),
        registrations(deforming),
        timing(timed),
        summaries(std::move(kept_summaries)),
        seed(first_seed),
        seed_flag(first_flag) {
    seat_rooms();
  }

  contact_groups::Output& g;
  Manager& manager;
  Scratch& working;
  std::span<const Shape> shapes;
  Registrations registrations;
  bool timing;
  std::vector<Summary> summaries;
  std::vector<SleepRequest> requests;
  // The deformation seed and its flag, carried from deforming island to deforming island.
  std::uint32_t seed = 0;
  std::uint8_t seed_flag = 0;

  // The table's rows below this are finite in every word an island prepared side by side reads
  // of them where they lie (see `finite_rows`), found so by a scan and kept so while only finite
  // words are merged into them. An island solved by itself writes the table as it likes, and a
  // flush that stops early merges a word that is not finite: after either, nothing is known.
  std::size_t finite = 0;

  // What the checks run so far in this advance vouch for in the frame input of every island
  // prepared side by side (impact_frame::Input::vouched), so that its frame and step leave those
  // tests out. Each part stands for tests of the same words, at least as strict, that passed
  // earlier in this advance, with nothing written into those words between:
  // - contact_vectors: a contact's point and normal are its record's words 20-27 (record::vectors),
  //   copied by `solver_contact`. validate_scope or validate_appended passed every record the
  //   grouping took (calculate_impl and tick_in_place check them before this), and their `Finite`
  //   tests each of those words as `(w & 0x7F800000) + 0x00800000` without its top bit, the step's
  //   test (lanes::nonfinite_top_bits). Since, those words were written only by `build` for the
  //   external prefix, which refuses a point that is not finite in all four words; the provider
  //   appends records and leaves those before them as they are, as validate_appended takes it to;
  //   an island's store writes a record's row counts, impulse and group end, a deforming island
  //   writes its own records, and each record lies on one island's chain only. Between the pack
  //   and the step's check nothing writes the step's contacts (the frame checks them first).
  // - effective_masses: `step_body` copies them from `manager.effective`, or from `working.ahead`
  //   for an island with prepared islands waiting before it. check_manager found every entry of
  //   `manager.effective` finite at the start of this advance (each mass word and the four rows
  //   of each tensor, the step's test); since, only `store` writes it, with an island's step
  //   bodies' effective masses, and `working.ahead` is written only here below, from an island
  //   prepared with passes, and cleared at each flush. Those are what `impact_frame::begin` made
  //   of the step's inverse masses, which the frame's check found finite: copied, and when the
  //   island is solved, scaled and found finite by begin or by the step's check, which refuses
  //   them otherwise (a frame with no iterations leaves the packed values, finite alike). Nothing
  //   after begin writes them. Not when an island may deform: its frame is solved with callbacks,
  //   which may change the step's bodies.
  // - settings: `pack` writes every island's delta to torque normal limit, iteration count,
  //   materials, correction and gravity from the manager, whose values nothing in this advance
  //   writes (store writes the effective masses, pairs, material pair, rows, segments and
  //   mixture, the frames their own inputs). So every island's hold the bits of the first island
  //   prepared side by side, on which impact_frame::settings_ok ran: the tests validate_frame and
  //   validate_rows run on them (frame_settings_ok, then the counts, time test, settings run and
  //   materials of impact_step::settings_ok), and the time test on the delta at the time scale of
  //   1 that `begin` gives the step, which the step then leaves out too (the time scale and bias
  //   rate are begin's constant 1). Tested on the first island's input, not before it, so that an
  //   advance without islands side by side does not test them.
  // Where a part is not backed (settings that failed, islands that may deform), it is left out of
  // the level and the frame and step test it themselves, refusing as they always did.
  impact_step::Vouched vouched{false, true, registrations.empty()};
  bool settings_tested = false;

  // The islands prepared and waiting for their passes, and what the last of them hands on to the
  // next island prepared beside them.
  std::size_t waiting = 0;
  std::optional<contact_rows::MaterialPair> ahead_pair;
  contact_rows::Material ahead_mixed{};

  std::uint32_t head = 0;     // the next island to solve, 0 past the first
  std::size_t by_itself = 0;  // islands to solve by themselves, after a flush that stopped early

  // Every island, from `head` on.
  Result<void> solve();

  // The slot at each place of a flush, a permutation of the slots for this advance, and the room
  // of each place's slot (its island list's, given with the rest when the arrays were made; a
  // slot that grows in the advance keeps its first room here).
  std::array<std::uint8_t, side_by_side> seats{};
  std::array<std::size_t, side_by_side> rooms{};

  void seat_rooms() {
    for (std::size_t k = 0; k < side_by_side; ++k) {
      seats[k] = static_cast<std::uint8_t>(k);
      rooms[k] = k < working.slots.size() ? working.slots[k].working.island.records.capacity() : 0;
    }
  }

  // The slot at a place of the flush.
  Slot& seat(std::size_t k) { return working.slots[seats[k]]; }

  // Seats at the next place the free slot with the least room that holds an island of `contacts`
  // contacts (the slot already there when none does, which then grows): the islands of a flush
  // together hold at most the world's contacts, so the slots' rooms, a share of them each, hold
  // every flush. Which slot an island works in changes nothing of its result: a slot carries
  // nothing from use to use.
  void take_seat(std::size_t contacts) {
    std::size_t best = waiting;
    std::size_t least = SIZE_MAX;
    for (std::size_t k = waiting; k < side_by_side; ++k) {
      const std::size_t r = rooms[k];
      if (r >= contacts && r < least) {
        least = r;
        best = k;
      }
    }
    std::swap(seats[waiting], seats[best]);
    std::swap(rooms[waiting], rooms[best]);
  }

  // The island by itself, as it always is when it deforms or has joints.
  Result<void> alone(std::uint32_t head);

  // Writes the windows of the first `stored` slots into the table, as storing them one after
  // another would have: nothing reads the table between their stores.
  // An island laid out as the one merged just before it (the same segment ends over as many
  // rows) writes the parts that one took, row for row, so it has nothing left to write and its
  // marks are not scanned again.
  void merge_stored(std::size_t stored);

  // Runs the waiting islands' passes and stores them in order. Gives the number stored: fewer
  // than waited when one of them stored something a later one read only in a check and may
  // have read differently (a non-finite value); those later ones are solved again.
  Result<std::size_t> flush();

  // Prepares the island into the next slot; false when it is to be solved by itself.
  bool prepare(std::uint32_t island_head);

  // Flushes the waiting islands; false when some of them are to be solved again from `head`.
  Result<bool> flushed();
};

Result<void> Islands::solve() {
  // Slots are made once, in place: growing the list would move every prepared slot.
  working.slots.reserve(side_by_side);
  while (true) {
    if (head != 0 && by_itself == 0 && prepare(head)) {
      head = g.bodies[head - 1][body::solve_previous];
      if (waiting == side_by_side || head == 0) QUOR_TRY(flushed());
      continue;
    }
    QUOR_TRY(const bool all, flushed());
    if (!all) continue;
    if (head == 0) break;
    // The island that was not prepared, now that the islands before it are stored.
    QUOR_TRY(alone(head));
    if (by_itself > 0) --by_itself;
    head = g.bodies[head - 1][body::solve_previous];
  }
  return {};
}

Result<void> Islands::alone(std::uint32_t head) {
  finite = 0;
  Working& kept = working.alone;
  Island& island = kept.island;
  impact_frame::Input& frame_input = working.input;
  // Made in the output kept from island to island: made afresh, each island's output was
  // cleared whole and then moved.
  impact_frame::Output& solved = working.alone_out;
  bool deforming = false;
  {
    Timer timer(Stage::IslandPack, timing);
    gather(g, head, island);
    if (!registrations.empty()) {
      for (std::uint32_t i : island.members) deforming = deforming || registrations[i] != nullptr;
    }
    // A deforming island reaches the rows its contacts lay out, as any other: its frame's
    // callbacks change contact limits only, and its step neither reads nor writes the rows past
    // them, which stay shared, so the world's copy for the next tick need not copy them.
    pack(g, island, manager, shapes, storage_of(solved, kept), nullptr, false, frame_input, working.wake_room);
    // The level of the islands side by side (see `vouched` above) holds for an island by itself
    // that does not deform, part for part: its contacts' points and normals are its own records'
    // words, which the scope checks passed and only `build` and its own chain's stores wrote
    // since; its effective masses are the manager's entries (no island ahead), which
    // check_manager passed and only stores of what `begin` made wrote since, vouched only when
    // no island may deform; its settings are the manager's, as every island's, vouched only
    // once settings_ok passed on them. Its frame checks them (calculate_owned_into) before
    // anything writes its input. A deforming island checks in full.
    if (!deforming) frame_input.vouched = vouched;
  }
  {
    Timer timer(Stage::IslandFrame, timing);
    if (!deforming) {
      Timer kind(Stage::FramePlain, timing);
      QUOR_TRY(impact_frame::calculate_owned_into(std::move(frame_input), kept.frame, solved));
    } else {
      QUOR_TRY(solve_deforming(g, island, shapes, registrations, frame_input, kept.frame, solved, working.deforming,
                               seed, seed_flag));
    }
  }
  {
    Timer timer(Stage::IslandStore, timing);
    QUOR_TRY(store(g, island, manager, solved, requests));
  }
  summaries.push_back({head, static_cast<std::uint32_t>(island.members.size()),
                       static_cast<std::uint32_t>(island.records.size()), solved.stepped,
                       solved.correction_flag});
  // The island's bodies, contacts and pairs stay in its output for the next lone island's pack.
  // The frame reads its materials where they lie in the kept input. Swapped back, not moved:
  // the pack took the kept ones, so there is no storage to free.
  kept.materials.swap(frame_input.step.materials);
  return {};
}

void Islands::merge_stored(std::size_t stored) {
  working.taken.clear();
  const Slot* later = nullptr;
  for (std::size_t k = stored; k-- > 0;) {
    const Slot& slot = seat(k);
    const std::vector<impact_step::CompactRow>& window = slot.working.frame.window;
    if (later != nullptr && later->ends == slot.ends && later->working.frame.window.size() == window.size()) continue;
    merge(manager.rows.own(), window, slot.ends, working.taken);
    later = &slot;
  }
}

Result<std::size_t> Islands::flush() {
  const std::size_t count = waiting;
  waiting = 0;
  working.ahead.clear();
  if (count == 0) return 0;
  Timer timer(Stage::IslandFrame, timing);
  // Written field by field into the kept lanes: a whole temporary lane copied in stalled on
  // its own just-written words.
  working.lanes.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = seat(k);
    impact_step::Scratch& step = slot.working.frame.step;
    physical_response::Lane& lane = working.lanes[k];
    lane.rows = step.response.rows;
    lane.ends = slot.prepared.solve.ends;
    lane.references = step.references;
    lane.velocities = step.response.velocities;
    lane.result = Result<void>{};
  }
  physical_response::iterate_side_by_side(working.lanes, manager.iterations, working.kernel);
  for (std::size_t k = 0; k < count; ++k) {
    Slot& slot = seat(k);
    Working& w = slot.working;
    if (!working.lanes[k].result) return std::unexpected(working.lanes[k].result.error());
    slot.ends = slot.prepared.solve.ends;
    // Each slot keeps its own correction arrays: the correction clears or replaces every one
    // of them and writes its settings before it reads them, so nothing passes between islands,
    // and handing one set from slot to slot cost more than the arrays it saved.
    auto completed = impact_frame::complete(slot.prepared, w.frame);
    if (!completed) return std::unexpected(completed.error());
    impact_frame::Output& solved = slot.prepared.out;
    {
      Timer store_timer(Stage::IslandStore, timing);
      QUOR_TRY(store(g, w.island, manager, solved, requests, true));
    }
    summaries.push_back({slot.head, static_cast<std::uint32_t>(w.island.members.size()),
                         static_cast<std::uint32_t>(w.island.records.size()), solved.stepped,
                         solved.correction_flag});
    // The last island's store no island of this flush reads; it is tested all the same, as the
    // islands of the next flush read it, or would have to test it where it lies.
    const bool last = k + 1 == count;
    const bool checked =
        finite_store(solved.step.rows, slot.ends, std::span(manager.pairs).first(w.island.members.size()));
    if (last && !checked) finite = 0;
    // Swapped back, as the lone island's arrays are: the island's preparation took the slot's.
    // Its bodies, contacts, pairs and materials stay where they are, for the slot's next pack.
    w.frame.window.swap(solved.step.rows);
    w.frame.poses.swap(solved.poses);
    if (!checked && !last) {
      finite = 0;
      merge_stored(k + 1);
      return k + 1;
    }
  }
  merge_stored(count);
  return count;
}

bool Islands::prepare(std::uint32_t island_head) {
  // A last island with none waiting has no island beside it.
  const BodyRecord& h = g.bodies[island_head - 1];
  if (waiting == 0 && h[body::solve_previous] == 0) return false;
  // Without contacts (or joints) the island has no rows for the kernel: its preparation would give
  // it up and leave it to be solved by itself, the slot's arrays lost with the frame input. Told
  // from its head before a seat is taken or the island gathered (its records are empty exactly
  // when the head names no first record or the pool holds none), so that the island, solved by
  // itself, is gathered once: most islands of a field of cars on their wheels touch nothing.
  if (h[body::first_record] == 0 || g.records.empty()) return false;
  if (working.slots.size() < side_by_side) [[unlikely]] {
    add_slots(working);
    seat_rooms();
  }
  take_seat(h[body::record_count]);
  Slot& slot = seat(waiting);
  Working& w = slot.working;
  Island& island = w.island;
  gather(g, island_head, island);
  if (island.members.empty()) return false;
  const std::uint32_t joints_at = g.bodies[island.members.front()][body::island_head];
  if (joints_at == 0 || joints_at > g.island_joints.size() || !g.island_joints[joints_at - 1].empty()) return false;
  if (!registrations.empty()) {
    for (std::uint32_t i : island.members) {
      if (registrations[i] != nullptr) return false;
    }
  }
  const bool masses_unread = vouched.effective_masses;
  const Ahead ahead = waiting == 0 ? Ahead{masses_unread, working.ahead, manager.material_pair, manager.mixed_material}
                                   : Ahead{masses_unread, working.ahead, ahead_pair, ahead_mixed};
  {
    Timer timer(Stage::IslandPack, timing);
    pack(g, island, manager, shapes, storage_of(slot.prepared), &ahead, false, working.input, working.wake_room);
    if (!settings_tested) {
      settings_tested = true;
      vouched.settings = impact_frame::settings_ok(working.input);
    }
    working.input.vouched = vouched;
  }
  Timer timer(Stage::IslandFrame, timing);
  Timer kind(Stage::FramePlain, timing);
  // Arrays the step uses only while it prepares serve one island at a time: the slots share
  // the lone island's.
  impact_step::Scratch& own = w.frame.step;
  impact_step::Scratch& shared = working.alone.frame.step;
  // Only the arrays change hands: the contact rows' settings are all written before use.
  const auto swap_shared = [&] {
    own.ends.swap(shared.ends);
    own.bodies.swap(shared.bodies);
    own.contacts.bodies.swap(shared.contacts.bodies);
  };
  swap_shared();
  // The island's rows are at most the four a contact can make, which the pack made the table's
  // own for an island waiting beside others (`finite_rows` reads no further than the own rows).
  const std::vector<impact_step::CompactRow>& table = manager.rows.own();
  const std::size_t reach = 4 * working.input.step.contacts.size();
  if (finite < reach) finite = finite_rows(table, finite, reach);
  auto prepared = impact_frame::prepare_owned(std::move(working.input), table, w.frame, slot.prepared, finite);
  swap_shared();
  if (!prepared || !slot.prepared.passes()) return false;
  slot.head = island_head;
  const impact_step::Output& step = slot.prepared.out.step;
  if (!masses_unread) {
    if (working.ahead.size() < step.bodies.size()) working.ahead.resize(step.bodies.size());
    for (std::size_t i = 0; i < step.bodies.size(); ++i) {
      working.ahead[i] =
          EffectiveMass{step.bodies[i].effective_inverse_mass, step.bodies[i].effective_inverse_inertia};
    }
  }
  ahead_pair = step.material_pair;
  ahead_mixed = step.mixed_material;
  ++waiting;
  return true;
}

Result<bool> Islands::flushed() {
  // None waiting, as before and after every island solved by itself: the flush would only
  // clear what is handed on ahead.
  if (waiting == 0) {
    working.ahead.clear();
    return true;
  }
  const std::size_t count = waiting;
  std::array<std::uint32_t, side_by_side> heads{};
  for (std::size_t k = 0; k < count; ++k) heads[k] = seat(k).head;
  QUOR_TRY(const std::size_t stored, flush());
  if (stored == count) return true;
  by_itself = count - stored;
  head = heads[stored];
  return false;
}

// The most an island of the world can hold: all its bodies, every record of its pool and the
// rows those lay out, at most the whole table.
struct Limits {
  std::size_t bodies = 0;
  std::size_t contacts = 0;
  std::size_t rows = 0;
};

template <class T>
void room(std::vector<T>& v, std::size_t n) {
  if (v.capacity() < n) v.reserve(n);
}

// Room in an island's frame output, for any island within the limits.
void output_room(impact_frame::Output& o, const Limits& l) {
  room(o.bodies, l.bodies);
  room(o.poses, l.bodies);
  impact_step::Output& s = o.step;
  room(s.bodies, l.bodies);
  room(s.contacts, l.contacts);
  room(s.contact_rows, l.contacts);
  room(s.pairs, l.bodies);
}

// Room in the arrays an island's frame and step keep, for any island within the limits.
void frame_room(impact_frame::Scratch& f, const Limits& l) {
  impact_step::Scratch& s = f.step;
  room(s.order, l.contacts);
  room(s.ends, l.contacts);
  room(s.references, l.rows);
  room(s.bodies, l.bodies);
  room(s.contacts.bodies, l.bodies);
  room(s.response.rows, l.rows);
  room(s.response.velocities, l.bodies);
  room(s.response.body_terms, 8 * l.bodies);  // a power of two of terms a body, at most eight
  impact_correction::Input& c = f.correction;
  room(c.rows, l.rows);
  room(c.pair_contacts, l.contacts);
  room(c.world_contacts, l.contacts);
  room(c.poses, l.bodies);
  room(c.velocities, l.bodies);
  room(f.window, l.rows);
  room(f.poses, l.bodies);
  room(f.contact_rows, l.contacts);
}

void working_room(Working& w, const Limits& l) {
  room(w.island.members, l.bodies);
  room(w.island.records, l.contacts);
  room(w.materials, 8);
  frame_room(w.frame, l);
}

// Every slot made and every array an island takes given room for the largest island the world
// can hold, the first time the frame works in these arrays: so no island that comes later,
// however large, grows them, and a world asks nothing of the heap for its islands after its first
// advance. The room is address space until an island writes it.
[[gnu::cold, gnu::noinline]] void make_room(Scratch& w, Manager& m, const Limits& l) {
  add_slots(w);
  for (std::size_t k = 0; k < side_by_side; ++k) {
    Slot& slot = w.slots[k];
    // The islands waiting side by side never hold more contacts together than the world, so the
    // k-th largest of them at most 1/k of them: the k-th slot has room for that share of the
    // contacts and the rows they lay out (and for all the bodies, which take little room), and
    // each island takes the free slot with the least room that holds it.
    const std::size_t contacts = (l.contacts + k) / (k + 1);
    const Limits share{l.bodies, contacts, std::min(l.rows, 4 * contacts)};
    working_room(slot.working, share);
    output_room(slot.prepared.out, share);
    room(slot.prepared.materials, 8);
  }
  working_room(w.alone, l);
  output_room(w.alone_out, l);
  impact_frame::Input& in = w.input;
  room(in.bodies, l.bodies);
  room(in.step.bodies, l.bodies);
  room(in.step.contacts, l.contacts);
  room(in.step.pairs, l.bodies);
  room(in.step.materials, 8);
  room(w.wake_room, l.bodies);
  room(w.ahead, l.bodies);
  room(w.lanes, side_by_side);
  // The islands side by side hold at most the world's contacts, and so the rows those lay out.
  physical_response::lane_room(w.kernel, l.rows, l.bodies);
  room(w.taken, l.rows);
  room(w.summaries, l.bodies);
  room(w.marks, l.bodies);
  room(w.order, l.bodies);
  room(m.rows.own(), l.rows);
}

// The frame from its grouping on, on an input whose scope is checked, with `out.manager` as its
// manager: the frame's result is written into `out` where it lies, and no manager is moved.
Result<void> group_and_solve(contact_groups::Input&& input, Output& out, std::span<const Shape> shapes,
                             const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                             Registrations registrations, std::uint32_t frame_words) {
  Manager& manager = out.manager;
  if (!registrations.empty() && registrations.size() != input.bodies.size()) {
    return fail("deformation registrations differ from owned bodies");
  }
  std::uint32_t seed = 0;
  std::uint8_t seed_flag = 0;
  for (auto* r : registrations) {
    if (r != nullptr) {
      seed = r->seed;
      seed_flag = r->seed_flag;
      break;
    }
  }
  QUOR_TRY(check_manager(manager, input, frame_words));
  const std::uint64_t started = input.records.size();
  // Whether the stages are timed, asked once for the advance: a timer that asks for itself calls
  // out of line, several times an island.
  const bool timing = stage_timing::enabled();

  // The grouping is made where the frame's result keeps it; the island joint lists of the
  // output's last frame lend their storage.
  contact_groups::Output& g = out.groups;
  Result<void> grouped = [&]() -> Result<void> {
    Timer timer(Stage::Islands, timing);
    // The scope was checked above on this same input.
    if (taken > input.records.size()) return fail("invalid external contact prefix");
    if (capacity) return contact_groups::build_into(input, shapes, capacity->dirty_head, taken, manager.candidate_head, g);
    std::uint32_t unused_head = 0;
    return contact_groups::build_into(input, shapes, 0, taken, unused_head, g);
  }();
  if (!grouped) return std::unexpected(grouped.error());
  // The frame's working arrays, found once: each look-up is a call.
  Scratch& working = manager.working.get();
  {
    const std::size_t contacts = capacity ? static_cast<std::size_t>(capacity->capacity) : g.records.size();
    const std::size_t most = std::max({contacts, g.records.size(), manager.room_contacts});
    const Limits limits{std::max(g.bodies.size(), manager.room_bodies), most,
                        std::min<std::size_t>(std::max<std::size_t>(manager.rows.size(), manager.room_rows), 4 * most)};
    // Made once, for the most the world is known to grow to: a world that grows past that later
    // grows an array only when an island past the first limits needs it, since making all the
    // room again for each piece added would ask far more of the heap.
    if (working.slots.size() < side_by_side) make_room(working, manager, limits);
    // The table's own rows take room in each world the arrays follow, as a copy of a world has its
    // own.
    room(manager.rows.own(), limits.rows);
    // A deforming island's lists hold at most the world's bodies, contacts and shapes.
    if (!registrations.empty()) {
      working.deforming.reserve(g.bodies.size(), std::max(contacts, g.records.size()), shapes.size());
    }
  }
  working.order = std::move(input.active_order);

  Islands islands(g, manager, working, shapes, registrations, timing, std::move(working.summaries), seed, seed_flag);
  islands.summaries.clear();
  islands.head = g.header.last_island;
  QUOR_TRY(islands.solve());
  seed = islands.seed;
  seed_flag = islands.seed_flag;
  const std::vector<SleepRequest>& requests = islands.requests;

  for (const auto& request : requests) {
    for (std::uint32_t i : request.members) {
      if (request.status == impact_frame::rests) {
        sleep_body(g, i);
      } else if (g.bodies[i][body::chain] <= 1) {
        sleep_body(g, i);
        push_candidate(g.bodies, i, manager.candidate_head);
      }
    }
  }
  for (auto* r : registrations) {
    if (r != nullptr) {
      r->seed = seed;
      r->seed_flag = seed_flag;
    }
  }
  out.summaries = std::move(islands.summaries);
  out.frame_records = started;
  return {};
}

}  // namespace

namespace {

// A manager placed in an output of its own, for the frame to write its result beside it.
Result<Output> output_with(Manager&& manager) {
  Result<Output> out{std::in_place};
  out->manager = std::move(manager);
  return out;
}

}  // namespace

Result<Output> calculate_impl(contact_groups::Input input, Manager manager, std::span<const Shape> shapes,
                              const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                              Registrations registrations) {
  std::uint32_t frame_words = 0;
  if (auto r = contact_groups::validate_scope(input, shapes.size(), capacity, true, &frame_words); !r) {
    return std::unexpected(r.error());
  }
  Result<Output> out = output_with(std::move(manager));
  if (auto r = group_and_solve(std::move(input), *out, shapes, capacity, taken, registrations, frame_words); !r) {
    out = std::unexpected(r.error());
  }
  return out;
}

Result<void> tick_in_place(contact_groups::Input&& input, Output& world, std::span<const Shape> shapes,
                           const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                           GeometryProvider* provider, Registrations registrations, std::optional<std::uint64_t> prefix) {
  Manager& manager = world.manager;
  // What the manager check needs clear in the bodies and records, gathered by the scope checks.
  std::uint32_t frame_words = 0;
  if (auto r = contact_groups::validate_scope(input, shapes.size(), capacity, false, &frame_words); !r) {
    return std::unexpected(r.error());
  }
  if (!positive(manager.delta) || manager.delta > 0.25f) return fail("invalid grouped tick delta");
  const float delta = manager.delta;
  // Whether a body woke, and how many records were there when the scope was checked: what the
  // second check of the scope, before the grouping, has to look at again.
  bool woke = false;
  const std::size_t checked = input.records.size();

  if (manager.sleep_reference) {
    const SleepReference ref = *manager.sleep_reference;
    std::uint32_t link = manager.candidate_head;
    std::size_t guard = 0;
    while (link != 0 && link <= input.bodies.size() && guard++ <= 2 * input.bodies.size() + 2) {
      BodyRecord& b = input.bodies[link - 1];
      const std::uint32_t next = b[body::candidate_next];
      const bool near = get(b, body::candidate_flag) == 1 && is_asleep(b) &&
                        (ref.scale * ref.scale) * length_squared(ref.point - get(b, body::centre_of_mass)) <=
                            get(b, body::wake_distance);
      if (!near) {
        link = next;
        continue;
      }
      woke = wake_island(input.bodies, input.active_order, input.selector, manager.candidate_head, link - 1) || woke;
      const bool next_woken = next != 0 && get(input.bodies[next - 1], body::candidate_flag) == 0;
      link = next_woken ? manager.candidate_head : next;
    }
  }

  // The order the frame starts with: the grouping writes each body's predecessor in it.
  input.started = input.active_order.size();
  {
    Timer timer(Stage::Predict);
    // A body its provider predicted ahead from this very body takes that prediction, which is
    // what predicting it here would give to the bit.
    for (std::size_t k = input.active_order.size(); k-- > 0;) {
      const std::uint32_t i = input.active_order[k];
      BodyRecord& b = input.bodies[i];
      if (const BodyRecord* ahead = provider != nullptr ? provider->predicted(i, b, delta) : nullptr) {
        b = *ahead;
        continue;
      }
      QUOR_TRY(predict(b, delta));
    }
  }

  if (provider != nullptr) {
    if (!capacity) return fail("geometry provider requires retained capacity");
    if (capacity->capacity < input.records.size()) return fail("invalid geometry capacity");
    const std::size_t before = input.records.size();
    const std::uint64_t remaining = capacity->capacity - before;
    QUOR_TRY(ask(*provider, input.bodies, remaining, input.records));
    if (wake_touched(input, manager.candidate_head, std::span<const ContactRecord>(input.records).subspan(before))) {
      // The woken bodies' contacts are asked for afresh; those that still touch a sleeping body
      // are dropped.
      woke = true;
      input.records.resize(before);
      QUOR_TRY(ask(*provider, input.bodies, remaining, input.records));
      const auto asleep = [&](const ContactRecord& r) { return touches_sleeping(input.bodies, r); };
      input.records.erase(std::remove_if(input.records.begin() + static_cast<std::ptrdiff_t>(before),
                                         input.records.end(), asleep),
                          input.records.end());
    }
  }
  const std::size_t carried = static_cast<std::size_t>(std::min<std::uint64_t>(taken, input.records.size()));
  woke = wake_touched(input, manager.candidate_head, std::span<const ContactRecord>(input.records.data(), carried)) ||
         woke;

  // With no body woken, only the predicted poses and the appended records changed since the
  // scope was checked; a woken body changes the active order, its links and the candidate chain,
  // and the scope is checked whole.
  if (auto r = woke ? contact_groups::validate_scope(input, shapes.size(), capacity, true, &frame_words)
                    : contact_groups::validate_appended(input, shapes.size(), capacity, checked, frame_words);
      !r) {
    return std::unexpected(r.error());
  }
  return group_and_solve(std::move(input), world, shapes, capacity, prefix.value_or(taken), registrations, frame_words);
}

Result<Output> tick(contact_groups::Input input, Manager manager, std::span<const Shape> shapes,
                    const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                    GeometryProvider* provider, Registrations registrations, std::optional<std::uint64_t> prefix) {
  Result<Output> out = output_with(std::move(manager));
  if (auto r = tick_in_place(std::move(input), *out, shapes, capacity, taken, provider, registrations, prefix); !r) {
    out = std::unexpected(r.error());
  }
  return out;
}


Result<Output> calculate_tick_carried(const contact_groups::Input& input, const Manager& manager,
                                      std::span<const Shape> shapes, const contact_groups::Capacity& capacity,
                                      std::uint64_t prefix) {
  if (input.records.size() < prefix) return fail("invalid external contact prefix");
  return tick(input, manager, shapes, capacity, prefix, nullptr, {});
}

}  // namespace quor_world::grouped_physical_frame
