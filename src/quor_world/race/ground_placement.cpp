/*
 * Finds a reference point on a starting marker and sets a car's frame on the ground below a
 * marker. The placement runs in a fixed order: the centre cast, four corner casts that give the
 * tilt, the frame built from that tilt, its height, then four wheel casts through the finished
 * pose. A cast error ends it at once, but a miss ends it only at the centre: a missed corner takes
 * the centre's height and a missed wheel is left out of the count.
 */
#include "quor_world/race/ground_placement.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/body/joint.hpp"
#include "quor_world/core/spawn.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::spawn {

namespace {

// 2^-46 for squared lengths, 2^-23 for spans.
constexpr float squared_epsilon = 1.4210855e-14f;
constexpr float span_epsilon = 1.1920929e-7f;

Point add(const Point& a, const Point& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Point scale(const Point& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float squared(const Point& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
bool all_finite(const Point& p) { return finite(p[0]) && finite(p[1]) && finite(p[2]); }

// 1 / x from the reciprocal estimate with one refinement: r + r · (1 - x · r).
float refined_reciprocal(float x) {
  const float r = reference_seed(1, x);
  return r + r * (1.0f - x * r);
}

}  // namespace

Point Pose::transform(const Point& p) const noexcept {
  Point out;
  for (std::size_t k = 0; k < 3; ++k) out[k] = translation[k] + y[k] * p[1] + (x[k] * p[0] + z[k] * p[2]);
  return out;
}

Result<Point> reference_front_aligned_center(const std::array<Point, 3>& rectangle, float setback, float lateral) {
  const auto& [p0, p1, p2] = rectangle;
  if (!all_finite(p0) || !all_finite(p1) || !all_finite(p2) || !finite(setback) || !finite(lateral)) {
    return fail("invalid marker alignment input");
  }
  // l runs the length of the rectangle from back to front, o across its front edge; p2 + (l + o) /
  // 2 is therefore the centre.
  const Point l = sub(p0, p2);
  const Point o = sub(p1, p0);
  const float ll = squared(l);
  const float oo = squared(o);
  // Finite corners can still overflow when squared: a side of 1e20 gives 1e40. The lower bound
  // refuses sides of about 1.2e-7 or less before their reciprocals are taken.
  if (!finite(ll) || !finite(oo) || ll <= squared_epsilon || oo <= squared_epsilon) {
    return fail("degenerate marker rectangle");
  }
  const float length_l = joint::refined_length(ll);
  const float length_o = joint::refined_length(oo);
  const float inverse_l = refined_reciprocal(length_l);
  const float inverse_o = refined_reciprocal(length_o);
  // Measured forward from the centre: with a length of 4, setback 0 gives 2, the front edge, and
  // setback 2 gives 0, the centre itself.
  const float along = length_l * 0.5f - setback;
  Point out;
  for (std::size_t k = 0; k < 3; ++k) {
    out[k] = p2[k] + (l[k] + o[k]) * 0.5f + (l[k] * inverse_l) * along + (o[k] * inverse_o) * lateral;
  }
  if (!all_finite(out)) return fail("marker result exceeds finite range");
  return out;
}

Result<Point> normalize(const Point& v, bool estimated) {
  const float q = squared(v);
  if (!finite(q) || q <= squared_epsilon) return fail("degenerate placement direction");
  if (estimated) {
    const float c = reference_seed(0, q);
    // One Newton step towards 1/√q. For q = 25 and an estimate of 0.1999, the correction adds
    // about 0.0000999 and gives 0.1999999.
    const float e = c + (c * 0.5f) * (1.0f - q * (c * c));
    return scale(v, e);
  }
  const float length = std::sqrt(q);
  return Point{v[0] / length, v[1] / length, v[2] / length};
}

Result<Placement> align_below(const Point& marker_position, const Point& marker_direction,
                              std::span<const Wheel, 4> wheels, bool estimated, const GroundCast& ground_cast,
                              float floor) {
  bool valid = all_finite(marker_position) && all_finite(marker_direction) && finite(floor) &&
               floor > ground_search_floor;
  for (const Wheel& w : wheels) valid = valid && all_finite(w.position) && positive(w.radius) && finite(w.extra);
  if (!valid) return fail("invalid ground placement input");

  QUOR_TRY(const Point forward, normalize(marker_direction, estimated));
  // Both spans divide the height differences below, so a car whose wheels coincide along either
  // axis has to be refused first.
  const float wheelbase = std::fabs(wheels[0].position[2] - wheels[2].position[2]);
  const float track = std::fabs(wheels[0].position[0] - wheels[1].position[0]);
  if (!finite(wheelbase) || !finite(track) || wheelbase <= span_epsilon || track <= span_epsilon) {
    return fail("degenerate placement wheel span");
  }

  QUOR_TRY(const std::optional<float> centre, ground_cast(marker_position, ground_search_floor));
  if (!centre) return fail("center ground cast missed; fallback is unimplemented");

  // The corners of the wheel rectangle on the horizontal plane through the marker, behind then
  // ahead, left then right; a corner without ground counts as level with the centre.
  QUOR_TRY(const Point ahead, normalize({forward[0], 0.0f, forward[2]}, estimated));
  // The vertical axis crossed with ahead: facing +z, right is +x.
  const Point right{ahead[2], 0.0f, -ahead[0]};
  const float half_base = wheelbase * 0.5f;
  const float half_track = track * 0.5f;
  const std::array<std::array<float, 2>, 4> offsets{{{-half_base, -half_track},
                                                     {-half_base, half_track},
                                                     {half_base, -half_track},
                                                     {half_base, half_track}}};
  std::array<float, 4> h{};
  for (std::size_t k = 0; k < 4; ++k) {
    // The rectangle is centred on the marker, even when the wheels are not centred on the car's
    // origin.
    const Point at = add(add(marker_position, scale(ahead, offsets[k][0])), scale(right, offsets[k][1]));
    QUOR_TRY(const std::optional<float> height, ground_cast(at, ground_search_floor));
    h[k] = height.value_or(*centre);
  }
  // Positive when the ground falls ahead. Ground rising 0.5 per metre over a 2.6 wheelbase gives
  // -2.6 / 2.6 = -1, and half of that tilts the normal back by 0.5.
  const float slope_along = (h[0] + h[1] - h[2] - h[3]) / wheelbase;
  const float slope_across = (h[0] + h[2] - h[1] - h[3]) / track;
  // Each slope sums two height differences over the span, twice the gradient of a plane through
  // the corners; the normal of that plane leans against the rise.
  const Point raw = add(add(Point{0.0f, 1.0f, 0.0f}, scale(ahead, slope_along * 0.5f)),
                        scale(right, slope_across * 0.5f));
  QUOR_TRY(const Point normal, normalize(raw, estimated));
  // Refuses ground tilted by 60 degrees or more, and keeps the division by this component below
  // well away from zero.
  if (!(normal[1] > 0.5f)) return fail("steep placement frame is unsupported");

  Placement placement;
  placement.pose.y = normal;
  // x comes first, square to the normal and the marker direction; z is then rebuilt from x and the
  // normal, so the car's forward axis follows the slope.
  QUOR_TRY(placement.pose.x, normalize(cross(normal, forward), estimated));
  QUOR_TRY(placement.pose.z, normalize(cross(placement.pose.x, normal), estimated));

  float bottom = wheels[0].position[1] - wheels[0].radius;
  for (const Wheel& w : wheels) bottom = std::min(bottom, w.position[1] - w.radius);
  const float up = normal[1];
  // For a unit normal this is centre - bottom / up: the plane through the lowest wheel bottom
  // meets the ground height directly below the marker. With bottom -0.3 on a 30 degree slope, the
  // origin sits 0.3 / 0.866 = 0.346 above the ground.
  const float height = *centre - bottom * up - bottom * (normal[0] * normal[0] + normal[2] * normal[2]) / up;
  placement.pose.translation = {marker_position[0], height, marker_position[2]};

  for (const Wheel& w : wheels) {
    QUOR_TRY(const std::optional<float> ground, ground_cast(placement.pose.transform(w.position), ground_search_floor));
    // Only the presence of ground counts, at whatever height, so the number does not say that a
    // wheel touches it.
    if (ground) ++placement.wheels_on_ground;
  }
  const Pose& p = placement.pose;
  // Finite inputs can overflow here: ground at 1e38 under wheels at -3e38 needs a height of 4e38,
  // beyond the float range.
  if (!all_finite(p.x) || !all_finite(p.y) || !all_finite(p.z) || !all_finite(p.translation)) {
    return fail("placement result exceeds finite f32 range");
  }
  return placement;
}

}  // namespace quor_world::spawn
