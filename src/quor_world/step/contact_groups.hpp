#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/body/joint.hpp"
#include "quor_world/step/contact_record.hpp"

// Islands: the awake bodies that touch or are jointed, each with its own chain of contact records
// and list of joints, so that every island can be solved by itself. The bookkeeping the world
// carries between frames lives in the body records as 1-based links (0 = none): the two
// alternating active chains, the dirty chain and the island links.
namespace quor_world::contact_groups {

inline constexpr std::size_t max_bodies = 1000;
inline constexpr std::size_t max_records = 10000;
inline constexpr std::size_t max_shapes = 5097;
inline constexpr std::uint32_t none = 0xFFFFFFFFu;

using BodyRecord = joint::BodyRecord;
using ContactRecord = contact_record::Record;

// The words of the body record (quor_world/body/body_record.hpp) and of the contact record
// (quor_world/step/contact_record.hpp) that the grouping and the frame use.
namespace body = body_record;
namespace record = contact_record;

struct Shape {
  std::uint8_t kind = 0;
  std::uint8_t group = 0;
  std::uint8_t mask0 = 0;
  std::uint8_t mask1 = 0;
};

// A joint of the world. Side B is fixed when the joint's `external` byte is 1; then `world_body`
// stands for it and `body_b` is 0.
struct WorldJoint {
  joint::Joint joint;
  std::uint8_t disabled = 0;  // a disabled joint joins nothing
  std::uint32_t body_a = 0;   // links
  std::uint32_t body_b = 0;
  std::optional<BodyRecord> world_body;
};

struct Capacity {
  std::uint64_t capacity = 0;  // contact records the world's pool holds
  std::uint32_t dirty_head = 0;
};

struct Input {
  std::vector<BodyRecord> bodies;
  std::vector<ContactRecord> records;
  std::vector<std::uint32_t> active_order;  // 0-based body indices, in current chain order
  std::vector<WorldJoint> joints;
  std::uint32_t selector = 0;
  // Set by a frame that writes each body's predecessor (body::predecessor): the length the active
  // order had when the frame started with it. The bodies woken since stand in front of them, so
  // the frame's order is the last `started` of the grouping's; the grouping writes the
  // predecessors in it as it walks the order, 0 for its first body and every body outside it.
  std::optional<std::size_t> started;
};

struct Header {
  std::uint32_t island_head = 0;
  std::uint32_t last_island = 0;  // start of the solve order
  std::uint32_t largest = 0;
  std::uint32_t incoming = 0;
  std::uint32_t dirty_head = 0;
  std::uint32_t selector = 0;
  std::uint32_t previous_selector = 0;
  std::array<std::uint32_t, 2> heads{};
  std::array<std::uint32_t, 2> tails{};
  bool operator==(const Header&) const = default;
};

struct Output {
  std::vector<BodyRecord> bodies;
  std::vector<ContactRecord> records;
  std::vector<WorldJoint> joints;
  std::vector<std::vector<std::uint32_t>> island_joints;  // per body; filled at island heads
  Header header;
};

inline std::uint8_t byte_of(std::uint32_t w, unsigned b) noexcept { return static_cast<std::uint8_t>(w >> (8 * b)); }
inline void set_byte(std::uint32_t& w, unsigned b, std::uint8_t v) noexcept {
  w = (w & ~(0xFFu << (8 * b))) | (static_cast<std::uint32_t>(v) << (8 * b));
}
inline bool fixed_side(const ContactRecord& r) noexcept { return word_record::get(r, record::fixed) == 1; }

// The working state of one grouping, on the arrays of the output it is made in.
class Build {
 public:
  Build(std::vector<BodyRecord>& bodies, std::vector<ContactRecord>& records,
        std::vector<std::vector<std::uint32_t>>& queues) noexcept
      : bodies(bodies), records(records), queues(queues) {}

  std::vector<BodyRecord>& bodies;
  std::vector<ContactRecord>& records;
  std::vector<std::vector<std::uint32_t>>& queues;  // joint indices per body
  std::array<std::uint32_t, 2> heads{};
  std::array<std::uint32_t, 2> tails{};
  std::uint32_t island_head = 0;

  // Puts the body at the head of the target chain. The chain it leaves is not unlinked: the
  // grouping moves every body off it and then empties it.
  void move_active(std::uint32_t body, std::uint32_t target);
  // Keeps every member's island index its place in its island's member chain: a body taken in
  // goes last, and the members of an island merged into another follow that island's.
  void join(std::uint32_t a, std::uint32_t b, std::uint32_t target);

 private:
  void adopt(std::uint32_t head, std::uint32_t body);
};

// `awake_records`: every record must touch awake bodies only. The frame checks its input once
// before it wakes the bodies that carried contacts touch, so that check waits for the grouping.
// `frame_words`, if given: on success, the words of every body and record that the grouped frame
// needs clear (the bodies' frame_zero words and the bits of their step flags above the lowest; the
// records' flags_reserved, response above its lowest bit and group_end) are OR'ed into it, read in
// the same pass, each flag's bits as they lie in its word. The frame refuses its manager when they
// are not 0, at the place of that check: only whether any bit is set counts.
[[nodiscard]] Result<void> validate_scope(const Input& input, std::size_t shapes, const std::optional<Capacity>& capacity,
                                          bool awake_records = true, std::uint32_t* frame_words = nullptr);

// `validate_scope` again on an input that passed it with `awake_records` false and has changed
// since only as a frame changes it before its grouping when no body wakes: poses predicted (a
// prediction refuses a pose that is not finite) and records appended from `checked` on. Nothing
// else it checked can have changed: the bodies' checked words, the active order and its links,
// the dirty chain and the joints. Left to check are the counts and capacity the records reach,
// the awake test of the records checked before and the whole test of the appended ones; the
// faults come in validate_scope's order, with its messages. `frame_words`: as validate_scope's,
// for the appended records (those checked before, and the bodies, were added by it).
[[nodiscard]] Result<void> validate_appended(const Input& input, std::size_t shapes, const std::optional<Capacity>& capacity,
                                             std::size_t checked, std::uint32_t& frame_words);

// Takes the input's bodies, records and joints and leaves its active order, whose storage the
// caller may keep. The input is one the scope checks accepted, its records touching awake bodies
// only. `queues`: lists whose storage the output's island joint lists reuse (what they hold is
// dropped).
[[nodiscard]] Result<Output> build(Input& input, std::span<const Shape> shapes, std::uint32_t dirty_head, std::uint64_t prefix,
                                   std::uint32_t& candidate_head, std::vector<std::vector<std::uint32_t>> queues = {});
// The same, made in `out` where it lies, in place of whatever it held: its island joint lists
// serve as `queues`, and every other part is replaced. Made afresh, a frame's grouping was moved
// twice on its way into the world record. Refused, `out` holds no grouping.
[[nodiscard]] Result<void> build_into(Input& input, std::span<const Shape> shapes, std::uint32_t dirty_head,
                                      std::uint64_t prefix, std::uint32_t& candidate_head, Output& out);
[[nodiscard]] Result<Output> calculate_carried_owned(Input input, std::span<const Shape> shapes, const Capacity& capacity,
                                                     std::uint64_t prefix, std::uint32_t& candidate_head);
[[nodiscard]] Result<Output> calculate_with_geometry(const Input& input, std::span<const Shape> shapes, std::uint64_t prefix);

}  // namespace quor_world::contact_groups
