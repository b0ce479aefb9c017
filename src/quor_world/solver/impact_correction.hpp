#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/body/joint.hpp"
#include "quor_world/body/physical_pose.hpp"
#include "quor_world/solver/contact_bias.hpp"
#include "quor_world/solver/physical_response.hpp"

// Removes what the velocity solve left of penetration and joint-limit violation. The island's
// solved rows get targets from the contacts' depths beyond the allowed slop and from the joints'
// limit violations; only when one of them asks for it, a pseudo-velocity solve runs and its
// velocity changes are integrated into new poses. The bodies' real velocities are never touched.
namespace quor_world::impact_correction {

struct Contact {
  float depth = 0.0f;
  std::uint8_t no_correction = 0;
};

// Rows: two-body contacts [0, c), two-body joints [c, w), one-body contacts [w, w + e), one-body
// joints [w + e, n), each joint owning as many rows as its correction row count.
struct Input {
  std::vector<physical_response::Row> rows;
  std::vector<Contact> pair_contacts;
  std::vector<Contact> world_contacts;
  std::vector<joint::Joint> pair_joints;
  std::vector<joint::Joint> world_joints;
  std::vector<physical_pose::Input> poses;  // one per body, with zero corrections
  std::vector<physical_response::VelocityPair> velocities;  // one per body
  std::array<std::uint64_t, 2> carried{};
  std::uint64_t iterations = 0;
  float correction_compliance = 0.0f;
  float correction_rate = 0.0f;
  float allowed_penetration = 0.0f;
  float correction_scale = 0.0f;
};

struct Output {
  std::vector<physical_response::Row> rows;
  std::vector<physical_response::VelocityPair> velocities;  // correction changes, or the input's
  std::vector<std::optional<physical_pose::Output>> poses;  // one per body, present after a solve
  std::array<std::uint64_t, 2> carried{};
  bool had_rows = false;
  bool corrected = false;
};

// The upper impulse bound of a correcting contact row.
inline constexpr float unbounded = 3.4028235e38f;

[[nodiscard]] Result<Output> calculate(const Input& input);
// The same, taking over the input's rows and velocities.
[[nodiscard]] Result<Output> calculate(Input&& input);

// What `correct` gives besides the rows, velocities and poses it leaves in place.
struct Corrected {
  std::array<std::uint64_t, 2> carried{};
  bool had_rows = false;
  bool corrected = false;
};

// Whether the rows are known to pass the checks `calculate` makes of their values, batches and
// bodies: they are the rows a velocity solve over the same bodies checked, iterated and stored,
// with its normal segments two-body [0, w) and one-body [w, n), and nothing touched them since.
// `solved_island`: besides, the whole input is the one an impact frame builds from its solved
// island, with nothing run in between: the velocities are the solve's, which its finite output
// velocities show finite; the depths are the contacts' the solve checked and left alone; and the
// poses carry the zero corrections the frame wrote. Only their counts are checked again.
enum class Rows : std::uint8_t { unchecked, as_solved, solved_island };

// `calculate` in place, for a caller that keeps the arrays from island to island: the input's
// rows and velocities become the output's, and `poses` is sized to the bodies, with the poses of
// the bodies the correction moved set (the others are left as they are). `rows` as_solved
// skips the check of the rows' values and batches, which could only pass; solved_island skips
// the checks of the velocities, depths and poses' corrections as well.
[[nodiscard]] Result<Corrected> correct(Input& input, std::vector<std::optional<physical_pose::Output>>& poses,
                                        Rows rows);
// The same, with the contacts' bias operands kept by the caller from island to island: made
// afresh for each island, all their words would be cleared first. Every operand `correct` reads
// is written before it is read.
[[nodiscard]] Result<Corrected> correct(Input& input, std::vector<std::optional<physical_pose::Output>>& poses,
                                        Rows rows, contact_bias::Input& operands);

// The first test `correct` makes, of its counts: `contacts` contacts, `rows` rows expected of
// `held` given, `poses` poses and `velocities` velocity pairs.
inline bool counts_ok(std::uint64_t contacts, std::uint64_t rows, std::size_t held, std::size_t poses,
                      std::size_t velocities) noexcept {
  return contacts <= 10000 && rows <= physical_response::max_rows && rows == held &&
         poses <= physical_response::max_bodies && velocities == poses;
}
// And of its settings, given apart, for a caller that holds them outside an Input.
inline bool settings_ok(std::uint64_t iterations, float correction_compliance, float correction_rate,
                        float allowed_penetration, float correction_scale) noexcept {
  return iterations <= physical_response::max_iterations &&
         (finite(correction_compliance) & finite(correction_rate) & finite(allowed_penetration) &
          finite(correction_scale));
}
// Both, of the input's settings and of its counts as given apart. Inline: a quiet island's frame
// makes this test once an island, and the call cost as much as the test.
inline bool counts_and_settings_ok(const Input& input, std::uint64_t contacts, std::uint64_t rows, std::size_t held,
                                   std::size_t poses, std::size_t velocities) noexcept {
  return counts_ok(contacts, rows, held, poses, velocities) &&
         settings_ok(input.iterations, input.correction_compliance, input.correction_rate, input.allowed_penetration,
                     input.correction_scale);
}

// Gives the joints' rows their correction targets; true when any joint asks for a solve.
bool joint_pass(std::span<const joint::Joint> joints, bool two_body, std::span<physical_response::Row> rows,
                float rate, float slop);

}  // namespace quor_world::impact_correction
