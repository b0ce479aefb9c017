/*
 * Animates the driver's reach for the gear lever and the hand-brake from the car's state words.
 * update gathers the resources for advance, which turns gear and hand-brake changes into a
 * request, moves the lever (travel, then lever_clips), lets requests and phases drive the phase,
 * has hand_targets choose what a hand follows, and steps most timers and the fades last. State
 * carries the progress from call to call, with -1 in its gear fields for none; lever_play reads it
 * for the plays and the lever's matrix.
 */
#include "quor_app/cockpit/reach/reach.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::reach {

namespace {

namespace sr = quor_world::state_record;
namespace math = quor_engine::math;

constexpr float tick_seconds = 0.016f;
// The lever travels this many scene units a second between gates and has arrived closer than
// `arrived`.
constexpr float lever_speed = 0.6f;
constexpr float arrived = 0.01f;

// `at` counts 32-bit words, so an image of five words has the places 0 to 4.
bool has(std::span<const std::uint32_t> words, std::size_t at) { return words.size() > at; }

// The rotation and translation of a matrix, and back with unit scale.
math::Quat rotation_of(const Matrix4& m) { return matrix4::transform_of(m).rotation; }
math::Vec3 translation_of(const Matrix4& m) { return {m[12], m[13], m[14]}; }
Matrix4 matrix_of(math::Quat q, math::Vec3 t) {
  const math::Affine a = quor_engine::transform::Transform{t, q, {1.0f, 1.0f, 1.0f}}.affine();
  return {a.columns[0].x, a.columns[0].y, a.columns[0].z, 0, a.columns[1].x, a.columns[1].y, a.columns[1].z, 0,
          a.columns[2].x, a.columns[2].y, a.columns[2].z, 0, t.x,           t.y,           t.z,           1};
}

// For quaternions 45 degrees apart, which is a quarter turn, and f = 0.5, both weights are sin
// 22.5 / sin 45 = 0.541.
math::Quat slerp(math::Quat a, math::Quat b, float f) {
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  if (d < 0) {  // the shorter way round
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  float wa = 1.0f - f;
  float wb = f;
  // Nearly equal rotations keep the linear weights, since sin(angle) goes to 0 there; the
  // normalisation below restores the length.
  if (d < 0.9995f) {
    const float angle = std::acos(std::min(d, 1.0f));
    const float s = std::sin(angle);
    wa = std::sin((1.0f - f) * angle) / s;
    wb = std::sin(f * angle) / s;
  }
  math::Quat q{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A zero or non-finite length leaves q as it is instead of dividing by it.
  if (n > 0 && std::isfinite(n)) q = {q.x / n, q.y / n, q.z / n, q.w / n};
  return q;
}

// The interior timer of a lever row: 0 "change_up", 1 "change_down".
ClipTimer& row_timer(State& s, std::uint8_t row) { return row == 0 ? s.up : s.down; }
float row_length(const Lever& lever, std::uint8_t row) { return row == 0 ? lever.up_length : lever.down_length; }
std::array<float, 2> one_hot(std::uint8_t index) { return index == 0 ? std::array{1.0f, 0.0f} : std::array{0.0f, 1.0f}; }

// The lever moves between the gates of an H box: it leaves the present gate by the second half
// of that gate's row clip, travels, and enters the new gate by the first half of its row clip.
// The slot of a gear number; none outside 0 to 9 (the gear word is the car's, not ours).
const Slot* slot_of(const Lever& lever, std::int32_t gear) {
  // The range test comes before the cast, which would turn -1 into a huge index.
  return gear >= 0 && gear <= 9 ? &lever.slots[static_cast<std::size_t>(gear)] : nullptr;
}

// Works in two stages. With the lever idle in a gate and another gear pending, it arms the clip
// that leaves the present gate. Once lever_clips has seen that clip end and set `travelling`, it
// moves the matrix one step per call until the gate is reached, then arms the clip that enters it.
void travel(State& s, const Lever& lever, float dt) {
  if (s.lever_idle && !s.travelling && !s.lever_busy && s.lever_gear != -1 && s.pending_gear != -1 &&
      s.lever_gear != s.pending_gear) {
    const Slot* from = slot_of(lever, s.lever_gear);
    const std::uint8_t row = from != nullptr ? from->row : 0;
    // lever_clips advances only a weighted row but takes any inactive timer for an ended clip, so
    // both are restarted.
    s.up.restart();
    s.down.restart();
    ClipTimer& t = row_timer(s, row);
    t.length = row_length(lever, row);
    t.start = row_length(lever, row) / 2;
    s.lever_weights = one_hot(row);
  }
  if (!s.travelling || s.pending_gear == -1) return;
  const Slot* slot = slot_of(lever, s.pending_gear);
  if (slot != nullptr && slot->present) {
    const math::Vec3 from = translation_of(s.lever_matrix);
    const math::Vec3 to = translation_of(slot->matrix);
    const float distance = math::length(to - from);
    if (distance >= arrived) {
      // The distance is measured anew on each call, so the speed stays constant: gates 0.1 apart
      // and one tick of 0.016 s give f = 0.0096 / 0.1 = 0.096, ten such steps leave 0.004, and the
      // eleventh call arrives. The cap at 1 prevents an overshoot after a long gap, and the test
      // above rules out a division by 0.
      const float f = std::min(dt * lever_speed / distance, 1.0f);
      const math::Quat rotation = slerp(rotation_of(s.lever_matrix), rotation_of(slot->matrix), f);
      s.lever_matrix = matrix_of(rotation, from * (1.0f - f) + to * f);
      return;
    }
  }
  // Arrived, or a gate without a slot (the matrix is left where the travel brought it).
  const std::uint8_t row = slot != nullptr ? slot->row : 0;
  // Clearing the pending gear matters to phases, which keeps the hand on the lever until then.
  s.lever_gear = s.pending_gear;
  s.pending_gear = -1;
  s.up.restart();
  s.down.restart();
  ClipTimer& t = row_timer(s, row);
  // The entering clip stops half way: with a row length of 0.4 it runs from 0 to 0.2.
  t.length = row_length(lever, row) / 2;
  t.start = 0.0f;
  s.lever_weights = one_hot(row);
  s.travelling = false;
}

// Plays the weighted rows and, when a row has ended, takes the lever on to its next state: resting
// in a gate, or travelling to the pending one. advance calls this only while the lever is not
// travelling.
void lever_clips(State& s, const Lever& lever, float dt) {
  std::vector<interior_anim::Play> plays;
  const std::array<std::pair<ClipTimer*, std::size_t>, 2> rows{{{&s.up, lever.up_clip}, {&s.down, lever.down_clip}}};
  for (std::size_t k = 0; k < 2; ++k) {
    ClipTimer& t = *rows[k].first;
    if (s.lever_weights[k] > 0 && t.active) {
      t.advance(dt);
      s.lever_busy = true;
      plays.push_back({rows[k].second, t.time(), s.lever_weights[k]});
    }
  }
  // With no row running the former plays stay, so the lever holds its last clip pose through rest
  // and travel.
  if (!plays.empty()) s.lever_plays = std::move(plays);
  // A row clip that has ended either starts the travel to a pending gate or leaves the lever
  // resting in its gate.
  for (std::size_t k = 0; k < 2 && !s.travelling; ++k) {
    if (rows[k].first->active) continue;
    if (s.lever_idle && s.pending_gear == -1) {
      s.lever_busy = false;
    } else if (s.lever_idle) {
      // The leaving clip is over. Clearing lever_idle keeps travel from arming it again, and the
      // zero weights keep the rows silent until arrival sets them.
      s.lever_idle = false;
      s.travelling = true;
      s.lever_busy = false;
      s.lever_weights = {0.0f, 0.0f};
    } else {
      s.lever_busy = false;
      // The entering clip is over; travel arms a leaving clip only for an idle lever, so this
      // opens the way to the next change.
      s.lever_idle = true;
      s.lever_weights[k] = 1.0f;
    }
  }
}

struct Inputs {
  std::int32_t gear = 0;
  bool high = false;  // the brake pedal is nearly full down
  bool throttle_low = true;
  bool settling = false;  // the gearbox settles: the gear and the kept hand are not looked at
};

// Words beyond the end of a short image leave their defaults; without both pedal words the gear is
// not read and stays 0.
Inputs inputs(std::span<const std::uint32_t> w) {
  Inputs in;
  if (!has(w, sr::throttle_pedal.word())) return in;
  in.throttle_low = sr::read(w, sr::throttle_pedal) <= 0.9f;
  if (!has(w, sr::brake_pedal.word())) return in;
  in.high = sr::read(w, sr::brake_pedal) > 0.95f;
  in.settling = has(w, sr::gearbox_settled.word()) && sr::read(w, sr::gearbox_settled) != 0;
  in.gear = has(w, sr::gear.word()) ? sr::read_signed(w, sr::gear) : 0;
  return in;
}

// Whether the hand is to stay on the lever: the car is about to change gear again.
bool keep_hand(const Inputs& in, std::span<const std::uint32_t> w) {
  // Clamped because it indexes the gear ratios and gear tops.
  const std::size_t g = static_cast<std::size_t>(std::clamp(in.gear, 0, 9));
  bool free = in.throttle_low;
  if (g == 8) {
    free = true;
  } else if (g != 9) {
    free = free || !has(w, sr::gear_ratios[g].word()) || sr::read(w, sr::gear_ratios[g]) == 0.0f;
  }
  const float r = sr::read(w, sr::gear_tops[g]);
  // Written as a negated less-than, so a NaN counts as a change long ago and lets the hand go.
  if (has(w, sr::gear_tops[g].word()) && has(w, sr::since_gear_change.word()) && !(sr::read(w, sr::since_gear_change) < 1.0f)) {
    return false;
  }
  // Near the gear's top speed the next shift is close: with a top of 120, a speed of 112 keeps the
  // hand (8 is below 9), while 110 does not by this test.
  if (!free && r - sr::read_float(w, sr::speed_kmh) < 9.0f) return true;
  return in.high && in.gear != 9;
}

// A shift or pull that the present phase cannot take stays in s.request for the next call, unless
// advance replaces it; a release is used up here in any phase.
void requests(State& s, const Lever& lever) {
  switch (s.request) {
    case shift_up:
    case shift_down:
      // `holding` is still the value from the previous call, as advance clears it only after this
      // function.
      if ((s.phase == on_wheel || s.phase == shifting) && !s.holding) {
        s.gear_reach.play_forward();
        s.reach.set(1);
        s.shift_is_up = s.request == shift_up;
        s.approaching = true;
        s.phase = reaching_lever;
        s.request = none;
      }
      break;
    case pull:
      if (s.phase == on_wheel && lever.handbrake_clip) {
        s.handbrake_reach.play_forward();
        s.reach.set(2);
        s.phase = reaching_handbrake;
        // While a release is under way advance goes on asking for it, which leaves
        // release_requested set; without this reset the new pull would be let go as soon as the
        // hand arrived.
        s.release_requested = false;
        s.releasing = false;
        s.request = none;
      }
      break;
    case release:
      if (s.phase == reaching_handbrake || s.phase == on_handbrake) s.release_requested = true;
      s.request = none;
      break;
    default: break;
  }
}

// Makes at most one change of phase per call. The reach and shift timers tested here were last
// stepped on the previous call, while s.handbrake has already had this call's step.
void phases(State& s, const Rig& rig) {
  const Lever& lever = rig.lever;
  switch (s.phase) {
    case reaching_lever:
      if (s.gear_reach.active) break;
      s.holding = true;
      s.phase = shifting;
      if (rig.setup.kind != 0) {
        if (s.last_gear != s.lever_gear) {
          s.pending_gear = s.last_gear;
          // A lever that is neither busy nor idle starts to travel at once; an idle one first has
          // to play the leaving clip that travel arms.
          if (!s.lever_busy && !s.lever_idle) s.travelling = true;
        }
        s.phase = lever_travel;
      } else {
        ClipTimer& shift = s.shift_is_up ? s.shift_up : s.shift_down;
        shift.restart();
        s.shift_weights = s.shift_is_up ? std::array{1.0f, 0.0f} : std::array{0.0f, 1.0f};
        if (lever.rig) {
          s.up.restart();
          s.down.restart();
          ClipTimer& t = s.shift_is_up ? s.up : s.down;
          t.length = s.shift_is_up ? lever.up_length : lever.down_length;
          t.start = 0.0f;
          s.lever_weights = one_hot(s.shift_is_up ? 0 : 1);
        }
      }
      s.approaching = false;
      break;
    case shifting:
      if (!s.shift_up.active && s.keep_hand) {
        s.holding = true;
      } else if (!s.keep_hand && !(s.shift_is_up ? s.shift_up : s.shift_down).active) {
        s.phase = leaving_lever;
        s.shift_weights[s.shift_is_up ? 0 : 1] = 0.0f;
        s.gear_reach.play_backward();
      }
      break;
    case lever_travel:
      // Letting go any earlier would leave the lever moving without the hand.
      if (!s.travelling && !s.lever_busy && !s.keep_hand && s.pending_gear == -1) {
        s.shift_up.restart();
        s.shift_down.restart();
        s.phase = leaving_lever;
        s.gear_reach.play_backward();
      } else if (!s.lever_busy && s.last_gear != s.lever_gear) {
        // A further gear change while the hand is on the lever goes straight to the new gate,
        // without a return to the wheel.
        s.pending_gear = s.last_gear;
        if (!s.lever_idle) s.travelling = true;
      }
      break;
    case leaving_lever:
      if (!s.gear_reach.active) {
        s.phase = on_wheel;
        s.reach.set(0);
      }
      break;
    case reaching_handbrake:
      if (!s.handbrake_reach.active) {
        s.phase = on_handbrake;
        s.handbrake_pull.play_forward();
        s.pull_weight = 1.0f;
        s.handbrake.play_forward();
      }
      break;
    case on_handbrake:
      // A release asked for during the reach waits in release_requested, so the hand-brake is
      // pulled before it is let go.
      if (s.release_requested && !s.releasing) {
        s.handbrake_pull.play_backward();
        s.handbrake.play_backward();
        s.release_requested = false;
        s.releasing = true;
      } else if (s.releasing && s.handbrake.time() <= 0.01f) {
        // The clip has run backward to within 0.01 s of its beginning, so the hand may leave.
        s.releasing = false;
        s.phase = leaving_handbrake;
        s.pull_weight = 0.0f;
        s.handbrake_reach.play_backward();
      }
      break;
    case leaving_handbrake:
      if (!s.handbrake_reach.active) {
        s.phase = on_wheel;
        s.reach.go();
      }
      break;
    default: break;
  }
}

// lever_travel has no case here, so the gear hand keeps the target it got while reaching. Setting
// the same target on every call does not restart a fade, because Crossfade::set ignores it.
void hand_targets(State& s, const Rig& rig) {
  Crossfade& gear_hand = s.hands[rig.setup.gear_right ? 1 : 0];
  Crossfade& handbrake_hand = s.hands[rig.setup.handbrake_right ? 1 : 0];
  const auto wheel_or_animation = [&](bool near_wheel) {
    return near_wheel && rig.wheel_grip ? wheel_target : follow_animation;
  };
  switch (s.phase) {
    case reaching_lever:
      gear_hand.set(s.gear_reach.time() > 0.4f * s.gear_reach.length ? lever_target : follow_animation);
      break;
    case leaving_lever:
      // A timer played backward has a negative length, hence fabs: with a 0.5 s clip the hand
      // heads for the wheel once time() falls below 0.3.
      gear_hand.set(wheel_or_animation(s.gear_reach.time() < 0.6f * std::fabs(s.gear_reach.length)));
      break;
    case shifting: gear_hand.set(lever_target); break;
    case reaching_handbrake:
      handbrake_hand.set(s.handbrake_reach.time() > 0.5f * s.handbrake_reach.length ? handbrake_target
                                                                                   : follow_animation);
      break;
    case leaving_handbrake:
      handbrake_hand.set(wheel_or_animation(s.handbrake_reach.time() < 0.5f * std::fabs(s.handbrake_reach.length)));
      break;
    case on_handbrake: handbrake_hand.set(handbrake_target); break;
    case on_wheel:
      if (rig.wheel_grip) {
        s.hands[0].set(wheel_target);
        s.hands[1].set(wheel_target);
      }
      break;
    default: break;
  }
}

}  // namespace

// The weights are sized from `durations` before it is moved away. A target beyond the end leaves
// every weight at 0.
Crossfade Crossfade::make(std::vector<float> durations, std::size_t target) {
  Crossfade out;
  out.weights.assign(durations.size(), 0.0f);
  if (target < out.weights.size()) out.weights[target] = 1.0f;
  out.start_weights = out.weights;
  out.durations = std::move(durations);
  out.target = target;
  out.progress = 1.0f;
  return out;
}

void Crossfade::set(std::size_t k) {
  if (target == k) return;
  // Fading from the present weights lets a running fade be interrupted without a jump.
  start_weights = weights;
  progress = 0.0f;
  target = k;
}

// With a duration of 0.1 and dt = 0.016, progress grows by 0.16 and takes {1, 0} to {0.84, 0.16}
// for target 1. Start weights that sum to 1 keep that sum throughout. A target without a positive
// duration is reached at once.
void Crossfade::step(float dt) {
  const float d = target < durations.size() ? durations[target] : 0.0f;
  // A frame within the same tick leaves the fade exactly where it was.
  if (d <= 0) {
    progress = 1.0f;
  } else if (dt != 0.0f) {
    progress = std::clamp((progress * d + dt) / d, 0.0f, 1.0f);
  }
  const std::size_t n = std::min(weights.size(), start_weights.size());
  for (std::size_t i = 0; i < n; ++i) {
    weights[i] = i == target ? start_weights[i] + (1.0f - start_weights[i]) * progress
                             : start_weights[i] * (1.0f - progress);
  }
}

// Spreads the span from start to start + length over `duration`; a zero duration gives start and
// avoids the division.
float ClipTimer::time() const { return duration > 0 ? start + elapsed * length / duration : start; }

void ClipTimer::advance(float dt) {
  if (!active) return;
  elapsed += dt;
  if (elapsed > duration) active = false;
}

void ClipTimer::play_forward() {
  // A negative length marks a backward span: start 0.5 and length -0.5 become 0 and 0.5. A forward
  // span is only restarted.
  if (length < 0) {
    const float old_start = start;
    start += length;
    length = old_start;
  }
  restart();
}

void ClipTimer::play_backward() {
  // From start 0 and length 0.5 this makes 0.5 and -0.5, so time() falls from 0.5 to 0. The old
  // length is saved because it is overwritten before start needs it.
  if (length >= 0) {
    const float old_length = length;
    length = start - length;
    start = old_length;
  }
  restart();
}

State State::make(const Lever& lever, const std::array<float, 5>& clip_lengths) {
  State s;
  s.hands = {Crossfade::make({0.1f, 0.1f, 0.1f, 0.1f}, wheel_target),
             Crossfade::make({0.3f, 0.1f, 0.1f, 0.1f}, wheel_target)};
  s.lever_matrix = lever.rest;
  s.up = ClipTimer::of(lever.up_length);
  s.down = ClipTimer::of(lever.down_length);
  s.handbrake = ClipTimer::of(lever.handbrake_length);
  s.reach = Crossfade::make({0.05f, 0.05f, 0.05f}, 0);
  s.gear_reach = ClipTimer::of(clip_lengths[0]);
  s.shift_up = ClipTimer::of(clip_lengths[1]);
  s.shift_down = ClipTimer::of(clip_lengths[2]);
  s.handbrake_reach = ClipTimer::of(clip_lengths[3]);
  s.handbrake_pull = ClipTimer::of(clip_lengths[4]);
  return s;
}

void advance(std::optional<State>& state, const Rig& rig, std::uint64_t tick, std::span<const std::uint32_t> w) {
  // A tick before the last one would wrap the unsigned difference below into a huge step, so the
  // state is built anew.
  if (!state || state->last_tick > tick) state = State::make(rig.lever, rig.clip_lengths);
  State& s = *state;
  const Lever& lever = rig.lever;
  const float dt = static_cast<float>(tick - s.last_tick) * tick_seconds;
  s.last_tick = tick;

  const Inputs in = inputs(w);
  if (!in.settling) {
    if (s.last_gear == -1) {
      // The first gear seen is taken as it stands, without a shift.
      s.last_gear = in.gear;
    } else if (in.gear != s.last_gear) {
      const std::int32_t old = s.last_gear;
      s.last_gear = in.gear;
      if (lever.rig && s.request != release) {
        // 4 to 3 and 2 to 9 count as down; 9 to 1 counts as up although the number falls.
        s.request = (old > in.gear && old != 9) || in.gear == 9 ? shift_down : shift_up;
      }
    }
    s.keep_hand = keep_hand(in, w);
  }

  if (lever.handbrake_clip && s.request != release) {
    // The wish is compared with the phase on every call, so a pull asked for in the middle of a
    // shift waits until the hand is back on the wheel.
    const bool engaged = has(w, sr::hold_request.word()) && sr::read(w, sr::hold_request) != 0;
    const bool on = s.phase == reaching_handbrake || s.phase == on_handbrake;
    if (engaged && !on) s.request = pull;
    if (!engaged && on) s.request = release;
  }

  if (lever.rig) {
    // travel goes first: on arrival it clears `travelling`, so the entering clip starts in this
    // same call.
    if (rig.setup.kind != 0) travel(s, lever, dt);
    if (!s.travelling) lever_clips(s, lever, dt);
  }
  s.handbrake.advance(dt);

  requests(s, lever);
  // Cleared between the two calls: requests has read the previous value, and phases sets it again
  // if the hand still holds on.
  s.holding = false;
  phases(s, rig);
  hand_targets(s, rig);

  // Stepped after the phases and targets, so a timer or fade begun in this call already gets this
  // call's dt.
  for (ClipTimer* t : {&s.gear_reach, &s.shift_up, &s.shift_down, &s.handbrake_reach, &s.handbrake_pull}) t->advance(dt);
  s.reach.step(dt);
  s.hands[0].step(dt);
  s.hands[1].step(dt);
}

LeverPose lever_play(const State& state, const Lever& lever, const Setup& setup) {
  LeverPose out;
  out.plays = state.lever_plays;
  if (lever.handbrake_clip) out.plays.push_back({*lever.handbrake_clip, state.handbrake.time(), 1.0f});
  if (setup.kind != 0 && lever.rig) {
    // pose takes the lever's local pose through this matrix, so the rest part cancels and
    // lever_matrix remains: a rest of (0, 0.2, 0) and a gate at (0.1, 0, 0) give (0.1, -0.2, 0). A
    // rest matrix without an inverse counts as the identity.
    const Matrix4 inverse_rest = matrix4::inverse(lever.rest).value_or(quor_formats::scene::identity);
    out.part = std::pair(lever.rig_part, matrix4::multiply(state.lever_matrix, inverse_rest));
  }
  return out;
}

void update(quor_engine::ecs::World& world) {
  const Driving* d = world.resource<Driving>();
  const cockpit::Cockpit* c = world.resource<cockpit::Cockpit>();
  Reaching& reaching = world.insert_resource_if_absent<Reaching>();
  if (d == nullptr || c == nullptr) {
    // Without a drive or a cockpit the state is dropped, so the next one starts afresh.
    reaching.state.reset();
    return;
  }
  // The timers and the lever matrix in the state were taken from the former cockpit's lever and do
  // not carry over to another.
  if (world.is_resource_changed<cockpit::Cockpit>()) reaching.state.reset();
  if (!c->lever || !c->reach_setup) return;
  const Rig rig{*c->lever, *c->reach_setup, c->clip_lengths, c->wheel_grip};
  advance(reaching.state, rig, d->ticks(), d->car().world().outer.image);
}

}  // namespace quor_app::reach
