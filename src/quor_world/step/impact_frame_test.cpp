#include "quor_world/step/impact_frame.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "quor_world/testing/impact_box.hpp"

namespace quor_world::impact_frame {
namespace {

using test::add_corners;
using test::diagonal;
using test::free_impact_box;

// A box on the first `contacts` of its corner contacts, each at `depth`, corrected.
Input corner_island(std::size_t contacts, float depth) {
  Input in = free_impact_box();
  add_corners(in);
  in.step.contacts.resize(contacts);
  for (auto& c : in.step.contacts) c.depth = depth;
  in.correction = Correction{8, 0.0f, 0.2f, 0.01f, 1.0f};
  return in;
}

TEST(ImpactFrame, ZeroIterationsStepNothing) {
  Input in = free_impact_box();
  in.step.iterations = 0;
  in.step.bodies[0].linear_velocity = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  in.bodies[0].linear_damping = 100.0f;
  in.step.rows[3][7] = 0xABCDu;
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->status, 0u);
  EXPECT_EQ(out->stepped, 0);
  // No gravity, no damping, no timer; the table comes back as it was.
  EXPECT_TRUE(bits_equal(out->step.bodies[0].linear_velocity, Vec4{1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(bits_equal(out->step.bodies[0].force, Vec4{}));
  EXPECT_EQ(out->bodies[0].sleep_timer, 0.0f);
  EXPECT_EQ(out->step.rows, in.step.rows);
}

TEST(ImpactFrame, IslandAtItsSleepTimeRestsWithoutASolve) {
  Input in = free_impact_box();
  add_corners(in);
  in.bodies[0].sleep_timer = 0.49f;
  in.bodies[0].linear_damping = 5.0f;
  in.step.bodies[0].linear_velocity = Vec4{0.01f, 0.0f, 0.0f, 0.0f};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->status, static_cast<std::uint32_t>(rests));
  EXPECT_EQ(out->stepped, 0);
  EXPECT_EQ(out->correction_ran, 0);
  EXPECT_EQ(out->bodies[0].sleep_timer, 0.5f);
  // Gravity was added as a force and stays; the velocity is neither solved nor damped.
  EXPECT_EQ(out->step.bodies[0].has_force, 1);
  EXPECT_FLOAT_EQ(out->step.bodies[0].force.y, -9.81f);
  EXPECT_EQ(out->step.bodies[0].linear_velocity.x, 0.01f);
}

TEST(ImpactFrame, NeverSleepingBodyKeepsItsTimerAtZero) {
  Input in = free_impact_box();
  in.bodies[0].sleep_time = never;
  in.bodies[0].sleep_timer = 3.0f;
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->bodies[0].sleep_timer, 0.0f);
  EXPECT_EQ(out->status, 0u);
}

TEST(ImpactFrame, DistantIslandIsReported) {
  Input in = free_impact_box();
  in.bodies[0].sleep_time = 0.0f;
  in.step.bodies[0].linear_velocity = Vec4{5.0f, 0.0f, 0.0f, 0.0f};  // still moving
  in.wake = Wake{{1.0f}, Vec4{10.0f, 0.5f, 0.0f, 1.0f}, 1.0f};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, static_cast<std::uint32_t>(distant));
}

TEST(ImpactFrame, DampingStrongerThanTheSpeedStopsExactly) {
  Input in = free_impact_box();
  in.bodies[0].gravity_scale = 0.0f;
  in.bodies[0].linear_damping = 60.0f;  // 1 m/s per step
  in.bodies[0].angular_damping = {60.0f, 60.0f, 60.0f};
  in.step.bodies[0].linear_velocity = Vec4{0.3f, -0.4f, 0.2f, 0.0f};
  in.step.bodies[0].angular_velocity = Vec4{0.5f, -0.25f, 0.1f, 0.0f};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(bits_equal(out->step.bodies[0].linear_velocity, Vec4{}));
  const Vec4 w = out->step.bodies[0].angular_velocity;
  EXPECT_EQ(w.x, 0.0f);
  EXPECT_EQ(w.y, 0.0f);
  EXPECT_EQ(w.z, 0.0f);
  // A weaker damping only slows the body down.
  in.bodies[0].linear_damping = 6.0f;
  const auto slower = calculate_owned(in);
  ASSERT_TRUE(slower.has_value());
  EXPECT_NEAR(std::sqrt(length_squared(slower->step.bodies[0].linear_velocity)), std::sqrt(0.29f) - 0.1f, 1e-6f);
}

TEST(ImpactFrame, SpeedLimitsClampLinearAndAngular) {
  Input in = free_impact_box();
  in.bodies[0].gravity_scale = 0.0f;
  in.bodies[0].max_linear = 1.0f;
  in.bodies[0].max_angular = {never, 0.5f, never};
  in.step.bodies[0].linear_velocity = Vec4{3.0f, 4.0f, 0.0f, 0.0f};
  in.step.bodies[0].angular_velocity = Vec4{2.0f, -3.0f, 0.0f, 0.0f};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_NEAR(out->step.bodies[0].linear_velocity.x, 0.6f, 1e-6f);
  EXPECT_NEAR(out->step.bodies[0].linear_velocity.y, 0.8f, 1e-6f);
  EXPECT_EQ(out->step.bodies[0].angular_velocity.x, 2.0f);
  EXPECT_EQ(out->step.bodies[0].angular_velocity.y, -0.5f);
}

// Each damping and each speed limit acts on its own: a body with just one of them set is damped
// or limited by it, and a body with none keeps the velocities its solve gave.
TEST(ImpactFrame, EachDampingAndLimitActsAlone) {
  struct Case {
    const char* name;
    void (*set)(Body&);
    bool linear;  // the setting acts on the linear velocity (else on the angular one)
  };
  const Case cases[] = {
      {"linear damping", [](Body& b) { b.linear_damping = 6.0f; }, true},
      {"angular damping about x", [](Body& b) { b.angular_damping[0] = 6.0f; }, false},
      {"angular damping about y", [](Body& b) { b.angular_damping[1] = 6.0f; }, false},
      {"angular damping about z", [](Body& b) { b.angular_damping[2] = 6.0f; }, false},
      {"linear limit", [](Body& b) { b.max_linear = 0.5f; }, true},
      {"angular limit about x", [](Body& b) { b.max_angular[0] = 0.1f; }, false},
      {"angular limit about y", [](Body& b) { b.max_angular[1] = 0.1f; }, false},
      {"angular limit about z", [](Body& b) { b.max_angular[2] = 0.1f; }, false},
  };
  Input in = free_impact_box();
  in.bodies[0].gravity_scale = 0.0f;
  in.step.bodies[0].linear_velocity = Vec4{1.0f, -1.0f, 0.5f, 0.0f};
  in.step.bodies[0].angular_velocity = Vec4{0.5f, -2.0f, 1.0f, 0.0f};
  const auto plain = calculate_owned(in);
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_TRUE(bits_equal(plain->step.bodies[0].linear_velocity, in.step.bodies[0].linear_velocity));
  EXPECT_TRUE(bits_equal(plain->step.bodies[0].angular_velocity, in.step.bodies[0].angular_velocity));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input set = in;
    c.set(set.bodies[0]);
    const auto out = calculate_owned(set);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    const impact_step::Body& got = out->step.bodies[0];
    const impact_step::Body& free = plain->step.bodies[0];
    EXPECT_EQ(bits_equal(got.linear_velocity, free.linear_velocity), !c.linear);
    EXPECT_EQ(bits_equal(got.angular_velocity, free.angular_velocity), c.linear);
  }
}

TEST(ImpactFrame, DragNeverReversesAComponent) {
  Input in = free_impact_box();
  in.bodies[0].gravity_scale = 0.0f;
  in.bodies[0].drag_positive = {1e6f, 0.0f, 0.0f};
  in.step.bodies[0].linear_velocity = Vec4{2.0f, 0.0f, 0.0f, 0.0f};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // Limited to |u| / (delta × inverse mass): the component is removed, not reversed.
  EXPECT_NEAR(out->step.bodies[0].linear_velocity.x, 0.0f, 1e-5f);
}

TEST(ImpactFrame, BoxOnTheGroundIsHeld) {
  Input in = free_impact_box();
  add_corners(in);
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->status, 0u);
  EXPECT_EQ(out->stepped, 1);
  EXPECT_NEAR(out->step.bodies[0].linear_velocity.y, 0.0f, 1e-3f);
  EXPECT_EQ(out->step.bodies[0].has_force, 0);  // forces are cleared for the next frame
}

TEST(ImpactFrame, TooSmallATableIsGrownNotSlept) {
  Input in = free_impact_box();
  add_corners(in);  // 4 normal rows + 3 friction rows
  in.step.row_capacity = 6;
  in.step.bodies[0].linear_velocity = Vec4{0.0f, -1.0f, 0.0f, 0.0f};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(out->status, 0u);
  EXPECT_EQ(out->stepped, 1);
  EXPECT_EQ(out->step.solved, 1);
  // The body is stopped by the ground, not put to rest with a cleared velocity.
  EXPECT_NEAR(out->step.bodies[0].linear_velocity.y, 0.0f, 1e-3f);
  EXPECT_EQ(out->bodies[0].sleep_timer, 0.0f);
  // A table shorter than the island's rows is lengthened to them.
  in.step.rows.assign(6, impact_step::CompactRow{});
  const auto longer = calculate_owned(in);
  ASSERT_TRUE(longer.has_value()) << longer.error().text();
  EXPECT_EQ(longer->step.rows.size(), 7u);
  EXPECT_EQ(longer->step.solved, 1);
}

TEST(ImpactFrame, PendingTranslationMovesTheCentre) {
  Input in = free_impact_box();
  in.bodies[0].gravity_scale = 0.0f;
  in.bodies[0].pending = 1;
  in.bodies[0].pending_translation = Vec4{0.0f, 0.25f, 0.0f, 0.0f};
  const auto out = calculate_owned(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  ASSERT_TRUE(out->poses[0].has_value());
  EXPECT_EQ(out->step.bodies[0].position.y, 0.75f);
  EXPECT_EQ(out->bodies[0].pose[3].y, 0.75f);
  EXPECT_EQ(out->bodies[0].pending, 0);
}

TEST(ImpactFrame, Refusals) {
  struct Case {
    const char* name;
    void (*spoil)(Input&);
  };
  const Case cases[] = {
      {"body counts differ", [](Input& in) { in.bodies.push_back(in.bodies[0]); }},
      {"zero delta", [](Input& in) { in.step.delta = 0.0f; }},
      {"delta above 0.25", [](Input& in) { in.step.delta = 0.2500001f; }},
      {"nonfinite gravity", [](Input& in) { in.gravity.w = std::nanf(""); }},
      {"pose apart from position", [](Input& in) { in.bodies[0].pose[3].y = 0.6f; }},
      {"nonfinite body setting",
       [](Input& in) { in.bodies[0].linear_damping = std::numeric_limits<float>::infinity(); }},
      {"too many correction iterations", [](Input& in) { in.correction = Correction{33, 0, 0, 0, 1}; }},
      {"wake distances per body", [](Input& in) { in.wake = Wake{{}, Vec4{}, 1.0f}; }},
  };
  for (const auto& c : cases) {
    Input in = free_impact_box();
    c.spoil(in);
    const auto out = calculate_owned(in);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().text(), "invalid impact frame input") << c.name;
  }
  Input in = free_impact_box();
  in.step.iterations = 33;  // the step's own check
  EXPECT_EQ(calculate_owned(in).error().text(), "invalid impact step input");
}

// The frame scales every body's effective mass by the smallest inverse mass of the island before
// it solves; what that makes of the bodies and the scales is checked again, whether the island is
// solved by itself or prepared beside others.
TEST(ImpactFrame, TheScaledBodiesAreCheckedBeforeTheSolve) {
  struct Case {
    const char* name;
    float light;  // the second body's inverse mass
    float heavy = 3e38f;  // the first body's inverse mass
    float spin = 6.0f;    // the first body's inverse inertia
  };
  const Case cases[] = {
      {"effective mass past the range", 1e-30f},
      {"scale past the range", 1e-45f},
      {"effective inertia past the range", 0.5f, 1.0f, 3e38f},
  };
  for (const Case& c : cases) {
    Input in = free_impact_box();
    in.bodies.push_back(in.bodies[0]);
    in.step.bodies.push_back(in.step.bodies[0]);
    in.step.pairs.resize(2);
    in.step.bodies[0].inverse_mass = in.step.bodies[0].effective_inverse_mass = c.heavy;
    in.step.bodies[0].inverse_inertia = in.step.bodies[0].effective_inverse_inertia = diagonal(c.spin);
    in.step.bodies[1].inverse_mass = in.step.bodies[1].effective_inverse_mass = c.light;
    const std::vector<impact_step::CompactRow> table = in.step.rows;
    Scratch scratch;
    Prepared into;
    const auto prepared = prepare_owned(Input(in), table, scratch, into);
    ASSERT_FALSE(prepared.has_value()) << c.name;
    EXPECT_EQ(prepared.error().text(), "invalid impact step input") << c.name;
    const auto out = calculate_owned(in);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().text(), "invalid impact step input") << c.name;
  }
}

// The island prepared into `prepared`, its passes run as the world runs them for islands side by
// side, and completed there.
::testing::AssertionResult solve_beside(const Input& in, Scratch& scratch, Prepared& prepared) {
  if (auto r = prepare_owned(Input(in), in.step.rows, scratch, prepared); !r) {
    return ::testing::AssertionFailure() << r.error().text();
  }
  if (!prepared.passes()) return ::testing::AssertionFailure() << "prepared without passes";
  auto& solve = scratch.step.response;
  if (!physical_response::iterate_checked(solve.rows, prepared.solve.ends, scratch.step.references, solve.velocities,
                                          in.step.iterations)) {
    return ::testing::AssertionFailure() << "passes refused";
  }
  if (auto r = complete(prepared, scratch); !r) return ::testing::AssertionFailure() << r.error().text();
  return ::testing::AssertionSuccess();
}

// The position correction reads the solved rows without checking them again: a row the island
// uses that holds a word no solve could leave there is refused by the velocity solve before the
// correction sees it, whether the island is solved by itself or prepared beside others.
TEST(ImpactFrame, ARowWordNoSolveLeavesIsRefusedBeforeTheCorrection) {
  namespace word = compact_row;
  struct Case {
    const char* name;
    std::size_t row;
    std::size_t word;
  };
  const Case cases[] = {
      {"a response term", 0, word::response_linear_a.word() + 1},
      {"body B's half of a one-body row", 1, word::linear_b.word() + 2},
      {"body B's response in a one-body row", 2, word::response_angular_b.word()},
      {"a target", 3, word::target.word()},
      {"a softness", 0, word::softness.word()},
      {"a scale", 1, word::scale.word()},
      {"a diagonal", 2, word::diagonal.word()},
  };
  const auto sunk = [] {
    Input in = free_impact_box();
    add_corners(in);
    for (auto& c : in.step.contacts) c.depth = 0.05f;
    in.correction = Correction{8, 0.0f, 0.2f, 0.01f, 1.0f};
    return in;
  };
  {
    // Unspoiled, the correction pushes the box out, the same either way.
    const Input in = sunk();
    const auto alone = calculate_owned(in);
    ASSERT_TRUE(alone.has_value()) << alone.error().text();
    EXPECT_EQ(alone->correction_flag, 1);
    Scratch scratch;
    Prepared prepared;
    ASSERT_TRUE(solve_beside(in, scratch, prepared));
    const Output* beside = &prepared.out;
    EXPECT_EQ(beside->correction_flag, 1);
    EXPECT_TRUE(bits_equal(beside->bodies[0].pose[3], alone->bodies[0].pose[3]));
    EXPECT_GT(alone->bodies[0].pose[3].y, 0.5f);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(beside->step.rows[i], alone->step.rows[i]) << i;
  }
  for (const Case& c : cases) {
    Input in = sunk();
    in.step.rows[c.row][c.word] = bits(std::numeric_limits<float>::quiet_NaN());
    const auto alone = calculate_owned(in);
    ASSERT_FALSE(alone.has_value()) << c.name;
    EXPECT_EQ(alone.error().text(), "invalid physical iteration input") << c.name;
    Scratch scratch;
    Prepared into;
    const auto prepared = prepare_owned(Input(in), in.step.rows, scratch, into);
    ASSERT_FALSE(prepared.has_value()) << c.name;
    EXPECT_EQ(prepared.error().text(), alone.error().text()) << c.name;
  }
}

// Slots are reused island after island: a frame prepared and completed in a slot that held
// another island gives what the island gives solved by itself.
TEST(ImpactFrame, AReusedSlotGivesWhatTheIslandGivesAlone) {
  const Input islands[] = {corner_island(4, 0.05f), corner_island(2, 0.0f), corner_island(1, 0.05f),
                           corner_island(4, 0.0f)};
  Scratch scratch;
  Prepared prepared;
  for (std::size_t k = 0; k < std::size(islands); ++k) {
    SCOPED_TRACE(k);
    const Input& in = islands[k];
    const auto alone = calculate_owned(in);
    ASSERT_TRUE(alone.has_value()) << alone.error().text();
    ASSERT_TRUE(solve_beside(in, scratch, prepared));
    const Output& beside = prepared.out;
    EXPECT_EQ(beside.correction_flag, alone->correction_flag);
    EXPECT_TRUE(bits_equal(beside.bodies[0].pose, alone->bodies[0].pose));
    EXPECT_TRUE(bits_equal(beside.step.bodies[0].linear_velocity, alone->step.bodies[0].linear_velocity));
    ASSERT_EQ(beside.step.contact_rows.size(), alone->step.contact_rows.size());
    for (std::size_t i = 0; i < alone->step.contact_rows.size(); ++i) {
      EXPECT_EQ(beside.step.contact_rows[i].rows, alone->step.contact_rows[i].rows) << i;
      EXPECT_EQ(beside.step.contact_rows[i].one, alone->step.contact_rows[i].one) << i;
    }
    for (std::size_t i = 0; i < alone->step.segments[3]; ++i) EXPECT_EQ(beside.step.rows[i], alone->step.rows[i]) << i;
    // The caller takes the solved arrays back for the next island, as the world does.
    scratch.window = std::move(prepared.out.step.rows);
    scratch.poses = std::move(prepared.out.poses);
  }
}

// A frame's output against another's, word for word where it carries floats.
void expect_same(const Output& got, const Output& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.stepped, want.stepped);
  EXPECT_EQ(got.correction_ran, want.correction_ran);
  EXPECT_EQ(got.correction_flag, want.correction_flag);
  ASSERT_EQ(got.bodies.size(), want.bodies.size());
  ASSERT_EQ(got.poses.size(), want.poses.size());
  for (std::size_t i = 0; i < want.bodies.size(); ++i) {
    EXPECT_TRUE(bits_equal(got.bodies[i].pose, want.bodies[i].pose)) << i;
    EXPECT_EQ(got.bodies[i].sleep_timer, want.bodies[i].sleep_timer) << i;
    ASSERT_EQ(got.poses[i].has_value(), want.poses[i].has_value()) << i;
    if (want.poses[i]) {
      EXPECT_TRUE(bits_equal(got.poses[i]->physical, want.poses[i]->physical)) << i;
    }
  }
  const impact_step::Output& a = got.step;
  const impact_step::Output& b = want.step;
  EXPECT_EQ(a.solved, b.solved);
  EXPECT_EQ(a.segments, b.segments);
  ASSERT_EQ(a.bodies.size(), b.bodies.size());
  for (std::size_t i = 0; i < b.bodies.size(); ++i) {
    EXPECT_TRUE(bits_equal(a.bodies[i].linear_velocity, b.bodies[i].linear_velocity)) << i;
    EXPECT_TRUE(bits_equal(a.bodies[i].angular_velocity, b.bodies[i].angular_velocity)) << i;
    EXPECT_TRUE(bits_equal(a.bodies[i].contact_impulse, b.bodies[i].contact_impulse)) << i;
    EXPECT_TRUE(bits_equal(a.bodies[i].force, b.bodies[i].force)) << i;
  }
  ASSERT_EQ(a.contact_rows.size(), b.contact_rows.size());
  for (std::size_t i = 0; i < b.contact_rows.size(); ++i) {
    EXPECT_EQ(a.contact_rows[i].rows, b.contact_rows[i].rows) << i;
    EXPECT_EQ(a.contact_rows[i].one, b.contact_rows[i].one) << i;
  }
  ASSERT_EQ(a.contacts.size(), b.contacts.size());
  for (std::size_t i = 0; i < b.contacts.size(); ++i) {
    EXPECT_EQ(bits(a.contacts[i].limit), bits(b.contacts[i].limit)) << i;
    EXPECT_EQ(a.contacts[i].group_end, b.contacts[i].group_end) << i;
  }
  ASSERT_EQ(a.rows.size(), b.rows.size());
  for (std::size_t i = 0; i < b.rows.size(); ++i) EXPECT_EQ(a.rows[i], b.rows[i]) << i;
  ASSERT_EQ(a.pairs.size(), b.pairs.size());
  for (std::size_t i = 0; i < b.pairs.size(); ++i) {
    EXPECT_TRUE(bits_equal(a.pairs[i].linear, b.pairs[i].linear)) << i;
    EXPECT_TRUE(bits_equal(a.pairs[i].angular, b.pairs[i].angular)) << i;
  }
}

// Islands one after another in kept storage: solved with a correction, resting, with a table too
// small for it, refused, moved by a pending translation.
std::vector<Input> islands_in_turn() {
  Input resting = corner_island(4, 0.0f);
  resting.bodies[0].sleep_timer = 0.49f;
  resting.step.bodies[0].linear_velocity = Vec4{0.01f, 0.0f, 0.0f, 0.0f};
  Input grown = corner_island(4, 0.05f);
  grown.step.row_capacity = 6;
  grown.step.rows.assign(6, impact_step::CompactRow{});
  Input refused = corner_island(2, 0.0f);
  refused.step.iterations = 33;
  Input moved = corner_island(1, 0.0f);
  moved.bodies[0].pending = 1;
  moved.bodies[0].pending_translation = Vec4{0.0f, 0.25f, 0.0f, 0.0f};
  return {corner_island(4, 0.05f), corner_island(2, 0.0f), resting, grown, refused, moved, corner_island(1, 0.05f)};
}

// A frame run in a kept scratch makes its pose list and row counts in the storage the caller
// handed back from the frame before, whatever that held: it gives what a fresh scratch gives,
// solved, resting, with its table grown, and after a refusal.
TEST(ImpactFrame, StorageHandedBackGivesWhatFreshStorageGives) {
  const std::vector<Input> islands = islands_in_turn();
  Scratch scratch;
  // What a caller hands back may be longer or shorter than the next island needs, and holds
  // what the frame before left in it.
  scratch.contact_rows.assign(9, impact_step::ContactRowCount{7, 7});
  scratch.poses.assign(5, physical_pose::Output{});
  for (std::size_t k = 0; k < std::size(islands); ++k) {
    SCOPED_TRACE(k);
    const auto fresh = calculate_owned(islands[k]);
    auto kept = calculate_owned(Input(islands[k]), scratch);
    ASSERT_EQ(kept.has_value(), fresh.has_value());
    if (!fresh) {
      EXPECT_EQ(kept.error(), fresh.error());
      continue;
    }
    expect_same(*kept, *fresh);
    scratch.contact_rows = std::move(kept->step.contact_rows);
    scratch.poses = std::move(kept->poses);
  }
}

// An output kept by the caller from island to island gives what a fresh one gives, whatever the
// island before left in it (a refusal included); the storage of its pose list and row counts
// serves again, through the scratch.
TEST(ImpactFrame, AnOutputKeptFromIslandToIslandGivesWhatAFreshOneGives) {
  const std::vector<Input> islands = islands_in_turn();
  Scratch scratch;
  Output kept;
  // What the caller keeps holds what no island of these leaves, flags and all.
  kept.status = distant;
  kept.stepped = 1;
  kept.correction_ran = 1;
  kept.correction_flag = 1;
  kept.step.solved = 1;
  kept.poses.assign(5, physical_pose::Output{});
  kept.step.contact_rows.assign(9, impact_step::ContactRowCount{7, 7});
  // In turn, then back again: each island follows others of every kind.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n = 0; n < islands.size(); ++n) {
      const std::size_t k = round == 0 ? n : islands.size() - 1 - n;
      SCOPED_TRACE(k);
      const auto fresh = calculate_owned(islands[k]);
      const auto made = calculate_owned_into(Input(islands[k]), scratch, kept);
      ASSERT_EQ(made.has_value(), fresh.has_value());
      if (!fresh) {
        EXPECT_EQ(made.error(), fresh.error());
        continue;
      }
      expect_same(kept, *fresh);
    }
  }
}

class Recording final : public Callbacks {
 public:
  int prepared = 0;
  int solved_calls = 0;
  Result<void> prepare(impact_step::Input& step, std::span<const Body>) override {
    ++prepared;
    for (auto& c : step.contacts) c.limit = 0.0f;  // nothing may push back
    return {};
  }
  Result<void> solved(Output&, std::span<const Body>) override {
    ++solved_calls;
    return {};
  }
};

TEST(ImpactFrame, CallbacksSurroundTheSolve) {
  Input in = free_impact_box();
  add_corners(in);
  in.step.bodies[0].linear_velocity = Vec4{0.0f, -1.0f, 0.0f, 0.0f};
  Recording callbacks;
  const auto out = calculate_with_callbacks_rows(in, std::nullopt, callbacks);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(callbacks.prepared, 1);
  EXPECT_EQ(callbacks.solved_calls, 1);
  EXPECT_LT(out->step.bodies[0].linear_velocity.y, -1.0f);  // the lowered limits let it fall
  in.step.iterations = 0;
  Recording idle;
  ASSERT_TRUE(calculate_with_callbacks_rows(in, std::nullopt, idle).has_value());
  EXPECT_EQ(idle.prepared + idle.solved_calls, 0);
}

// Callbacks that do nothing, but are not known to: the frame checks what follows its solve as it
// would after callbacks that change it.
class Idle final : public Callbacks {
 public:
  Result<void> prepare(impact_step::Input&, std::span<const Body>) override { return {}; }
  Result<void> solved(Output&, std::span<const Body>) override { return {}; }
};

// A body the frame prepares past the float range is refused before the solve, whichever way the
// island is solved; a validated input can only get there by the force the frame adds.
TEST(ImpactFrame, APreparedBodyPastTheRangeIsRefused) {
  const std::string refused = "nonfinite prepared impact body";
  Input heavy = free_impact_box();
  heavy.bodies[0].gravity_scale = 3e38f;  // its weight leaves the range
  EXPECT_EQ(calculate_owned(heavy).error().text(), refused);
  Scratch scratch;
  Prepared into;
  EXPECT_EQ(prepare_owned(Input(heavy), heavy.step.rows, scratch, into).error().text(), refused);
  Recording recording;
  EXPECT_EQ(calculate_with_callbacks_rows(heavy, std::nullopt, recording).error().text(), refused);
  EXPECT_EQ(recording.prepared, 0);
  NoCallbacks none;
  EXPECT_EQ(run(heavy, std::nullopt, none).error().text(), refused);

  // Unvalidated, a spoiled torque is the frame's to find; validated, the step's check has it.
  Input twisted = free_impact_box();
  twisted.step.bodies[0].torque.x = std::numeric_limits<float>::quiet_NaN();
  twisted.step.bodies[0].has_torque = 1;
  EXPECT_EQ(run(twisted, std::nullopt, none).error().text(), refused);
  Idle idle;
  EXPECT_EQ(run(twisted, std::nullopt, idle).error().text(), refused);
  EXPECT_EQ(calculate_owned(twisted).error().text(), "invalid impact step input");
}

// Without callbacks the correction takes the solved island as it stands and writes back only the
// words it changes; that gives the rows and poses the full round gives after callbacks that do
// nothing, contacts left alone among them (their rows' responses cleared).
TEST(ImpactFrame, ThePlainCorrectionGivesWhatTheCheckedOneGives) {
  struct Case {
    const char* name;
    float depth;
    std::array<std::uint8_t, 4> left_alone;  // per contact: asks for no correction
  };
  const Case cases[] = {
      {"resting", 0.0f, {0, 0, 0, 0}},
      {"resting, one left alone", 0.0f, {0, 1, 0, 0}},
      {"resting, all left alone", 0.0f, {1, 1, 1, 1}},
      {"sunk, one left alone", 0.05f, {0, 0, 1, 0}},
      {"sunk", 0.05f, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = free_impact_box();
    add_corners(in);
    for (std::size_t k = 0; k < 4; ++k) {
      in.step.contacts[k].depth = c.depth;
      in.step.contacts[k].no_correction = c.left_alone[k];
    }
    in.correction = Correction{8, 0.0f, 0.2f, 0.01f, 1.0f};
    Idle idle;
    const auto checked = calculate_with_callbacks_rows(in, std::nullopt, idle);
    ASSERT_TRUE(checked.has_value()) << checked.error().text();
    EXPECT_EQ(checked->correction_flag, c.depth > 0.0f ? 1 : 0);
    const auto alone = calculate_owned(in);
    ASSERT_TRUE(alone.has_value()) << alone.error().text();
    Scratch scratch;
    Prepared prepared;
    ASSERT_TRUE(solve_beside(in, scratch, prepared));
    for (const Output* out : std::array<const Output*, 2>{&*alone, &prepared.out}) {
      EXPECT_EQ(out->correction_flag, checked->correction_flag);
      EXPECT_TRUE(bits_equal(out->bodies[0].pose, checked->bodies[0].pose));
      ASSERT_EQ(out->step.segments, checked->step.segments);
      for (std::size_t i = 0; i < checked->step.segments[3]; ++i) EXPECT_EQ(out->step.rows[i], checked->step.rows[i]) << i;
    }
    // The normal rows are the contacts' in order; one left alone pushes nothing.
    for (std::size_t k = 0; k < 4; ++k) {
      if (c.left_alone[k] == 0) continue;
      for (std::size_t w = 0; w < compact_row::response.count; ++w) {
        EXPECT_EQ(alone->step.rows[k][compact_row::response[w]], 0u) << k;
      }
    }
  }
}

// A box stacked on another: its four two-body contacts taken in turn with the lower box's four on
// the ground, so each list's rows lie apart from its contacts' order. The quiet correction takes
// the step's layout of them as it laid them out, and gives what the correction proper gives,
// with the frame solved by itself or beside others, some contacts of each list left alone (their
// rows' responses cleared); a list of two-body contacts only, likewise.
TEST(ImpactFrame, AStackCorrectedQuietlyGivesWhatTheCorrectionProperGives) {
  const auto stacked = [](float depth, bool ground, bool some_left_alone) {
    Input in = free_impact_box();
    in.step.row_capacity = 32;
    in.step.rows.assign(32, impact_step::CompactRow{});
    Body upper = in.bodies[0];
    upper.pose[3].y = 1.5f;
    in.bodies.push_back(upper);
    impact_step::Body step_upper = in.step.bodies[0];
    step_upper.position = upper.pose[3];
    in.step.bodies.push_back(step_upper);
    in.step.pairs.resize(2);
    in.correction = Correction{8, 0.0f, 0.2f, 0.01f, 1.0f};
    for (float x : {0.5f, -0.5f}) {
      for (float z : {0.5f, -0.5f}) {
        contact_rows::Contact between;
        between.point = Vec4{x, 1.0f, z, 1.0f};
        between.normal = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
        between.body_a = 1;
        between.body_b = 0;
        between.two_body = 1;
        between.depth = depth;
        in.step.contacts.push_back(between);
        if (!ground) continue;
        contact_rows::Contact below;
        below.point = Vec4{x, 0.0f, z, 1.0f};
        below.normal = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
        below.depth = depth;
        in.step.contacts.push_back(below);
      }
    }
    if (some_left_alone) {
      for (std::size_t k = 0; k < in.step.contacts.size(); ++k) in.step.contacts[k].no_correction = k % 3 == 1 ? 1 : 0;
    }
    return in;
  };
  const struct {
    const char* name;
    Input in;
  } cases[] = {
      {"resting on the ground", stacked(0.0f, true, false)},
      {"resting, some left alone", stacked(0.0f, true, true)},
      {"sunk into the ground, some left alone", stacked(0.05f, true, true)},
      {"two-body contacts only, some left alone", stacked(0.0f, false, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Idle idle;
    const auto checked = calculate_with_callbacks_rows(c.in, std::nullopt, idle);
    ASSERT_TRUE(checked.has_value()) << checked.error().text();
    const auto alone = calculate_owned(c.in);
    ASSERT_TRUE(alone.has_value()) << alone.error().text();
    Scratch scratch;
    Prepared prepared;
    ASSERT_TRUE(solve_beside(c.in, scratch, prepared));
    for (const Output* out : std::array<const Output*, 2>{&*alone, &prepared.out}) {
      EXPECT_EQ(out->correction_flag, checked->correction_flag);
      ASSERT_EQ(out->step.segments, checked->step.segments);
      for (std::size_t i = 0; i < checked->step.segments[3]; ++i) EXPECT_EQ(out->step.rows[i], checked->step.rows[i]) << i;
      for (std::size_t b = 0; b < 2; ++b) {
        EXPECT_TRUE(bits_equal(out->bodies[b].pose, checked->bodies[b].pose)) << b;
        EXPECT_TRUE(bits_equal(out->step.bodies[b].linear_velocity, checked->step.bodies[b].linear_velocity)) << b;
        EXPECT_TRUE(bits_equal(out->step.bodies[b].angular_velocity, checked->step.bodies[b].angular_velocity)) << b;
      }
    }
  }
}

// A plain frame corrects a quiet island's rows where they lie, and leaves the rest to the
// correction proper, which starts again from the first row: a contact that asks for a solve
// after others were done, a pose the correction refuses, settings it refuses. Each way gives
// what the frame with callbacks (which always runs the correction proper) gives, to the bit or
// the message.
TEST(ImpactFrame, ACorrectionStoppedPartWayGivesWhatTheWholeOneGives) {
  struct Case {
    const char* name;
    std::array<float, 4> depths;
    std::array<std::uint8_t, 4> left_alone;
    Correction correction;
    bool huge_tensor;  // no pose can be made of the body's inertia
    const char* refusal;  // nullptr: the island is solved
  };
  const Correction plain{8, 0.0f, 0.2f, 0.01f, 1.0f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"the last contact sunk", {0.0f, 0.0f, 0.0f, 0.05f}, {0, 0, 0, 0}, plain, false, nullptr},
      {"a middle contact sunk, the last left alone", {0.0f, 0.05f, 0.0f, 0.0f}, {0, 0, 0, 1}, plain, false, nullptr},
      {"a sunk contact left alone", {0.05f, 0.0f, 0.0f, 0.0f}, {1, 0, 0, 0}, plain, false, nullptr},
      {"a tensor no pose can take", {0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}, plain, true,
       "physical pose exceeds finite range"},
      {"too many iterations", {0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}, Correction{33, 0.0f, 0.2f, 0.01f, 1.0f}, false,
       "invalid impact correction input"},
      {"a rate past the range", {0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}, Correction{8, 0.0f, nan, 0.01f, 1.0f}, false,
       "invalid impact correction input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = free_impact_box();
    add_corners(in);
    for (std::size_t k = 0; k < 4; ++k) {
      in.step.contacts[k].depth = c.depths[k];
      in.step.contacts[k].no_correction = c.left_alone[k];
    }
    in.correction = c.correction;
    if (c.huge_tensor) {
      // Turned a quarter about y, a tensor of equal huge words leaves the range in the world frame.
      const float h = std::sqrt(0.5f);
      in.bodies[0].pose[0] = Vec4{h, 0.0f, -h, 0.0f};
      in.bodies[0].pose[2] = Vec4{h, 0.0f, h, 0.0f};
      for (auto& row : in.bodies[0].inertia.row) row = Vec4{3e38f, 3e38f, 3e38f, 0.0f};
    }
    // The unvalidated run reaches the correction with whatever settings it is given.
    Idle idle;
    NoCallbacks none;
    const auto whole = run(in, std::nullopt, idle);
    const auto part = run(in, std::nullopt, none);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(whole.has_value());
      EXPECT_EQ(whole.error().text(), c.refusal);
      ASSERT_FALSE(part.has_value());
      EXPECT_EQ(part.error().text(), c.refusal);
      continue;
    }
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    bool asks = false;
    for (std::size_t k = 0; k < 4; ++k) asks = asks || (c.depths[k] > 0.0f && c.left_alone[k] == 0);
    EXPECT_EQ(whole->correction_flag, asks ? 1 : 0);
    const auto alone = calculate_owned(in);
    ASSERT_TRUE(alone.has_value()) << alone.error().text();
    Scratch scratch;
    Prepared prepared;
    ASSERT_TRUE(solve_beside(in, scratch, prepared));
    ASSERT_TRUE(part.has_value()) << part.error().text();
    for (const Output* out : std::array<const Output*, 3>{&*part, &*alone, &prepared.out}) {
      EXPECT_EQ(out->correction_flag, whole->correction_flag);
      EXPECT_TRUE(bits_equal(out->bodies[0].pose, whole->bodies[0].pose));
      EXPECT_TRUE(bits_equal(out->step.bodies[0].position, whole->step.bodies[0].position));
      ASSERT_EQ(out->step.segments, whole->step.segments);
      for (std::size_t i = 0; i < whole->step.segments[3]; ++i) EXPECT_EQ(out->step.rows[i], whole->step.rows[i]) << i;
    }
  }
}

// A quiet island's frame passes each body's pose without building it for the correction's check
// when every value of it lies within a bound small enough that the check could only pass; at
// the bound, past it, or with a position past it, the check decides as the correction proper
// does. Every way of running the island gives what the frame with callbacks gives (which always
// runs the correction proper), to the bit or the message.
TEST(ImpactFrame, APoseAtOrPastThePlainBoundGivesWhatTheCorrectionGives) {
  const float bound = 0x1p40f;
  const float past = std::nextafter(bound, std::numeric_limits<float>::infinity());
  const float h = std::sqrt(0.5f);
  // A quarter turn about y, so that no tensor or centre stays on its own axis.
  const auto turn = [h](Body& b) {
    b.pose[0] = Vec4{h, 0.0f, -h, 0.0f};
    b.pose[2] = Vec4{h, 0.0f, h, 0.0f};
  };
  struct Case {
    const char* name;
    std::function<void(Input&)> spoil;
    const char* refusal;  // nullptr: the island is solved
  };
  const Case cases[] = {
      {"a tensor at the bound", [&](Input& in) { in.bodies[0].inertia = diagonal(bound); }, nullptr},
      {"a tensor just past the bound", [&](Input& in) { in.bodies[0].inertia = diagonal(past); }, nullptr},
      {"a negative inverse tensor word past the bound, turned",
       [&](Input& in) {
         turn(in.bodies[0]);
         in.bodies[0].inverse_inertia[1][2] = -past;
       },
       nullptr},
      {"a centre far out, turned",
       [&](Input& in) {
         turn(in.bodies[0]);
         in.bodies[0].centre_offset = Vec4{1e30f, 0.0f, -1e30f, 0.0f};
       },
       nullptr},
      {"a centre no published pose can take, turned",
       [&](Input& in) {
         turn(in.bodies[0]);
         in.bodies[0].centre_offset = Vec4{3e38f, 0.0f, 3e38f, 0.0f};
       },
       "physical pose exceeds finite range"},
      {"an inverse tensor no world tensor can take, turned",
       [&](Input& in) {
         turn(in.bodies[0]);
         for (auto& row : in.bodies[0].inverse_inertia.row) row = Vec4{3e38f, 3e38f, 3e38f, 0.0f};
       },
       "physical pose exceeds finite range"},
      {"an axis and a tensor within the range whose world tensor leaves it",
       [&](Input& in) {
         in.bodies[0].pose[0].x = 0x1p45f;
         in.bodies[0].inertia = diagonal(0x1p45f);
       },
       "physical pose exceeds finite range"},
      {"an origin past the bound",
       [&](Input& in) {
         in.bodies[0].pose[3].x = past;
         in.step.bodies[0].position.x = past;
         for (auto& c : in.step.contacts) c.point.x = c.point.x + past;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = corner_island(4, 0.0f);
    c.spoil(in);
    Idle idle;
    NoCallbacks none;
    const auto whole = run(in, std::nullopt, idle);
    const auto part = run(in, std::nullopt, none);
    const auto alone = calculate_owned(in);
    Scratch scratch;
    Prepared prepared;
    const auto beside = solve_beside(in, scratch, prepared);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(whole.has_value());
      EXPECT_EQ(whole.error().text(), c.refusal);
      for (const auto* other : {&part, &alone}) {
        ASSERT_FALSE(other->has_value());
        EXPECT_EQ(other->error().text(), c.refusal);
      }
      ASSERT_FALSE(beside);
      EXPECT_EQ(std::string(beside.message()), c.refusal);
      continue;
    }
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    ASSERT_TRUE(part.has_value()) << part.error().text();
    ASSERT_TRUE(alone.has_value()) << alone.error().text();
    ASSERT_TRUE(beside);
    EXPECT_EQ(whole->correction_flag, 0);
    expect_same(*part, *whole);
    expect_same(*alone, *whole);
    // Beside others the island's rows are a window of the table's first rows.
    const Output& out = prepared.out;
    EXPECT_EQ(out.correction_flag, whole->correction_flag);
    EXPECT_TRUE(bits_equal(out.bodies[0].pose, whole->bodies[0].pose));
    EXPECT_TRUE(bits_equal(out.step.bodies[0].linear_velocity, whole->step.bodies[0].linear_velocity));
    EXPECT_TRUE(bits_equal(out.step.bodies[0].angular_velocity, whole->step.bodies[0].angular_velocity));
    ASSERT_EQ(out.step.segments, whole->step.segments);
    for (std::size_t i = 0; i < whole->step.segments[3]; ++i) EXPECT_EQ(out.step.rows[i], whole->step.rows[i]) << i;
  }
}


namespace records_test {

// The body's values in a record, at `at` among `count` records whose other words, and the
// record's words the frame has no business reading, hold a NaN.
std::vector<body_record::Record> records_of(const std::vector<Body>& bodies, const std::vector<std::uint32_t>& members,
                                            std::size_t count) {
  namespace r = body_record;
  std::vector<body_record::Record> out(count);
  for (auto& record : out) record.fill(0x7FC00001u);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const Body& b = bodies[i];
    body_record::Record& to = out[members[i]];
    word_record::set(to, r::physical_pose, b.pose);
    word_record::set(to, r::inertia, b.inertia);
    word_record::set(to, r::inverse_inertia, b.inverse_inertia);
    word_record::set(to, r::centre_offset, b.centre_offset);
    word_record::set(to, r::sleep_timer, b.sleep_timer);
    word_record::set(to, r::sleep_linear, b.sleep_linear);
    word_record::set(to, r::sleep_angular, b.sleep_angular);
    word_record::set(to, r::sleep_force, b.sleep_force);
    word_record::set(to, r::sleep_torque, b.sleep_torque);
    word_record::set(to, r::sleep_time, b.sleep_time);
    for (std::size_t k = 0; k < 3; ++k) {
      word_record::set(to, r::max_angular[k], b.max_angular[k]);
      word_record::set(to, r::angular_damping[k], b.angular_damping[k]);
      word_record::set(to, r::drag_positive[k], b.drag_positive[k]);
      word_record::set(to, r::drag_negative[k], b.drag_negative[k]);
    }
    word_record::set(to, r::max_linear, b.max_linear);
    word_record::set(to, r::linear_damping, b.linear_damping);
    word_record::set(to, r::mass, b.mass);
    word_record::set(to, r::gravity_scale, b.gravity_scale);
    word_record::set(to, r::pending_translation, b.pending_translation);
    to[r::pending.word()] = b.pending;
  }
  return out;
}

// What a caller reads of a frame prepared beside others: the step, the poses, the state the
// frame writes of each body, and the flags.
void expect_same(const Output& a, const Output& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.stepped, b.stepped);
  EXPECT_EQ(a.correction_ran, b.correction_ran);
  EXPECT_EQ(a.correction_flag, b.correction_flag);
  ASSERT_EQ(a.step.segments, b.step.segments);
  for (std::size_t i = 0; i < a.step.segments[3]; ++i) EXPECT_EQ(a.step.rows[i], b.step.rows[i]) << i;
  ASSERT_EQ(a.step.bodies.size(), b.step.bodies.size());
  for (std::size_t i = 0; i < a.step.bodies.size(); ++i) {
    const impact_step::Body& p = a.step.bodies[i];
    const impact_step::Body& q = b.step.bodies[i];
    EXPECT_TRUE(bits_equal(p.linear_velocity, q.linear_velocity) && bits_equal(p.angular_velocity, q.angular_velocity) &&
                bits_equal(p.position, q.position) && bits_equal(p.inverse_inertia, q.inverse_inertia) &&
                bits_equal(p.effective_inverse_inertia, q.effective_inverse_inertia) &&
                bits(p.effective_inverse_mass) == bits(q.effective_inverse_mass) &&
                bits_equal(p.contact_impulse, q.contact_impulse) && bits_equal(p.force, q.force) &&
                p.touched == q.touched)
        << i;
  }
  ASSERT_EQ(a.step.pairs.size(), b.step.pairs.size());
  for (std::size_t i = 0; i < a.step.pairs.size(); ++i) {
    EXPECT_TRUE(bits_equal(a.step.pairs[i].linear, b.step.pairs[i].linear) &&
                bits_equal(a.step.pairs[i].angular, b.step.pairs[i].angular));
  }
  ASSERT_EQ(a.bodies.size(), b.bodies.size());
  for (std::size_t i = 0; i < a.bodies.size(); ++i) {
    EXPECT_EQ(bits(a.bodies[i].sleep_timer), bits(b.bodies[i].sleep_timer)) << i;
    EXPECT_TRUE(bits_equal(a.bodies[i].pending_translation, b.bodies[i].pending_translation)) << i;
    EXPECT_EQ(a.bodies[i].pending, b.bodies[i].pending) << i;
  }
  ASSERT_EQ(a.poses.size(), b.poses.size());
  for (std::size_t i = 0; i < a.poses.size(); ++i) {
    ASSERT_EQ(a.poses[i].has_value(), b.poses[i].has_value()) << i;
    if (a.poses[i]) {
      EXPECT_TRUE(bits_equal(a.poses[i]->physical, b.poses[i]->physical) &&
                  bits_equal(a.poses[i]->world_inverse_inertia, b.poses[i]->world_inverse_inertia))
          << i;
    }
  }
}

}  // namespace records_test

// Islands side by side have the frame read their bodies where they lie in the body records, and
// their poses, tensors and centres only when a wake reference, a drag, a damping, a pending move,
// a pose past the plain bound or a correction past its quiet path needs them. Read there, each
// island gives what it gives from copies of its bodies, to the bit or the message, and words of
// the record the frame does not take from it change nothing.
TEST(ImpactFrame, BodiesReadFromTheirRecordsGiveWhatTheirCopiesGive) {
  struct Case {
    const char* name;
    std::function<void(Input&)> make;
  };
  const auto two = [](Input& in) {
    // A second box beside the first, still sleeping: the first keeps the island awake.
    Body b = in.bodies[0];
    b.pose[3] = Vec4{3.0f, 0.5f, 0.0f, 1.0f};
    b.sleep_timer = 0.5f;
    in.bodies.push_back(b);
    impact_step::Body s = in.step.bodies[0];
    s.position = b.pose[3];
    in.step.bodies.push_back(s);
    in.step.pairs.resize(2);
    in.step.bodies[0].linear_velocity = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  };
  const Case cases[] = {
      {"resting", [](Input&) {}},
      {"sunk: the correction moves the box", [](Input& in) { for (auto& c : in.step.contacts) c.depth = 0.05f; }},
      {"damped", [](Input& in) { in.bodies[0].linear_damping = 2.0f; }},
      {"speed limited", [](Input& in) { in.bodies[0].max_angular[1] = 0.5f; }},
      {"dragged", [](Input& in) { in.bodies[0].drag_negative[1] = 0.3f; }},
      {"a pending move", [](Input& in) {
         in.bodies[0].pending = 1;
         in.bodies[0].pending_translation = Vec4{0.0f, 0.25f, 0.0f, 0.0f};
       }},
      {"a pending translation not asked for", [](Input& in) {
         in.bodies[0].pending_translation = Vec4{0.0f, 0.25f, 0.0f, 0.0f};
       }},
      {"a wake reference, the body past its sleep time", [](Input& in) {
         // Near by its pose; a pose read from anywhere else would lie far.
         in.bodies[0].sleep_time = 0.0f;
         in.step.bodies[0].linear_velocity = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
         in.wake = Wake{{3.0f}, Vec4{0.0f, 2.0f, 0.0f, 1.0f}, 1.0f};
       }},
      {"a wake reference, two bodies, one resting", [&](Input& in) {
         two(in);
         in.wake = Wake{{1e30f, 1e30f}, Vec4{}, 1.0f};
       }},
      {"two bodies, the second dragged", [&](Input& in) {
         two(in);
         in.bodies[1].drag_positive[0] = 0.5f;
       }},
      {"an inertia past the plain bound", [](Input& in) { in.bodies[0].inertia[0][0] = 0x1p41f; }},
      {"a centre past the plain bound", [](Input& in) { in.bodies[0].centre_offset.x = 0x1p41f; }},
      {"a NaN inverse inertia", [](Input& in) {
         in.bodies[0].inverse_inertia[2][1] = std::numeric_limits<float>::quiet_NaN();
       }},
      {"an infinite inertia past the plain bound", [](Input& in) {
         in.bodies[0].inertia[1][2] = std::numeric_limits<float>::infinity();
       }},
      {"a centre no published pose can take, turned", [](Input& in) {
         const float h = std::sqrt(0.5f);
         in.bodies[0].pose[0] = Vec4{h, 0.0f, -h, 0.0f};
         in.bodies[0].pose[2] = Vec4{h, 0.0f, h, 0.0f};
         in.bodies[0].centre_offset = Vec4{3e38f, 0.0f, 3e38f, 0.0f};
       }},
      {"a NaN gravity scale", [](Input& in) { in.bodies[0].gravity_scale = std::numeric_limits<float>::quiet_NaN(); }},
      {"a NaN sleep threshold", [](Input& in) { in.bodies[0].sleep_torque = std::numeric_limits<float>::quiet_NaN(); }},
      {"a NaN pending translation", [](Input& in) {
         in.bodies[0].pending_translation.w = std::numeric_limits<float>::quiet_NaN();
       }},
      {"a pose not at the step body's position", [](Input& in) { in.bodies[0].pose[3].y = 0.75f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Input in = corner_island(4, 0.0f);
    c.make(in);
    Scratch scratch;
    Prepared copied;
    const bool copies_solve = solve_beside(in, scratch, copied);
    Scratch prepare_scratch;
    Prepared prepared_copies;
    const auto copies = prepare_owned(Input(in), in.step.rows, prepare_scratch, prepared_copies);

    std::vector<std::uint32_t> members;
    for (std::size_t i = 0; i < in.bodies.size(); ++i) members.push_back(static_cast<std::uint32_t>(2 * i + 1));
    const std::vector<body_record::Record> records = records_test::records_of(in.bodies, members, 2 * members.size() + 1);
    Input from = in;
    from.records = Records{records, members};
    // What the bodies held before is not read: they are an earlier island's, plain and resting.
    for (Body& b : from.bodies) {
      b.pose = Mat4::identity();
      b.inertia = b.inverse_inertia = diagonal(1.0f);
      b.centre_offset = Vec4{};
      b.sleep_time = -1.0f;
      b.pending = 1;
    }
    from.bodies.resize(1);
    Scratch record_scratch;
    Prepared read;
    const auto reads = prepare_owned(Input(from), from.step.rows, record_scratch, read);
    ASSERT_EQ(reads.has_value(), copies.has_value());
    if (!copies) {
      EXPECT_EQ(reads.error().text(), copies.error().text());
      continue;
    }
    ASSERT_EQ(read.passes(), prepared_copies.passes());
    Prepared solved;
    ASSERT_EQ(solve_beside(from, record_scratch, solved), copies_solve);
    if (copies_solve) records_test::expect_same(solved.out, copied.out);
    // Solved by itself, the island reads its records whole.
    const auto alone = calculate_owned(in);
    const auto alone_read = calculate_owned(from);
    ASSERT_EQ(alone_read.has_value(), alone.has_value());
    if (alone) records_test::expect_same(*alone_read, *alone);
  }
  // A member past the records is refused as any other bad body.
  Input in = corner_island(4, 0.0f);
  const std::vector<body_record::Record> records = records_test::records_of(in.bodies, {0}, 1);
  const std::vector<std::uint32_t> past{1};
  in.records = Records{records, past};
  Scratch scratch;
  Prepared prepared;
  EXPECT_EQ(prepare_owned(Input(in), in.step.rows, scratch, prepared).error().text(), "invalid impact frame input");
  EXPECT_EQ(calculate_owned(in).error().text(), "invalid impact frame input");
  NoCallbacks none;
  EXPECT_EQ(run(in, std::nullopt, none).error().text(), "invalid impact frame input");
}
}  // namespace
}  // namespace quor_world::impact_frame
