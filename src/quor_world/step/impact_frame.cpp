#include "quor_world/step/impact_frame.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/solver/impact_correction.hpp"
#include "quor_world/solver/main_contact_response.hpp"

namespace quor_world::impact_frame {

namespace {

using impact_step::CompactRow;
namespace word = main_contact_response::word;

constexpr std::string_view invalid_input = "invalid impact frame input";
constexpr std::string_view capacity_exceeded = "impact frame row capacity exceeded";

bool finite_body(const Body& b) {
  bool ok = finite(b.pose) && finite(b.inertia) && finite(b.inverse_inertia) && finite(b.centre_offset) &&
            finite(b.pending_translation);
  for (float v : {b.sleep_timer, b.sleep_linear, b.sleep_angular, b.sleep_force, b.sleep_torque, b.sleep_time,
                  b.max_linear, b.linear_damping, b.mass, b.gravity_scale}) {
    ok = ok && finite(v);
  }
  for (std::size_t k = 0; k < 3; ++k) {
    ok = ok && finite(b.max_angular[k]) && finite(b.angular_damping[k]) && finite(b.drag_positive[k]) &&
         finite(b.drag_negative[k]);
  }
  return ok;
}

// (row0 × u0 + row2 × u2) + (row1 × u1 + row3 × 0)
Vec4 from_axes(const Pose& pose, const std::array<float, 3>& u) {
  return (pose[0] * u[0] + pose[2] * u[2]) + (pose[1] * u[1] + pose[3] * 0.0f);
}

void apply_drag(const Body& b, impact_step::Body& p, float delta) {
  bool any = false;
  for (std::size_t k = 0; k < 3; ++k) any = any || b.drag_positive[k] > 0.0f || b.drag_negative[k] > 0.0f;
  if (!any) return;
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

void damp_and_limit(const Body& b, impact_step::Body& p, float delta) {
  p.force = Vec4{};
  p.torque = Vec4{};
  p.has_torque = 0;
  p.has_force = 0;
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

void take_pose(Body& b, impact_step::Body& p, const physical_pose::Output& pose) {
  b.pose = pose.physical;
  p.position = pose.physical[3];
  p.inverse_inertia = pose.world_inverse_inertia;
}

// Rows back from the correction: the words it owns, the compact words kept.
void store_row(CompactRow& row, const physical_response::Row& r, bool had_rows) {
  for (std::size_t k = 0; k < word::jacobian.count; ++k) {
    row[word::jacobian[k]] = bits(r.jacobian[k]);
    row[word::response[k]] = bits(r.response[k]);
  }
  if (had_rows) row[word::bias] = 0;
  row[word::compliance] = bits(r.compliance);
  row[word::lower] = bits(r.lower);
  row[word::upper] = bits(r.upper);
  row[word::target] = bits(r.target);
  row[word::impulse] = bits(r.impulse);
  row[word::batch_sum] = bits(r.batch_sum);
  row[word::softness] = bits(r.softness);
}

Result<void> correct(const Correction& settings, Output& out, impact_correction::Input& in) {
  impact_step::Output& step = out.step;
  const std::size_t n_bodies = std::min(out.bodies.size(), step.bodies.size());
  in.poses.clear();
  in.pair_joints.clear();
  in.world_joints.clear();
  in.rows.clear();
  in.pair_contacts.clear();
  in.world_contacts.clear();
  for (std::size_t i = 0; i < n_bodies; ++i) in.poses.push_back(pose_input(out.bodies[i], step.bodies[i].position));
  std::uint64_t joint_rows = 0;
  for (const auto& j : step.joints.island_joints) {
    (j.two_body() ? in.pair_joints : in.world_joints).push_back(j.joint);
    joint_rows += j.joint.row_count;
  }
  const std::uint64_t n = step.contacts.size() + joint_rows;
  if (n > step.rows.size()) return fail(invalid_input);  // the table cannot hold the island's rows
  for (std::size_t i = 0; i < n; ++i) in.rows.push_back(main_contact_response::typed(step.rows[i]));
  for (const auto& c : step.contacts) {
    (c.two_body == 1 ? in.pair_contacts : in.world_contacts).push_back({c.depth, c.no_correction});
  }
  in.velocities = std::move(step.pairs);
  in.carried = {step.segments[3], step.segments[2]};
  in.iterations = settings.iterations;
  in.correction_compliance = settings.correction_compliance;
  in.correction_rate = settings.correction_rate;
  in.allowed_penetration = settings.allowed_penetration;
  in.correction_scale = settings.correction_scale;

  auto result = impact_correction::calculate(std::move(in));
  if (!result) return std::unexpected(result.error());
  step.pairs = std::move(result->velocities);
  step.segments[3] = result->carried[0];
  step.segments[2] = result->carried[1];
  for (std::size_t i = 0; i < n && i < result->rows.size(); ++i) {
    store_row(step.rows[i], result->rows[i], result->had_rows);
  }
  out.correction_flag = result->corrected ? 1 : 0;
  for (std::size_t i = 0; i < n_bodies && i < result->poses.size(); ++i) {
    if (!result->poses[i]) continue;
    take_pose(out.bodies[i], step.bodies[i], *result->poses[i]);
    out.poses[i] = std::move(result->poses[i]);
  }
  in.rows = std::move(result->rows);  // kept for the next island
  return {};
}

// The velocity solve. A table too small for the island is grown to the island's own row count
// (up to the table limit), so lack of room never passes for a resting island. `before`: what of
// the step was checked with the frame's input.
Result<impact_step::Output> solve(impact_step::Input& step, impact_step::Scratch& scratch,
                                  impact_step::Checked before) {
  std::vector<CompactRow> rows = std::move(step.rows);
  step.rows.clear();
  auto out = impact_step::solve_owned(step, std::move(rows), scratch, before);
  if (!out || out->solved == 1) return out;
  // Unsolved, the step hands the table back unchanged.
  const std::uint64_t needed = out->segments[3];
  if (needed > impact_step::max_rows) return fail(capacity_exceeded);
  rows = std::move(out->rows);
  if (rows.size() < needed) rows.resize(static_cast<std::size_t>(needed), CompactRow{});
  step.row_capacity = needed;
  out = impact_step::solve_owned(step, std::move(rows), scratch);
  if (out && out->solved != 1) return fail(capacity_exceeded);
  return out;
}

}  // namespace

Result<void> validate_rows(const Input& input, const std::vector<CompactRow>& rows) {
  const std::size_t count = input.bodies.size();
  bool ok = count == input.step.bodies.size() && count >= 1 && count <= max_bodies;
  if (input.correction) {
    const Correction& c = *input.correction;
    ok = ok && c.iterations <= physical_response::max_iterations && finite(c.correction_compliance) &&
         finite(c.correction_rate) && finite(c.allowed_penetration) && finite(c.correction_scale);
  }
  ok = ok && positive(input.step.delta) && input.step.delta <= 0.25f && finite(input.gravity);
  if (input.wake) ok = ok && input.wake->distances.size() == count;
  if (!ok) return fail(invalid_input);
  for (std::size_t i = 0; i < count; ++i) {
    if (!bits_equal(input.bodies[i].pose[3], input.step.bodies[i].position) || !finite_body(input.bodies[i])) {
      return fail(invalid_input);
    }
  }
  return impact_step::validate_rows(input.step, rows);
}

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

// The frame up to its velocity solve, on the input, which it takes apart. Puts the solve's input
// with the prepared bodies in `step` and gives true, or gives false when the frame ends before the
// solve (`out` is then the frame's output).
Result<bool> begin(Input& input, std::optional<std::vector<CompactRow>> rows, Callbacks& callbacks, Output& out,
                   impact_step::Input& step) {
  impact_step::Input& s = input.step;
  out.bodies = std::move(input.bodies);
  out.poses.resize(out.bodies.size());
  out.step.material_pair = s.material_pair;
  out.step.bodies = std::move(s.bodies);
  out.step.contacts = std::move(s.contacts);
  out.step.pairs = std::move(s.pairs);
  out.step.joints = std::move(s.joints);
  out.step.segments = s.segments;
  out.step.mixed_material = s.mixed_material;
  // A frame that ends before its solve is its own output; one that solves gets the solve's.
  auto take_rows = [&] {
    out.step.contact_rows.assign(out.step.contacts.size(), impact_step::ContactRowCount{0, 0});
    out.step.rows = rows ? std::move(*rows) : std::move(s.rows);
  };

  if (s.iterations == 0) {
    take_rows();
    return false;
  }

  const float delta = s.delta;
  const std::size_t count = std::min(out.bodies.size(), out.step.bodies.size());
  std::size_t sleeping = 0;
  std::size_t far = 0;
  float q = never;
  for (std::size_t i = 0; i < count; ++i) {
    Body& b = out.bodies[i];
    impact_step::Body& p = out.step.bodies[i];
    if (asleep(b, p, delta)) ++sleeping;
    if (input.wake && b.sleep_timer >= b.sleep_time) {
      const float scale = input.wake->scale;
      if ((scale * scale) * length_squared(input.wake->reference - b.pose[3]) > input.wake->distances[i]) ++far;
    }
    if (b.gravity_scale != 0.0f) {
      p.force = input.gravity * (b.gravity_scale * b.mass) + p.force;
      p.has_force = 1;
    }
    apply_drag(b, p, delta);
    p.contact_impulse = Vec4{};
    p.touched = 0;
    p.effective_inverse_mass = p.inverse_mass;
    p.effective_inverse_inertia = p.inverse_inertia;
    if (p.inverse_mass > 0.0f && p.inverse_mass < q) q = p.inverse_mass;
  }
  for (const auto& p : out.step.bodies) {
    if (!finite(p.force) || !finite(p.torque) || !finite(p.effective_inverse_inertia) ||
        !finite(p.effective_inverse_mass) || !finite(p.inverse_mass)) {
      return fail("nonfinite prepared impact body");
    }
  }
  if (sleeping == count) {
    out.status = rests;
    take_rows();
    return false;
  }
  if (input.wake && far == count) {
    out.status = distant;
    take_rows();
    return false;
  }

  const float w = 1.0f / q;
  for (auto& p : out.step.bodies) {
    p.effective_inverse_mass = p.effective_inverse_mass * w;
    for (auto& row : p.effective_inverse_inertia.row) row = row * w;
  }
  // The step takes the input's settings and table and the prepared bodies, contacts, pairs and
  // joints back from the output.
  step = std::move(input.step);
  if (rows) step.rows = std::move(*rows);
  step.bodies = std::move(out.step.bodies);
  step.contacts = std::move(out.step.contacts);
  step.pairs = std::move(out.step.pairs);
  step.joints = std::move(out.step.joints);
  step.time_scale = 1.0f;
  step.bias_rate = 1.0f;
  step.mass_scale = q;
  step.inverse_mass_scale = w;
  if (auto r = callbacks.prepare(step, out.bodies); !r) return std::unexpected(r.error());
  return true;
}

// The frame after its velocity solve: `out` holds the solved step.
Result<Output> end(const Input& input, Output out, Callbacks& callbacks, Scratch& scratch) {
  const float delta = input.step.delta;
  const std::size_t count = std::min(out.bodies.size(), out.step.bodies.size());
  out.stepped = 1;
  if (auto r = callbacks.solved(out, out.bodies); !r) return std::unexpected(r.error());

  if (input.correction && input.correction->iterations != 0 && input.correction->correction_scale > 0.0f) {
    out.correction_ran = 1;
    if (auto r = correct(*input.correction, out, scratch.correction); !r) return std::unexpected(r.error());
  }

  for (std::size_t i = 0; i < count; ++i) {
    Body& b = out.bodies[i];
    impact_step::Body& p = out.step.bodies[i];
    damp_and_limit(b, p, delta);
    if (b.pending == 1) {
      physical_pose::Input in = pose_input(b, p.position);
      in.translation = b.pending_translation;
      auto pose = physical_pose::calculate(in);
      if (!pose) return std::unexpected(pose.error());
      take_pose(b, p, *pose);
      out.poses[i] = std::move(*pose);
      b.pending_translation = Vec4{};
      b.pending = 0;
    }
  }
  for (const auto& p : out.step.bodies) {
    if (!finite(p.angular_velocity) || !finite(p.linear_velocity)) return fail("nonfinite impact frame output");
  }
  out.status = island_solved;
  return out;
}

// The frame on the input, which it takes apart.
Result<Output> run_owned(Input&& input, std::optional<std::vector<CompactRow>> rows, Callbacks& callbacks,
                         Scratch& scratch, impact_step::Checked before = impact_step::Checked::nothing) {
  Output out;
  impact_step::Input step;
  QUOR_TRY(const bool solves, begin(input, std::move(rows), callbacks, out, step));
  if (!solves) return out;
  auto result = solve(step, scratch.step, before);
  if (!result) return std::unexpected(result.error());
  out.step = std::move(*result);
  return end(input, std::move(out), callbacks, scratch);
}

}  // namespace

Result<Prepared> prepare_owned(Input input, const std::vector<CompactRow>& table, Scratch& scratch) {
  if (auto r = validate_rows(input, table); !r) return std::unexpected(r.error());
  Prepared p;
  NoCallbacks none;
  impact_step::Input step;
  QUOR_TRY(const bool solves, begin(input, std::vector<CompactRow>{}, none, p.out, step));
  if (!solves) return Prepared{};
  std::vector<CompactRow> window = std::move(scratch.window);
  // Validated above with its step, against this table; the frame changed only the step's bodies
  // and scales since.
  QUOR_TRY(impact_step::prepare_owned_into(step, table, std::move(window), scratch.step, p.solve,
                                           impact_step::Checked::all_but_bodies_and_scales));
  if (!p.solve.passes) return Prepared{};
  p.input = std::move(input);
  // The materials go back with the settings, so that the caller can reuse their storage.
  p.input.step.materials = std::move(step.materials);
  return p;
}

Result<Output> complete(Prepared&& p, Scratch& scratch) {
  QUOR_TRY(p.out.step, impact_step::complete(std::move(p.solve), scratch.step));
  NoCallbacks none;
  return end(p.input, std::move(p.out), none, scratch);
}

Result<Output> run(const Input& input, std::optional<std::vector<CompactRow>> rows, Callbacks& callbacks) {
  Input copy = input;
  Scratch scratch;
  return run_owned(std::move(copy), std::move(rows), callbacks, scratch);
}

Result<Output> calculate_owned(Input input, Scratch& scratch) {
  if (auto r = validate_rows(input, input.step.rows); !r) return std::unexpected(r.error());
  std::vector<CompactRow> rows = std::move(input.step.rows);
  input.step.rows.clear();
  NoCallbacks none;
  // Validated above with its step, against these rows; without callbacks the frame changes only
  // the step's bodies and scales before it solves.
  return run_owned(std::move(input), std::move(rows), none, scratch, impact_step::Checked::all_but_bodies_and_scales);
}

Result<Output> calculate_owned(Input input) {
  Scratch scratch;
  return calculate_owned(std::move(input), scratch);
}

Result<Output> calculate_with_callbacks_rows(const Input& input, std::optional<std::vector<CompactRow>> rows,
                                             Callbacks& context) {
  if (auto r = validate_rows(input, rows ? *rows : input.step.rows); !r) return std::unexpected(r.error());
  return run(input, std::move(rows), context);
}

}  // namespace quor_world::impact_frame
