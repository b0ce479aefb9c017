/*
 * Counts the effect's timer down in the vehicle image, weakens the effect once when the timer runs
 * out, and copies the velocities, with w cleared, into the body record. The two checked entries,
 * calculate and update_in, first run a check that only reads, so a refusal leaves the caller's
 * data alone. Both then share the same update, one on copies and one in place.
 */
#include "quor_world/vehicle/frame/vehicle_publication.hpp"

#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_publication {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace body = body_record;

// A level that halves below this is gone.
constexpr float smallest_level = 0.001f;

// The fourth component is left out because the update overwrites it with 0, so a NaN there is no
// reason to refuse.
bool finite3(Vec4 v) { return finite(v.x) && finite(v.y) && finite(v.z); }

Result<void> check(si::ConstView image, float delta) {
  // The size is tested before any field is read. The negated comparison also turns away a NaN
  // step.
  if (image.words().size() != si::image_words || !finite(delta) || !(delta >= 0.0f) || delta > max_delta) {
    return fail("invalid vehicle publication framing");
  }
  // Only the value 1 of the impact record is refused; -1, for example, passes.
  bool ok = get(image, f::deforming_frame) == 0 && get(image, f::foreign_publication) == 0 &&
            get(image, f::wheel_count) == 4 && get(image, f::publication_switch) == 0 &&
            get(image, f::impact_record) != 1 && get(image, f::rebuild_pending) == 0;
  for (std::size_t k = 0; k < 4; ++k) ok = ok && get(image, f::upper_references[k]) == 0;
  // The mode fixes which stage and marker belong together: standard with 1, alternate with 0. A
  // mixture is refused.
  if (get(image, f::publication_mode) == si::PublicationMode::standard) {
    ok = ok && get(image, f::publication_stage) == si::PublicationStage::standard &&
         get(image, f::publication_marker) == 1;
  } else {
    ok = ok && get(image, f::publication_stage) == si::PublicationStage::alternate &&
         get(image, f::publication_marker) == 0;
  }
  ok = ok && si::all_finite(image, f::effect_level, f::effect_timer) && finite3(get(image, f::velocity)) &&
       finite3(get(image, f::angular_velocity));
  if (!ok) return fail("unsupported vehicle publication branch");
  return {};
}

}  // namespace

void update_without_rebuild(si::View image, body::Record& head, float delta) {
  float timer = get(image, f::effect_timer);
  // A timer already at 0 or below is left alone, so the level is halved once and not again on each
  // later step.
  if (timer > 0.0f) {
    // The timer is not held at 0: 0.01 less a step of 0.016 is stored as -0.006.
    timer -= delta;
    set(image, f::effect_timer, timer);
    if (timer <= 0.0f) {
      const float level = get(image, f::effect_level) * 0.5f;
      set(image, f::effect_level, level < smallest_level ? 0.0f : level);
      set(image, f::effect_second_level, 0.0f);
      set(image, f::effect_marker, -1.0f);
    }
  }
  set(image, f::effect_event, published_event);
  Vec4 velocity = get(image, f::velocity);
  Vec4 angular = get(image, f::angular_velocity);
  velocity.w = 0.0f;
  angular.w = 0.0f;
  set(image, f::velocity, velocity);
  set(image, f::angular_velocity, angular);
  word_record::set(head, body::linear_velocity, velocity);
  word_record::set(head, body::angular_velocity, angular);
}

Result<State> calculate(std::span<const std::uint32_t> image, const body::Record& head, float delta) {
  QUOR_TRY(check(si::ConstView(image), delta));
  State out{std::vector<std::uint32_t>(image.begin(), image.end()), head};
  update_without_rebuild(si::View(out.image), out.head, delta);
  return out;
}

Result<void> update_in(std::span<std::uint32_t> image, body::Record& head, float delta) {
  QUOR_TRY(check(si::ConstView(image), delta));
  update_without_rebuild(si::View(image), head, delta);
  return {};
}

}  // namespace quor_world::vehicle_publication
