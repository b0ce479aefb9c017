/*
 * Picks one behaviour for an AI driver on each tick and lets its handler write offset, speed, grip
 * and steering wishes into the Decision. behave keeps a fixed order: stuck record, one-time race
 * start set-up, choice by priority, resets for the change of behaviour, the handler, and last an
 * override against rolling backwards. ControlMemory carries timers and states from tick to tick,
 * so what a handler changes there sways the next choice. Offsets across the track grow to the
 * right; in a pair of limits index 0 is the left one and index 1 the right one.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "quor_tools/ai/ai_driver/brake_lines.hpp"
#include "quor_tools/ai/ai_driver/control_law.hpp"

// The behaviour arbiter and the behaviour handlers. docs/AI_TRAFFIC.md sets out the recovery
// priorities and the retirement conditions.
namespace quor_tools::ai_driver {
namespace {

constexpr float pi = std::numbers::pi_v<float>;
// Degrees in one radian, 180 / pi; multiplying by it turns radians into degrees.
constexpr float degrees = 57.29578f;

// The signed angle from the car's heading to a horizontal direction, rad, positive to the right.
float angle_to(const Tick& tick, Flat direction) {
  // Dead ahead gives 0, square to the right pi/2 and to the left -pi/2. Only the ratio of the two
  // products counts, so `direction` need not have length 1.
  return std::atan2(dot(direction, tick.right), dot(direction, tick.travel));
}

// Recovery priorities by the recovery state: a stuck car starts and keeps recovering; a car
// reversing keeps on until its aim is met, stuck or not; one driving forward again is done as
// soon as it no longer counts as stuck.
std::uint8_t recovery_priority(const ControlMemory& m, bool running) {
  // The tables differ at mode 2 alone: driving forward keeps 16 while stuck and drops to 0 once
  // free, which ends the recovery. The reversing modes 3 and 5 hold 17 in both.
  constexpr std::uint8_t stuck_table[6] = {16, 16, 16, 17, 0, 17};  // by recovery mode
  constexpr std::uint8_t free_table[6] = {16, 16, 0, 17, 0, 17};
  const bool stuck = m.stuck_state == 1;
  if (!running) return stuck ? stuck_table[0] : 0;
  // A car backing away from what it ran into leaves the stuck radius within a metre or so; were
  // that the end of its recovery it would drive straight back into the wall. It backs away for
  // its whole collision time-out.
  if (m.recovery_collision_timer > 0.0f) return stuck_table[2];
  // The cap keeps a mode above 5 inside the tables of six.
  const std::size_t mode = std::min<std::size_t>(m.recovery_mode, 5);
  return stuck ? stuck_table[mode] : free_table[mode];
}

// The retirement conditions: the pacing field's retire flag, or damage at the driver's own
// retirement ratio; damaged driving from half that ratio or a lost wheel.
bool wants_to_retire(const AiDriver& d) {
  const float ratio = d.parameters.damage_retirement_ratio;
  // A ratio of 0 turns retirement by damage off; the retire flag works regardless of it.
  return d.retire != 0 || (ratio > 0.0f && d.damage_ratio >= ratio);
}
bool damaged(const AiDriver& d) {
  const float ratio = d.parameters.damage_retirement_ratio;
  const bool lost = std::any_of(d.wheel_lost.begin(), d.wheel_lost.end(), [](std::uint8_t w) { return w != 0; });
  // With a retirement ratio of 0.8 the car counts as damaged from 0.4 on. A lost wheel counts even
  // when the ratio is 0.
  return lost || (ratio > 0.0f && d.damage_ratio > 0.0f && d.damage_ratio >= 0.5f * ratio);
}

std::uint8_t choose(AiDriver& d, const Tick& tick, const Traffic& traffic) {
  const Parameters& p = d.parameters;
  const ControlMemory& m = d.memory;
  // Ten is the exact number of offers made below, drifting included. `offer` does not check the
  // bound, so another behaviour needs a larger array. An offer at priority 0 cannot win, and
  // racing is what remains when no other offer is above 0.
  std::array<Candidate, 10> candidates{};
  std::size_t n = 0;
  const auto offer = [&](std::uint8_t behaviour, std::uint8_t priority) { candidates[n++] = {behaviour, priority}; };
  offer(contact_reaction, m.contact_timer > 0.0f ? 18 : 0);
  // Both forms of retirement share one offer: a flagged car with damage of at least 0.5 stops
  // where it is, any other heads for the edge.
  const std::uint8_t retirement = d.retire != 0 && d.damage_ratio >= 0.5f ? retirement_stop : pulling_over;
  // A wish to retire starts at 10, so avoiding at 15 or a recovery at 16 still goes first. Once
  // pulling_over has set m.retiring the offer rises to 23 and those no longer interrupt it.
  offer(retirement, m.retiring ? 23 : (wants_to_retire(d) ? 10 : 0));
  const bool lost = std::any_of(d.wheel_lost.begin(), d.wheel_lost.end(), [](std::uint8_t w) { return w != 0; });
  // A lost wheel is a crash only above rtRetirementSpeed + 5. Below that the retirement and damage
  // offers decide.
  offer(crash, lost && tick.speed > p.rtRetirementSpeed + 5.0f ? 21 : 0);
  const bool retiring_now = m.behaviour == retirement_stop || m.behaviour == pulling_over;
  // A retiring car comes to rest and would then count as stuck. While m.retiring is false its
  // retirement stands at 10, so recovery at 16 would set it driving again.
  offer(recovering, retiring_now ? 0 : recovery_priority(m, m.behaviour == recovering));
  offer(avoiding, traffic.avoid ? 15 : 0);
  if (p.drift) {
    const bool approach = m.drift_state <= 1;
    // On approach drifting gets 12 in a corner but just 2 on a straight, where overtaking at 5
    // goes first. A slide under way holds 13 wherever it is.
    offer(drifting, approach ? (std::fabs(m.corner_rate) > p.crMaxTrackCurvature ? 12 : 2) : 13);
  }
  offer(race_damaged, p.behaviour_race_damaged && damaged(d) ? 9 : 0);
  // One car alongside gives 8 and two give 16, which beats avoiding at 15 but loses the tie with
  // recovering, offered earlier. The cap guards the narrowing: 32 cars would make 256 and wrap to
  // 0.
  offer(side_by_side, static_cast<std::uint8_t>(std::min<int>(8 * traffic.alongside, 255)));
  offer(overtaking, m.overtake_fire_timer > 0.0f || traffic.overtake_request ? 5 : 0);
  offer(race_start, m.start_active ? 14 : 0);
  return arbitrate({candidates.data(), n});
}

void leave_and_enter(AiDriver& d, std::uint8_t from, std::uint8_t to, float speed) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  if (from == to) return;
  // Changing between the two forms of retirement is not a fresh start, so the stopped flag and the
  // side timer are kept.
  const bool retirement_swap = (from == retirement_stop && to == pulling_over) || (from == pulling_over && to == retirement_stop);
  if (retirement_swap) return;
  // A timer left above 0 would have `choose` offer overtaking again on the next tick, although it
  // has just been left. The race start flag below is cleared for the same reason.
  if (from == overtaking) m.overtake_fire_timer = 0.0f;
  if (from == recovering) m.recovery_time = 0.0f;
  if (from == race_start) m.start_active = false;
  switch (to) {
    // The timer starts full, so `race` draws a new offset on its first tick if random offsets are
    // enabled.
    case racing: m.offset_timer = p.raOffsetGenerateTime; break;
    case overtaking:
      m.overtake_timer = 0.0f;
      m.overtake_target = 0;
      m.overtake_decided = 0;
      // This holds the overtaking offer at 5 for at least that time, even when the request for it
      // ends at once.
      m.overtake_fire_timer = p.ovMinFireTime;
      break;
    case avoiding:
      m.avoid_active = 0;
      m.avoid_target = 0;
      m.avoid_timer = 0.0f;
      m.avoid_speed = 0.0f;
      m.avoid_offset = 0.0f;
      m.avoid_side = 0;
      break;
    case recovering:
      m.recovery_time = 0.0f;
      // A negative value means that no collision is being handled; `recover` starts the time-out
      // only from below 0.
      m.recovery_collision_timer = -1.0f;
      m.recovery_started = false;
      m.recovery_reverse = false;
      m.recovery_mode = 0;
      break;
    case race_damaged:
    case pulling_over:
      // At 0 the timer makes refresh_side pick an edge on the first tick.
      m.retire_timer = 0.0f;
      m.retire_stopped = false;
      break;
    case retirement_stop: m.retire_stopped = false; break;
    case crash:
      // Fast or slow is settled once, on entry, so the handling does not change while the car
      // loses speed.
      m.crash_fast = speed > p.crashMinSpeed;
      m.crash_timer = 0.0f;
      break;
    default: break;
  }
}

void prepare_race_start(AiDriver& d, const Tick& tick, const Observation& observation) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  // Runs once for a driver's memory, and only when the race start behaviour is switched on. Until
  // then each tick checks again.
  if (m.race_start_done || !p.behaviour_race_start) return;
  m.race_start_done = true;
  // The two draws are separate statements, so their order in the random sequence is fixed. Each
  // one picks a point between two parameters: end speeds 20 and 30 with f1 = 0.25 give 22.5.
  const float f1 = d.draw_fraction();
  const float f2 = d.draw_fraction();
  m.start_end_speed = p.rsEndSpeed1 + (p.rsEndSpeed2 - p.rsEndSpeed1) * f1;
  m.start_merge = p.rsOffsetMergeFactor1 + (p.rsOffsetMergeFactor2 - p.rsOffsetMergeFactor1) * f2;
  m.start_offset = 0.0f;
  m.start_timeout = p.rsTimeout;
  m.start_active = true;
  m.start_first = true;
  const Observed* nearest = nullptr;
  for (const Observed& o : observation.cars()) {
    if (nearest == nullptr || o.distance < nearest->distance) nearest = &o;
  }
  float side_offset = 0.0f;
  // The projection on the car's right axis is positive for a car on the right. With no other car
  // it stays 0 and the second branch decides.
  if (nearest != nullptr) {
    side_offset = dot3(sub3(tick.others[nearest->other].position, xyz(tick.view->position)), xyz(tick.view->right));
  }
  if (std::fabs(side_offset) > 2.0f) {
    m.start_side = side_offset > 0.0f;
  } else {
    m.start_side = m.target_offset - tick.limits_ahead[0] > tick.limits_ahead[1] - m.target_offset;
  }
}

// Racing: random offsets about the line, and lifting to let a faster car through.
void race(AiDriver& d, const Tick& tick, const Observation& observation, Decision& out) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  m.offset_timer += tick.dt;
  // Between two draws the last offset stays in force, so the car holds its place beside the line
  // instead of wandering each tick.
  if (m.offset_timer >= p.raOffsetGenerateTime && p.raGenerateRandomOffsets) {
    m.offset_timer = 0.0f;
    const float s = d.draw_signed();
    m.random_offset = s * (m.alone ? p.deviation_from_racing_line_small : p.deviation_from_racing_line_large);
  }
  out.wanted_offset = m.random_offset;
  // Being alone comes first, so a lone car uses its own factor in corners as well.
  out.merge_factor = m.alone ? p.raOffsetMergeFactorAlone
                             : (std::fabs(m.corner_rate) > p.crMaxTrackCurvature ? p.raOffsetMergeFactorCornering
                                                                                 : p.raOffsetMergeFactor);
  out.throttle_limit = p.throttle_confidence;
  if (d.let_pass == 0) return;
  const View& view = *tick.view;
  const Vec3 f = xyz(view.forward);
  Vec3 rear{};
  // `view.rear` is a signed place along the forward axis, not a length. The same holds for
  // `other.front` below.
  for (std::size_t i = 0; i < 3; ++i) rear[i] = view.position[i] + f[i] * view.rear;
  const Flat along = unit(flat(f));
  for (const Observed& o : observation.cars()) {
    const Other& other = tick.others[o.other];
    Vec3 front{};
    for (std::size_t i = 0; i < 3; ++i) front[i] = other.position[i] + other.forward[i] * other.front;
    const Vec3 d3 = sub3(front, rear);
    // The other car's nose must be behind this car's tail and closer than coLetPassDistance,
    // compared as squares to save the root. One such car is enough; several do not lower the
    // throttle further.
    if (dot(flat(d3), along) < 0.0f && dot3(d3, d3) < p.coLetPassDistance * p.coLetPassDistance) {
      out.throttle_limit = p.throttle_confidence * p.coLetPassThrottleRatio;
      return;
    }
  }
}

void overtake(AiDriver& d, const Tick& tick, const Traffic& traffic, Decision& out) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  if (!traffic.overtake) {
    // With no car to pass the Decision is left as it came. The timer still runs down, so
    // overtaking lapses by itself.
    m.overtake_state = 5;
    m.overtake_fire_timer -= tick.dt;
    return;
  }
  const Other& other = tick.others[*traffic.overtake];
  m.overtake_timer += tick.dt;
  const bool changed = m.overtake_target != other.index;
  const float o = m.target_offset;
  // A decision stands until it times out or the target changes, so the car does not switch sides
  // from tick to tick.
  if (m.overtake_timer > p.ovDecisionTimeOut || m.overtake_decided == 0 || changed) {
    m.overtake_decided = 1;
    m.overtake_target = other.index;
    m.overtake_timer = 0.0f;
    const float its = tick.line->project(other.position, traffic.overtake_slot).offset;
    m.overtake_state = overtake_side(p, m.overtake_state, its, o, tick.view->half_width, other.half_width,
                                     tick.limits_ahead);
  }
  if (m.overtake_state == 1 || m.overtake_state == 2) {
    const bool left_pass = m.overtake_state == 1;
    // The wish moves a small step from the current target on each tick: a factor of 2 at dt 0.02
    // shifts it by 0.04.
    out.wanted_offset = left_pass ? o - p.ovOffsetMergeFactor * tick.dt : o + p.ovOffsetMergeFactor * tick.dt;
    const float t = std::clamp(fraction(std::fabs(m.corner_rate), p.ovMinCornerCurvature, p.ovMaxCornerCurvature), 0.0f, 1.0f);
    const bool away = left_pass ? m.corner_rate > p.ovMinCornerCurvature : m.corner_rate < -p.ovMinCornerCurvature;
    // The cornering factor is blended in only above ovSlowSpeed and when the sign of the corner
    // rate goes with the side chosen. At t = 0.5 the result lies midway between the two factors.
    const float factor = tick.speed > p.ovSlowSpeed && away
                             ? p.ovOffsetMergeFactor + t * (p.ovOffsetMergeFactorCorner - p.ovOffsetMergeFactor)
                             : p.ovOffsetMergeFactor;
    out.merge_factor = clamp_between(factor, p.ovOffsetMergeFactor, p.ovOffsetMergeFactorCorner);
  } else if (m.overtake_state == 4) {
    out.target_speed = speed_of(other.velocity);
    // State 4 means there is no room on either side, so the car falls in behind; a follow request
    // already made is kept. A rear behind the car's origin is negative, so a distance of 3 and a
    // rear at -2 give 3 - (-2) = 5.
    if (!out.follow) out.follow = FollowRequest{other, 0.0f, p.ovFollowDistance - other.rear};
  }
  m.overtake_fire_timer -= tick.dt;
}

void keep_beside(AiDriver& d, const Tick& tick, const Traffic& traffic, Decision& out) {
  const Parameters& p = d.parameters;
  const View& view = *tick.view;
  out.merge_factor = p.asOffsetMergeFactor;
  if (p.alongside_yield_distance > 0.0f && tick.speed > p.coYieldMinSpeed) {
    const Flat front = add(flat(view.position), scale(flat(view.forward), view.front));
    for (std::size_t side = 0; side < 2; ++side) {
      if (!traffic.beside[side]) continue;
      const Beside& b = *traffic.beside[side];
      const float diff = speed_of(b.velocity) - tick.speed;
      // Yielding takes a car that is close and faster by an amount between the two bounds. A car
      // that is slower, or faster by too much, leads to the sideways shift below instead.
      if (!(b.distance < p.alongside_yield_distance && diff > p.alongside_yield_min_speed_diff &&
            diff < p.alongside_yield_max_speed_diff)) {
        continue;
      }
      const Flat ahead = add(flat(b.position), scale(flat(b.velocity), p.alongside_yield_extra_respect_distance * tick.dt));
      if (!(dot(sub(ahead, front), tick.travel) > 0.0f)) continue;
      // The room on the other side of this car, to the racing limit there.
      const float room = side == 0 ? tick.limits_at_car[1] - (tick.offset + view.half_width)
                                   : (tick.offset - view.half_width) - tick.limits_at_car[0];
      // With the right limit at 5, the offset at 3 and a half width of 1, the room is 5 - (3 + 1)
      // = 1. If coYieldDistToLimit is 1.5 the car cannot move over, so it drops back behind the
      // other and skips the shift.
      if (room < p.coYieldDistToLimit) {
        out.follow = FollowRequest{tick.others[b.other], 0.0f, p.alongside_yield_follow_distance - tick.others[b.other].rear};
        out.follow_brake = p.alongside_yield_max_brake;
        if (tick.slip > 0.1f) out.full_brake = true;
        return;
      }
    }
  }
  float shift = 0.0f;
  for (std::size_t side = 0; side < 2; ++side) {
    if (!traffic.beside[side]) continue;
    const float room = traffic.beside[side]->distance + p.asTargetBuffer;
    if (room > p.alongside_max_space_to_leave_distance) continue;
    const float short_by = std::fmax(p.alongside_min_space_to_leave_distance - room, 0.0f);
    // A car on the left pushes to the right and the other way round, so two of them partly cancel:
    // 0.6 short on the left and 0.4 on the right shift the wish by 0.2.
    shift += side == 0 ? short_by : -short_by;
  }
  out.wanted_offset = d.memory.target_offset + shift;
}

void avoid(AiDriver& d, const Tick& tick, const Traffic& traffic, Decision& out) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  out.full_track = true;
  out.merge_factor = p.avOffsetMergeFactor;
  m.avoid_timer -= tick.dt;
  if (traffic.avoid) {
    const Other& other = tick.others[*traffic.avoid];
    // Side, offset and speed are settled once and held for avDecisionTime. A new target, or a
    // fresh entry into the behaviour, settles them again at once.
    if (m.avoid_timer < 0.0f || m.avoid_active == 0 || m.avoid_target != other.index) {
      std::size_t slot = 0;
      for (const auto& [car, s] : d.other_hints) {
        if (car == other.index) slot = s;
      }
      // The search stays near the slot last known for that car, so a nearby stretch of a track
      // that crosses itself is not taken by mistake. The full projection steps in when the window
      // holds no match.
      const auto at = tick.line->locate_in_window(slot, p.avFigureOfEightTrack, other.position[0], other.position[2]);
      const float its = at ? at->offset : tick.line->project(other.position, slot).offset;
      const Limits road = tick.track_at_car;
      const float extent = other.half_width;
      const float need = extent + 2.0f * tick.view->half_width + 0.5f;
      std::uint8_t side = tick.offset <= its ? 1 : 2;
      const float room_left = its - extent - road[0];
      const float room_right = road[1] - (its + extent);
      // The `else` allows one switch at most. With too little room on both sides, the side
      // opposite the first choice stands and does not flip back.
      if (side == 1 && room_left < need) side = 2;
      else if (side == 2 && room_right < need) side = 1;
      m.avoid_active = 1;
      m.avoid_target = other.index;
      m.avoid_side = side;
      const float clearance = extent + tick.view->half_width + 0.5f;
      m.avoid_offset = side == 1 ? its - clearance : its + clearance;
      m.avoid_timer = p.avDecisionTime;
      const bool against = dot(flat(other.velocity), tick.travel) < 0.0f && speed_of(other.velocity) > p.avStoppedSpeed;
      // A standing car is tested first, so its speed applies even when this car is going the wrong
      // way.
      if (speed_of(other.velocity) <= p.avStoppedSpeed) {
        m.avoid_speed = p.avStoppedTargetSpeed;
      } else if (m.wrong_way || against) {
        m.avoid_speed = p.avWrongWayTargetSpeed;
      } else {
        m.avoid_speed = p.avNormalTargetSpeed;
      }
    }
  }
  out.wanted_offset = m.avoid_offset;
  if (m.avoid_speed > 0.0f) {
    out.target_speed = m.avoid_speed;
    out.brake_for_speed = true;
  }
}

// The sector of the car against its target from the two recovery angles, degrees.
std::uint8_t sector(float a, float b) {
  // The bounds on `a` are strict, so exactly 0, 90, -90 or 180 fits no sector and gives 0, which
  // `recover` treats like the forward sectors. An `a` of 30 with a `b` of 100 gives 8.
  if (a > 0.0f && a < 90.0f && b > 0.0f && b < 90.0f) return 1;
  if (a > -90.0f && a < 0.0f && b > 0.0f && b < 90.0f) return 2;
  if (a > -90.0f && a < 0.0f && b >= -90.0f && b < 0.0f) return 3;
  if (a > -180.0f && a < -90.0f && b >= -90.0f && b < 0.0f) return 4;
  if (a > -180.0f && a < -90.0f && b >= -180.0f && b < -90.0f) return 5;
  if (a > 90.0f && a < 180.0f && b >= -180.0f && b < -90.0f) return 6;
  if (a > 90.0f && a < 180.0f && b > 90.0f && b < 180.0f) return 7;
  if (a > 0.0f && a < 90.0f && b > 90.0f && b < 180.0f) return 8;
  return 0;
}

void recover(AiDriver& d, const Tick& tick, Decision& out) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  if (m.recovery_mode < 3 && m.recovery_mode != 1) {
    out.merge_factor = p.avOffsetMergeFactor;
    out.wanted_offset = m.target_offset + (tick.heading_error >= 0.0f ? 1.0f : -1.0f) * p.rcMergeFactor * tick.dt;
  }
  const float a = tick.heading_error * degrees;
  const LineSample here = tick.line->at(tick.arc);
  const float b = angle_to(tick, sub(flat(tick.ahead_point), flat(here.position))) * degrees;
  const std::uint8_t s = sector(a, b);
  if (!m.recovery_started) {
    // Sectors 0 to 3 are solved by driving forward. From 4 on the car first brakes to a stop, and
    // the sector is read again on each tick until then.
    m.recovery_mode = s < 4 ? 2 : 1;
    if (m.recovery_mode == 1) {
      out.full_brake = true;
      if (tick.speed < 0.1f) {
        m.recovery_started = true;
        // Below a speed of 0.1 the way of reversing is fixed: sectors 4 and 5 give mode 3, sectors
        // 6 to 8 mode 5. recovery_started then keeps the choice from being made again.
        m.recovery_mode = s < 3 ? 2 : (s <= 5 ? 3 : 5);
      }
    }
  }
  if (m.recovery_mode == 2) {
    out.reverse = false;
  } else if (m.recovery_mode == 3 || m.recovery_mode == 5) {
    // Mode 3 backs up until the aim is within 5 degrees, mode 5 until it lies between 80 and 90
    // degrees to a side. Either one then turns into mode 2, which drives forward and lets
    // recovery_priority end the recovery once the car is free.
    const bool aimed = m.recovery_mode == 3 ? std::fabs(b) < 5.0f : std::fabs(b) > 80.0f && std::fabs(b) < 90.0f;
    out.throttle_limit = 1.0f;
    if (aimed) {
      out.target_speed = m.recovery_mode == 3 ? no_speed_limit : 0.0f;
      m.recovery_mode = 2;
    } else if (std::fabs(a) >= 5.0f) {
      out.reverse = true;
      out.target_speed = 5.0f;
    }
  }
  const Vec3& push = tick.view->obstruction;
  // A push flips the direction once. The timer must fall below 0 before another push counts, or a
  // lasting contact would flip it on each tick.
  if ((push[0] != 0.0f || push[1] != 0.0f || push[2] != 0.0f) && m.recovery_collision_timer < 0.0f) {
    m.recovery_collision_timer = p.rcCollisionTimeOut;
    m.recovery_reverse = !m.recovery_reverse;
  }
  // This follows the mode's own choice of direction so that it overrides it for the length of the
  // time-out.
  if (m.recovery_collision_timer > 0.0f) {
    m.recovery_collision_timer -= tick.dt;
    out.reverse = m.recovery_reverse;
  }
  m.recovery_time += tick.dt;
}

// The side offset of damaged and retiring cars: the near edge of the track, refreshed each
// second.
void refresh_side(AiDriver& d, const Tick& tick) {
  ControlMemory& m = d.memory;
  m.retire_timer -= tick.dt;
  if (m.retire_timer > 0.0f) return;
  m.retire_timer = 1.0f;
  const Limits road = tick.track_at_car;
  const float h = tick.view->half_width + 0.5f;
  // With edges at -6 and 6, a target of 2 and a half width of 1, the right edge is nearer (4
  // against 8) and the offset becomes 6 - 1.5 = 4.5. A tie goes to the left.
  m.retire_offset = std::fabs(m.target_offset - road[0]) <= std::fabs(road[1] - m.target_offset) ? road[0] + h : road[1] - h;
}

void crash_out(AiDriver& d, const Tick& tick, Decision& out) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  // Wheels 0 and 1 are the front axle, 2 and 3 the rear.
  if (m.crash_fast) {
    out.target_speed = 0.0f;
    out.full_brake = true;
    out.wheel_grip = {p.crashFrontGrip, p.crashFrontGrip, p.crashRearGrip, p.crashRearGrip};
    return;
  }
  out.target_speed = p.rtRetirementSpeed;
  out.brake_for_speed = true;
  out.brake_cap = 0.15f;
  out.wheel_grip[2] = 0.3f;
  out.wheel_grip[3] = 0.3f;
  m.crash_timer -= tick.dt;
  // The timer is 0 on entry, so the first tick draws an offset at once; after that a new one comes
  // each second.
  if (m.crash_timer <= 0.0f) {
    m.crash_timer = 1.0f;
    m.crash_offset = d.draw_signed() * p.deviation_from_racing_line_large;
  }
  out.wanted_offset = m.crash_offset;
}

void drift(AiDriver& d, const Tick& tick, Decision& out) {
  const Parameters& p = d.parameters;
  if (!p.drift) return;
  const Drift& g = *p.drift;
  ControlMemory& m = d.memory;
  const float deg_slip = tick.slip * degrees;
  // State 1 approaches, 2 starts the slide, 3 holds it and 4 has ended it. Dropping below
  // driftSpeedMin leads back to 1 from any state.
  if (m.drift_state == 0 || m.drift_state == 4 || tick.speed < g.driftSpeedMin) m.drift_state = 1;
  if (m.drift_state == 1) {
    out.merge_factor = g.driftMergeFactor;
    const auto [line, ahead] = next_brake_line(*tick.data, tick.arc);
    (void)line;
    const float a = tick.arc + ahead;
    const auto heading = [&](float s) {
      const LineSample at = tick.line->at(s);
      return std::atan2(at.direction[0], at.direction[2]);
    };
    // The mean turn of the line over the 20 units after the next brake line: a change of 0.4 rad
    // gives 0.02. The wrap keeps a heading that crosses pi from looking like nearly a full turn.
    const float c = wrap_angle(heading(a + 20.0f) - heading(a)) / 20.0f;
    out.wanted_offset = c < 0.0f ? -g.drift_position : g.drift_position;
    out.wheel_grip.fill(g.driftRacingGrip);
    out.drift_steer = true;
    if (tick.speed < 50.0f && std::fabs(m.corner_rate) > p.crMaxTrackCurvature) m.drift_state = 2;
    return;
  }
  if (m.drift_state == 2) {
    out.merge_factor = 0.0f;
    out.drift_steer = true;
    // The rear lets go while the front bites.
    if (!(m.brake_out > 0.0f)) out.wheel_grip = {g.driftInitiateGrip, g.driftInitiateGrip, g.driftMinGrip, g.driftMinGrip};
    // The parameter is in degrees and the slip in radians, so an angle of 10 is compared as about
    // 0.175.
    if (tick.slip > g.driftStartAngle * pi / 180.0f) m.drift_state = 3;
    return;
  }
  // Drifting: the rear grip holds the slip within the room the track leaves.
  out.merge_factor = 0.0f;
  if (std::fabs(m.corner_rate) <= p.crMaxTrackCurvature || deg_slip < g.driftEndAngle) {
    m.drift_state = 4;
    return;
  }
  out.drift_steer = true;
  const float room_right = tick.limits_ahead[1] - m.target_offset;
  const float room_left = m.target_offset - tick.limits_ahead[0];
  const View& view = *tick.view;
  const float room = (m.corner_rate >= 0.0f ? room_left : room_right) - view.half_width;
  const float reach = view.half_width + (view.front - view.rear);
  // The angle at which the turned car would reach the limit. A half width of 1 and a length of 5
  // give a reach of 6, so a room of 3 allows asin(0.5) = 30 degrees. With more room than reach the
  // track sets no bound.
  const float room_angle = room < reach ? std::asin(std::clamp(room / reach, -1.0f, 1.0f)) * degrees : 90.0f;
  const float top = std::fmin(room_angle, g.driftAngleRangeMax);
  float grip = 1.0f;
  if (deg_slip > top) {
    // Past the allowed angle the rear gains grip to bring the slip back. With driftMaxGrip at 1.4,
    // a slip midway between `top` and driftAngleMax gives 1 + 0.5 * 0.4 = 1.2.
    grip = clamp_between(1.0f + fraction(deg_slip, top, g.driftAngleMax) * (g.driftMaxGrip - 1.0f), g.driftMaxGrip, 1.0f);
  } else {
    const float low = g.drift_skill * g.driftAngleRangeMin;
    if (deg_slip < low) {
      grip = clamp_between(g.driftMinGrip + fraction(deg_slip, low, top) * (1.0f - g.driftMinGrip), g.driftMinGrip, 1.0f);
    }
  }
  // The rear axle takes the drift grip, the front its own.
  out.wheel_grip = {g.driftGripFront, g.driftGripFront, grip, grip};
}

void start(AiDriver& d, const Tick& tick, Decision& out) {
  ControlMemory& m = d.memory;
  m.start_timeout -= tick.dt;
  // Clearing the flag takes the race start offer down to 0, so another behaviour can be chosen on
  // the next tick. For the rest of this tick the Decision stays as it came.
  if (m.start_timeout < 0.0f || tick.speed > m.start_end_speed) {
    m.start_active = false;
    return;
  }
  if (tick.speed < 3.0f) {
    if (m.start_first) out.full_track = true;
    return;
  }
  out.merge_factor = m.start_merge;
  out.wanted_offset = m.start_offset;
  if (!m.start_first) return;
  // The side step is drawn once, on the first tick at a speed of 3 or more. Later ticks hold the
  // stored offset.
  m.start_first = false;
  const float room = m.start_side ? tick.limits_ahead[1] - m.target_offset : m.target_offset - tick.limits_ahead[0];
  if (room > tick.view->half_width) {
    const float f = d.draw_fraction();
    // start_side means right when true. For f = 0.4 the offset is the target + 2 on the right and
    // the target - 3 on the left, so the same draw gives steps of different size.
    m.start_offset = m.start_side ? m.target_offset + 5.0f * f : m.target_offset - 5.0f + 5.0f * f;
    out.wanted_offset = m.start_offset;
  } else {
    m.start_offset = 0.0f;
    out.full_track = true;
  }
}

// The stuck record: where the car last stood still, and for how long.
void detect_stuck(AiDriver& d, const Tick& tick) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  const View& view = *tick.view;
  if (view.airborne) m.airborne_seen = true;
  const Vec3 at = xyz(view.position);
  // While either condition holds, the record starts afresh at the present position, so no time
  // towards being stuck builds up.
  if (m.airborne_seen || m.stuck_state == 2) {
    m.stuck_position = at;
    m.stuck_timer = 0.0f;
    m.stuck_state = 0;
    return;
  }
  const Vec3 moved = sub3(at, m.stuck_position);
  // The distance is taken from the recorded position and not from the last tick, so a car that
  // rocks to and fro within the radius still becomes stuck. The parameter is already squared.
  if (dot3(moved, moved) <= p.rtStuckDistanceSq) {
    m.stuck_timer += tick.dt;
    m.stuck_state = m.stuck_timer > p.rtStuckTime ? 1 : 0;
  } else {
    m.stuck_position = at;
    m.stuck_timer = 0.0f;
    m.stuck_state = 0;
  }
}

}  // namespace

std::uint8_t arbitrate(std::span<const Candidate> candidates) {
  std::uint8_t best = racing;
  std::uint8_t best_priority = 0;
  for (const Candidate& c : candidates) {
    // The strict comparison lets the first of equal candidates win, so the order of the offers
    // settles ties. It also keeps priority 0 from being chosen, and an empty list gives racing.
    if (c.priority > best_priority) {
      best = c.behaviour;
      best_priority = c.priority;
    }
  }
  return best;
}

std::uint8_t overtake_side(const Parameters& p, std::uint8_t previous, float its, float own, float half_width,
                           float its_half_width, Limits limits) {
  const float gap = its - own;
  const float w = half_width + its_half_width;
  // The answers are 1 to pass on the left, 2 on the right, 3 when the cars are already clear of
  // each other and 4 when neither side fits. With half widths of 1, a desired separation of 1 and
  // a safe one of 0.5, a gap of 3.2 gives 3, and a gap of 2.7 gives 1, since the other car is to
  // the right.
  if (std::fabs(gap) > w + p.ovDesiredSeparationDistance) return 3;
  if (std::fabs(gap) > w + p.ovSafeSeparationDistance) return gap > 0.0f ? 1 : 2;
  const float room_left = its - limits[0];
  const float room_right = limits[1] - its;
  const float need = w + p.ovSafeSeparationDistance;
  // The side taken before is kept as long as it still fits, so small changes in room do not make
  // the car weave.
  if ((previous == 1 && room_left > need) || (previous == 2 && room_right > need)) return previous;
  if (room_left <= need) return room_right > need ? 2 : 4;
  // Both sides fit and the other car is nearly straight ahead, so the wider side is taken, and the
  // right one when they are equal. In the cases left over the left side fits and is used.
  if (room_right > need && std::fabs(gap) <= half_width) return room_left > room_right ? 1 : 2;
  return 1;
}

void behave(AiDriver& d, const Tick& tick, const Traffic& traffic, const Observation& observation, Decision& out) {
  ControlMemory& m = d.memory;
  const Parameters& p = d.parameters;
  // Both calls must come before `choose`, which reads the stuck state and the race start flag that
  // they set.
  detect_stuck(d, tick);
  prepare_race_start(d, tick, observation);
  const std::uint8_t chosen = choose(d, tick, traffic);
  // The change needs the old behaviour, so m.behaviour is overwritten only afterwards.
  leave_and_enter(d, m.behaviour, chosen, tick.speed);
  m.behaviour = chosen;
  switch (chosen) {
    case racing: race(d, tick, observation, out); break;
    case overtaking: overtake(d, tick, traffic, out); break;
    case side_by_side: keep_beside(d, tick, traffic, out); break;
    case avoiding: avoid(d, tick, traffic, out); break;
    case recovering: recover(d, tick, out); break;
    case contact_reaction:
      out.reverse = true;
      out.steer_direct = true;
      out.steer_angle = tick.heading_error;
      // The timer runs down only while this behaviour is active. At 0 its offer ends and another
      // behaviour takes over.
      m.contact_timer -= tick.dt;
      break;
    case retirement_stop:
      out.hold_handbrake = true;
      out.steer_direct = true;
      if (tick.speed < p.rtStoppedSpeed) m.retire_stopped = true;
      break;
    case crash: crash_out(d, tick, out); break;
    case race_damaged:
      out.target_speed = 50.0f;
      out.throttle_limit = 0.6f;
      out.merge_factor = p.raOffsetMergeFactor;
      out.full_track = true;
      refresh_side(d, tick);
      out.wanted_offset = m.retire_offset;
      break;
    case pulling_over:
      // From the next tick on this lifts the retirement offer from 10 to 23, even if the condition
      // that started it has gone.
      m.retiring = true;
      refresh_side(d, tick);
      out.wanted_offset = m.retire_offset;
      out.target_speed = p.rtRetirementSpeed;
      out.brake_for_speed = true;
      out.merge_factor = p.raOffsetMergeFactor;
      out.full_track = true;
      // The car is held only once its target is within 0.5 of the edge offset, so that it does not
      // stop in the middle of the track. It counts as stopped below rtStoppedSpeed.
      if (std::fabs(m.target_offset - m.retire_offset) <= 0.5f) {
        out.hold_handbrake = true;
        if (tick.speed < 1.0f) out.steer_direct = true;
        if (tick.speed < p.rtStoppedSpeed) m.retire_stopped = true;
      }
      break;
    case drifting: drift(d, tick, out); break;
    case race_start: start(d, tick, out); break;
    default: break;
  }
  // A car rolling backwards that did not mean to brakes with straight wheels.
  const View& view = *tick.view;
  // Comes after the handlers so that it overrides their steering and braking. Behaviours that ask
  // for reverse are exempt, and a car at 0.5 or slower is left alone.
  if (!out.reverse && dot3(xyz(view.velocity), xyz(view.forward)) < 0.0f && tick.speed > 0.5f) {
    out.steer_direct = true;
    out.steer_angle = 0.0f;
    out.full_brake = true;
  }
}

}  // namespace quor_tools::ai_driver
