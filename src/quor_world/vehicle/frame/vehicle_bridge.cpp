/*
 * Converts the vehicle's outer motion into the pose fields of its body record and attached
 * entries. A call validates the record and the motion, computes the published poses, and then
 * optionally a predicted and a fully calculated version. Both options start from the published
 * physical pose, not from one another. The input record is not modified; the results come back as
 * three complete copies.
 */
#include "quor_world/vehicle/frame/vehicle_bridge.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/body/pose.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_bridge {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace body = body_record;
using word_record::get;
using word_record::set;

// A head whose chain word holds this value counts as asleep. That matters only when the caller
// sets `require_awake`.
constexpr std::uint32_t asleep = 0xFFFFFFFFu;

// True when six words of the head are all zero; a nonzero value in any of them makes `calculate`
// refuse the record.
bool unattached(const body::Record& head) {
  return get(head, body::world_zero[2]) == 0 && get(head, body::world_zero[3]) == 0 &&
         get(head, body::marker) == 0 && get(head, body::frame_zero_tail[0]) == 0 &&
         get(head, body::frame_zero_tail[1]) == 0 && get(head, body::frame_zero_tail[2]) == 0;
}

}  // namespace

// A pose that is not valid gives no value, so callers cannot mistake its leftover contents for a
// matrix.
std::optional<Mat4> matrix(const attached::Record& entry) {
  if (get(entry, attached::valid) != 1) return std::nullopt;
  return get(entry, attached::pose);
}

// Writes the pose results and leaves the other fields of the record alone. Frames are matched to
// entries by index, so the result must list its attachments in the record's order.
void commit(Record& record, const physical_pose::Output& result) {
  set(record.head, body::physical_pose, result.physical);
  set(record.head, body::published_pose, result.published);
  set(record.head, body::world_inertia, result.world_inertia);
  set(record.head, body::world_inverse_inertia, result.world_inverse_inertia);
  const std::size_t n = std::min(record.attached.size(), result.attachment_frames.size());
  for (std::size_t k = 0; k < n; ++k) set(record.attached[k], attached::committed, result.attachment_frames[k]);
}

Result<Versions> calculate(const Record& record, const Options& options) {
  // The step is examined only when predicting, so a call without prediction may leave it at 0. A
  // NaN step fails the positive test and is refused.
  bool ok = record.attached.size() <= max_attached && unattached(record.head) &&
            !(options.require_awake && get(record.head, body::chain) == asleep) &&
            !(options.predict && !(positive(options.step) && options.step <= 0.25f));
  for (const attached::Record& entry : record.attached) {
    ok = ok && get(entry, attached::link) == 0 && get(entry, attached::state) <= attached::State::detached &&
         get(entry, attached::valid) <= 1;
  }
  if (!ok) return fail("unsupported vehicle/physical bridge state");

  const si::ConstView image(record.prefix);
  Pose pose{{get(image, f::lateral_axis), get(image, f::up_axis), get(image, f::forward_axis), get(image, f::position)}};
  // The fourth components are overwritten before the finite check, so whatever the image holds
  // there has no effect: axes get 0 and the position gets 1.
  for (std::size_t i = 0; i < 3; ++i) pose[i].w = 0.0f;
  pose[3].w = 1.0f;
  const Vec4 velocity = get(image, f::velocity);
  const Vec4 angular = get(image, f::angular_velocity);
  std::vector<physical_pose::Attachment> attachments;
  attachments.reserve(record.attached.size());
  bool inputs = finite(pose) && finite(velocity) && finite(angular);
  for (const attached::Record& entry : record.attached) {
    // The pose is checked for finite values even when the entry is marked not valid.
    inputs = inputs && finite(get(entry, attached::pose));
    const std::optional<Mat4> m = matrix(entry);
    // An entry without a valid pose still takes a slot, flagged 0. Skipping it would shift the
    // later frames onto the wrong entries in `commit`.
    attachments.push_back(m ? physical_pose::Attachment{1, *m} : physical_pose::Attachment{0, Mat4{}});
  }
  if (!inputs) return fail("nonfinite vehicle/physical bridge input");

  const Vec4 centre = get(record.head, body::centre_offset);
  const Mat4 inertia = get(record.head, body::inertia);
  const Mat4 inverse = get(record.head, body::inverse_inertia);

  Versions out{record, record, record};
  QUOR_TRY(const physical_pose::Output published,
           physical_pose::from_publication(pose, centre, inertia, inverse, attachments));
  commit(out.published, published);
  // The copies are made after the commit, so a version that was not asked for equals the published
  // one.
  out.predicted = out.published;
  out.calculated = out.published;

  if (options.predict) {
    // The physical pose is what moves over the step; `publish` then derives the outer pose, the
    // tensors and the attachment frames from it.
    QUOR_TRY(const Pose ahead, pose::predict(options.step, published.physical, velocity, angular));
    QUOR_TRY(const physical_pose::Output predicted,
             physical_pose::publish(ahead, centre, inertia, inverse, attachments));
    commit(out.predicted, predicted);
  }
  if (options.calculate) {
    physical_pose::Input input;
    input.attachments = attachments;
    // Starts from the published physical pose even when a prediction was made, so the calculated
    // version stays at the present position.
    input.physical = published.physical;
    input.centre_of_mass = centre;
    input.inertia = inertia;
    input.inverse_inertia = inverse;
    input.reorthonormalize = options.pose_option;
    QUOR_TRY(const physical_pose::Output calculated, physical_pose::calculate(input));
    commit(out.calculated, calculated);
  }
  return out;
}

}  // namespace quor_world::vehicle_bridge
