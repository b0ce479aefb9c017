/*
 * Key layers are added up per joint, turned into local matrices, and then bent limb by limb onto
 * targets in the car. posed runs the solver over one shared array of locals, so the order of limbs
 * matters: a later limb sees what the earlier ones did. A hand with several candidates is solved
 * once for each, and the results go through blend. exterior_pose takes the layers alone, with no
 * limb solved.
 */
#include "quor_app/cockpit/driver/driver_pose.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/driver/driver_ik.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::driver {

namespace {

namespace math = quor_engine::math;

// Weights at or below this take no part.
constexpr float least = 0.01f;

// A joint with no key yet starts from zeros. Rotation components are summed raw, without
// normalising, so a layer is an offset on what is already there.
void add(std::vector<Key>& sum, std::span<const Key> pose, float weight) {
  const std::size_t n = std::min(sum.size(), pose.size());
  for (std::size_t j = 0; j < n; ++j) {
    if (const auto& r = pose[j].rotation) {
      auto total = sum[j].rotation.value_or(std::array<float, 4>{});
      for (std::size_t i = 0; i < 4; ++i) total[i] += weight * (*r)[i];
      sum[j].rotation = total;
    }
    if (const auto& t = pose[j].translation) {
      auto total = sum[j].translation.value_or(std::array<float, 3>{});
      for (std::size_t i = 0; i < 3; ++i) total[i] += weight * (*t)[i];
      sum[j].translation = total;
    }
  }
}

void add(std::vector<Key>& sum, const ChannelList& channels, float time, float weight) {
  for (const BoundChannel& c : channels) {
    if (c.joint >= sum.size()) continue;
    const auto value = c.keys.sample(time);
    if (c.rotation) {
      auto total = sum[c.joint].rotation.value_or(std::array<float, 4>{});
      for (std::size_t i = 0; i < 4; ++i) total[i] += weight * value[i];
      sum[c.joint].rotation = total;
    } else {
      auto total = sum[c.joint].translation.value_or(std::array<float, 3>{});
      for (std::size_t i = 0; i < 3; ++i) total[i] += weight * value[i];
      sum[c.joint].translation = total;
    }
  }
}

math::Quat rotation_of(const Matrix4& m) { return matrix4::transform_of(m).rotation; }

// Translation is carried over from m; scale is set to one, so any scale in m is lost.
Matrix4 with_rotation(const Matrix4& m, math::Quat q) {
  const math::Vec3 t{m[12], m[13], m[14]};
  const math::Affine a = quor_engine::transform::Transform{t, q, {1.0f, 1.0f, 1.0f}}.affine();
  return {a.columns[0].x, a.columns[0].y, a.columns[0].z, 0, a.columns[1].x, a.columns[1].y, a.columns[1].z, 0,
          a.columns[2].x, a.columns[2].y, a.columns[2].z, 0, t.x,           t.y,           t.z,           1};
}

}  // namespace

std::array<float, 5> reach_weights(float s) {
  if (s < -0.5f) return {0, -2 * s - 1, 0, 2 + 2 * s, 0};
  if (s > 0.5f) return {0, 0, 2 * s - 1, 0, 2 - 2 * s};
  return {1 - 2 * std::fabs(s), 0, 0, 2 * std::max(-s, 0.0f), 2 * std::max(s, 0.0f)};
}

std::vector<Key> sums(const Driver& driver, const reach::State* reach, const std::array<float, 12>& lean, float s) {
  std::vector<Key> sum = driver.keys[0];
  sum.resize(driver.joints.size());
  const float n = 2 * std::max(-s, 0.0f);
  const float p = 2 * std::max(s, 0.0f);
  // Unlike the reach clips, the second steering clip of a side comes on top of the first: s =
  // -0.75 gives n = 1.5, so clip 1 stays at 1 and clip 2 adds 0.5.
  const std::array<float, 4> k{std::min(n, 1.0f), std::max(n - 1, 0.0f), std::min(p, 1.0f), std::max(p - 1, 0.0f)};
  const float w0 = reach == nullptr ? 1.0f : reach->reach.weights.at(0);
  if (reach == nullptr || w0 > least) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (k[i] > least) add(sum, driver.keys[i + 1], w0 * k[i]);
    }
  }
  if (reach != nullptr && driver.reaches) {
    const auto w = reach_weights(s);
    const auto layer = [&](float weight, const reach::ClipTimer& timer, const std::array<ChannelList, 5>& clips) {
      // Written as a negation so that a NaN weight is turned away too.
      if (!(weight > least)) return;
      const float t = timer.time();
      for (std::size_t i = 0; i < 5; ++i) {
        if (w[i] > least) add(sum, clips[i], t, weight * w[i]);
      }
    };
    layer(reach->reach.weights.at(1), reach->gear_reach, driver.reaches->gear_clips);
    layer(reach->reach.weights.at(2), reach->handbrake_reach, driver.reaches->handbrake_clips);
    if (reach->pull_weight > least) add(sum, driver.reaches->pull, reach->handbrake_pull.time(), reach->pull_weight);
  }
  for (std::size_t i = 0; i < 12; ++i) {
    // Lean tracks are held at time 0; their weight alone moves the driver.
    if (lean[i] > least) add(sum, driver.tracks[i], 0.0f, lean[i]);
  }
  return sum;
}

std::vector<Matrix4> exterior_pose(const Driver& driver, float s) {
  return world(driver.joints, locals(driver.joints, sums(driver, nullptr, {}, s)));
}

std::optional<Matrix4> target_matrix(const Target& target, std::span<const Matrix4> poses) {
  if (const auto* on = std::get_if<OnPart>(&target)) {
    if (on->slot >= poses.size()) return std::nullopt;
    return poses[on->slot];
  }
  if (const auto* under = std::get_if<UnderPart>(&target)) {
    if (under->slot >= poses.size()) return std::nullopt;
    return matrix4::multiply(poses[under->slot], under->relative);
  }
  // A further kind of target needs its own branch above, since std::get throws here for anything
  // but Fixed.
  return std::get<Fixed>(target).matrix;
}

void blend(std::vector<Matrix4>& locals, const Limb& limb, std::span<const Solution> solutions) {
  if (solutions.empty()) return;
  const std::array<std::size_t, 3> joints{limb.upper, limb.mid, limb.end};
  for (std::size_t k = 0; k < 3; ++k) {
    if (joints[k] >= locals.size()) continue;
    const math::Quat reference = rotation_of(solutions[0].joints[k]);
    math::Quat total{0, 0, 0, 0};
    for (const Solution& solution : solutions) {
      math::Quat q = rotation_of(solution.joints[k]);
      // q and -q are the same rotation, but summed they cancel. For 170 and -170 degrees about z,
      // (z, w) is (0.996, 0.087) and (-0.996, 0.087); the dot product is negative, the second
      // flips, and the sum points at 180 degrees.
      if (q.x * reference.x + q.y * reference.y + q.z * reference.z + q.w * reference.w < 0) q = {-q.x, -q.y, -q.z, -q.w};
      total = {total.x + solution.weight * q.x, total.y + solution.weight * q.y, total.z + solution.weight * q.z,
               total.w + solution.weight * q.w};
    }
    // Normalising means the weights need not add up to 1. If the rotations cancel out or hold a
    // NaN, the joint keeps its local matrix.
    const float length = std::sqrt(total.x * total.x + total.y * total.y + total.z * total.z + total.w * total.w);
    if (!(length > 0) || !std::isfinite(length)) continue;
    locals[joints[k]] = with_rotation(locals[joints[k]], {total.x / length, total.y / length, total.z / length, total.w / length});
  }
}

std::vector<Matrix4> posed(const Driver& driver, const reach::State* reach, const std::array<float, 12>& lean, float s,
                           std::span<const Matrix4> interior_poses) {
  std::vector<Matrix4> local = locals(driver.joints, sums(driver, reach, lean, s));
  // Targets come in car space while the joints are in model space; a root that cannot be inverted
  // counts as identity.
  const Matrix4 to_model = matrix4::inverse(driver.root).value_or(quor_formats::scene::identity);
  const auto solve = [&](std::vector<Matrix4>& into, const Limb& limb, const Target& target) {
    const auto m = target_matrix(target, interior_poses);
    if (!m) return;
    // The world matrices are worked out afresh for each solve, so joints moved by an earlier limb
    // are seen.
    ik::reach(into, world(driver.joints, into), driver.joints, limb, matrix4::multiply(to_model, *m));
  };
  for (const std::size_t foot : {std::size_t{3}, std::size_t{2}}) {
    const Limb& limb = driver.limbs[foot];
    if (limb.target) solve(local, limb, *limb.target);
  }
  for (const std::size_t hand : {std::size_t{1}, std::size_t{0}}) {
    const Limb& limb = driver.limbs[hand];
    std::vector<std::pair<float, const Target*>> candidates;
    if (reach == nullptr) {
      candidates.push_back({1.0f, limb.target ? &*limb.target : nullptr});
    } else {
      const auto& w = reach->hands.at(hand).weights;
      if (w.at(0) > least) candidates.push_back({w[0], nullptr});
      if (w.at(1) > least && limb.target) candidates.push_back({w[1], &*limb.target});
      if (driver.reaches) {
        if (w.at(2) > least && driver.reaches->gear && hand == driver.reaches->gear_hand) {
          candidates.push_back({w[2], &*driver.reaches->gear});
        }
        if (w.at(3) > least && driver.reaches->hand_brake && hand == driver.reaches->handbrake_hand) {
          candidates.push_back({w[3], &*driver.reaches->hand_brake});
        }
      }
    }
    if (candidates.empty()) continue;
    std::vector<Solution> solutions;
    for (const auto& [weight, target] : candidates) {
      // Each candidate starts from the same locals, so one target's solution does not leak into
      // the next.
      std::vector<Matrix4> copy = local;
      if (target != nullptr) solve(copy, limb, *target);
      // The joint indices are the same for every candidate, so one out of range stops the loop at
      // the first and leaves solutions empty, which blend ignores.
      if (limb.upper >= copy.size() || limb.mid >= copy.size() || limb.end >= copy.size()) break;
      solutions.push_back({weight, {copy[limb.upper], copy[limb.mid], copy[limb.end]}});
    }
    // A lone candidate is taken whole whatever its weight: 0.3 on the wheel, with nothing else
    // above the threshold, still uses the full solution.
    if (solutions.size() == 1) {
      local[limb.upper] = solutions[0].joints[0];
      local[limb.mid] = solutions[0].joints[1];
      local[limb.end] = solutions[0].joints[2];
    } else {
      blend(local, limb, solutions);
    }
  }
  return world(driver.joints, local);
}

}  // namespace quor_app::driver
