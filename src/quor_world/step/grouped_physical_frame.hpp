#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/step/contact_groups.hpp"
#include "quor_world/deformation/deformation_world.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/scratch.hpp"
#include "quor_world/step/impact_frame.hpp"
#include "quor_world/step/row_table.hpp"
#include "quor_world/core/vector.hpp"

// One frame of the physical world: sleeping bodies near the sleep reference or touched by
// contacts wake, awake bodies are predicted, world-geometry contacts are asked for, bodies are
// grouped into islands, each island is solved on its own and stored back, and quiet islands fall
// asleep.
namespace quor_world::grouped_physical_frame {

using contact_groups::BodyRecord;
using contact_groups::ContactRecord;
using contact_groups::Shape;

inline constexpr std::size_t max_rows = 40000;

struct EffectiveMass {
  float inverse_mass = 0.0f;
  Mat4 inverse_inertia;
};

struct SleepReference {
  Vec4 point;
  float scale = 0.0f;
};

// The bodies and contact records of one island.
struct Island {
  std::vector<std::uint32_t> members;  // 0-based
  std::vector<std::uint32_t> records;  // 0-based, chain order
};

// One island's working arrays. Its bodies, contacts and pairs lie in the output it was last made
// in (a slot's, or the lone island's), and a slot keeps its materials beside its output: of the
// island's arrays only the lone island's materials are kept here.
struct Working {
  Island island;
  std::vector<contact_rows::Material> materials;
  impact_frame::Scratch frame;
};

// An island waiting, prepared, for its row kernel's passes beside other islands'.
struct Slot {
  Working working;
  impact_frame::Prepared prepared;
  physical_response::SegmentEnds ends{};  // of the island's rows, once its passes ran
  std::uint32_t head = 0;
};

struct Summary {
  std::uint32_t head = 0;  // island head (1-based body index)
  std::uint32_t members = 0;
  std::uint32_t records = 0;
  std::uint8_t stepped = 0;
  std::uint8_t correction_flag = 0;
  bool operator==(const Summary&) const = default;
};

// Working arrays the frame reuses from island to island and, in a world advanced in place, from
// advance to advance. They carry nothing between uses.
struct Scratch {
  // Every island's frame input, written afresh for each, not built anew: only the island's
  // preparation reads it, so the islands waiting side by side share it with the lone one, and its
  // lines stay in the cache from island to island.
  impact_frame::Input input;
  std::vector<float> wake_room;  // the wake distances' storage while the input has no sleep reference
  Working alone;                   // an island solved by itself
  impact_frame::Output alone_out;  // its output, kept for its storage
  deformation_world::GroupWork deforming;  // a deforming group frame's lists
  std::vector<Slot> slots;         // islands solved side by side
  std::vector<EffectiveMass> ahead;  // the effective masses the waiting islands will store
  std::vector<physical_response::Lane> lanes;
  std::vector<std::uint8_t> taken;  // per row, the parts merged from the islands' windows so far
  // Per-advance arrays: the summaries of the advance before (their storage reused), marks per
  // body for the carried chain's check and the active order.
  std::vector<Summary> summaries;
  std::vector<std::uint8_t> marks;
  std::vector<std::uint32_t> order;  // the active order the grouping starts from
  // Storage for the next frame's records, with room for the whole pool: the provider appends into
  // it without growing it.
  std::vector<ContactRecord> records;
  physical_response::LaneScratch kernel;
};

// The world's solver settings and the solver state carried from island to island and from frame
// to frame (the row table, the segments, the material cache).
struct Manager {
  std::optional<impact_frame::Correction> correction;
  std::optional<contact_rows::MaterialPair> material_pair;
  std::vector<contact_rows::Material> materials;  // 1 to 8
  row_table::RowTable rows;                       // 1 to 40,000
  std::vector<EffectiveMass> effective;            // one per body, by position within the island
  std::vector<impact_step::VelocityPair> pairs;    // one per body, by position within the island
  std::optional<SleepReference> sleep_reference;
  Vec4 gravity;
  std::uint64_t row_capacity = 0;
  std::uint64_t iterations = 0;
  std::array<std::uint64_t, 4> segments{};
  float delta = 0.0f;
  float time_scale = 1.0f;
  float response_rate = 1.0f;
  float mass_scale = 1.0f;
  float inverse_mass_scale = 1.0f;
  float default_compliance = 0.0f;
  float default_bias_factor = 0.0f;
  float penetration_allowance = 0.0f;
  float response_limit = 1.0f;
  float torque_scale = 1.0f;
  float torque_normal_limit = 0.0f;
  contact_rows::Material mixed_material{};
  std::uint32_t candidate_head = 0;  // sleeping-candidate chain (link)
  // The most bodies, contact records and rows the world is known to grow to (a prop world's
  // pieces and loose parts as they spawn): the frame's working arrays take room for them when
  // they are first made. 0 is the world as it stands then.
  std::size_t room_bodies = 0;
  std::size_t room_contacts = 0;
  std::size_t room_rows = 0;
  scratch::Kept<Scratch> working;  // the frame's working arrays; a copied manager starts without them
};

// The world record carried from one advance to the next.
struct Output {
  Manager manager;
  contact_groups::Output groups;
  std::vector<Summary> summaries;  // in solve order
  std::uint64_t frame_records = 0;
};

// Contacts of bodies against fixed world geometry, asked for once or twice a frame.
class GeometryProvider {
 public:
  virtual ~GeometryProvider() = default;
  // Appends at most `remaining` records to `out` and leaves those already in it as they are; what
  // it appended before failing is not used.
  [[nodiscard]] virtual Result<void> contacts(std::span<const BodyRecord> bodies, std::uint64_t remaining,
                                              std::vector<ContactRecord>& out) = 0;
  // Body `body`'s prediction for a step of `delta` as its caller worked it out ahead, for the body
  // `before` as it stands just before the frame predicts it: the predicted body when the caller
  // predicted it, with `predict_body`, for that very delta, from `before` to the bit or from a body
  // whose prediction `predicts_to` finds `before` gives, else nothing, and the frame predicts the
  // body itself. Asked once for each awake body, right before
  // the provider's first `contacts` call.
  [[nodiscard]] virtual const BodyRecord* predicted(std::size_t body, const BodyRecord& before, float delta) {
    (void)body;
    (void)before;
    (void)delta;
    return nullptr;
  }
};

// One entry per body, or none at all; a present entry makes its body deform.
using Registrations = std::span<deformation_world::Registration* const>;

// An awake body's pose as a frame predicts it before it asks for world-geometry contacts (the
// poses kept as the old ones, the prediction move cleared); a pose that is not finite is refused.
[[nodiscard]] Result<void> predict_body(BodyRecord& body, float delta);

// Whether `predict_body` makes `predicted` of `before`, for a `predicted` that it made of some body
// for the same delta: true exactly when `before` holds that body's words wherever the prediction
// reads a word or leaves one as it is (the poses it keeps as the old ones among them). The words
// it only writes (the world tensors, the old poses and the prediction move) are not compared, so a
// caller that predicted a body ahead need not keep the body it predicted from.
[[nodiscard]] bool predicts_to(const BodyRecord& before, const BodyRecord& predicted) noexcept;

// The first `taken` records are this frame's carried contacts: sleeping bodies they touch wake.
// Of those, the first `prefix` (default: all of them) carry points relative to body A's centre.
[[nodiscard]] Result<Output> tick(contact_groups::Input input, Manager manager, std::span<const Shape> shapes,
                                  const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                                  GeometryProvider* provider, Registrations registrations,
                                  std::optional<std::uint64_t> prefix = std::nullopt);

// `tick` on the manager where it lies, `world.manager`: the frame's groups, summaries and record
// count are written beside it into `world`, whose own groups and summaries are not read.
[[nodiscard]] Result<void> tick_in_place(contact_groups::Input&& input, Output& world, std::span<const Shape> shapes,
                                         const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                                         GeometryProvider* provider, Registrations registrations,
                                         std::optional<std::uint64_t> prefix = std::nullopt);

[[nodiscard]] Result<Output> calculate_tick_carried(const contact_groups::Input& input, const Manager& manager,
                                                    std::span<const Shape> shapes, const contact_groups::Capacity& capacity,
                                                    std::uint64_t prefix);

[[nodiscard]] Result<Output> calculate_impl(contact_groups::Input input, Manager manager, std::span<const Shape> shapes,
                                            const std::optional<contact_groups::Capacity>& capacity, std::uint64_t taken,
                                            Registrations registrations);

// Wakes a body's island from outside a frame and puts the woken bodies in front of the active
// chain.
void wake(Output& world, std::uint32_t body);

// Wakes the sleeping members of the body's island (0-based index) into the front of the active
// order; true when some body woke.
bool wake_island(std::vector<BodyRecord>& bodies, std::vector<std::uint32_t>& active_order, std::uint32_t selector,
                 std::uint32_t& candidate_head, std::uint32_t body);

void sleep_body(contact_groups::Output& groups, std::uint32_t body);

// The sleeping bodies (0-based) the records touch, in first-seen order.
std::vector<std::uint32_t> asleep_in(std::span<const BodyRecord> bodies, std::span<const ContactRecord> records);

// The 0-based body indices along a chain of links starting at `link`, at most one visit per body.
std::vector<std::uint32_t> chain(std::uint32_t link, std::span<const BodyRecord> bodies, std::size_t next_word);

// Whether every value of an island's stored rows that a later island can read before writing it,
// and every velocity pair, is finite: islands prepared beside it read those only to check that
// they are, and are solved again when one is not. A later island clears and fills its rows before
// anything reads them, and that writes body A's half of the Jacobian and the bias, compliance and
// bounds of every row: what the island left in those words is never read, and is not tested.
// Nor is body B's half of the Jacobian and response of a one-body row (the rows in the second and
// fourth segments of `ends`, which are in order, as the step lays them out): the island does not
// store it, and the table keeps its own, which the island's response found finite where it lies.
bool finite_store(std::span<const impact_step::CompactRow> rows, const physical_response::SegmentEnds& ends,
                  std::span<const impact_step::VelocityPair> pairs);

// The first of the table's rows [from, to) with a word that an island's response reads where it
// lies in the table (words 8-31, the target, batch sum, softness, scale and diagonal) not finite,
// or `to` (at most the table's size, at least `from`) when there is none: the rows before it need
// not be tested again by each island prepared against the table, as long as only finite words are
// written into them.
std::size_t finite_rows(std::span<const impact_step::CompactRow> table, std::size_t from, std::size_t to);

// The matrix stored from word `at`, or none when it does not fit in the record.
std::optional<Mat4> m(const BodyRecord& body, std::size_t at);

}  // namespace quor_world::grouped_physical_frame
