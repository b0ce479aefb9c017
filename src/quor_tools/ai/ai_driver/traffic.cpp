#include <algorithm>
#include <cmath>
#include <numbers>

#include "quor_tools/ai/ai_driver/brake_lines.hpp"
#include "quor_tools/ai/ai_driver/control_law.hpp"

// The traffic logic: what the cars around this one mean for it this tick. docs/AI_TRAFFIC.md
// sets out the lanes, the choices among following, overtaking, keeping room beside and avoiding,
// and the follow clearances.
namespace quor_tools::ai_driver {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
constexpr float degrees = 57.29578f;
constexpr std::size_t lanes = 4;
constexpr float free_range = 200.0f;  // m: a lane free this far is free

// A box in the horizontal plane: a centre, two unit axes and the half extents along them.
struct Box {
  Flat centre{};
  Flat along{};
  Flat across{};
  float half_length = 0.0f;
  float half_width = 0.0f;
  float front = 0.0f;  // the front and rear ends along `along`, from `centre`
  float rear = 0.0f;

  // Corners front-left, front-right, rear-left, rear-right.
  std::array<Flat, 4> corners() const {
    const Flat f = add(centre, scale(along, front));
    const Flat r = add(centre, scale(along, rear));
    return {sub(f, scale(across, half_width)), add(f, scale(across, half_width)), sub(r, scale(across, half_width)),
            add(r, scale(across, half_width))};
  }
  // Inside when the signed distances to each pair of opposite edges differ in sign.
  bool contains(Flat q) const {
    const Flat d = sub(q, centre);
    const float a = dot(d, along);
    const float c = dot(d, across);
    return (a - front) * (a - rear) < 0.0f && (c - half_width) * (c + half_width) < 0.0f;
  }
};

Box box_of(Flat position, Flat forward, Flat right, float front, float rear, float half_width, float widen) {
  Box b;
  b.centre = position;
  b.along = unit(forward);
  b.across = unit(right);
  b.front = front + widen;
  b.rear = rear - widen;
  b.half_width = half_width + widen;
  return b;
}

// The along-axis sides of a box that were crossed: for a point inside `own`, its kind 5 to 8.
std::uint8_t side_kind(const Box& own, Flat q) {
  const Flat d = sub(q, own.centre);
  const float a = dot(d, own.along);
  const float c = dot(d, own.across);
  const float to_front = own.front - a;
  const float to_rear = a - own.rear;
  const float to_left = c + own.half_width;
  const float to_right = own.half_width - c;
  const float end = std::fmin(to_front, to_rear);
  const float side = std::fmin(to_left, to_right);
  if (end < side) return to_front <= to_rear ? 5 : 6;
  return to_left <= to_right ? 7 : 8;
}

struct Point {
  Flat at{};
  std::uint8_t kind = 0;
};

struct Obstacle {
  std::uint32_t other = 0;
  float along = 0.0f;        // nearest corner ahead of this car's front
  float lateral_low = 0.0f;  // the corners' lateral span from this car
  float lateral_high = 0.0f;
  bool similar = false;
  std::array<float, 4> corner_distance_sq{};
};

// How far ahead of the front a lateral corridor [low, high] stays free of the obstacles.
float free_distance(std::span<const Obstacle> obstacles, float low, float high) {
  float free = free_range;
  for (const Obstacle& o : obstacles) {
    // Separating axis across the travel direction: apart when the spans do not overlap.
    if (o.lateral_high < low || o.lateral_low > high) continue;
    free = std::fmin(free, std::fmax(o.along, 0.0f));
  }
  return free;
}

// The pass and brake tests on the car in the way. A brake request returns its distance.
struct InTheWay {
  bool seen = false;
  bool pass = false;
  std::optional<float> brake;
};
InTheWay pass_or_brake(const Parameters& p, const Tick& tick, const Other& other, float measured) {
  InTheWay out;
  const View& view = *tick.view;
  const Flat u = tick.travel;
  const Flat pos = flat(view.position);
  const Flat fwd = flat(view.forward);
  const Flat rear_point = add(pos, scale(fwd, view.rear));
  const Flat ofwd = flat(other.forward);
  const Flat oright = flat(other.right);
  const Flat opos = flat(other.position);
  const Flat ofront = add(opos, scale(ofwd, other.front));
  const Flat orear = add(opos, scale(ofwd, other.rear));
  const float view_cos = std::cos(std::clamp(p.driver_view_angle, 0.0f, 180.0f) / degrees);
  bool seen = false;
  for (const Flat end : {ofront, orear}) {
    for (const float side : {1.0f, -1.0f}) {
      const Flat corner = add(end, scale(oright, side * other.half_width));
      if (dot(unit(sub(corner, rear_point)), u) > view_cos) seen = true;
    }
  }
  if (!seen) return out;
  out.seen = true;

  const float speed = tick.speed;
  const float m = speed_of(other.velocity);
  const float c = speed - m;
  const float h = dot(u, unit(ofwd));
  const Vec3 d3 = sub3(other.position, xyz(view.position));
  const float l = -dot3(xyz(view.right), d3);
  const float w = view.half_width + other.half_width;
  const float clear_a = l - w;
  const float clear_b = -l - w;
  if (h > std::fabs(std::cos(p.avPassAngle)) && std::fmax(clear_a, clear_b) > p.brakeBufferZone) {
    const float spare = std::fmax(clear_a, clear_b) - p.brakeBufferZone;
    const float t = p.avPassMaxSpareRoom == 0.0f ? 0.0f : spare / p.avPassMaxSpareRoom;
    const float v = clamp_between(p.avPassSideSpeedNear + (p.avPassSideSpeedFar - p.avPassSideSpeedNear) * t,
                                  p.avPassSideSpeedNear, p.avPassSideSpeedFar);
    const Vec3 rel{other.velocity[0] - view.velocity[0], other.velocity[1] - view.velocity[1],
                   other.velocity[2] - view.velocity[2]};
    const float closing = p.avPassMaxRelativeSpeed == 0.0f ? 0.0f : c / p.avPassMaxRelativeSpeed;
    const float allowed = std::clamp(v * (1.0f - closing), 0.0f, std::fmax(v, 0.0f));
    if (m < p.avPassSlowSpeed || std::fabs(dot3(xyz(view.right), rel)) < allowed) {
      out.pass = true;
      return out;
    }
  }

  const bool similar = h > std::fabs(std::cos(p.avSimilarDirectionMaxAngle));
  const Flat front_point = add(pos, scale(fwd, view.front));
  const float g = similar ? dot(u, sub(orear, front_point)) : measured;
  const float r = p.avSlowSpeed == 0.0f ? 0.0f : speed / p.avSlowSpeed;
  const float s_frac = p.avSeparationSpeedDiff == 0.0f ? 0.0f : c / p.avSeparationSpeedDiff;
  const float sep = clamp_between(p.safe_separation_distance_small +
                                      (p.safe_separation_distance_large - p.safe_separation_distance_small) * s_frac,
                                  p.safe_separation_distance_small, p.safe_separation_distance_large);
  const float buffer = clamp_between(r * sep, 0.0f, sep);
  const float pred = p.brakeExtraPrediction + p.brake_for_vehicle_prediction_ratio;
  const float factor = clamp_between(1.0f + r * (pred - 1.0f), 1.0f, pred);
  if (!(c > 0.0f)) return out;
  const auto& tables = tick.data->brake_grip;
  const float slower = std::clamp(speed - c, 0.0f, speed);
  const float need = factor * (grip_distance(tables, 2.0f, speed) - grip_distance(tables, 2.0f, slower) +
                               (speed / std::fmax(p.brake_on_speed, 0.001f)) * p.avPercentagePedalPushDistance);
  const float travel = speed * std::fmax(std::fabs(g) - buffer, 0.0f) / c;
  if (travel <= need) out.brake = c < p.brake_for_vehicle_cruise_speed && similar ? buffer : 100.0f;
  return out;
}

// The slot at which the other car was last found.
std::size_t hint_of(const AiDriver& driver, std::uint32_t index) {
  for (const auto& [car, slot] : driver.other_hints) {
    if (car == index) return slot;
  }
  return 0;
}

}  // namespace

float buffer_zone(const Parameters& p, float speed) {
  const float b = p.avBufferZoneBaseSpeed == 0.0f ? 0.0f : p.avBufferZone * speed / p.avBufferZoneBaseSpeed;
  return clamp_between(b, 0.0f, p.avBufferZone);
}

std::uint8_t contact_zone(const View& view, const Other& other, float widen) {
  const Box own = box_of(flat(view.position), flat(view.forward), flat(view.right), view.front, view.rear, view.half_width, widen);
  const Box theirs = box_of(flat(other.position), flat(other.forward), flat(other.right), other.front, other.rear, other.half_width, widen);
  std::array<Point, 8> found{};
  std::size_t n = 0;
  const auto own_corners = own.corners();
  for (std::size_t k = 0; k < 4; ++k) {
    if (theirs.contains(own_corners[k])) found[n++] = {own_corners[k], static_cast<std::uint8_t>(k + 1)};
  }
  if (n != 2) {
    for (const Flat q : theirs.corners()) {
      if (own.contains(q)) found[n++] = {q, side_kind(own, q)};
    }
  }
  if (n == 0) return 0;
  const float car_length = view.front - view.rear;
  // A point's distance from the rear edge along the travel direction, as a share of the length.
  const auto from_rear = [&](Flat q) { return car_length > 0.0f ? (dot(sub(q, own.centre), own.along) - own.rear) / car_length : 0.0f; };
  const auto along_share = [&](Flat from, Flat to) {
    return car_length > 0.0f ? dot(sub(to, from), own.along) / car_length : 0.0f;
  };
  if (n == 1) {
    const Point& q = found[0];
    if (q.kind == 7 && from_rear(q.at) < 0.33f) return 3;
    if (q.kind == 8 && from_rear(q.at) < 0.33f) return 4;
    return q.kind;
  }
  if (n >= 3) return found[0].kind;
  const Point& a = found[0];
  const Point& b = found[1];
  switch (a.kind) {
    case 1:
      if (b.kind == 2 || b.kind == 5) return 5;
      if (b.kind == 7) return std::fabs(along_share(b.at, a.at)) > 0.35f ? 7 : 1;
      return 7;
    case 2:
      if (b.kind == 1 || b.kind == 5) return 5;
      if (b.kind == 8) return std::fabs(along_share(b.at, a.at)) > 0.35f ? 8 : 2;
      return 8;
    case 3:
      if (b.kind == 4 || b.kind == 6) return 6;
      if (b.kind == 7) return std::fabs(along_share(a.at, b.at)) > 0.45f ? 7 : 3;
      return 7;
    case 4:
      if (b.kind == 3 || b.kind == 6) return 6;
      if (b.kind == 8) return std::fabs(along_share(a.at, b.at)) > 0.45f ? 8 : 4;
      return 8;
    default: return a.kind;
  }
}

Traffic traffic(AiDriver& driver, const Tick& tick, const Observation& observation) {
  const Parameters& p = driver.parameters;
  ControlMemory& m = driver.memory;
  const View& view = *tick.view;
  Traffic out;
  const float speed = tick.speed;
  const float b = buffer_zone(p, speed);
  const float similar_cos = std::cos(p.avSimilarDirectionMaxAngle);
  const Flat u = tick.travel;
  const Flat n = tick.right;
  const Flat pos = flat(view.position);
  const Flat front_point = add(pos, scale(flat(view.forward), view.front));
  const Flat my_velocity = flat(view.velocity);

  // Contacts, in the order of the observed cars.
  for (const Observed& o : observation.cars()) {
    if (out.contact_count == max_contacts) break;
    const std::uint8_t zone = contact_zone(view, tick.others[o.other], p.contactZone);
    if (zone != 0) out.contacts[out.contact_count++] = {o.other, zone};
  }

  // Path obstacles: cars ahead that this car closes on, each widened by the buffer zone.
  std::array<Obstacle, max_records> obstacles{};
  std::size_t obstacle_count = 0;
  for (const Observed& o : observation.cars()) {
    const Other& other = tick.others[o.other];
    const float its_speed = speed_of(other.velocity);
    if (!(speed > p.avStoppedSpeed || its_speed > p.avStoppedSpeed)) continue;
    const Flat ofwd = unit(flat(other.forward));
    const Flat dir = its_speed > p.avStoppedSpeed ? unit(flat(other.velocity)) : ofwd;
    const bool similar = dot(dir, u) > similar_cos;
    const Flat opos = flat(other.position);
    const bool backwards = its_speed > 1.0f && dot3(xyz(other.velocity), other.forward) < 0.0f;
    const Flat reference = similar ? add(opos, scale(ofwd, backwards ? other.rear : other.front)) : opos;
    const Flat relative = sub(my_velocity, flat(other.velocity));
    if (!(dot(sub(reference, pos), u) > 0.0f && dot(relative, sub(opos, pos)) > 0.0f)) continue;
    const Box widened = box_of(opos, ofwd, flat(other.right), other.front, other.rear, other.half_width, b);
    Obstacle ob;
    ob.other = o.other;
    ob.similar = similar;
    ob.along = free_range;
    ob.lateral_low = free_range;
    ob.lateral_high = -free_range;
    const auto corners = widened.corners();
    for (std::size_t k = 0; k < 4; ++k) {
      const Flat d = sub(corners[k], pos);
      ob.corner_distance_sq[k] = dot(d, d);
      ob.along = std::fmin(ob.along, dot(sub(corners[k], front_point), u));
      const float lateral = dot(d, n);
      ob.lateral_low = std::fmin(ob.lateral_low, lateral);
      ob.lateral_high = std::fmax(ob.lateral_high, lateral);
    }
    obstacles[obstacle_count++] = ob;
  }
  const std::span<const Obstacle> path{obstacles.data(), obstacle_count};

  // Four lanes across the road at the car, each a quarter of the track (at least the car's
  // width), and the free distance ahead in each.
  const float road_left = tick.track_at_car[0];
  const float road_right = tick.track_at_car[1];
  const float lane_width = std::fmax((road_right - road_left) / static_cast<float>(lanes), 2.0f * view.half_width);
  std::array<float, lanes> lane_free{};
  std::array<float, lanes> lane_centre{};
  for (std::size_t k = 0; k < lanes; ++k) {
    lane_centre[k] = road_left + (static_cast<float>(k) + 0.5f) * (road_right - road_left) / static_cast<float>(lanes) -
                     tick.offset;
    lane_free[k] = free_distance(path, lane_centre[k] - lane_width / 2.0f, lane_centre[k] + lane_width / 2.0f);
  }

  // The car in the way: the nearest obstacle in this car's own corridor.
  const float corridor = view.half_width + b;
  const Obstacle* way = nullptr;
  for (const Obstacle& o : path) {
    if (o.lateral_high < -corridor || o.lateral_low > corridor) continue;
    if (way == nullptr || o.along < way->along) way = &o;
  }

  // Wrong way: the target behind the car, with hysteresis while the car turns round.
  {
    const Flat to_target = sub(flat(tick.ahead_point), front_point);
    const float g = std::atan2(dot(to_target, n), dot(to_target, u));
    float c = tick.slip;
    if (dot3(xyz(view.velocity), xyz(view.forward)) < 0.0f) c = pi - c;
    if (std::fabs(g) > pi / 2.0f) {
      m.wrong_way = true;
    } else if (m.wrong_way && !(c > pi / 10.0f || std::fabs(g) > pi / 3.0f)) {
      m.wrong_way = speed < 3.0f;
    }
  }

  // The contact reaction: a car met side-on, head-on, or a slow one pushed from behind.
  for (std::size_t k = 0; k < out.contact_count; ++k) {
    const Other& other = tick.others[out.contacts[k].other];
    const Flat heading = unit(flat(other.forward));
    const Flat travel = unit(my_velocity);
    const float a = std::acos(std::clamp(dot(heading, travel), -1.0f, 1.0f)) * degrees;
    const float w = length3(sub3(xyz(other.velocity), xyz(view.velocity)));
    if ((a > 70.0f && a < 110.0f && w < 5.0f) || a > 160.0f || (a < 30.0f && w < 5.0f && speed_of(other.velocity) < 5.0f)) {
      m.contact_timer = 1.0f;
      break;
    }
  }

  // Avoiding: a car across the path or against the travel that is not racing, reached within
  // the reaction time; once avoided it stays so while it is still in the path.
  for (const Obstacle& o : path) {
    const Other& other = tick.others[o.other];
    const float its_speed = speed_of(other.velocity);
    const LineSample at = tick.line->at(tick.arc);
    const Flat line_dir = unit(flat(at.direction));
    const float off_track = std::acos(std::clamp(dot(unit(flat(other.forward)), line_dir), -1.0f, 1.0f)) * degrees;
    const bool is_racing = its_speed > p.avMinRacingSpeed && off_track < p.avMaxRacingAngleFromTrack;
    const float closing = dot(sub(my_velocity, flat(other.velocity)), u);
    const float eta = closing > 0.0f ? std::fmax(o.along, 0.0f) / closing : free_range;
    const bool in_corridor = !(o.lateral_high < -corridor || o.lateral_low > corridor);
    const bool kept = m.avoid_active != 0 && m.avoid_target == tick.others[o.other].index;
    if ((kept || (in_corridor && eta <= p.avETAReactionTime)) && !is_racing) {
      out.avoid = o.other;
      break;
    }
  }

  // Beside: the nearest car on each side overlapping this car's length, the overlap measured
  // with the projection distances (the off distances for a car already beside).
  for (const Observed& o : observation.cars()) {
    const Other& other = tick.others[o.other];
    const Flat opos = flat(other.position);
    const Flat ofwd = flat(other.forward);
    const float front_along = dot(sub(add(opos, scale(ofwd, other.front)), pos), u);
    const float rear_along = dot(sub(add(opos, scale(ofwd, other.rear)), pos), u);
    const float lateral = dot(sub(opos, pos), n);
    const std::size_t side = lateral < 0.0f ? 0 : 1;
    const bool was = m.alongside[side] && *m.alongside[side] == other.index;
    const float front_reach = was ? p.alongside_front_projection_off_distance : p.alongside_front_projection_on_distance;
    const float rear_reach = was ? p.alongside_rear_projection_off_distance : p.alongside_rear_projection_on_distance;
    if (!(front_along >= view.rear - rear_reach && rear_along <= view.front + front_reach)) continue;
    // A car whose middle lies within this car's width is in line, not beside.
    if (std::fabs(lateral) <= std::fmax(view.half_width, other.half_width)) continue;
    const float room = std::fabs(lateral) - view.half_width - other.half_width;
    if (room > p.asRejectDistance) continue;
    if (out.beside[side] && out.beside[side]->distance <= room) continue;
    out.beside[side] = Beside{o.other, room, other.velocity, other.position, lateral};
  }
  for (std::size_t side = 0; side < 2; ++side) {
    m.alongside[side] = out.beside[side] ? std::optional(tick.others[out.beside[side]->other].index) : std::nullopt;
    if (out.beside[side]) ++out.alongside;
  }
  // Keeping room beside regulates the car's station to leave the shortfall of room.
  if (out.alongside > 0) {
    float shift = 0.0f;
    for (std::size_t side = 0; side < 2; ++side) {
      if (!out.beside[side]) continue;
      const float short_by = std::fmax(p.alongside_min_space_to_leave_distance - (out.beside[side]->distance + p.asTargetBuffer), 0.0f);
      shift += side == 0 ? short_by : -short_by;
    }
    out.mode = 3;
    out.reference_offset = m.near_offset + shift;
  }

  // The car in the way: passed, braked for, followed or overtaken.
  // Follow clearances are kept bumper to bumper: the followed car's rear is added to them, as
  // the follow gap is measured to its position.
  if (way != nullptr) {
    const Other& other = tick.others[way->other];
    out.in_the_way = way->other;
    const InTheWay test = pass_or_brake(p, tick, other, std::sqrt(*std::min_element(way->corner_distance_sq.begin(),
                                                                                     way->corner_distance_sq.end())));
    out.pass = test.pass;
    if (test.brake) {
      out.follow = FollowRequest{other, 0.0f, *test.brake - other.rear};
    } else if (!test.pass && way->along <= p.thFollowDistBig + p.braking_buffer_distance) {
      out.follow = FollowRequest{other, 0.0f, p.braking_buffer_distance - other.rear};
    }
  }
  if (way != nullptr && !out.avoid) {
    const Other& other = tick.others[way->other];
    // Overtaking: a slower car near enough ahead, in line with this one, with a lane beside it
    // free beyond it.
    const float closing = speed - speed_of(other.velocity);
    const bool continuing = m.overtake_decided != 0 && m.overtake_target == other.index;
    const float lateral = 0.5f * (way->lateral_low + way->lateral_high);
    bool accept = closing >= (continuing ? p.ovContinueSpeedDifference : p.ovSpeedDifference);
    if (accept && way->along > p.ovAutoAcceptDistance) {
      const bool reject = way->along > p.ovRejectDistance || std::fabs(lateral) > p.ovSideRejectDistance ||
                          (speed < p.ovSlowSpeed && way->along > p.ovSlowRejectDistance);
      accept = !reject && closing > 0.0f && way->along / closing <= p.ovTime;
    }
    bool lane_beside = false;
    for (std::size_t k = 0; k < lanes; ++k) {
      const bool its_lane = !(way->lateral_high < lane_centre[k] - lane_width / 2.0f ||
                              way->lateral_low > lane_centre[k] + lane_width / 2.0f);
      if (!its_lane && lane_free[k] > way->along + p.ovFollowDistance) lane_beside = true;
    }
    if (accept && lane_beside) {
      out.overtake_request = true;
      out.overtake = way->other;
    }
  }
  // An overtake under way carries on, beside or just ahead, until the car is passed.
  if (!out.overtake && m.overtake_decided != 0) {
    for (const Observed& o : observation.cars()) {
      const Other& other = tick.others[o.other];
      if (other.index != m.overtake_target) continue;
      const float front_along = dot(sub(add(flat(other.position), scale(flat(other.forward), other.front)), pos), u);
      if (front_along > view.rear && speed - speed_of(other.velocity) >= p.ovContinueSpeedDifference) {
        out.overtake = o.other;
      }
    }
  }
  if (out.overtake) out.overtake_slot = hint_of(driver, tick.others[*out.overtake].index);
  return out;
}

}  // namespace quor_tools::ai_driver
