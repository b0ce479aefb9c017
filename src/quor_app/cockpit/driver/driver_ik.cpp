/*
 * Solves a two-bone limb analytically: it places the elbow and wrist in model space, builds a
 * model-space rotation for each bone, then turns these into joint-local rotations for the upper,
 * mid and end joints. Joint positions come from the matrices before the solve, bone lengths from
 * the local translations. Every early return comes before the first write to `locals`, so a limb
 * is rewritten whole or not at all.
 */
#include "quor_app/cockpit/driver/driver_ik.hpp"

#include <cmath>

#include "quor_app/cars/matrix4.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::driver::ik {

namespace {

namespace math = quor_engine::math;
using math::Quat;
using math::Vec3;

Vec3 translation_of(const Matrix4& m) { return {m[12], m[13], m[14]}; }
Quat rotation_of(const Matrix4& m) { return matrix4::transform_of(m).rotation; }
// The conjugate, which equals the inverse only for a unit quaternion.
Quat inverse(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
Quat normalised(Quat q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return n > 0 && std::isfinite(n) ? Quat{q.x / n, q.y / n, q.z / n, q.w / n} : Quat{};
}

// `m`'s translation with rotation `q` and no scale.
Matrix4 with_rotation(const Matrix4& m, Quat q) {
  const Vec3 t = translation_of(m);
  const math::Affine a = quor_engine::transform::Transform{t, normalised(q), {1.0f, 1.0f, 1.0f}}.affine();
  return {a.columns[0].x, a.columns[0].y, a.columns[0].z, 0, a.columns[1].x, a.columns[1].y, a.columns[1].z, 0,
          a.columns[2].x, a.columns[2].y, a.columns[2].z, 0, t.x,           t.y,           t.z,           1};
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

void reach(std::vector<Matrix4>& locals, std::span<const Matrix4> worlds, std::span<const Joint> joints, const Limb& limb,
           const Matrix4& target) {
  const std::size_t n_joints = std::min({locals.size(), worlds.size(), joints.size()});
  if (limb.upper >= n_joints || limb.mid >= n_joints || limb.end >= n_joints || limb.hint >= n_joints) return;
  const Vec3 p = translation_of(worlds[limb.upper]);
  const float l1 = math::length(translation_of(locals[limb.mid]));
  const float l2 = math::length(translation_of(locals[limb.end]));
  const Vec3 pt = translation_of(target);
  const Vec3 ph = translation_of(worlds[limb.hint]);

  // Without a line to the target or a plane through the hint the bend is undefined.
  const float distance = math::length(pt - p);
  const float hint_distance = math::length(ph - p);
  // Written as negated comparisons so that a NaN length returns too.
  if (!(distance > 0) || !(hint_distance > 0) || !(l1 > 0) || !std::isfinite(distance)) return;
  const Vec3 d = (pt - p) * (1.0f / distance);
  const Vec3 h = (ph - p) * (1.0f / hint_distance);
  const Vec3 cross = math::cross(d, h);
  if (!(math::length(cross) > 1e-6f)) return;
  const Vec3 normal = math::normalize(cross);
  // Unit vector across the target line, on the hint's side; the elbow is pushed out along it.
  const Vec3 bend = math::normalize(math::cross(normal, d));

  Vec3 elbow;
  Vec3 wrist;
  if (distance > l1 + l2) {
    elbow = p + d * l1;
    wrist = p + d * (l1 + l2);
  } else {
    // Law of cosines for the angle at the upper joint: bones 1 and 0.8 with the target at 1.2 give
    // 0.75, so the elbow sits 0.75 along the line and about 0.66 towards the hint.
    const float cos_a = (l1 * l1 + distance * distance - l2 * l2) / (2 * l1 * distance);
    if (std::fabs(cos_a) <= 1.0f) {
      const float s_a = l1 * std::sin(std::acos(cos_a));
      const float c_a = std::copysign(std::sqrt(std::max(l1 * l1 - s_a * s_a, 0.0f)), cos_a);
      elbow = p + d * c_a + bend * s_a;
      wrist = pt;
    } else {
      // The target is nearer than the difference of the bone lengths, so the limb folds flat along
      // the line. Bones 1 and 0.8 put the elbow at 1 and the wrist at 0.2; with the lengths
      // swapped the elbow goes to -0.8 and the wrist again to 0.2.
      const float sigma = l2 < l1 ? 1.0f : -1.0f;
      elbow = p + d * (sigma * l1);
      wrist = elbow - d * (sigma * l2);
    }
  }
  if (!finite(elbow) || !finite(wrist)) return;

  // Each bone's x axis along the bone, its y axis the bend plane's normal.
  const Vec3 x1 = math::normalize(elbow - p);
  const Vec3 x2 = math::normalize(wrist - elbow);
  if (!(math::length(x1) > 0) || !(math::length(x2) > 0)) return;
  const Quat f1 = Quat::from_basis(x1, normal, math::cross(x1, normal));
  const Quat f2 = Quat::from_basis(x2, normal, math::cross(x2, normal));
  const auto parent = joints[limb.upper].parent;
  const Quat rp = parent && *parent < worlds.size() ? rotation_of(worlds[*parent]) : Quat{};
  const Quat rt = rotation_of(target);
  // Local rotation is the parent's inverse times the joint's own model rotation. The next two
  // lines take f1 and f2 as the parent rotations, so `mid` must hang directly under `upper` and
  // `end` under `mid`.
  locals[limb.upper] = with_rotation(locals[limb.upper], inverse(rp) * f1);
  locals[limb.mid] = with_rotation(locals[limb.mid], inverse(f1) * f2);
  locals[limb.end] = with_rotation(locals[limb.end], inverse(f2) * rt);
}

}  // namespace quor_app::driver::ik
