#include "quor_world/step/contact_groups.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/core/lanes.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::contact_groups {

namespace {

using word_record::get;
using word_record::set;

// The chain links a body without a carried capacity must have cleared: dirty, member, active and
// sleeping-candidate chains and the predecessor.
constexpr word_record::Word chain_links[] = {body::dirty_next,      body::dirty_previous, body::next_member,
                                             body::active_next,     body::active_previous, body::candidate_next,
                                             body::candidate_previous, body::predecessor};

bool in_island(const BodyRecord& b) noexcept { return (b[body::island_flag] & 1u) != 0; }

// Marks per body while the scope is checked: bit 0 in the active order, bit 1 seen on the dirty
// chain.
constexpr std::uint8_t marked_active = 1;
constexpr std::uint8_t marked_dirty = 2;

// The words of a body the grouped frame needs clear, as stray bits: its zero words and the bits
// of its step flags above the lowest. Only whether any is set is asked, so the flags are masked
// where they lie in their words, a whole word's bytes at once.
constexpr std::uint32_t above_lowest(const word_record::Byte& flag) noexcept { return 0xFEu << (8 * flag.byte()); }

[[gnu::always_inline]] inline std::uint32_t frame_stray(const BodyRecord& b) noexcept {
  static_assert(body::has_torque.word() == body::touched.word() && body::has_force.word() == body::touched.word() &&
                body::wall_guard.word() == body::touched.word());
  std::uint32_t stray = get(b, body::frame_zero);
  for (const std::uint32_t w : word_record::words(b, body::frame_zero_tail)) stray |= w;
  stray |= b[body::touched.word()] & (above_lowest(body::touched) | above_lowest(body::has_torque) |
                                  above_lowest(body::has_force) | above_lowest(body::wall_guard));
  stray |= b[body::torque_scaled.word()] & above_lowest(body::torque_scaled);
  stray |= b[body::pending.word()] & above_lowest(body::pending);
  return stray;
}

// The same of a record: word 3's second byte, the response byte above its lowest bit and the
// manifold's end.
[[gnu::always_inline]] inline std::uint32_t frame_stray(const ContactRecord& r) noexcept {
  static_assert(record::response.word() == record::flags_reserved.word());
  constexpr std::uint32_t reserved = 0xFFu << (8 * record::flags_reserved.byte());
  constexpr std::uint32_t group_end = 0xFFu << (8 * record::group_end.byte());
  return (r[record::flags_reserved.word()] & (reserved | above_lowest(record::response))) | (r[record::group_end.word()] & group_end);
}

// A body's words tested four at a time where they lie: each run read whole, the words of a run
// that a test does not cover masked to 0, which passes it.
lanes::Bits run_at(const BodyRecord& b, std::size_t at) noexcept {
  lanes::Bits v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// The answers of compares, each lane all ones or zero: lanes set where `v` is not zero, or above
// `bound` (both taken as unsigned words). Whether any lane of an answer is set is read from their
// top bits, all four at once.
lanes::Bits nonzero(lanes::Bits v) noexcept { return reinterpret_cast<lanes::Bits>(v != lanes::Bits{}); }
lanes::Bits above(lanes::Bits v, lanes::Bits bound) noexcept { return reinterpret_cast<lanes::Bits>(v > bound); }
bool any_set(lanes::Bits answer) noexcept { return !lanes::finite_lanes(answer); }

lanes::Bits splat_bound(std::uint64_t bound) noexcept {
  const std::uint32_t word = static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 0xFFFFFFFFu));
  return lanes::Bits{word, word, word, word};
}

// The words that must be zero: the world words and the tail (its first lane is the guard word,
// not among them).
lanes::Bits zero_runs(const BodyRecord& b) noexcept {
  static_assert(body::world_zero.count == 4 && body::tail_zero.count == 3 && body::tail_zero.word_end() == body::record_words);
  return run_at(b, body::world_zero.word()) | (run_at(b, body::tail_zero.word() - 1) & lanes::Bits{0u, ~0u, ~0u, ~0u});
}

// The island and chain links of a body, in runs of four words: `island` the record links and the
// first two member links, `members` the rest up to the previous island in solve order, `dirty` the
// dirty links and the next member, `active` the active and candidate links, and `predecessor`; the
// words between them masked out. Together they are `chain_links` and the island words 0-7.
struct LinkRuns {
  lanes::Bits island;
  lanes::Bits members;
  lanes::Bits dirty;
  lanes::Bits active;
  lanes::Bits predecessor;
};

LinkRuns link_runs(const BodyRecord& b) noexcept {
  static_assert(body::first_record.word() == 0 && body::last_record.word() == 1 && body::first_member.word() == 2 &&
                body::next_island.word() == 4 && body::solve_previous.word() == 7);
  static_assert(std::size(chain_links) == 8 && chain_links[0].word() == 188 && chain_links[1].word() == 189 &&
                chain_links[2].word() == 191 && chain_links[3].word() == 192 && chain_links[4].word() == 193 &&
                chain_links[5].word() == 194 && chain_links[6].word() == 195 && chain_links[7].word() == 198);
  return LinkRuns{run_at(b, body::first_record.word()), run_at(b, body::next_island.word()),
                  run_at(b, body::dirty_next.word()) & lanes::Bits{~0u, ~0u, 0u, ~0u}, run_at(b, body::active_next.word()),
                  run_at(b, body::predecessor.word() - 2) & lanes::Bits{0u, 0u, ~0u, 0u}};
}

// What the pass over the bodies sees for the carried checks: the bodies flagged dirty and whether
// one not flagged has a dirty link, for the dirty chain's membership; whether an active body has a
// link beyond the capacity or the bodies, and whether the active bodies' links follow the order.
struct CarriedFlags {
  std::size_t flagged = 0;
  bool loose = false;
  bool foreign = false;
  bool linked = true;
};

// The ownership of every body and, with a carried capacity, the links of the active ones, in one
// pass: an ownership fault refuses at once, the carried faults are refused after the pass in
// their order, since every body's ownership is checked first. `positions`: each active body's
// place in the order.
Result<void> validate_bodies(const Input& in, const std::optional<Capacity>& capacity, std::span<const std::uint8_t> marks,
                             std::span<const std::uint16_t> positions, std::uint32_t& stray, CarriedFlags& flags) {
  const std::size_t n = in.bodies.size();
  const std::size_t order = in.active_order.size();
  const std::uint64_t records = capacity ? capacity->capacity : 0;
  // The bounds of the links, as words: a bound past the largest word passes every word, as the
  // wider compare did.
  const lanes::Bits body_bound = splat_bound(n);
  const lanes::Bits record_bound = splat_bound(records);
  // Each body's tests are taken all together, without an early exit between them: every word they
  // read lies in the record, and which of them fails makes no difference, as each refuses alike.
  for (std::size_t i = 0; i < n; ++i) {
    const bool active = (marks[i] & marked_active) != 0;
    const BodyRecord& b = in.bodies[i];
    const LinkRuns links = link_runs(b);
    const std::uint8_t dirty = get(b, body::dirty_flag);
    const std::uint8_t candidate = get(b, body::candidate_flag);
    bool ok = !any_set(nonzero(zero_runs(b))) && get(b, body::marker) == 448;
    if (!capacity) ok &= !any_set(nonzero(links.island | links.members | links.dirty | links.active | links.predecessor));
    ok &= b[body::chain] == (active ? in.selector : none);
    ok &= (b[body::island_flag] & 0xFFFEu) == 0;
    ok &= dirty <= 1 && (capacity || dirty == 0) && candidate <= 1 && (!active || candidate == 0);
    ok &= finite(get(b, body::centre_of_mass));
    if (!ok) return fail("unsupported contact-group body ownership");
    stray |= frame_stray(b);
    flags.flagged += dirty;
    flags.loose = flags.loose || (dirty == 0 && (b[body::dirty_next] | b[body::dirty_previous]) != 0);
    if (capacity && active) {
      // The island's record links against the records' bound, the others against the bodies'.
      const lanes::Bits island_bound = __builtin_shufflevector(record_bound, body_bound, 0, 1, 6, 7);
      const lanes::Bits beyond = (above(links.island, island_bound) | above(links.members, body_bound)) |
                                 (above(links.dirty, body_bound) | above(links.active, body_bound)) |
                                 above(links.predecessor, body_bound);
      const bool near = !any_set(beyond);
      flags.foreign = flags.foreign || !near;
      const std::size_t k = positions[i];
      const std::uint32_t next = k + 1 < order ? in.active_order[k + 1] + 1 : 0;
      const std::uint32_t previous = k > 0 ? in.active_order[k - 1] + 1 : 0;
      flags.linked = flags.linked && b[body::active_next] == next && b[body::active_previous] == previous;
    }
  }
  return {};
}

// The carried checks after the pass over the bodies, in their order: the capacity and dirty head,
// the active bodies' links (a foreign link anywhere before links that do not follow the order),
// the dirty chain and its membership.
Result<void> validate_carried(const Input& in, const Capacity& cap, std::span<std::uint8_t> marks, const CarriedFlags& flags) {
  const std::size_t n = in.bodies.size();
  if (cap.capacity > max_records || in.records.size() > cap.capacity || cap.dirty_head > n) {
    return fail("invalid carried contact capacity or dirty head");
  }
  if (flags.foreign) return fail("foreign carried group link");
  if (!flags.linked) return fail("inconsistent carried active links");
  std::uint32_t previous = 0;
  std::size_t length = 0;
  for (std::uint32_t link = cap.dirty_head; link != 0;) {
    if (link > n || (marks[link - 1] & marked_dirty) != 0) return fail("invalid carried dirty chain");
    const BodyRecord& b = in.bodies[link - 1];
    if (get(b, body::dirty_flag) != 1 || b[body::dirty_previous] != previous) {
      return fail("invalid carried dirty chain");
    }
    marks[link - 1] |= marked_dirty;
    previous = link;
    link = b[body::dirty_next];
    ++length;
  }
  // The chain holds `length` flagged bodies, each once: it holds every flagged body exactly when
  // there are no more of them. Then the bodies off it are those not flagged, whose links must be 0.
  if (flags.flagged != length || flags.loose) return fail("inconsistent carried dirty membership");
  return {};
}

bool awake(const BodyRecord& b) noexcept { return b[body::chain] != none; }

std::uint8_t response_byte(const ContactRecord& r, std::span<const Shape> shapes) {
  if (get(r, record::shapes_decide) == 0) return 1;
  const Shape& a = shapes[r[record::shape_a] - 1];
  const Shape& b = shapes[r[record::shape_b] - 1];
  if (a.group != b.group || (a.group & 1u) != 0) return 1;
  if ((b.mask1 & a.mask0) != 0) return 1;
  return static_cast<std::uint8_t>(b.mask0 & a.mask1);
}

constexpr std::string_view bad_record = "unsupported contact-group impact record";

// The point and normal words of the records checked so far, folded so that a word with every
// exponent bit set leaves the top bit of its lane set: one test after the records, none within a
// record. Which record is not finite makes no difference: every record's fault is the same.
class Finite {
 public:
  [[gnu::always_inline]] void add(const ContactRecord& r) noexcept {
    for (std::size_t i = 0; i < lanes_.size(); ++i) lanes_[i] |= (r[record::vectors.word() + i] & 0x7F800000u) + 0x00800000u;
  }
  [[nodiscard]] bool all() const noexcept {
    std::uint32_t top = 0;
    for (const std::uint32_t lane : lanes_) top |= lane;
    return (top & 0x80000000u) == 0;
  }

 private:
  std::array<std::uint32_t, record::vectors.count> lanes_{};
};

// Inlined into the loops over the records, which take the bodies' span once. All but the point
// and normal, which `finite` gathers.
[[gnu::always_inline]] inline bool record_ok(std::span<const BodyRecord> bodies, const ContactRecord& r,
                                             std::size_t shapes, std::uint64_t link_limit, bool awake_records,
                                             std::uint32_t& stray, Finite& finite) {
  const std::size_t n = bodies.size();
  const std::uint32_t a = r[record::body_a];
  const std::uint32_t b = r[record::body_b];
  const std::uint32_t flags = r[record::flags];
  const std::uint32_t rule = r[record::shape_rule];
  // The fixed byte at most 1 and the tag 1 in one test of their word (the bytes between are the
  // frame's, gathered as stray bits); then the fixed side is the word's lowest bit.
  const bool fixed = (flags & 1u) != 0;
  const bool decide = rule >= 0x01000000u;
  const std::uint32_t shape_a = r[record::shape_a];
  const std::uint32_t shape_b = r[record::shape_b];
  bool ok = a - 1u < n && b <= n && (flags & 0xFF0000FEu) == 0x01000000u && r[record::next] <= link_limit &&
            rule < 0x02000000u && std::max(shape_a, shape_b) <= shapes;
  ok = ok && (fixed || (b >= 1 && a != b));
  ok = ok && (!decide || std::min(shape_a, shape_b) != 0);
  if (ok && awake_records) ok = awake(bodies[a - 1]) && (fixed || awake(bodies[b - 1]));
  finite.add(r);
  stray |= frame_stray(r);
  return ok;
}

void remove_candidate(std::vector<BodyRecord>& bodies, std::uint32_t link, std::uint32_t& head) {
  BodyRecord& b = bodies[link - 1];
  const std::uint32_t next = b[body::candidate_next];
  const std::uint32_t previous = b[body::candidate_previous];
  if (previous != 0) {
    bodies[previous - 1][body::candidate_next] = next;
  } else if (head == link) {
    head = next;
  }
  if (next != 0) bodies[next - 1][body::candidate_previous] = previous;
  b[body::candidate_next] = 0;
  b[body::candidate_previous] = 0;
  set(b, body::candidate_flag, 0);
}

void push_dirty(std::vector<BodyRecord>& bodies, std::uint32_t link, std::uint32_t& head) {
  BodyRecord& b = bodies[link - 1];
  if (get(b, body::dirty_flag) == 1) return;
  set(b, body::dirty_flag, 1);
  b[body::dirty_next] = head;
  b[body::dirty_previous] = 0;
  if (head != 0) bodies[head - 1][body::dirty_previous] = link;
  head = link;
}

void clear_membership(BodyRecord& b) {
  b[body::island_flag] &= ~1u;
  b[body::next_member] = 0;
}

// Whether `Build::join(a, b, target)` would change nothing: both bodies already on the target
// chain and in one island of this frame, as an island's records after its first mostly find them.
[[gnu::always_inline]] inline bool joined(std::span<const BodyRecord> bodies, std::uint32_t a, std::uint32_t b,
                                          std::uint32_t target) noexcept {
  const BodyRecord& ba = bodies[a - 1];
  const std::uint32_t head = ba[body::island_head];
  if (ba[body::chain] != target || !in_island(ba) || head == 0) return false;
  if (b == 0) return true;
  const BodyRecord& bb = bodies[b - 1];
  return bb[body::chain] == target && in_island(bb) && bb[body::island_head] == head;
}

}  // namespace

void Build::move_active(std::uint32_t link, std::uint32_t target) {
  BodyRecord& b = bodies[link - 1];
  if (b[body::chain] == target) return;
  b[body::active_next] = heads[target];
  b[body::active_previous] = 0;
  if (heads[target] != 0) {
    bodies[heads[target] - 1][body::active_previous] = link;
  } else {
    tails[target] = link;
  }
  heads[target] = link;
  b[body::chain] = target;
}

void Build::adopt(std::uint32_t head, std::uint32_t link) {
  BodyRecord& h = bodies[head - 1];
  BodyRecord& b = bodies[link - 1];
  b[body::island_head] = head;
  b[body::island_flag] |= 1u;
  b[body::next_member] = 0;
  b[body::island_index] = h[body::member_count];
  bodies[h[body::last_member] - 1][body::next_member] = link;
  h[body::last_member] = link;
  h[body::member_count] += 1;
}

void Build::join(std::uint32_t a, std::uint32_t b, std::uint32_t target) {
  move_active(a, target);
  if (b != 0) move_active(b, target);
  const std::uint32_t e = in_island(bodies[a - 1]) ? bodies[a - 1][body::island_head] : 0;
  const std::uint32_t c = b != 0 && in_island(bodies[b - 1]) ? bodies[b - 1][body::island_head] : 0;
  if (e != 0 && c != 0) {
    if (e == c) return;
    BodyRecord& ce = bodies[c - 1];
    const std::uint32_t next = ce[body::next_island];
    const std::uint32_t previous = ce[body::previous_island];
    if (previous != 0) {
      bodies[previous - 1][body::next_island] = next;
    } else {
      island_head = next;
    }
    if (next != 0) bodies[next - 1][body::previous_island] = previous;
    BodyRecord& ee = bodies[e - 1];
    bodies[ee[body::last_member] - 1][body::next_member] = ce[body::first_member];
    ee[body::last_member] = ce[body::last_member];
    if (ce[body::first_record] != 0) {
      if (ee[body::last_record] != 0) {
        records[ee[body::last_record] - 1][record::next] = ce[body::first_record];
      } else {
        ee[body::first_record] = ce[body::first_record];
      }
      ee[body::last_record] = ce[body::last_record];
    }
    // C's members follow E's: each keeps its place in C behind E's members.
    const std::uint32_t behind = ee[body::member_count];
    ee[body::member_count] += ce[body::member_count];
    ee[body::record_count] += ce[body::record_count];
    for (std::uint32_t j : queues[c - 1]) queues[e - 1].push_back(j);
    queues[c - 1].clear();
    for (std::uint32_t m = ce[body::first_member]; m != 0; m = bodies[m - 1][body::next_member]) {
      bodies[m - 1][body::island_head] = e;
      bodies[m - 1][body::island_index] += behind;
    }
    return;
  }
  if (e != 0) {
    if (b != 0) adopt(e, b);
    return;
  }
  if (c != 0) {
    adopt(c, a);
    return;
  }
  BodyRecord& h = bodies[a - 1];
  h[body::island_head] = a;
  h[body::island_flag] |= 1u;
  h[body::first_member] = a;
  h[body::last_member] = a;
  h[body::next_member] = 0;
  h[body::island_index] = 0;
  h[body::member_count] = 1;
  h[body::first_record] = 0;
  h[body::last_record] = 0;
  h[body::record_count] = 0;
  h[body::next_island] = island_head;
  h[body::previous_island] = 0;
  if (island_head != 0) bodies[island_head - 1][body::previous_island] = a;
  island_head = a;
  if (b != 0 && b != a) adopt(a, b);
}

Result<void> validate_scope(const Input& in, std::size_t shapes, const std::optional<Capacity>& capacity,
                            bool awake_records, std::uint32_t* frame_words) {
  std::uint32_t stray = 0;
  const std::size_t n = in.bodies.size();
  if (n < 1 || n > max_bodies || in.records.size() > max_records || in.selector > 1 || in.active_order.size() > n ||
      shapes > max_shapes) {
    return fail("invalid contact-group counts or selector");
  }
  // At most `max_bodies` marks and places, checked above: kept on the stack, with only the
  // bodies' marks cleared; a place is written for each active body, and only those are read.
  std::array<std::uint8_t, max_bodies> buffer;
  std::array<std::uint16_t, max_bodies> places;
  const std::span<std::uint8_t> marks(buffer.data(), n);
  std::ranges::fill(marks, std::uint8_t{0});
  for (std::size_t k = 0; k < in.active_order.size(); ++k) {
    const std::uint32_t i = in.active_order[k];
    if (i >= n || marks[i] != 0) return fail("invalid contact-group active permutation");
    marks[i] = marked_active;
    places[i] = static_cast<std::uint16_t>(k);
  }
  CarriedFlags carried;
  if (auto r = validate_bodies(in, capacity, marks, std::span(places.data(), n), stray, carried); !r) return r;
  if (capacity) {
    if (auto r = validate_carried(in, *capacity, marks, carried); !r) return r;
  }
  for (const auto& j : in.joints) {
    const bool fixed = j.joint.external == 1;
    bool ok = j.body_a >= 1 && j.body_a <= n && j.body_b != j.body_a && j.body_b <= n;
    ok = ok && (fixed ? j.body_b == 0 : !j.world_body.has_value() && j.body_b != 0);
    if (!ok) return fail("unsupported contact-group joint");
  }
  const std::uint64_t link_limit = capacity ? capacity->capacity : 0;
  const std::span<const BodyRecord> bodies(in.bodies);
  // The bodies are checked above: those in the active order awake, every other one asleep. With
  // all of them in it, a record's bodies are awake as soon as they are in range.
  const bool awake_tested = awake_records && in.active_order.size() != n;
  Finite finite;
  for (const auto& r : in.records) {
    if (!record_ok(bodies, r, shapes, link_limit, awake_tested, stray, finite)) return fail(bad_record);
  }
  if (!finite.all()) return fail(bad_record);
  if (frame_words != nullptr) *frame_words |= stray;
  return {};
}

Result<void> validate_appended(const Input& in, std::size_t shapes, const std::optional<Capacity>& capacity,
                               std::size_t checked, std::uint32_t& frame_words) {
  // In validate_scope's order: the counts, the bodies, the carried capacity and chains, the
  // joints, the records. Of the counts only the records' can have changed; the bodies, chains and
  // joints are as they were checked.
  if (in.records.size() > max_records) return fail("invalid contact-group counts or selector");
  if (capacity && in.records.size() > capacity->capacity) return fail("invalid carried contact capacity or dirty head");
  const std::uint64_t link_limit = capacity ? capacity->capacity : 0;
  const std::size_t first_new = std::min(checked, in.records.size());
  // As checked, the bodies in the active order are awake and every other one asleep: with all of
  // them in it, every body is awake and only the range of the appended records' bodies is left.
  const bool all_awake = in.active_order.size() == in.bodies.size();
  // The records checked before: all but the awake test still holds, so their bodies are in range.
  for (std::size_t k = all_awake ? first_new : 0; k < first_new; ++k) {
    const ContactRecord& r = in.records[k];
    if (!awake(in.bodies[r[record::body_a] - 1]) || (!fixed_side(r) && !awake(in.bodies[r[record::body_b] - 1]))) {
      return fail(bad_record);
    }
  }
  const std::span<const BodyRecord> bodies(in.bodies);
  // Gathered apart from `frame_words`, which the records could alias, and added on success.
  std::uint32_t stray = 0;
  Finite finite;
  for (std::size_t k = first_new; k < in.records.size(); ++k) {
    if (!record_ok(bodies, in.records[k], shapes, link_limit, !all_awake, stray, finite)) return fail(bad_record);
  }
  if (!finite.all()) return fail(bad_record);
  frame_words |= stray;
  return {};
}

namespace {

// The joints of the awake bodies, and those that pull a sleeping body into an awake one, joined
// before the records. Out of line, and asked for only with joints: most frames have none, and a
// loop over the active order looked for them at every body.
[[gnu::noinline]] void join_jointed(Build& g, const Input& in, std::uint32_t other, std::uint32_t& dirty_head,
                                    std::uint32_t& candidate_head) {
  const std::vector<std::uint32_t>& order = in.active_order;
  // Which bodies slept as the grouping began, and which of them a joint woke. Nothing before
  // this writes a body's chain word.
  std::vector<std::uint8_t> asleep(g.bodies.size());
  for (std::size_t i = 0; i < g.bodies.size(); ++i) asleep[i] = g.bodies[i][body::chain] == none ? 1 : 0;
  std::vector<std::uint8_t> woken(g.bodies.size());
  std::vector<std::uint32_t> considered;
  for (std::uint32_t i : order) {
    const std::uint32_t link = i + 1;
    for (std::size_t j = in.joints.size(); j-- > 0;) {
      if (in.joints[j].disabled == 0 && in.joints[j].body_a == link) {
        considered.push_back(static_cast<std::uint32_t>(j));
      }
    }
    for (std::size_t j = in.joints.size(); j-- > 0;) {
      const WorldJoint& wj = in.joints[j];
      if (wj.disabled != 0 || wj.body_b != link || wj.joint.external == 1 || !asleep[wj.body_a - 1]) continue;
      considered.push_back(static_cast<std::uint32_t>(j));
      const std::uint32_t a = wj.body_a;
      if (woken[a - 1]) continue;
      woken[a - 1] = 1;
      remove_candidate(g.bodies, a, candidate_head);
      push_dirty(g.bodies, a, dirty_head);
      clear_membership(g.bodies[a - 1]);
    }
  }
  for (std::size_t k = considered.size(); k-- > 0;) {
    const WorldJoint& wj = in.joints[considered[k]];
    g.join(wj.body_a, wj.joint.external == 1 ? 0 : wj.body_b, other);
    auto& queue = g.queues[g.bodies[wj.body_a - 1][body::island_head] - 1];
    queue.insert(queue.begin(), considered[k]);
  }
}

}  // namespace

Result<Output> build(Input& in, std::span<const Shape> shapes, std::uint32_t dirty_head, std::uint64_t prefix,
                     std::uint32_t& candidate_head, std::vector<std::vector<std::uint32_t>> queues) {
  Result<Output> out{std::in_place};
  out->island_joints = std::move(queues);
  QUOR_TRY(build_into(in, shapes, dirty_head, prefix, candidate_head, *out));
  return out;
}

Result<void> build_into(Input& in, std::span<const Shape> shapes, std::uint32_t dirty_head, std::uint64_t prefix,
                        std::uint32_t& candidate_head, Output& out) {
  out.bodies = std::move(in.bodies);
  out.records = std::move(in.records);
  Build g(out.bodies, out.records, out.island_joints);
  for (auto& queue : g.queues) queue.clear();
  g.queues.resize(g.bodies.size());
  const std::uint32_t cur = in.selector;
  const std::uint32_t other = 1 - cur;
  const std::vector<std::uint32_t>& order = in.active_order;

  // The bodies of the active order leave its chain one by one, each as a joint or record first
  // moves it onto the other chain and the rest in order at the end, so the chain they leave is
  // never linked: its links are rewritten as they move, and its ends are empty once all have.
  // The frame's own order is the last `started` bodies of this one: before it the predecessor is 0.
  const std::size_t first_started = in.started ? order.size() - std::min(*in.started, order.size()) : 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::uint32_t i = order[k];
    push_dirty(g.bodies, i + 1, dirty_head);
    clear_membership(g.bodies[i]);
    if (in.started) g.bodies[i][body::predecessor] = k > first_started ? order[k - 1] + 1 : 0;
  }
  // Every other body slept as the grouping began: it has none.
  if (in.started && order.size() != g.bodies.size()) {
    for (BodyRecord& b : g.bodies) {
      if (b[body::chain] == none) b[body::predecessor] = 0;
    }
  }

  if (!in.joints.empty()) join_jointed(g, in, other, dirty_head, candidate_head);

  // The external records' points become world points before the records join: the joins read
  // neither points nor centres, and an overflow refuses the grouping whatever was joined first.
  const std::size_t external = static_cast<std::size_t>(std::min<std::uint64_t>(prefix, g.records.size()));
  for (std::size_t k = 0; k < external; ++k) {
    ContactRecord& r = g.records[k];
    const Vec4 point = get(r, record::point) + get(g.bodies[r[record::body_a] - 1], body::centre_of_mass);
    if (!finite(point)) return fail("contact-group point overflow");
    set(r, record::point, point);
  }
  for (std::size_t k = 0; k < g.records.size(); ++k) {
    ContactRecord& r = g.records[k];
    const std::uint32_t a = r[record::body_a];
    const std::uint32_t b = fixed_side(r) ? 0 : r[record::body_b];
    if (!joined(g.bodies, a, b, other)) g.join(a, b, other);
    BodyRecord& h = g.bodies[g.bodies[a - 1][body::island_head] - 1];
    const std::uint32_t link = static_cast<std::uint32_t>(k + 1);
    r[record::next] = h[body::first_record];
    h[body::first_record] = link;
    if (h[body::last_record] == 0) h[body::last_record] = link;
    h[body::record_count] += 1;
  }

  for (const std::uint32_t i : order) {
    if (g.bodies[i][body::chain] == cur) g.join(i + 1, 0, other);
  }
  g.heads[cur] = 0;
  g.tails[cur] = 0;

  Header header;
  std::uint32_t previous = 0;
  for (std::uint32_t island = g.island_head; island != 0; island = g.bodies[island - 1][body::next_island]) {
    BodyRecord& h = g.bodies[island - 1];
    h[body::solve_previous] = previous;
    previous = island;
    header.largest = std::max(header.largest, h[body::member_count]);
    for (std::uint32_t j : g.queues[island - 1]) {
      WorldJoint& wj = in.joints[j];
      wj.joint.index_a = g.bodies[wj.body_a - 1][body::island_index];
      wj.joint.index_b = wj.joint.external == 1 ? none : g.bodies[wj.body_b - 1][body::island_index];
      wj.joint.skip = 0;
    }
  }

  // Every record is on the chain of exactly one island, and what it takes from there are its
  // bodies' indices, all given above: the records are filled in storage order, not chain by chain.
  for (ContactRecord& r : g.records) {
    r[record::index_a] = g.bodies[r[record::body_a] - 1][body::island_index];
    r[record::index_b] = fixed_side(r) ? none : g.bodies[r[record::body_b] - 1][body::island_index];
    set(r, record::response, response_byte(r, shapes));
  }

  header.island_head = g.island_head;
  header.last_island = previous;
  header.incoming = static_cast<std::uint32_t>(order.size());
  header.dirty_head = dirty_head;
  header.selector = other;
  header.previous_selector = cur;
  header.heads = g.heads;
  header.tails = g.tails;
  out.header = header;
  out.joints = std::move(in.joints);
  return {};
}

Result<Output> calculate_carried_owned(Input input, std::span<const Shape> shapes, const Capacity& capacity,
                                       std::uint64_t prefix, std::uint32_t& candidate_head) {
  QUOR_TRY(validate_scope(input, shapes.size(), capacity));
  if (prefix > input.records.size()) return fail("invalid external contact prefix");
  return build(input, shapes, capacity.dirty_head, prefix, candidate_head);
}

Result<Output> calculate_with_geometry(const Input& input, std::span<const Shape> shapes, std::uint64_t prefix) {
  QUOR_TRY(validate_scope(input, shapes.size(), std::nullopt));
  if (prefix > input.records.size()) return fail("invalid external contact prefix");
  std::uint32_t scratch = 0;
  Input copy = input;
  return build(copy, shapes, 0, prefix, scratch);
}

}  // namespace quor_world::contact_groups
