#include "quor_world/solver/impact_correction.hpp"

#include <algorithm>

#include "quor_world/solver/contact_bias.hpp"
#include "quor_world/solver/joint_rows.hpp"
#include "quor_world/solver/main_contact_response.hpp"

namespace quor_world::impact_correction {

namespace {

namespace word = main_contact_response::word;
using physical_response::Row;

constexpr std::string_view invalid_input = "invalid impact correction input";
constexpr float unbounded = 3.4028235e38f;

std::uint64_t correction_rows(std::span<const joint::Joint> joints) {
  std::uint64_t total = 0;
  for (const auto& j : joints) total += j.correction_row_count;
  return total;
}

bool zero(Vec4 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f; }

}  // namespace

bool joint_pass(std::span<const joint::Joint> joints, bool two_body, std::span<Row> rows, float rate, float slop) {
  const std::uint64_t total = correction_rows(joints);
  const std::size_t shared = total < rows.size() ? static_cast<std::size_t>(total) : rows.size();
  std::vector<main_contact_response::CompactRow> compact(static_cast<std::size_t>(total));
  for (std::size_t i = 0; i < shared; ++i) {
    for (std::size_t k = 0; k < word::response.count; ++k) compact[i][word::response[k]] = bits(rows[i].response[k]);
    compact[i][word::target] = bits(rows[i].target);
  }
  bool asks = false;
  std::uint64_t cursor = 0;
  for (const auto& j : joints) asks = joint_rows::correct(j, two_body, compact, cursor, rate, slop) || asks;
  for (std::size_t i = 0; i < shared; ++i) {
    for (std::size_t k = 0; k < word::response.count; ++k) {
      rows[i].response[k] = from_bits(compact[i][word::response[k]]);
    }
    rows[i].target = from_bits(compact[i][word::target]);
  }
  return asks;
}

namespace {

// `in.rows` and `in.velocities` are not read: `rows` and `velocities` stand in for them.
Result<Output> correct(const Input& in, std::vector<Row> rows, std::vector<physical_response::VelocityPair> velocities) {
  const std::uint64_t c = in.pair_contacts.size();
  const std::uint64_t e = in.world_contacts.size();
  const std::uint64_t w = c + correction_rows(in.pair_joints);
  const std::uint64_t n = w + e + correction_rows(in.world_joints);
  bool ok = c + e <= 10000 && n <= physical_response::max_rows && n == rows.size() &&
            in.poses.size() <= physical_response::max_bodies && velocities.size() == in.poses.size() &&
            in.iterations <= physical_response::max_iterations && finite(in.correction_compliance) &&
            finite(in.correction_rate) && finite(in.allowed_penetration) && finite(in.correction_scale);
  for (const auto& v : velocities) ok = ok && finite(v.linear) && finite(v.angular);
  for (const auto& contact : in.pair_contacts) ok = ok && finite(contact.depth);
  for (const auto& contact : in.world_contacts) ok = ok && finite(contact.depth);
  for (const auto& pose : in.poses) ok = ok && zero(pose.translation) && zero(pose.angular);
  if (!ok) return fail(invalid_input);

  if (auto checked = physical_response::validate(rows, w, in.poses.size(), 0, in.correction_scale); !checked) {
    return std::unexpected(checked.error());
  }
  for (const auto& pose : in.poses) {
    if (auto p = physical_pose::check(pose); !p) return std::unexpected(p.error());
  }

  Output out;
  out.rows = std::move(rows);
  out.velocities = std::move(velocities);
  out.poses.resize(in.poses.size());
  const bool anything = c + e > 0 || !in.pair_joints.empty() || !in.world_joints.empty();
  out.carried = anything ? std::array<std::uint64_t, 2>{n, n} : in.carried;
  out.had_rows = n > 0;
  if (n == 0) return out;

  for (Row& row : out.rows) {
    row.target = 0.0f;
    row.compliance = in.correction_compliance;
  }

  // One set of operands for every contact; only the contact's own fields change.
  contact_bias::Input b;
  b.allowance = in.allowed_penetration;
  b.rate = in.correction_rate;
  b.limit = unbounded;
  const auto bias = [&](Row& row, const Contact& contact, bool two_body) -> Result<void> {
    b.depth = contact.depth;
    b.two_body = two_body ? 1 : 0;
    b.disabled = contact.no_correction;
    auto r = contact_bias::apply(b, row.response, row.lower, row.upper, row.target);
    if (!r) return std::unexpected(r.error());
    b.flag = *r;
    return {};
  };
  for (std::uint64_t i = 0; i < c; ++i) {
    if (auto r = bias(out.rows[i], in.pair_contacts[i], true); !r) return std::unexpected(r.error());
  }
  for (std::uint64_t i = 0; i < e; ++i) {
    if (auto r = bias(out.rows[w + i], in.world_contacts[i], false); !r) return std::unexpected(r.error());
  }

  std::span<Row> table(out.rows);
  const bool pairs_ask = joint_pass(in.pair_joints, true, table.subspan(c, w - c), in.correction_rate,
                                    in.allowed_penetration);
  const bool world_ask = joint_pass(in.world_joints, false, table.subspan(w + e, n - (w + e)), in.correction_rate,
                                    in.allowed_penetration);
  if (b.flag == 0 && !pairs_ask && !world_ask) return out;

  auto solved = physical_response::calculate(
      physical_response::Input{std::move(out.rows), w, in.poses.size(), in.iterations, in.correction_scale, true});
  if (!solved) return std::unexpected(solved.error());

  const std::size_t bodies = std::min(in.poses.size(), solved->velocities.size());
  for (std::size_t i = 0; i < bodies; ++i) {
    physical_pose::Input pose = in.poses[i];
    pose.translation = solved->velocities[i].linear;
    pose.angular = solved->velocities[i].angular;
    auto p = physical_pose::calculate(pose);
    if (!p) return std::unexpected(p.error());
    out.poses[i] = std::move(*p);
  }
  out.rows = std::move(solved->rows);
  out.velocities = std::move(solved->velocities);
  out.corrected = true;
  return out;
}

}  // namespace

Result<Output> calculate(const Input& in) { return correct(in, in.rows, in.velocities); }

Result<Output> calculate(Input&& in) {
  std::vector<Row> rows = std::move(in.rows);
  std::vector<physical_response::VelocityPair> velocities = std::move(in.velocities);
  return correct(in, std::move(rows), std::move(velocities));
}

}  // namespace quor_world::impact_correction
