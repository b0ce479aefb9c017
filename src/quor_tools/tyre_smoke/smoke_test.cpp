/*
 * Drives the tyre smoke model tick by tick with a hand-built library and hand-built cars, then
 * checks what its getters report. The helpers supply three known surfaces and a car sliding on
 * four wheels, and the tests vary the inputs they are about. A Smoke keeps effects, particles and
 * wheel slots between ticks, so where a test ticks more than once, later expectations rest on what
 * earlier ticks left behind. A longer, varied run shows that equal inputs, or a copy taken midway,
 * end in byte-equal particles.
 */
#include "quor_tools/tyre_smoke/smoke.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quor_tools::tyre_smoke {
namespace {

constexpr float step = 0.016f;

// Systems built here differ only in name, so the tests tell them apart by their index in the
// library.
System system_named(std::string name) {
  Emitter e;
  e.id = 1;
  e.texture = "SM33.tga";
  e.atlas = true;
  e.frames = 4;
  e.columns = 2;
  e.rows = 2;
  // One weight for each of the 2 x 2 atlas frames. Frame 3 has weight 0 and must not be drawn,
  // which the sprite range test relies on.
  e.frequencies = {1, 2, 1, 0};
  e.spawn_rate = 40;
  e.spawn_number = 2;
  e.shape = {0.3f, 0.2f, 0.1f};
  e.life = 1.5f;
  e.life_variance = 30;
  e.speed = 1.2f;
  e.speed_variation = 0.4f;
  e.divergence = 25;
  e.inherit_amount = 0.3f;
  e.spin_rate = 40;
  e.spin_variance = 20;
  e.initial_width = e.initial_height = 0.4f;
  e.final_width = e.final_height = 2.5f;
  e.scale_variance = 20;
  e.scale_type = ScaleType::quadratic_decelerate;
  e.growth = 50;
  e.drag = Force{0.8f, 0.1f};
  e.gravity = Force{-0.05f, 0.01f};
  e.alpha_start = 0;
  e.alpha_middle = 0.6f;
  e.alpha_end = 0;
  e.alpha_in_time = 0.1f;
  e.alpha_out_time = 0.6f;
  return System{std::move(name), {e}, {Birth{0, 0.0f, -1.0f, {0, 0.05f, 0}, {}}}};
}

// Surfaces 1: "plain" (one system), 2: "tarmac" (all four variants), 3: a material without a
// kick-up.
std::shared_ptr<const Library> library(float peak = 3000, std::uint32_t total = 100000) {
  // A small peak, such as 5, drives the budget to 0; a small total makes the model refuse
  // particles.
  Library lib;
  lib.systems = {system_named("plain"), system_named("front"), system_named("open"), system_named("ai")};
  Kickup plain;
  plain.effect_name = "K_plain";
  plain.static_ = 0.2f;
  plain.low = 0.6f;
  plain.medium = 0.9f;
  plain.rate = 1.5f;
  plain.speed = 1.1f;
  plain.tyre_slip = 0.5f;
  Kickup tarmac = plain;
  tarmac.effect_name = "K_smoke";
  tarmac.front_wheel_name = "K_front";
  tarmac.open_wheel_name = "K_open";
  tarmac.ai_name = "K_ai";
  lib.kickups = {{"plain", plain}, {"tarmac", tarmac}};
  // Entries run parallel to the kick-ups above, and each holds system indices in the order
  // default, front wheel, open wheel, AI. The plain kick-up has only the default.
  lib.kickup_systems = {VariantSystems{0, std::nullopt, std::nullopt, std::nullopt}, VariantSystems{0, 1, 2, 3}};
  // The last value is the index of the kick-up, while a wheel names its surface by position here
  // plus 1. Surface 2 is therefore the second row and leads to kick-up 1, and surface 3 leads to
  // none.
  lib.surface_particles = {{std::nullopt, "plain", 0}, {std::nullopt, "tarmac", 1}, {std::nullopt, "sand", std::nullopt}};
  lib.textures = {"SM33.tga"};
  lib.atlas_layouts = {{2, 2}};
  lib.total_particles = total;
  lib.speed_ranges = {5, 20, 40};
  lib.tune = Tune{150, 1, 0.3f, 80, 0.5f, 0.25f, peak};
  return std::make_shared<const Library>(std::move(lib));
}

// A car at `x` on surface `surface`, sliding with all four wheels: fronts at 0 and 1, lefts at
// 0 and 2.
CarInput car(float x, std::uint32_t surface = 1, float slip = 3400) {
  // With the identity rotation, the car's axes are the world's. The default slip of 3400 over a
  // slip scale of 1700 gives a rate of 2, and the speed equals the length of the velocity.
  CarInput c;
  c.rotation = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  c.position = {x, 0, 0};
  c.velocity = {0, 0, 12.5f};
  c.speed = 12.5f;
  c.slip_scale = 1700;
  for (std::size_t w = 0; w < 4; ++w) {
    WheelInput& wheel = c.wheels[w];
    wheel.front = w < 2;
    wheel.left = w % 2 == 0;
    wheel.surface = surface;
    wheel.ground = {0, 1};
    wheel.contact = {x + (wheel.left ? -0.8f : 0.8f), 0, wheel.front ? 1.3f : -1.3f};
    wheel.rolling = 10;
    wheel.load = 2000;
    wheel.slip = slip;
  }
  return c;
}

// Dead effects are skipped, so null means that no live effect has the key. The pointer leads into
// the model's own vector; do not keep it across a tick or a clear.
const Pfx* effect(const Smoke& s, std::uint32_t key) {
  for (const Pfx& e : s.effects()) {
    if (e.live && e.key == key) return &e;
  }
  return nullptr;
}

TEST(Smoke, EmissionFromSlipLoadAndSpeed) {
  Smoke smoke(library());
  const std::vector<CarInput> cars{car(0)};
  smoke.tick(cars, {0, 0, 0}, step);
  // Rear: rate 3400 / 1700 = 2, past the threshold 1.7 by 0.3; tyre slip 0.5 x 0.3; load 2000
  // gives 1; 12.5 m/s is halfway from the static to the low speed range: 0.2 + 0.4 / 2.
  const float rate = 1.0f / 1700.0f * 3400.0f;
  // At 12.5 the blend is (12.5 - 5) / (20 - 5) = 0.5, so h = 0.2 + 0.4 x 0.5 = 0.4.
  const float h = 0.2f + (0.6f - 0.2f) * ((12.5f - 5.0f) / (20.0f - 5.0f));
  // Rear: 1.5 x (0.5 x 0.3 + 0.4) = 0.825. The front wheels lose the slip term and half the
  // weight, which leaves 0.5 x 1.5 x 0.4 = 0.3.
  const float rear = 1.0f * 1.5f * (0.5f * (rate - 1.7f) + 1.0f * h) * 1.0f;
  // Front: weight 0.5, below its threshold of 3.5.
  const float front = 0.5f * 1.5f * (0.0f + 1.0f * h) * 1.0f;
  const auto report = smoke.wheel_report();
  ASSERT_EQ(report.size(), 1u);
  // These comparisons are exact. The expected values must round as the model's do, which is why
  // the rate is written as a reciprocal times the slip and not as a plain division.
  EXPECT_EQ(report[0][0], (std::pair<float, float>{rate, front}));
  EXPECT_EQ(report[0][2], (std::pair<float, float>{rate, rear}));
  EXPECT_FLOAT_EQ(rear, 0.825f);
  EXPECT_EQ(smoke.emitting_wheels(), 4u);
  // created() counts effects, one per wheel here, whereas live() counts particles.
  EXPECT_EQ(smoke.created(), 4u);
  EXPECT_GT(smoke.live(), 0u);
  EXPECT_EQ(smoke.sprites().size(), smoke.particles().size());
}

TEST(Smoke, EmissionNeverAboveFive) {
  Smoke smoke(library());
  // The rate is about 1e7 / 1700 = 5882, far past both thresholds, so front and rear wheels alike
  // must end exactly at the cap.
  CarInput c = car(0, 1, 1e7f);
  c.speed = 100;
  for (WheelInput& w : c.wheels) w.load = 9000;
  const std::vector<CarInput> cars{c};
  smoke.tick(cars, {0, 0, 0}, step);
  const auto report = smoke.wheel_report();
  for (const auto& [rate, emission] : report[0]) EXPECT_EQ(emission, 5.0f) << rate;
}

TEST(Smoke, EightyLiveEffectsRefuseTheNextWheel) {
  Smoke smoke(library());
  std::vector<CarInput> cars;
  // Twenty cars with four wheels each fill the limit of 80 exactly, so nothing is refused yet.
  for (int i = 0; i < 20; ++i) cars.push_back(car(0));
  smoke.tick(cars, {0, 0, 0}, step);
  EXPECT_EQ(smoke.live_effects(), 80u);
  EXPECT_EQ(smoke.refused(), 0u);
  // The newcomer is car 20, and the earlier cars still hold their effects. Its four wheels are
  // refused, and created() stays at 80 because held effects are carried over, not made again.
  cars.push_back(car(0));
  smoke.tick(cars, {0, 0, 0}, step);
  EXPECT_EQ(smoke.live_effects(), 80u);
  EXPECT_EQ(smoke.refused(), 4u);
  EXPECT_EQ(effect(smoke, effect_key(20, 0, false)), nullptr);
  EXPECT_EQ(smoke.created(), 80u);
}

TEST(Smoke, CarsBeyondTheIgnoreDistanceHaveNoEffects) {
  Smoke smoke(library());
  // The camera is at the origin, which puts the second car 1 past the 150 in the library's tune.
  // It still gets a row in the wheel report, with no emission.
  const std::vector<CarInput> cars{car(0), car(151)};
  smoke.tick(cars, {0, 0, 0}, step);
  for (std::size_t w = 0; w < 4; ++w) {
    EXPECT_EQ(effect(smoke, effect_key(1, w, false)), nullptr);
    EXPECT_EQ(smoke.wheel_report()[1][w].second, 0.0f);
    EXPECT_NE(effect(smoke, effect_key(0, w, false)), nullptr);
  }
  // A car that drives away releases what it had.
  smoke.tick(std::vector<CarInput>{car(200), car(0)}, {0, 0, 0}, step);
  // Keys go by a car's position in the input, so index 0 now means the distant car and index 1 the
  // near one.
  EXPECT_EQ(effect(smoke, effect_key(0, 0, false)), nullptr);
  EXPECT_NE(effect(smoke, effect_key(1, 0, false)), nullptr);
}

TEST(Smoke, KeysFollowCarWheelAndDirection) {
  EXPECT_EQ(effect_key(3, 2, true), 3u * 256 + 2 * 2 + 1);
  Smoke smoke(library());
  CarInput c = car(0);
  // The bound for reversing is inclusive: -0.02 already counts as backwards, -0.019 still as
  // forwards.
  c.wheels[3].rolling = -0.02f;
  c.wheels[2].rolling = -0.019f;
  smoke.tick(std::vector<CarInput>{car(0), c}, {0, 0, 0}, step);
  EXPECT_NE(effect(smoke, effect_key(1, 3, true)), nullptr);
  EXPECT_EQ(effect(smoke, effect_key(1, 3, false)), nullptr);
  EXPECT_NE(effect(smoke, effect_key(1, 2, false)), nullptr);
  // Rolling backwards, the effect frame turns round.
  EXPECT_EQ(effect(smoke, effect_key(1, 3, true))->frame.rotation[2][2], -effect(smoke, effect_key(1, 2, false))->frame.rotation[2][2]);
  // Turning forwards again releases the reversing effect.
  smoke.tick(std::vector<CarInput>{car(0), car(0)}, {0, 0, 0}, step);
  EXPECT_EQ(effect(smoke, effect_key(1, 3, true)), nullptr);
  EXPECT_NE(effect(smoke, effect_key(1, 3, false)), nullptr);
}

TEST(Smoke, SystemChoiceByVariant) {
  struct Case {
    const char* what;
    bool open_wheel;
    bool not_player;
    std::array<std::optional<std::size_t>, 4> systems;  // per wheel; fronts first
  };
  // Being an AI car outranks being open-wheel. AI cars smoke only at the rear, with system 3,
  // while a player's front wheels use system 1 whether or not the car is open-wheel.
  const std::vector<Case> cases = {
      {"player", false, false, {1, 1, 0, 0}},
      {"open-wheel player", true, false, {1, 1, 2, 2}},
      {"AI car", false, true, {std::nullopt, std::nullopt, 3, 3}},
      {"open-wheel AI car", true, true, {std::nullopt, std::nullopt, 3, 3}},
  };
  for (const Case& c : cases) {
    Smoke smoke(library());
    CarInput input = car(0, 2);
    input.open_wheel = c.open_wheel;
    input.not_player = c.not_player;
    smoke.tick(std::vector<CarInput>{input}, {0, 0, 0}, step);
    for (std::size_t w = 0; w < 4; ++w) {
      const Pfx* e = effect(smoke, effect_key(0, w, false));
      // A missing effect becomes an empty optional, so one comparison covers both a wrong system
      // and an effect that should not be there.
      EXPECT_EQ(e ? std::optional<std::size_t>(e->system) : std::nullopt, c.systems[w]) << c.what << " wheel " << w;
    }
  }
}

TEST(Smoke, SurfaceChangesAndSurfacesWithoutKickup) {
  Smoke smoke(library());
  smoke.tick(std::vector<CarInput>{car(0, 1)}, {0, 0, 0}, step);
  const std::uint64_t created = smoke.created();
  // Another kick-up releases the effects and starts new ones; a surface without one, or beyond
  // the surface list, empties the slot.
  smoke.tick(std::vector<CarInput>{car(0, 2)}, {0, 0, 0}, step);
  // Rear wheels use system 0 under both kick-ups and keep their keys, yet they too start anew: the
  // change of kick-up decides, not the change of system.
  EXPECT_EQ(smoke.created(), created + 4);
  EXPECT_EQ(smoke.slots()[0][2].kickup, std::optional<std::size_t>(1));
  for (const std::uint32_t surface : {3u, 99u}) {
    smoke.tick(std::vector<CarInput>{car(0, surface)}, {0, 0, 0}, step);
    EXPECT_EQ(smoke.live_effects(), 0u) << surface;
    EXPECT_EQ(smoke.slots()[0][2].kickup, std::nullopt) << surface;
    EXPECT_EQ(smoke.emitting_wheels(), 0u) << surface;
  }
}

TEST(Smoke, BudgetFollowsTheParticlePeakAndClearRestoresIt) {
  Smoke smoke(library(5));
  const std::vector<CarInput> cars{car(0)};
  smoke.tick(cars, {0, 0, 0}, step);
  // Four wheels have already put more than 5 particles in the air, over the peak of 5. The budget
  // is read after one more tick, which starts with that count.
  ASSERT_GT(smoke.live(), 5u);
  smoke.tick(cars, {0, 0, 0}, step);
  EXPECT_EQ(smoke.budget(), 0.0f);
  smoke.clear();
  EXPECT_EQ(smoke.budget(), 1.0f);
  EXPECT_EQ(smoke.live(), 0u);
  EXPECT_TRUE(smoke.effects().empty());
  EXPECT_TRUE(smoke.particles().empty());
  EXPECT_TRUE(smoke.slots().empty());
  EXPECT_TRUE(smoke.sprites().empty());
}

TEST(Smoke, APeakOfZeroLeavesTheBudgetWhole) {
  for (const float peak : {0.0f, -1.0f, NAN, INFINITY}) {
    Smoke smoke(library(peak));
    const std::vector<CarInput> cars{car(0)};
    // From the second tick on, particles are already live, so a peak that was wrongly applied
    // would show in the budget or in the emissions.
    for (int i = 0; i < 3; ++i) smoke.tick(cars, {0, 0, 0}, step);
    EXPECT_EQ(smoke.budget(), 1.0f) << peak;
    EXPECT_EQ(smoke.emitting_wheels(), 4u) << peak;
    const auto report = smoke.wheel_report();
    for (const auto& [rate, emission] : report[0]) EXPECT_TRUE(std::isfinite(emission)) << peak;
  }
}

TEST(Smoke, TheParticleLimitRefusesParticles) {
  Smoke smoke(library(3000, 5));
  smoke.tick(std::vector<CarInput>{car(0)}, {0, 0, 0}, step);
  // The limit is filled exactly before anything is refused. refused() counts particles here and
  // effects in the test of the 80 effects.
  EXPECT_EQ(smoke.particles().size(), 5u);
  EXPECT_GT(smoke.refused(), 0u);
}

// Inputs that change from tick to tick: cars weaving, sliding harder and softer, one reversing
// now and then, one leaving and coming back.
std::vector<CarInput> field(int tick) {
  // The inputs depend on the tick number alone, so any stretch of the run can be generated again
  // for a copy of the model.
  std::vector<CarInput> cars;
  for (int i = 0; i < 3; ++i) {
    // Each car moves to the next surface every 60 ticks, and the three are always on different
    // ones: at tick 60, car 2 gets 1 + (1 + 2) % 3 = 1. Slip runs from 2000 to 4500, a rate of
    // about 1.2 to 2.6, which crosses the rear threshold of 1.7.
    CarInput c = car(static_cast<float>(i) * 4.0f + std::sin(static_cast<float>(tick) * 0.05f), 1 + (tick / 60 + i) % 3,
                     2000.0f + 2500.0f * std::fabs(std::sin(static_cast<float>(tick * (i + 1)) * 0.03f)));
    c.not_player = i > 0;
    c.wheels[3].rolling = (tick / 40) % 2 == 0 ? 5.0f : -3.0f;
    c.wheels[1].ground = {std::cos(static_cast<float>(tick) * 0.1f), std::sin(static_cast<float>(tick) * 0.1f)};
    cars.push_back(c);
  }
  // The last car is gone for ticks 71 to 99 of every hundred. Dropping the last one leaves the
  // other cars' indices, and so their keys, unchanged.
  if (tick % 100 > 70) cars.pop_back();
  return cars;
}

bool same_particles(const Smoke& a, const Smoke& b) {
  // The sizes are compared first so that memcmp stays inside both buffers. Comparing bytes is
  // stricter than ==, as it tells 0 from -0; it works because Particle has no padding.
  return a.particles().size() == b.particles().size() &&
         std::memcmp(a.particles().data(), b.particles().data(), a.particles().size() * sizeof(Particle)) == 0;
}

TEST(Smoke, SameInputsGiveByteEqualParticles) {
  Smoke a(library(400, 2000));
  Smoke b(library(400, 2000));
  // Smoke has no default constructor, so the optional stays empty until there is a state to copy.
  std::optional<Smoke> copy;
  for (int t = 0; t < 500; ++t) {
    // The copy is taken before tick 250 runs, so it has seen ticks 0 to 249 and must resume at
    // 250. Copying after the tick would apply that input twice.
    if (t == 250) copy = a;
    const auto cars = field(t);
    a.tick(cars, {0, 2, -5}, step);
    b.tick(cars, {0, 2, -5}, step);
  }
  ASSERT_GT(a.particles().size(), 0u);
  EXPECT_TRUE(same_particles(a, b));
  EXPECT_EQ(a.sprites(), b.sprites());
  EXPECT_EQ(a.seed(), b.seed());

  for (int t = 250; t < 500; ++t) copy->tick(field(t), {0, 2, -5}, step);
  EXPECT_TRUE(same_particles(a, *copy));
  EXPECT_EQ(a.effects(), copy->effects());
  EXPECT_EQ(a.sprites(), copy->sprites());
  EXPECT_EQ(a.created(), copy->created());
  EXPECT_EQ(a.refused(), copy->refused());
}

TEST(Smoke, SpritesStayWithinTheEmitterRanges) {
  Smoke smoke(library());
  const std::vector<CarInput> cars{car(0)};
  // 200 ticks of 0.016 make 3.2 seconds, more than twice the base life of 1.5, so particles are
  // seen at many ages.
  for (int t = 0; t < 200; ++t) smoke.tick(cars, {0, 0, 0}, step);
  ASSERT_FALSE(smoke.sprites().empty());
  for (const Sprite& s : smoke.sprites()) {
    EXPECT_LT(s.frame, 3u);  // the last frame has weight 0
    EXPECT_GE(s.colour[3], 0.0f);
    // Alpha goes from 0 up to the middle value of 0.6 and back to 0, so 0.6 is the ceiling.
    EXPECT_LE(s.colour[3], 0.6f);
    EXPECT_GT(s.half_width, 0.0f);
    EXPECT_LT(s.half_width, 2.5f);
    EXPECT_FALSE(s.flat);
  }
}

}  // namespace
}  // namespace quor_tools::tyre_smoke
