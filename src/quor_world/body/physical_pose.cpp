#include "quor_world/body/physical_pose.hpp"


#include "quor_world/body/pose.hpp"
#include "quor_world/core/lanes.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::physical_pose {

using lanes::all_finite;

namespace {

constexpr std::string_view degenerate = "degenerate physical basis";

// The offset of the centre of mass in world terms.
Vec4 offset_in_world(const Pose& pose, Vec4 c) {
  return (pose[3] * c.w + pose[1] * c.y) + (pose[2] * c.z + pose[0] * c.x);
}

// Rᵀ·M·R with R the rotation of the pose.
Mat4 to_world(const Mat4& m, const Mat4& r) {
  const Mat4 t = multiply(m, r);
  Mat4 out;
  for (std::size_t j = 0; j < 4; ++j) {
    out[j] = (t[1] * r[1][j] + t[3] * r[3][j]) + (t[0] * r[0][j] + t[2] * r[2][j]);
  }
  return out;
}

bool positive_normal(float n) { return normal(n) && n > 0.0f; }

// |v| <= 2^40, false for NaN and infinities. With every value of a pose input this small, each
// world tensor term (three factors, sixteen products summed) stays below 2^124 and the published
// origin below 2^84: no output can leave the finite range.
constexpr std::uint32_t small_limit = 0x53800000u << 1;  // 2^40

// 1 when some value is not small.
template <class T>
std::uint32_t large(const T& values) noexcept {
  return above_limit(values, small_limit);
}

}  // namespace

Result<Vec4> normalized(Vec4 v) {
  const float n = length_squared(v);
  if (!positive_normal(n)) return fail(degenerate);
  const float s = spawn::reference_seed(0, n);
  const float refined = s * 0.5f * (1.0f - n * s * s) + s;
  return v * refined;
}

Result<Output> outputs(const Pose& physical, const Pose& published, const Mat4& inertia, const Mat4& inverse_inertia,
                       std::span<const Attachment> attachments) {
  Output out;
  out.attachment_frames.reserve(attachments.size());
  bool ok = true;
  for (const auto& attachment : attachments) {
    const Mat4 frame = attachment.flag != 0 ? multiply(attachment.matrix, published) : published;
    ok = ok && finite(frame);
    out.attachment_frames.push_back(frame);
  }
  Mat4 r = physical;
  r[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  out.physical = physical;
  out.published = published;
  out.world_inertia = to_world(inertia, r);
  out.world_inverse_inertia = to_world(inverse_inertia, r);
  if (!ok || !all_finite(out.physical) || !all_finite(out.published) || !all_finite(out.world_inertia) ||
      !all_finite(out.world_inverse_inertia)) {
    return fail("physical pose exceeds finite range");
  }
  return out;
}

Result<Output> publish(const Pose& physical, Vec4 centre_of_mass, const Mat4& inertia, const Mat4& inverse_inertia,
                       std::span<const Attachment> attachments) {
  Pose published = physical;
  published[3] = physical[3] - offset_in_world(physical, centre_of_mass);
  return outputs(physical, published, inertia, inverse_inertia, attachments);
}

Result<void> publish_finite(const Pose& physical, const Vec4& centre_of_mass, const Mat4& inertia,
                            const Mat4& inverse_inertia, Output& out) {
  out.physical = physical;
  out.published = physical;
  out.published[3] = physical[3] - offset_in_world(physical, centre_of_mass);
  Mat4 r = physical;
  r[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  out.world_inertia = to_world(inertia, r);
  out.world_inverse_inertia = to_world(inverse_inertia, r);
  if (!(all_finite(out.published[3]) & all_finite(out.world_inertia) & all_finite(out.world_inverse_inertia))) {
    return fail("physical pose exceeds finite range");
  }
  return {};
}

Result<Output> from_publication(const Pose& published, Vec4 centre_of_mass, const Mat4& inertia,
                                const Mat4& inverse_inertia, std::span<const Attachment> attachments) {
  Pose physical = published;
  physical[3] = published[3] + offset_in_world(published, centre_of_mass);
  return outputs(physical, published, inertia, inverse_inertia, attachments);
}

Result<Output> calculate(const Input& input) {
  bool ok = input.attachments.size() <= max_attachments &&
            (all_finite(input.physical) & all_finite(input.centre_of_mass) & all_finite(input.inertia) &
             all_finite(input.inverse_inertia) & all_finite(input.translation) & all_finite(input.angular));
  for (std::size_t i = 0; ok && i < input.attachments.size(); ++i) ok = finite(input.attachments[i].matrix);
  if (!ok) return fail("invalid physical pose input");

  Pose p = input.physical;

  const Vec4 theta = input.angular;
  const float q = length_squared(theta);
  if (q >= 1.1754944e-38f) {
    const float s = spawn::reference_seed(0, q);
    float len = q * s;
    len = len + len * 0.5f * (1.0f - len * s);
    if (!finite(len)) return fail("physical angular correction exceeds finite range");
    if (len > 1e-17f) {
      const Vec4 axis = theta * (1.0f / len);
      const auto r = pose::rotation(len, axis);
      if (!r) return std::unexpected(r.error());
      Mat4 basis = p;
      basis[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
      const Mat4 turned = multiply(basis, *r);
      for (std::size_t i = 0; i < 3; ++i) p[i] = turned[i];
    }
  }

  if (input.reorthonormalize & 1u) {
    Vec4 x = p[0];
    float n = length_squared(x);
    if (!positive_normal(n)) return fail(degenerate);
    float s = spawn::reference_seed(0, n);
    s = s * 0.5f * (1.0f - n * s * s) + s;
    x = x * s;

    Vec4 y = p[1];
    const float d = dot(x, y);
    y = y - x * d;
    n = dot(y, y);
    if (!positive_normal(n)) return fail(degenerate);
    s = spawn::reference_seed(0, n);
    s = s + s * 0.5f * (1.0f - s * n * s);
    y = y * s;

    auto z = normalized(cross(x, y));
    if (!z) return std::unexpected(z.error());
    if (dot(*z, p[2]) < 0.0f) *z = Vec4{-z->x, -z->y, -z->z, z->w};
    p[0] = x;
    p[1] = y;
    p[2] = *z;
  }

  p[3] = input.translation + p[3];
  return publish(p, input.centre_of_mass, input.inertia, input.inverse_inertia, input.attachments);
}

Result<void> check(const Input& input) {
  // Without attachments, re-orthonormalisation or a turn (the test `calculate` makes), only
  // overflow could refuse a small input.
  const bool plain = input.attachments.empty() && (input.reorthonormalize & 1u) == 0 &&
                     !(length_squared(input.angular) >= 1.1754944e-38f);
  const std::uint32_t above = large(input.angular) | large(input.physical) | large(input.centre_of_mass) |
                              large(input.inertia) | large(input.inverse_inertia) | large(input.translation);
  if (plain && above == 0) return {};
  auto out = calculate(input);
  if (!out) return std::unexpected(out.error());
  return {};
}

}  // namespace quor_world::physical_pose
