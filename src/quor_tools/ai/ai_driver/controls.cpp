#include <algorithm>
#include <cmath>
#include <vector>

#include "quor_tools/ai/ai_driver/brake_lines.hpp"
#include "quor_tools/ai/ai_driver/control_law.hpp"

// One tick of the control law: the line in use and the car's place on it, the field and the
// traffic around the car, the behaviour, the look-ahead target, the brake lines and mistakes,
// and last the output laws.
namespace quor_tools::ai_driver {
namespace {

constexpr float degrees = 57.29578f;

const AiData& set_of(const AiData& data, std::uint8_t variant) {
  if (variant == 1 && data.start) return *data.start;
  if (variant == 2 && data.drift) return *data.drift;
  return data;
}

// Keeps an offset within limits less the car's half width; when the room has closed up
// altogether the offset falls back to the line.
float clamp_offset(float offset, Limits limits, float h) {
  if (offset > 0.0f) {
    const float room = limits[1] - h;
    if (room < 0.0f) return 0.0f;
    return std::fmin(offset, room);
  }
  if (offset < 0.0f) {
    const float room = limits[0] + h;
    if (room > 0.0f) return 0.0f;
    return std::fmax(offset, room);
  }
  return offset;
}

float move_towards(float from, float to, float step) {
  return to > from ? std::fmin(from + step, to) : std::fmax(from - step, to);
}

Vec3 along(const Vec3& point, const Vec3& normal, float offset) {
  return {point[0] + normal[0] * offset, point[1] + normal[1] * offset, point[2] + normal[2] * offset};
}

void update_look_ahead(AiDriver& d, float speed) {
  const Parameters& p = d.parameters;
  const float corner = std::fabs(d.memory.corner_rate);
  float wanted = 0.0f;
  if (speed < p.laSpeedMin) {
    const float t = fraction(speed, p.laSpeedExtraMin, p.laSpeedMin);
    wanted = clamp_between(p.laDistExtraMin + (p.laDistMin - p.laDistExtraMin) * t, p.laDistExtraMin, p.laDistMin);
  } else {
    const float tc = std::clamp(fraction(corner, p.laAngleMax, p.laAngleMin), 0.0f, 1.0f);
    const float ts = std::clamp(fraction(speed, p.laSpeedMin, p.laSpeedMax), 0.0f, 1.0f);
    wanted = clamp_between(p.laDistMin + (p.laDistMax - p.laDistMin) * tc * tc * ts, p.laDistMin, p.laDistMax);
  }
  const float step = std::clamp(p.laStepProportion * std::fabs(wanted - d.look_ahead), 0.0f, std::fmax(p.laStepMax, 0.0f));
  d.look_ahead = move_towards(d.look_ahead, wanted, step);
  d.look_ahead = std::clamp(d.look_ahead, std::fmin(std::fmin(p.laDistMin, p.laDistExtraMin), p.laDistMax), p.laDistMax);
}

// Arms a mistake by chance once enough brake lines have passed: the kind whose weight is the
// smallest above a second draw.
void arm_mistake(AiDriver& d) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  if (m.mistake_active != 0 && m.mistake_running_kind != 4 && m.mistake_running_kind != 5) m.mistake_active = 0;
  if (!p.generateMistakes || m.mistake_armed != 0) return;
  ++m.lines_passed;
  if (m.lines_passed <= p.mkNumBrakeLinesBeforeMistakes) return;
  const float r1 = d.draw_fraction();
  if (!(r1 <= p.mistake_probability)) return;
  const float r2 = d.draw_fraction();
  const auto weights = p.mistake_factors();
  std::optional<std::size_t> kind;
  for (std::size_t k = 0; k < weights.size(); ++k) {
    if (weights[k] > r2 && (!kind || weights[k] < weights[*kind])) kind = k;
  }
  if (!kind) return;
  m.mistake_armed = 1;
  m.mistake_kind = static_cast<std::uint8_t>(*kind);
  m.mistake_timeout = 60.0f;
}

void start_mistake(ControlMemory& m, float time) {
  m.mistake_armed = 0;
  m.mistake_active = 1;
  m.mistake_running_kind = m.mistake_kind;
  m.mistake_time = time;
}

// Which line: the start line before the start, the drift line for drifters, else the main one; a
// change keeps the wanted point where it is in the world. The driver's projection is left on the
// line in use, whose set this gives.
const AiData& line_in_use(AiDriver& d, const AiData& data, const View& view) {
  ControlMemory& m = d.memory;
  std::uint8_t variant = d.race_fraction < 0.0f ? 1 : (d.parameters.drift ? 2 : 0);
  if ((variant == 1 && !data.start) || (variant == 2 && !data.drift)) variant = 0;
  const Vec3 position = xyz(view.position);
  std::optional<std::size_t> hint = d.projection ? std::optional(d.projection->slot) : std::nullopt;
  if (variant != d.line_variant) {
    const float old_offset = set_of(data, d.line_variant).line.project(position, hint).offset;
    const float new_offset = set_of(data, variant).line.project(position, std::nullopt).offset;
    const float shift = new_offset - old_offset;
    m.target_offset += shift;
    m.near_offset += shift;
    m.random_offset += shift;
    d.line_variant = variant;
    hint.reset();
  }
  const AiData& set = set_of(data, variant);
  d.projection = set.line.project(position, hint);
  return set;
}

// The tick's measures of the car on the line in use.
Tick measure(const AiDriver& d, const AiData& set, const View& view, std::span<const Other> others, float dt) {
  const Line& line = set.line;
  const Vec3 position = xyz(view.position);
  Tick tick;
  tick.data = &set;
  tick.line = &line;
  tick.view = &view;
  tick.others = others;
  tick.dt = dt;
  tick.speed = length3(xyz(view.velocity));
  tick.slip = slip_angle(view, tick.speed);
  tick.arc = d.projection->arc;
  tick.offset = d.projection->offset;
  tick.limits_at_car = line.at(tick.arc).racing_limits;
  tick.track_at_car = line.track_limits_at(tick.arc);
  tick.travel = unit(flat(view.forward));
  tick.right = unit(flat(view.right));
  const LineSample ahead = line.at(tick.arc + d.look_ahead);
  tick.limits_ahead = ahead.racing_limits;
  tick.ahead_point = along(ahead.position, ahead.normal, d.memory.target_offset);
  const Flat to = sub(flat(tick.ahead_point), flat(position));
  tick.heading_error = std::atan2(dot(to, tick.right), dot(to, tick.travel));
  return tick;
}

// The field, the traffic around the car and the behaviour it takes.
struct Surroundings {
  Observation observation;
  Traffic around;
  Decision decision;
};

Surroundings decide(AiDriver& d, const Tick& tick) {
  const Parameters& p = d.parameters;
  std::vector<float> gaps(tick.others.size());
  measure_gaps(d, tick, gaps);
  Surroundings s;
  s.observation = observable_with(*tick.view, tick.others, gaps);
  update_alone(d, s.observation);
  s.around = traffic(d, tick, s.observation);
  s.decision.wanted_offset = d.memory.target_offset;
  s.decision.merge_factor = p.tgOffsetMergeFactor;
  s.decision.wheel_grip.fill(p.racingGripMultiplier);
  s.decision.follow = s.around.follow;
  behave(d, tick, s.around, s.observation, s.decision);
  return s;
}

// Offsets merge towards the behaviour's wish at its lateral speed; a car barely moving stays
// where it stands.
void merge_offsets(ControlMemory& m, const Tick& tick, const Decision& decision) {
  if (tick.speed < 3.0f) {
    m.target_offset = tick.offset;
    m.near_offset = tick.offset;
  } else {
    const float step = std::fmax(decision.merge_factor, 0.0f) * tick.dt;
    m.target_offset = move_towards(m.target_offset, decision.wanted_offset, step);
    m.near_offset = move_towards(m.near_offset, decision.wanted_offset, step);
  }
}

// The demands of the car's own motion, and of the car it follows when it follows one.
Demands follow_demands(const Tick& tick, const Decision& decision) {
  const View& view = *tick.view;
  Demands demands;
  demands.speed = tick.speed;
  demands.slip = tick.slip;
  const Flat front = add(flat(xyz(view.position)), scale(flat(view.forward), view.front));
  if (decision.follow) {
    const FollowRequest& f = *decision.follow;
    const Flat ahead = add(flat(f.car.position), scale(flat(f.car.velocity), f.prediction_time));
    const Vec3 gap3{ahead[0] - front[0], f.car.position[1] + f.car.velocity[1] * f.prediction_time - view.position[1],
                    ahead[1] - front[1]};
    demands.following = true;
    demands.follow_gap = length3(gap3) - f.clearance;
    demands.closing_speed = tick.speed - length3(xyz(f.car.velocity));
    demands.closing = dot(unit(flat(view.velocity)), sub(ahead, front)) < f.clearance;
  }
  return demands;
}

// The point the car steers for and the line's normal at the car.
struct Target {
  Vec3 point{};
  Flat normal{};
};

// The look-ahead and the target point on the line, the offsets kept within the limits ahead and
// at the car, and the corner's rate between them.
Target target_on_line(AiDriver& d, const Tick& tick, const Decision& decision) {
  const Line& line = *tick.line;
  const float half_width = tick.view->half_width;
  ControlMemory& m = d.memory;
  update_look_ahead(d, tick.speed);
  const float ahead_arc = tick.arc + d.look_ahead;
  const LineSample ahead = line.at(ahead_arc);
  const CurvePoint curve = line.curve(ahead_arc);
  Limits limits_ahead = ahead.racing_limits;
  Limits limits_car = tick.limits_at_car;
  if (decision.full_track) {
    limits_ahead = line.track_limits_at(ahead_arc);
    limits_car = tick.track_at_car;
  }
  m.target_offset = clamp_offset(m.target_offset, limits_ahead, half_width);
  m.near_offset = clamp_offset(m.near_offset, limits_car, half_width);
  const CurvePoint here = line.curve(tick.arc);
  const Flat dn = flat(here.normal);
  if (d.look_ahead > 0.0f) {
    const float turn = std::acos(std::clamp(dot(dn, flat(curve.normal)), -1.0f, 1.0f)) / d.look_ahead;
    m.corner_rate = dot(sub(flat(curve.position), flat(here.position)), dn) < 0.0f ? -turn : turn;
  }
  return {along(curve.position, curve.normal, m.target_offset), dn};
}

// Regulating the car's station on the traffic stage's reference offset: the target moved across
// the line by the regulator's output, or the regulator cleared when the traffic asks for none.
Vec3 regulate_station(AiDriver& d, const Tick& tick, const Traffic& around, const Target& target) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  const float dt = tick.dt;
  const float speed = tick.speed;
  if ((around.mode & 0x0f) <= 2) {
    m.pid_error = 0.0f;
    m.pid_previous = 0.0f;
    m.pid_integral = 0.0f;
    return target.point;
  }
  const Flat dn = target.normal;
  const float e = around.reference_offset - m.near_offset;
  // Limits below 0 make no sense; taken either way round they cannot misorder a clamp.
  const float pp = clamp_between(e, -p.pidProportionalLimit, p.pidProportionalLimit);
  const float ii = clamp_between(m.pid_integral + dt * e, -p.pidIntegralLimit, p.pidIntegralLimit);
  const float dd = dt == 0.0f ? 0.0f : clamp_between((e - m.pid_error) / dt, -p.pidDerivativeLimit, p.pidDerivativeLimit);
  m.pid_previous = m.pid_error;
  m.pid_error = e;
  m.pid_integral = ii;
  const float u = clamp_between(p.pidProportionalGain * pp + p.pidIntegralGain * ii + p.pidDerivativeGain * dd,
                                -p.pidOutputLimit, p.pidOutputLimit);
  const float t = fraction(speed, p.pidPredictionLowSpeed, p.pidPredictionHighSpeed);
  const float mult = clamp_between(p.pidPredictionMultiplierLowSpeed +
                                       (p.pidPredictionMultiplierHighSpeed - p.pidPredictionMultiplierLowSpeed) * t,
                                   p.pidPredictionMultiplierLowSpeed, p.pidPredictionMultiplierHighSpeed);
  const Flat travel = unit(flat(tick.view->velocity));
  const float phi = std::acos(std::clamp(dot(travel, unit(dn)), -1.0f, 1.0f)) * degrees;
  float g = 1.0f;
  if (phi > p.pidAgainstCornerMinAngle && p.pidAgainstCornerMaxAngle != p.pidAgainstCornerMinAngle) {
    g = std::clamp(1.0f - (phi - p.pidAgainstCornerMinAngle) / (p.pidAgainstCornerMaxAngle - p.pidAgainstCornerMinAngle),
                   0.0f, 1.0f);
  }
  const Vec3& point = target.point;
  const float lateral = dot(sub(flat(point), flat(xyz(tick.view->position))), dn);
  const float shift = (mult * lateral + u) * g;
  return {point[0] + dn[0] * shift, point[1], point[2] + dn[1] * shift};
}

// The brake line ahead of the car and the speed it asks for.
struct BrakeLineAhead {
  std::size_t index = 0;
  float distance = 0.0f;
  const quor_formats::ai::BrakeData* brake = nullptr;
  float speed = 0.0f;     // the speed the line asks for
  bool counts = true;     // a drifting car counts a line only until its advanced distance
  bool drifting = false;  // the drift behaviour drifts now
};

BrakeLineAhead brake_line_ahead(AiDriver& d, const AiData& set, const Tick& tick) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  const auto [line_index, line_distance] = next_brake_line(set, tick.arc);
  BrakeLineAhead line;
  line.index = line_index;
  line.distance = line_distance;
  line.brake = &set.brake_lines[line_index].second;
  const auto& brake = *line.brake;
  float f = p.tgNonOptimalSpeedFactor;
  if (d.line_variant == 0) {
    const float o = p.tgOffsetMaxForSpeed == 0.0f
                        ? 0.0f
                        : std::fmax(std::fabs(m.target_offset), std::fabs(tick.offset)) / p.tgOffsetMaxForSpeed;
    f = clamp_between(1.0f + (p.tgOffsetSpeedFactor - 1.0f) * o, p.tgOffsetSpeedFactor, 1.0f);
  }
  line.speed = clamp_between(brake.max_speed + (brake.min_speed - brake.max_speed) * f *
                                                   std::fmax(p.corner_speed_in_ratio * d.pace_ratio, d.pace_floor),
                             brake.max_speed, brake.min_speed);
  line.drifting = p.drift && m.behaviour == drifting && m.drift_state >= 2;
  if (line.drifting) {
    line.distance -= p.drift->driftBrakeLineAdvance;
    line.speed = brake.drift_speed != 0.0f ? brake.drift_speed : brake.min_speed;
    line.counts = line.distance > 0.0f;
  }
  m.brake_line_flag = 1;
  m.brake_line_drift_speed = line.counts ? brake.drift_speed : 0.0f;
  m.brake_line_distance = line.counts ? line.distance : 0.0f;
  return line;
}

// Mistakes: armed per new brake line, lapsing and running out with time.
void age_mistakes(AiDriver& d, bool new_line, float dt) {
  ControlMemory& m = d.memory;
  if (new_line) arm_mistake(d);
  if (m.mistake_armed != 0) {
    m.mistake_timeout -= dt;
    if (m.mistake_timeout <= 0.0f) m.mistake_armed = 0;
  }
  if (m.mistake_active != 0) {
    m.mistake_time -= dt;
    if (m.mistake_time <= 0.0f) m.mistake_active = 0;
  }
}

// Grip: the behaviour's, a spin's rear grip, and a lost wheel holds almost nothing.
std::array<float, 4> wheel_grips(const AiDriver& d, const Decision& decision) {
  const Parameters& p = d.parameters;
  const ControlMemory& m = d.memory;
  std::array<float, 4> grip = decision.wheel_grip;
  if (m.mistake_active != 0 && (m.mistake_running_kind == 4 || m.mistake_running_kind == 5)) {
    const float rear = m.mistake_running_kind == 4 ? p.mistakeEntrySpinRearGrip : p.mistakePowerSpinRearGrip;
    grip = {1.0f, 1.0f, rear, rear};
  }
  for (std::size_t w = 0; w < 4; ++w) {
    if (d.wheel_lost[w] != 0) grip[w] = std::fmin(grip[w], 0.1f);
  }
  return grip;
}

// The hold after a brake line.
void hold_after_line(ControlMemory& m, bool new_line, float dt) {
  if (new_line && m.braking_for) {
    m.held = m.braking_for;
    m.held_speed = m.line_speed;
    m.held_time = m.line_hold;
    m.hold_timer = 0.0f;
    m.braking_for.reset();
  }
  if (m.held) m.hold_timer += dt;
}

// Braking for the line: the brake it asks for at the car's speed, the braking mistakes it starts
// or shapes, and the line taken as the last one seen.
float brake_for_line(AiDriver& d, const AiData& set, const BrakeLineAhead& line, float speed) {
  const Parameters& p = d.parameters;
  ControlMemory& m = d.memory;
  const auto& brake = *line.brake;
  const std::size_t line_index = line.index;
  const float line_distance = line.distance;
  const float v = line.speed;
  float brake_demand = 0.0f;
  if (line.counts && brake.min_speed > 0.0f && brake.max_speed > 0.0f && brake.distance_modifier > 0.0f) {
    m.line_speed = v;
    m.line_modifier = brake.distance_modifier;
    m.line_hold = brake.hold_time;
    if (speed > v) {
      const float dist = grip_distance(set.brake_grip, 2.0f, speed) - grip_distance(set.brake_grip, 2.0f, v);
      const float pedal = p.brake_on_speed <= 0.0f ? 0.0f : (speed / p.brake_on_speed) * (1.0f - m.brake_out);
      const float stop = brake.distance_modifier * (dist + std::fmin(pedal, dist));
      float start_at = p.corner_brake_distance_factor * stop;
      const bool timing_mistake = m.mistake_armed != 0 && (m.mistake_kind == 2 || m.mistake_kind == 3);
      if (timing_mistake) start_at *= m.mistake_kind == 2 ? p.mistake_brake_late_factor : p.mistake_brake_early_factor;
      const bool already = m.braking_for == line_index;
      if (line_distance <= start_at || already) {
        m.braking_for = line_index;
        if (!already && timing_mistake) start_mistake(m, 5.0f);
      }
      const float coast = grip_distance(set.cruise_grip, 2.0f, speed) - grip_distance(set.cruise_grip, 2.0f, v);
      const float ratio = stop == coast ? 0.0f : std::clamp((line_distance - coast) / (stop - coast), 0.0f, 1.0f);
      const float b = std::pow(ratio, p.brakeCruiseExponent);
      if (m.braking_for == line_index) brake_demand = b;
      if (b > 0.0f && m.mistake_armed != 0 && m.mistake_kind <= 1 && m.mistake_active == 0) start_mistake(m, 5.0f);
    } else if (speed < 0.8f * v) {
      m.braking_for.reset();
    }
  }
  if (m.mistake_active != 0 && m.mistake_running_kind == 1) brake_demand = std::fmin(brake_demand, p.mistake_brake_light_factor);
  if (m.mistake_active != 0 && m.mistake_running_kind == 0) brake_demand = std::fmax(brake_demand, p.mistake_brake_heavy_factor);
  if (m.braking_for == line_index && speed - v > 8.0f && speed - v < 12.0f && m.mistake_armed != 0 && m.mistake_kind == 4) {
    start_mistake(m, 3.0f);
  }
  m.last_line = line_index;
  return brake_demand;
}

// The speed the throttle aims for: the behaviour's, held down after a brake line while its hold
// runs, else while the car brakes for one.
void throttle_target(const AiDriver& d, const BrakeLineAhead& line, const Decision& decision, Demands& demands) {
  const Parameters& p = d.parameters;
  const ControlMemory& m = d.memory;
  const float hold_time = line.drifting ? p.drift->thBrakeLineHoldTimeDrift : m.held_time;
  demands.hold_window = m.held && m.hold_timer < hold_time;
  demands.target_speed = decision.target_speed;
  if (!(m.brake_out > 0.0f)) {
    if (demands.hold_window) {
      demands.target_speed = std::fmin(demands.target_speed, m.held_speed);
    } else if (m.braking_for) {
      demands.target_speed = std::fmin(demands.target_speed, m.line_speed - p.thBrakeLineSpeedDrop);
    }
  }
}

// What the tick decided, kept for the driver's readers.
void write_snapshot(AiDriver& d, const Tick& tick, const Surroundings& s, const Demands& demands) {
  const ControlMemory& m = d.memory;
  const Decision& decision = s.decision;
  ControlSnapshot& out = d.snapshot;
  out.speed = tick.speed;
  out.slip = tick.slip;
  out.arc = tick.arc;
  out.look_ahead = d.look_ahead;
  out.target_speed = demands.target_speed;
  out.target_offset = m.target_offset;
  out.near_offset = m.near_offset;
  out.wanted_offset = decision.wanted_offset;
  out.merge_factor = decision.merge_factor;
  out.heading_error = demands.heading_error;
  out.brake_demand = demands.brake_demand;
  out.follow_gap = demands.follow_gap;
  out.closing_speed = demands.closing_speed;
  out.line_speed = m.line_speed;
  out.brake_line_distance = m.brake_line_distance;
  out.corner_rate = m.corner_rate;
  out.throttle_limit = decision.throttle_limit;
  out.behaviour = m.behaviour;
  out.observed = static_cast<std::uint8_t>(s.observation.count);
  out.contacts = static_cast<std::uint8_t>(s.around.contact_count);
  out.alongside = s.around.alongside;
  out.following = demands.following;
  out.closing = demands.closing;
  out.overtake_request = s.around.overtake_request;
  out.avoiding = s.around.avoid.has_value();
  out.brake_for_speed = decision.brake_for_speed;
  out.full_brake = decision.full_brake;
  out.hold_handbrake = decision.hold_handbrake;
  out.reverse = decision.reverse;
  out.steer_direct = decision.steer_direct;
  out.full_track = decision.full_track;
  out.wrong_way = m.wrong_way;
}

}  // namespace

source_vehicle::Controls AiDriver::controls(const AiData& data, const View& view, std::span<const Other> others, float dt) {
  const AiData& set = line_in_use(*this, data, view);
  const Tick tick = measure(*this, set, view, others, dt);
  const Surroundings around = decide(*this, tick);
  const Decision& decision = around.decision;
  merge_offsets(memory, tick, decision);
  Demands demands = follow_demands(tick, decision);

  const Target target = target_on_line(*this, tick, decision);
  const Vec3 point = regulate_station(*this, tick, around.around, target);
  const Flat to_target = sub(flat(point), flat(xyz(view.position)));
  const float heading_error = std::atan2(dot(to_target, tick.right), dot(to_target, tick.travel));

  const BrakeLineAhead line = brake_line_ahead(*this, set, tick);
  const bool new_line = memory.last_line != line.index;
  age_mistakes(*this, new_line, dt);
  const std::array<float, 4> grip = wheel_grips(*this, decision);
  hold_after_line(memory, new_line, dt);
  const float brake_demand = brake_for_line(*this, set, line, tick.speed);
  throttle_target(*this, line, decision, demands);
  demands.brake_demand = brake_demand;
  demands.heading_error = heading_error;

  const source_vehicle::Controls out = output_laws(*this, view, decision, demands, dt);
  wheel_grip = grip;
  write_snapshot(*this, tick, around, demands);
  return out;
}

}  // namespace quor_tools::ai_driver
