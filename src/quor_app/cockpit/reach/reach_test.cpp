#include "quor_app/cockpit/reach/reach.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "quor_formats/render/scene.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::reach {
namespace {

namespace sr = quor_world::state_record;
using Words = std::vector<std::uint32_t>;

// A lever with both shift clips (0.4 s), a hand-brake clip (0.5 s) and, for an H gate, the
// gates of gears 1 to 3 at x = 0.1, 0.1 and 0 (rows 0, 1, 0).
Lever lever(bool rig = true, bool handbrake = true) {
  Lever l;
  l.rig = rig;
  l.rig_part = 4;
  l.up_clip = 0;
  l.down_clip = 1;
  if (handbrake) l.handbrake_clip = 2;
  l.rest = quor_formats::scene::identity;
  l.up_length = 0.4f;
  l.down_length = 0.4f;
  l.handbrake_length = handbrake ? 0.5f : 0.0f;
  const auto at = [](float x) {
    Matrix4 m = quor_formats::scene::identity;
    m[12] = x;
    return m;
  };
  l.slots[1] = {true, at(0.1f), 0};
  l.slots[2] = {true, at(0.1f), 1};
  l.slots[3] = {true, at(0.0f), 0};
  return l;
}

Setup setup(std::uint8_t kind = 0, bool gear_right = true, bool handbrake_right = true) {
  Setup s;
  s.kind = kind;
  s.gear_right = gear_right;
  s.handbrake_right = handbrake_right;
  return s;
}

// Gear reach 0.5 s, shifts 0.6 s, hand-brake reach 0.5 s and pull 0.4 s.
constexpr std::array<float, 5> lengths{0.5f, 0.6f, 0.6f, 0.5f, 0.4f};

Words words(std::int32_t gear, bool handbrake = false, std::size_t size = 1636) {
  Words w(size, 0);
  if (w.size() > sr::gear.word()) w[sr::gear.word()] = std::bit_cast<std::uint32_t>(gear);
  if (handbrake && w.size() > sr::hold_request.word()) w[sr::hold_request.word()] |= 1u << (8 * sr::hold_request.byte());
  return w;
}

struct Drive {
  Lever l;
  Setup s;
  bool grip = true;
  std::optional<State> state{};
  std::uint64_t tick = 0;

  Rig rig() const { return {l, s, lengths, grip}; }
  const State& frame(std::uint64_t at, const Words& w) {
    tick = at;
    advance(state, rig(), at, w);
    return *state;
  }
  const State& next(const Words& w) { return frame(tick + 1, w); }
};

TEST(ReachState, AGearChangeRequestsAShiftByItsDirection) {
  struct Case {
    std::int32_t from, to;
    bool up;
  };
  const std::vector<Case> cases{{3, 2, false}, {2, 3, true}, {1, 9, false}, {3, 9, false},
                                {9, 1, true},  {9, 0, true}, {0, 1, true},  {2, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    Drive r{lever(), setup()};
    EXPECT_EQ(r.frame(1, words(c.from)).phase, on_wheel);  // the first gear seen is taken as it is
    const State& s = r.next(words(c.to));
    EXPECT_EQ(s.phase, reaching_lever);
    EXPECT_EQ(s.shift_is_up, c.up);
    EXPECT_EQ(s.request, none);
    EXPECT_TRUE(s.gear_reach.active);
    EXPECT_EQ(s.reach.target, 1u);
    EXPECT_EQ(s.last_gear, c.to);
  }
  // Without a lever rig nothing is requested; while the gearbox settles the gear is not looked at.
  Drive still{lever(false), setup()};
  still.frame(1, words(1));
  EXPECT_EQ(still.next(words(2)).phase, on_wheel);
  Drive settling{lever(), setup()};
  settling.frame(1, words(1));
  Words w = words(2);
  w[sr::gearbox_settled.word()] = 1u << (8 * sr::gearbox_settled.byte());
  EXPECT_EQ(settling.next(w).last_gear, 1);
  EXPECT_EQ(settling.state->phase, on_wheel);
  // A record too short for the gear reads gear 0.
  Drive short_record{lever(), setup()};
  short_record.frame(1, words(2, false, 1627));
  EXPECT_EQ(short_record.state->last_gear, 0);
}

TEST(ReachState, FramesWithinOneTickAdvanceNothingAndARewindStartsAfresh) {
  Drive r{lever(), setup()};
  r.frame(1, words(1));
  r.next(words(2));
  for (int k = 0; k < 5; ++k) r.next(words(2));
  const State at_tick = *r.state;
  EXPECT_GT(at_tick.gear_reach.elapsed, 0.0f);
  for (int k = 0; k < 3; ++k) {
    r.frame(r.tick, words(2));
    EXPECT_EQ(*r.state, at_tick);
  }
  // Back to an earlier tick: the state is made anew, as a first frame at that tick makes it.
  r.frame(3, words(2));
  std::optional<State> fresh;
  advance(fresh, r.rig(), 3, words(2));
  EXPECT_EQ(*r.state, *fresh);
  EXPECT_EQ(r.state->phase, on_wheel);
  EXPECT_EQ(r.state->last_gear, 2);
}

// The phases of a shift on a lever without a gate: reach, shift, return, each for its clip.
TEST(ReachState, AShiftReachesShiftsAndReturns) {
  Drive r{lever(), setup()};
  r.frame(1, words(1));
  std::vector<std::uint8_t> phases;
  for (int k = 0; k < 150; ++k) {
    const State& s = r.next(words(2));
    if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
    if (s.phase == shifting) {
      EXPECT_EQ(s.shift_weights, (std::array{1.0f, 0.0f}));
      EXPECT_EQ(s.lever_weights, (std::array{1.0f, 0.0f}));
    }
  }
  EXPECT_EQ(phases, (std::vector<std::uint8_t>{reaching_lever, shifting, leaving_lever, on_wheel}));
  EXPECT_EQ(r.state->reach.target, 0u);
  EXPECT_EQ(r.state->shift_weights, (std::array{0.0f, 0.0f}));
  EXPECT_FALSE(r.state->lever_plays.empty());
}

TEST(ReachState, TheHandBrakeWaitsForTheHandToBeBackOnTheWheel) {
  Drive r{lever(), setup()};
  r.frame(1, words(1));
  r.next(words(2));
  ASSERT_EQ(r.state->phase, reaching_lever);
  std::vector<std::uint8_t> phases{reaching_lever};
  for (int k = 0; k < 200; ++k) {
    const State& s = r.next(words(2, true));
    if (phases.back() != s.phase) phases.push_back(s.phase);
  }
  EXPECT_EQ(phases, (std::vector<std::uint8_t>{reaching_lever, shifting, leaving_lever, on_wheel, reaching_handbrake,
                                               on_handbrake}));
  EXPECT_EQ(r.state->pull_weight, 1.0f);
  // Let go: the pull plays back, then the arm returns.
  for (int k = 0; k < 200; ++k) {
    const State& s = r.next(words(2));
    if (phases.back() != s.phase) phases.push_back(s.phase);
  }
  EXPECT_EQ(phases.back(), on_wheel);
  EXPECT_EQ(phases[phases.size() - 2], leaving_handbrake);
  EXPECT_EQ(r.state->pull_weight, 0.0f);
  EXPECT_EQ(r.state->reach.target, 0u);

  // Without the interior's hand-brake clip the hand never goes.
  Drive none{lever(true, false), setup()};
  none.frame(1, words(1, true));
  for (int k = 0; k < 50; ++k) EXPECT_EQ(none.next(words(1, true)).phase, on_wheel);
}

TEST(ReachState, TheLeverTravelsAtItsSpeedAndArrivesWithinAHundredth) {
  Drive r{lever(), setup(2)};
  r.frame(1, words(0));
  // Travelling from rest (x = 0) to a slot one unit away.
  r.l.slots[5] = {true, quor_formats::scene::identity, 0};
  r.l.slots[5].matrix[12] = 1.0f;
  State& s = *r.state;
  s.travelling = true;
  s.pending_gear = 5;
  s.last_gear = 5;
  s.lever_gear = 5;
  const auto x = [&] { return r.state->lever_matrix[12]; };
  std::size_t ticks = 0;
  while (r.state->travelling && ticks < 400) {
    r.next(words(5));
    ++ticks;
    if (ticks == 50) {
      EXPECT_NEAR(x(), 50 * 0.016f * 0.6f, 1e-4f);
    }
  }
  // One unit takes 1 / 0.6 s; the lever has arrived once it is closer than 0.01.
  const std::size_t expected = static_cast<std::size_t>(std::ceil((1.0f - 0.01f) / (0.016f * 0.6f))) + 1;
  EXPECT_EQ(ticks, expected);
  EXPECT_LT(1.0f - x(), 0.01f);
  EXPECT_GT(1.0f - x(), 0.0f);  // not snapped onto the slot
  EXPECT_EQ(r.state->lever_gear, 5);
  EXPECT_EQ(r.state->pending_gear, -1);

  // 0.005 from the slot: arrived at once, where it stands.
  Drive near{lever(), setup(2)};
  near.frame(1, words(3));
  near.state->travelling = true;
  near.state->pending_gear = 3;
  near.state->lever_matrix[12] = 0.005f;
  near.next(words(3));
  EXPECT_FALSE(near.state->travelling);
  EXPECT_EQ(near.state->lever_gear, 3);
  EXPECT_EQ(near.state->lever_matrix[12], 0.005f);
  EXPECT_EQ(near.state->lever_weights, (std::array{1.0f, 0.0f}));  // slot 3's row 0 enters it
  EXPECT_FLOAT_EQ(near.state->up.length, 0.2f);                   // the first half of its clip
}

TEST(ReachState, AnHGateShiftMovesTheLeverToTheNewGate) {
  Drive r{lever(), setup(2)};
  r.frame(1, words(1));
  r.state->lever_gear = 1;  // standing in first
  r.state->lever_matrix[12] = 0.1f;
  std::vector<std::uint8_t> phases;
  for (int k = 0; k < 300; ++k) {
    const State& s = r.next(words(3));
    if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
  }
  EXPECT_EQ(phases, (std::vector<std::uint8_t>{reaching_lever, lever_travel, leaving_lever, on_wheel}));
  EXPECT_EQ(r.state->lever_gear, 3);
  EXPECT_NEAR(r.state->lever_matrix[12], 0.0f, 0.01f);
  const LeverPose pose = lever_play(*r.state, r.l, r.s);
  ASSERT_TRUE(pose.part);
  EXPECT_EQ(pose.part->first, 4u);
  EXPECT_EQ(pose.part->second, r.state->lever_matrix);  // the rest is the identity
  ASSERT_FALSE(pose.plays.empty());
  EXPECT_EQ(pose.plays.back().clip, 2u);  // the hand-brake, last
}

TEST(ReachState, TheHandTargetsOfEachPhase) {
  struct Case {
    std::string label;
    std::uint8_t phase;
    float reach_time;  // of the phase's reach clip, as a share of its length
    bool backward;
    bool grip;
    std::size_t gear_hand, handbrake_hand;  // the targets after the frame
  };
  // The gear is on the right (hand 1), the hand-brake on the left (hand 0); both start on 1.
  const std::vector<Case> cases{
      {"reaching, early", reaching_lever, 0.3f, false, true, 0, 1},
      {"reaching, late", reaching_lever, 0.5f, false, true, 2, 1},
      {"returning, far", leaving_lever, 0.7f, true, true, 0, 1},
      {"returning, near", leaving_lever, 0.5f, true, true, 1, 1},
      {"returning, no grip", leaving_lever, 0.5f, true, false, 0, 1},
      {"shifting", shifting, 0.0f, false, true, 2, 1},
      {"lever travel", lever_travel, 0.0f, false, true, 1, 1},
      {"to the hand-brake, early", reaching_handbrake, 0.4f, false, true, 1, 0},
      {"to the hand-brake, late", reaching_handbrake, 0.6f, false, true, 1, 3},
      {"back from the hand-brake, near", leaving_handbrake, 0.4f, true, true, 1, 1},
      {"back from the hand-brake, far", leaving_handbrake, 0.6f, true, true, 1, 0},
      {"on the hand-brake", on_handbrake, 0.0f, false, true, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Drive r{lever(), setup(c.phase == lever_travel ? 2 : 0, true, false), c.grip};
    r.frame(1, words(1, c.phase >= reaching_handbrake));
    State& s = *r.state;
    s.phase = c.phase;
    s.holding = c.phase == shifting;
    s.shift_up.restart();
    s.shift_down.restart();
    ClipTimer& t = c.phase >= reaching_handbrake ? s.handbrake_reach : s.gear_reach;
    if (c.backward) t.play_backward();
    t.restart();
    t.elapsed = (c.backward ? 1.0f - c.reach_time : c.reach_time) * t.duration;
    if (c.phase == on_handbrake) s.handbrake.restart();
    if (c.phase == lever_travel) s.pending_gear = 1;  // the lever is still to leave its gate
    r.frame(1, words(1, c.phase >= reaching_handbrake));  // the same tick: nothing moves on
    EXPECT_EQ(r.state->phase, c.phase);
    EXPECT_EQ(r.state->hands[1].target, c.gear_hand);
    EXPECT_EQ(r.state->hands[0].target, c.handbrake_hand);
  }
  // With the hands off the wheel's grip, the wheel is never their target.
  Drive no_grip{lever(), setup(), false};
  no_grip.frame(1, words(1));
  no_grip.state->hands[0].set(0);
  no_grip.next(words(1));
  EXPECT_EQ(no_grip.state->hands[0].target, 0u);
}

TEST(ReachState, TheFadesTakeTheirTimes) {
  const State s = State::make(lever(), lengths);
  EXPECT_EQ(s.hands[0].durations, (std::vector{0.1f, 0.1f, 0.1f, 0.1f}));
  EXPECT_EQ(s.hands[1].durations, (std::vector{0.3f, 0.1f, 0.1f, 0.1f}));
  EXPECT_EQ(s.reach.durations, (std::vector{0.05f, 0.05f, 0.05f}));
  EXPECT_EQ(s.hands[0].weights, (std::vector{0.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(s.reach.weights, (std::vector{1.0f, 0.0f, 0.0f}));

  struct Case {
    Crossfade fade;
    std::size_t to;
    float half;  // seconds to half way
  };
  for (Case c : {Case{s.hands[0], 2, 0.05f}, Case{s.hands[1], 0, 0.15f}, Case{s.hands[1], 3, 0.05f},
                 Case{s.reach, 2, 0.025f}}) {
    const std::size_t from = c.fade.target;
    c.fade.set(c.to);
    c.fade.step(c.half);
    EXPECT_NEAR(c.fade.weights[c.to], 0.5f, 1e-5f);
    EXPECT_NEAR(c.fade.weights[from], 0.5f, 1e-5f);
    c.fade.step(c.half);
    EXPECT_NEAR(c.fade.weights[c.to], 1.0f, 1e-5f);
    EXPECT_NEAR(c.fade.weights[from], 0.0f, 1e-5f);
    EXPECT_EQ(c.fade.progress, 1.0f);
  }
  // Setting the present target again does not restart the fade; a fade of no time is done at once.
  Crossfade f = Crossfade::make({0.0f, 0.2f}, 1);
  f.set(1);
  EXPECT_EQ(f.progress, 1.0f);
  f.set(0);
  f.step(0.0f);
  EXPECT_EQ(f.weights, (std::vector{1.0f, 0.0f}));
}

TEST(ReachState, ATimerPlaysForwardAndBackward) {
  ClipTimer t = ClipTimer::of(0.5f);
  EXPECT_FALSE(t.active);
  t.play_forward();
  t.advance(0.25f);
  EXPECT_FLOAT_EQ(t.time(), 0.25f);
  t.play_backward();
  EXPECT_FLOAT_EQ(t.time(), 0.5f);
  t.advance(0.4f);
  EXPECT_NEAR(t.time(), 0.1f, 1e-6f);
  EXPECT_TRUE(t.active);
  t.advance(0.2f);
  EXPECT_FALSE(t.active);
  t.play_forward();
  EXPECT_FLOAT_EQ(t.start, 0.0f);
  EXPECT_FLOAT_EQ(t.length, 0.5f);
  ClipTimer empty = ClipTimer::of(0.0f);
  empty.start = 0.3f;
  EXPECT_EQ(empty.time(), 0.3f);
}

}  // namespace
}  // namespace quor_app::reach
