#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quor_world/solver/contact_rows.hpp"
#include "quor_world/solver/joint_rows.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/body/joint.hpp"
#include "quor_world/solver/main_contact_response.hpp"
#include "quor_world/solver/physical_response.hpp"
#include "quor_world/core/vector.hpp"

// The velocity solve of one island for one step: joints are prepared, contacts ordered into
// manifolds, the row table laid out in four segments and filled with joint and contact rows, the
// impulse response iterated, and the impulses written back into contacts, joints and bodies before
// the velocity changes and applied forces are integrated.
//
// The solve works in rate units: velocities enter divided by h = delta × time_scale, forces as
// accelerations, and the resulting velocity changes are multiplied by h when applied.
namespace quor_world::impact_step {

inline constexpr std::size_t max_rows = 40000;

using CompactRow = main_contact_response::CompactRow;
using VelocityPair = physical_response::VelocityPair;

struct Body {
  Mat4 effective_inverse_inertia;  // world inverse inertia × (1/Q)
  Mat4 inverse_inertia;            // world frame
  Vec4 contact_impulse;            // summed contact impulses of this step
  Vec4 torque;
  Vec4 force;
  float effective_inverse_mass = 0.0f;
  float inverse_mass = 0.0f;
  Vec4 position;  // centre of mass
  Vec4 angular_velocity;
  Vec4 linear_velocity;
  std::uint8_t torque_scaled = 0;
  std::uint8_t wall_guard = 0;
  std::uint8_t touched = 0;
  std::uint8_t has_torque = 0;
  std::uint8_t has_force = 0;
};

struct IslandJoint {
  std::optional<std::uint64_t> other;  // the second body's island index
  joint::Joint joint;
  std::uint64_t body = 0;                        // the first body's island index
  std::optional<joint::BodyRecord> anchor;       // the second body when it is outside the island

  // Two-body: the second body is an island body.
  bool two_body() const noexcept { return other.has_value() && joint.external == 0; }
};

struct Joints {
  std::vector<joint::BodyRecord> bodies;  // one per island body, read only when there are joints
  std::vector<IslandJoint> island_joints;
};

struct Input {
  std::optional<contact_rows::MaterialPair> material_pair;
  std::vector<Body> bodies;
  std::vector<contact_rows::Material> materials;
  std::vector<contact_rows::Contact> contacts;
  std::vector<CompactRow> rows;
  std::vector<VelocityPair> pairs;  // one per body
  Joints joints;
  // Rows of the caller's table past `rows`, which the island never reaches: they count in the
  // table's size, and the step neither reads nor writes them.
  std::uint64_t rows_past = 0;
  std::uint64_t row_capacity = 0;
  std::uint64_t iterations = 0;
  std::array<std::uint64_t, 4> segments{};
  float delta = 0.0f;
  float time_scale = 0.0f;
  float bias_rate = 0.0f;
  float mass_scale = 0.0f;
  float inverse_mass_scale = 0.0f;
  float default_compliance = 0.0f;
  float default_bias_factor = 0.0f;
  float penetration_allowance = 0.0f;
  float response_normaliser = 0.0f;
  float torque_scale = 0.0f;
  float torque_normal_limit = 0.0f;
  contact_rows::Material mixed_material{};

  // A copy with its row table replaced.
  static Input with_rows(const Input& input, std::vector<CompactRow> rows);
};

struct ContactRowCount {
  std::uint32_t rows = 0;  // 4 for the last contact of a manifold, else 1
  std::uint32_t one = 1;
};

struct Output {
  std::optional<contact_rows::MaterialPair> material_pair;
  std::vector<Body> bodies;
  std::vector<contact_rows::Contact> contacts;
  std::vector<ContactRowCount> contact_rows;
  std::vector<CompactRow> rows;
  std::vector<VelocityPair> pairs;
  Joints joints;
  std::array<std::uint64_t, 4> segments{};
  contact_rows::Material mixed_material{};
  std::uint8_t solved = 0;
};

// A step stopped before the response's passes (main_contact_response::prepare). When `passes`
// is set, the typed rows, references and zeroed velocities wait in the scratch (below) the step
// was prepared with; the passes are run on them with `ends` and `iterations`, then `complete`
// finishes the step.
struct Prepared {
  Output out;
  physical_response::SegmentEnds ends{};
  joint_rows::Context joints;  // with joints: the joint rows' context before any row was written
  float h = 0.0f;
  float k = 0.0f;
  float torque_scale = 0.0f;
  std::uint64_t iterations = 0;
  bool passes = false;
};

// Working arrays the step reuses from island to island.
struct Scratch {
  std::vector<std::size_t> order;  // the two-body contacts, then the one-body ones, each in input order
  std::size_t two_body = 0;        // two-body contacts at the front of `order`
  std::vector<std::uint8_t> ends;  // per contact: last of its manifold
  std::vector<physical_response::Reference> references;
  std::vector<main_contact_response::Body> bodies;
  // The contact rows' settings and bodies; the rows read the step's own materials and contacts.
  contact_rows::Input contacts;
  contact_rows::Output made;  // what the contact rows leave: batches, material pair and mixture
  main_contact_response::Scratch response;
  // A step solved by itself is prepared here rather than in a fresh one, which would be cleared
  // whole first; its arrays leave with the output.
  Prepared alone;
};

// The state every row of the table starts from: a joint row is cleared to it before it is written,
// and the contact rows write it into theirs as they write them.
void clear_row(CompactRow& row, float default_compliance) noexcept;

// What a caller vouches for of a step's input, so that validate_rows leaves it out: each part was
// found by a check that ran earlier on the same values, or on those they were copied from bit for
// bit with nothing written between, and is at least as strict as the test it stands for. A part
// the caller cannot back stays false, and its test runs.
struct Vouched {
  // The settings from the delta to the torque normal limit, the time test on the delta and time
  // scale (and on the delta at a time scale of 1), the count and every word of the materials, and
  // the iteration count: what `settings_ok` tests, which passed on them. Not the carried mixture
  // nor the material pair.
  bool settings = false;
  // Every contact's point and normal finite, all eight words.
  bool contact_vectors = false;
  // Every body's effective inverse mass and effective inverse inertia finite.
  bool effective_masses = false;
};

// The step's test of its time: h = delta × time_scale, its inverse and time_scale / h finite, and
// the least of delta, time_scale and h above zero. Inline: a frame tests it at the time scale of 1
// it gives its step, where it is a division (see Checked::all_but_mass_scales).
[[nodiscard]] inline bool time_ok(float delta, float time_scale) noexcept {
  const float h = delta * time_scale;
  float smallest = delta < time_scale ? delta : time_scale;
  if (h < smallest) smallest = h;
  const float inverse_h = 1.0f / h;
  return smallest > 0.0f && finite(h) && finite(inverse_h) && finite(time_scale * inverse_h);
}

[[nodiscard]] Result<void> validate_rows(const Input& input, const std::vector<CompactRow>& rows,
                                         const Vouched& vouched = {});
// The part of validate_rows on the settings and materials (see Vouched::settings): a caller whose
// islands share them tests them once, and passes each island's input with them vouched for.
[[nodiscard]] bool settings_ok(const Input& input);
// What a solve may take as checked: nothing, or everything validate_rows checks but the bodies'
// effective masses and forces and the time, bias and mass scales, for an input that passed
// validate_rows against the same table and whose bodies have otherwise changed only in values
// set to zero since (a frame prepares its step that way).
// `all_but_scales`: the same, with each body's effective masses and force also found finite by
// the caller after it last wrote them; only the time, bias and mass scales are tested again.
// `all_but_mass_scales`: as all_but_scales, with the time scale and bias rate set to 1 by the
// caller, and the time test at that scale passed on the delta (settings_ok tests it, for a caller
// that vouches for the settings, and a frame tests it itself otherwise); only the mass scale and
// its inverse are tested again.
enum class Checked : std::uint8_t { nothing, all_but_masses_forces_and_scales, all_but_scales, all_but_mass_scales };

// Consumes the input and solves it against its own row table.
[[nodiscard]] Result<Output> calculate_owned(Input input);
// The step against the row table `rows`, validated first.
[[nodiscard]] Result<Output> solve(const Input& input, std::vector<CompactRow> rows);
// The same, taking the input's bodies, contacts, pairs and joints when it solves; when the table
// is too small for the island the input is left whole.
[[nodiscard]] Result<Output> solve_owned(Input& input, std::vector<CompactRow> rows, Scratch& scratch,
                                         Checked before = Checked::nothing);

// The same, the output made in `into`, which the caller keeps (it saves moving the step's output
// out to the caller): every part is replaced, the contacts' row counts sized afresh in the
// storage `into` held, so that storage serves again.
[[nodiscard]] Result<void> solve_owned_into(Input& input, std::vector<CompactRow> rows, Scratch& scratch, Output& into,
                                            Checked before = Checked::nothing);

// `solve_owned` up to the response's passes, for islands solved side by side: the step is
// validated against the shared `table`, and the island's rows are made in `window`, so the table
// itself is not touched: the window gets every word the contact rows, the response and the passes
// write (see main_contact_response::prepare's `kept`), and the words they do not write are read
// where they lie in the table's first rows. The window's other words are left as the window had
// them. An island with joints, one whose rows do not fit the table and one without rows come back
// without `passes`, the input possibly taken apart: the caller solves those afresh by
// `solve_owned`.
[[nodiscard]] Result<Prepared> prepare_owned(Input& input, const std::vector<CompactRow>& table,
                                             std::vector<CompactRow> window, Scratch& scratch,
                                             Checked before = Checked::nothing);
// The same, prepared in `into`, which the caller keeps (it saves moving the prepared step); on
// success whatever it held before is replaced. `finite_rows`: the caller found the table's rows
// below it finite in every word the response reads of them (words 8-31, the target, batch sum,
// softness, scale and diagonal), so an island whose rows all lie below it is not tested there
// again.
[[nodiscard]] Result<void> prepare_owned_into(Input& input, const std::vector<CompactRow>& table,
                                              std::vector<CompactRow> window, Scratch& scratch, Prepared& into,
                                              Checked before = Checked::nothing, std::uint64_t finite_rows = 0);
// The same, the step's output made in `out`, not in `into.out`: a caller that keeps the output
// where it is read afterwards has nothing handed over at completion, by `complete_in` on the same
// `out`. What `out` held is replaced or sized afresh, so its storage serves again.
[[nodiscard]] Result<void> prepare_owned_into(Input& input, const std::vector<CompactRow>& table,
                                              std::vector<CompactRow> window, Scratch& scratch, Prepared& into,
                                              Output& out, Checked before = Checked::nothing,
                                              std::uint64_t finite_rows = 0);
// The step after its passes ran on the scratch it was prepared with.
[[nodiscard]] Result<Output> complete(Prepared&& prepared, Scratch& scratch);
// The same, completed in `into`, which the caller keeps (it saves moving the step's output
// twice); what `into` held is handed back to `prepared` for its storage.
[[nodiscard]] Result<void> complete_into(Prepared& prepared, Scratch& scratch, Output& into);
// The step prepared with its output in `out` (above), completed there.
[[nodiscard]] Result<void> complete_in(const Prepared& prepared, Scratch& scratch, Output& out);

}  // namespace quor_world::impact_step
