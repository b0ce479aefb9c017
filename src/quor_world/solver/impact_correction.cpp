/*
 * Carries leftover contact depth and joint violation into row targets, solves the rows for
 * velocity changes and integrates those into poses. Both calculate overloads go through taken to
 * correct, which works in place. There the input is checked first, then contact rows are biased
 * and joint_pass fills the joint rows. The solve and pose step run only if a contact or joint
 * asked for them.
 */
#include "quor_world/solver/impact_correction.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/solver/contact_bias.hpp"
#include "quor_world/solver/joint_rows.hpp"
#include "quor_world/solver/main_contact_response.hpp"

namespace quor_world::impact_correction {

namespace {

namespace word = main_contact_response::word;
using physical_response::Row;

constexpr std::string_view invalid_input = "invalid impact correction input";

std::uint64_t correction_rows(std::span<const joint::Joint> joints) {
  std::uint64_t total = 0;
  for (const auto& j : joints) total += j.correction_row_count;
  return total;
}

// Negative zero passes and NaN does not; a tiny value such as -1e-30 in any component, w included,
// is refused.
bool zero(Vec4 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f; }

}  // namespace

bool joint_pass(std::span<const joint::Joint> joints, bool two_body, std::span<Row> rows, float rate, float slop) {
  const std::uint64_t total = correction_rows(joints);
  // With 3 joint rows expected and 2 given, shared is 2: the third compact row is scratch and its
  // result is dropped.
  const std::size_t shared = total < rows.size() ? static_cast<std::size_t>(total) : rows.size();
  std::vector<main_contact_response::CompactRow> compact(static_cast<std::size_t>(total));
  for (std::size_t i = 0; i < shared; ++i) {
    for (std::size_t k = 0; k < word::response.count; ++k) compact[i][word::response[k]] = bits(rows[i].response(k));
    compact[i][word::target] = bits(rows[i].target);
  }
  bool asks = false;
  std::uint64_t cursor = 0;
  // The call stands left of the || so that it runs for each joint. The other way round, the first
  // joint to ask would leave later ones without targets.
  for (const auto& j : joints) asks = joint_rows::correct(j, two_body, compact, cursor, rate, slop) || asks;
  // Copied back even when no joint asks, since a joint's responses can change without a solve: a
  // broken joint's become zero.
  for (std::size_t i = 0; i < shared; ++i) {
    for (std::size_t k = 0; k < word::response.count; ++k) {
      rows[i].response(k) = from_bits(compact[i][word::response[k]]);
    }
    rows[i].target = from_bits(compact[i][word::target]);
  }
  return asks;
}

Result<Corrected> correct(Input& in, std::vector<std::optional<physical_pose::Output>>& poses, Rows checked) {
  contact_bias::Input operands;
  return correct(in, poses, checked, operands);
}

Result<Corrected> correct(Input& in, std::vector<std::optional<physical_pose::Output>>& poses, Rows checked,
                          contact_bias::Input& b) {
  std::vector<Row>& rows = in.rows;
  const std::uint64_t c = in.pair_contacts.size();
  const std::uint64_t e = in.world_contacts.size();
  // With 2 pair contacts, 3 pair joint rows, 1 world contact and 4 world joint rows, w is 5 and n
  // is 10, and the world joints' rows start at w + e = 6.
  const std::uint64_t w = c + correction_rows(in.pair_joints);
  const std::uint64_t n = w + e + correction_rows(in.world_joints);
  bool ok = counts_and_settings_ok(in, c + e, n, rows.size(), in.poses.size(), in.velocities.size());
  if (checked != Rows::solved_island) {
    for (const auto& v : in.velocities) ok = ok && finite(v.linear) && finite(v.angular);
    for (const auto& contact : in.pair_contacts) ok = ok && finite(contact.depth);
    for (const auto& contact : in.world_contacts) ok = ok && finite(contact.depth);
    for (const auto& pose : in.poses) ok = ok && zero(pose.translation) && zero(pose.angular);
  }
  if (!ok) return fail(invalid_input);

  if (checked == Rows::unchecked) {
    if (auto valid = physical_response::validate(rows, w, in.poses.size(), 0, in.correction_scale); !valid) {
      return std::unexpected(valid.error());
    }
  }
  for (const auto& pose : in.poses) {
    QUOR_TRY(physical_pose::check(pose));
  }

  Corrected out;
  // Resizing keeps entries already there, so after a return without a solve a pose may be an
  // earlier island's; corrected tells them apart.
  poses.resize(in.poses.size());
  // A joint that owns no rows still counts, giving carried {0, 0}; with no contacts and no joints
  // the input's pair is kept.
  const bool anything = c + e > 0 || !in.pair_joints.empty() || !in.world_joints.empty();
  out.carried = anything ? std::array<std::uint64_t, 2>{n, n} : in.carried;
  out.had_rows = n > 0;
  if (n == 0) return out;

  // Every row starts with no target and the correction's compliance: the joints' rows here, the
  // contacts' as each is biased (a refused input leaves the rows to nobody).
  const float compliance = in.correction_compliance;
  Row* const table_rows = rows.data();
  const auto reset = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) {
      table_rows[i].target = 0.0f;
      table_rows[i].compliance = compliance;
    }
  };
  reset(c, w);
  reset(w + e, n);

  // One set of operands for every contact; only the contact's own fields change. The allowance
  // and rate were found finite with the settings above, and the limit is a finite constant, so a
  // contact's bias tests only its depth.
  b.allowance = in.allowed_penetration;
  b.rate = in.correction_rate;
  b.limit = unbounded;
  b.flag = 0;
  // At rate 0.5 and allowance 0.01, a depth of 0.11 gives the target 0.5 * 0.1 = 0.05. A depth
  // equal to the allowance gives 0 yet still asks for a solve.
  const auto bias = [&](Row& row, const Contact& contact, std::uint8_t two_body) -> Result<void> {
    row.target = 0.0f;
    row.compliance = compliance;
    b.depth = contact.depth;
    b.two_body = two_body;
    b.disabled = contact.no_correction;
    QUOR_TRY(auto r, contact_bias::apply_settled(b, {row.a.response, row.b.response}, row.lower, row.upper, row.target));
    // Stored back so the next contact's call receives it; the test after the joint passes reads
    // what the last contact left.
    b.flag = r;
    return {};
  };
  const Contact* const pair_contacts = in.pair_contacts.data();
  const Contact* const world_contacts = in.world_contacts.data();
  for (std::uint64_t i = 0; i < c; ++i) {
    QUOR_TRY(bias(table_rows[i], pair_contacts[i], 1));
  }
  for (std::uint64_t i = 0; i < e; ++i) {
    QUOR_TRY(bias(table_rows[w + i], world_contacts[i], 0));
  }

  // Without joints a pass has nothing to do.
  std::span<Row> table(rows);
  // Two separate statements, so the world joints' rows get their targets even when the pair joints
  // have already asked.
  const bool pairs_ask = !in.pair_joints.empty() && joint_pass(in.pair_joints, true, table.subspan(c, w - c),
                                                               in.correction_rate, in.allowed_penetration);
  const bool world_ask = !in.world_joints.empty() && joint_pass(in.world_joints, false,
                                                                table.subspan(w + e, n - (w + e)),
                                                                in.correction_rate, in.allowed_penetration);
  if (b.flag == 0 && !pairs_ask && !world_ask) return out;

  // The rows are solved where they are and the velocity changes replace the input's velocities in
  // their own room; a failure may leave both part done (its caller gives up the island).
  QUOR_TRY(physical_response::calculate_in_place(rows, w, in.poses.size(), in.iterations, in.correction_scale, true,
                                                 in.velocities));

  const std::size_t bodies = std::min(in.poses.size(), in.velocities.size());
  for (std::size_t i = 0; i < bodies; ++i) {
    // Works on a copy, so the input's poses keep their zero corrections. The velocity change
    // serves directly as the displacement: 0.05 up takes a body from y 0.5 to 0.55.
    physical_pose::Input pose = in.poses[i];
    pose.translation = in.velocities[i].linear;
    pose.angular = in.velocities[i].angular;
    QUOR_TRY(auto p, physical_pose::calculate(pose));
    poses[i] = std::move(p);
  }
  out.corrected = true;
  return out;
}

namespace {

// Rows and velocities are moved out only after correct succeeds, because it has written its
// results into them.
Result<Output> taken(Input& in) {
  Output out;
  QUOR_TRY(const Corrected done, correct(in, out.poses, Rows::unchecked));
  out.rows = std::move(in.rows);
  out.velocities = std::move(in.velocities);
  out.carried = done.carried;
  out.had_rows = done.had_rows;
  out.corrected = done.corrected;
  return out;
}

}  // namespace

Result<Output> calculate(const Input& in) {
  Input copy = in;
  return taken(copy);
}

// The caller's input is worked on directly, so its rows may be altered even when an error is
// returned.
Result<Output> calculate(Input&& in) { return taken(in); }

}  // namespace quor_world::impact_correction
