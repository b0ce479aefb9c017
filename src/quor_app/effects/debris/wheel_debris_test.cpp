/*
 * Tests how surfaces, materials and particle system files become a debris table, then steps such a
 * table against the cars' wheels. The table tests feed in-memory files through a callback and
 * compare the resulting indices and settings; one further test loads sample data. The step tests
 * build a small model by hand and read back its accumulators, particles, seed and emitted count,
 * which carry over between steps. Their figures rest on 100 particles a second and a 0.016 s step:
 * 1.6 owed at rate 1, so one is thrown and 0.6 kept.
 */
#include "quor_app/effects/debris/wheel_debris.hpp"

#include <gtest/gtest.h>

#include <map>

#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/pfx_writer.hpp"

namespace quor_app::wheel_debris {
namespace {

namespace bx = quor_fixtures::binxml;
namespace pfx = quor_fixtures::pfx;
namespace kickup = quor_formats::kickup;
using wheel_ground::Wheel;
using Car = std::array<Wheel, 4>;

constexpr Code road{'R', 'O', 'A', 'D'};

// Takes the emitter by value and returns it with a model child added. The table test expects
// "litGrit" to give a lit texture entry and "li" an unlit one.
bx::Element with_model(bx::Element emitter, const std::string& particle_type) {
  emitter.children.push_back(bx::Element{"model", {{"particleType", particle_type}}, std::nullopt, {}});
  return emitter;
}

// Particle system files by name, written as the game writes them.
struct Files {
  std::map<std::string, bx::Element, std::less<>> systems;
  std::vector<std::string> asked;

  // The callback keeps a pointer to this Files, so the object must stay in place for as long as
  // the callback is used. The name is recorded before the lookup, so failed requests show up in
  // `asked` too.
  SystemFile file() {
    return [this](std::string_view name) -> Result<std::vector<std::uint8_t>> {
      asked.emplace_back(name);
      const auto found = systems.find(name);
      if (found == systems.end()) return fail(std::string(name) + ".xml: No such file or directory");
      return bx::write(found->second);
    };
  }
};

kickup::Kickup material(const std::string& particle, const std::string& effect,
                        std::optional<std::string> ai = std::nullopt) {
  kickup::Kickup k;
  k.particle = particle;
  k.effect = effect;
  k.ai_name = std::move(ai);
  k.medium = 0.7f;
  return k;
}

// "grit" has five births over four emitters: emitter 2 is born twice with others in between, while
// 1 and 3 have textures that the table leaves out. What remains is 2, 2 and 4.
Files grit_files() {
  Files f;
  f.systems["grit"] = pfx::system_file("grit",
                                       {pfx::emitter("1", "SM33.tga"), pfx::emitter("2", "gravel.tga"),
                                        pfx::emitter("3", ""), with_model(pfx::emitter("4", "gravel.tga"), "litGrit")},
                                       {{{"emitterID", "1"}}, {{"emitterID", "2"}}, {{"emitterID", "3"}},
                                        {{"emitterID", "4"}}, {{"emitterID", "2"}}});
  f.systems["dust"] = pfx::system_file("dust", {with_model(pfx::emitter("9", "gravel.tga"), "li")},
                                       {{{"emitterID", "9"}}});
  f.systems["smoke_only"] = pfx::system_file("smoke_only", {pfx::emitter("1", "SM38.tga")}, {{{"emitterID", "1"}}});
  return f;
}

TEST(WheelDebrisTable, SurfacesSystemsAndTextures) {
  Files f = grit_files();
  // Six rows for three expected kicks: NONE and LOST drop out, and the two ROAD rows share one
  // key.
  const std::vector<kickup::SurfaceParticle> surfaces{
      {{'N', 'O', 'N', 'E'}, "nothing"}, {road, "first"},        {{'G', 'R', 'A', 'V'}, "grit"},
      {{'L', 'O', 'S', 'T'}, "unknown"}, {road, "dusty"},         {{'S', 'M', 'O', 'K'}, "smoky"}};
  // The second "dusty" names another system, so ROAD would get system 2 instead of 1 if the last
  // material of a name won.
  const std::vector<kickup::Kickup> materials{material("nothing", "None", std::string("NONE")),
                                              material("first", "grit"), material("grit", "grit", std::string("dust")),
                                              material("dusty", "dust"), material("dusty", "smoke_only"),
                                              material("smoky", "smoke_only")};
  const auto table = build_table(surfaces, materials, f.file());
  ASSERT_TRUE(table.has_value()) << table.error();
  // "none" in any case kicks up nothing: that surface and the one without a material are out.
  ASSERT_EQ(table->kicks.size(), 3u);
  EXPECT_FALSE(table->kicks.contains({'N', 'O', 'N', 'E'}));
  EXPECT_FALSE(table->kicks.contains({'L', 'O', 'S', 'T'}));
  // The later ROAD replaces the earlier, and the first material of a name counts.
  EXPECT_EQ(table->kicks.at(road).system, std::optional<std::size_t>{1});
  EXPECT_EQ(table->kicks.at(road).medium, 0.7f);
  EXPECT_EQ(table->kicks.at({'G', 'R', 'A', 'V'}).system, std::optional<std::size_t>{0});
  EXPECT_EQ(table->kicks.at({'G', 'R', 'A', 'V'}).ai_system, std::optional<std::size_t>{1});
  // A system of smoke emitters only loads with no settings; its surface is still entered.
  ASSERT_EQ(table->systems.size(), 3u);
  EXPECT_TRUE(table->systems[2].empty());
  EXPECT_EQ(table->kicks.at({'S', 'M', 'O', 'K'}).system, std::optional<std::size_t>{2});
  // Each system file is read once.
  EXPECT_EQ(f.asked, (std::vector<std::string>{"grit", "dust", "smoke_only"}));

  // Smoke textures and empty names are skipped; each birth gives one emitter setting, so emitter 2 gives two (the
  // births in emitter order).
  const System& grit = table->systems[0];
  ASSERT_EQ(grit.size(), 3u);
  // `group` is an index into the table's textures: 0 is gravel.tga unlit and 1 the same file lit.
  EXPECT_EQ(grit[0].templ.group, 0u);
  EXPECT_EQ(grit[1].templ.group, 0u);
  EXPECT_EQ(grit[2].templ.group, 1u);  // the lit one
  // (name, lit) pairs are shared: "li" is too short to be lit.
  EXPECT_EQ(table->textures, (std::vector<TextureEntry>{{"gravel.tga", false}, {"gravel.tga", true}}));
  EXPECT_EQ(table->systems[1][0].templ.group, 0u);
}

TEST(WheelDebrisTable, LoadErrors) {
  Files f = grit_files();
  f.systems["orphan"] = pfx::system_file("orphan", {pfx::emitter("1", "gravel.tga")}, {{{"emitterID", "5"}}});
  // The file is found under "renamed", but the system inside is called "other", so a matching file
  // name alone is not enough.
  f.systems["renamed"] = pfx::system_file("other", {pfx::emitter("1", "gravel.tga")}, {{{"emitterID", "1"}}});
  const struct {
    std::string name;
    std::string error;
  } cases[] = {{"a/b", "invalid particle system name"},
               {"../grit", "invalid particle system name"},
               {"orphan", "birth names an absent emitter"},
               {"renamed", "particle system absent"},
               {"missing", "missing.xml: No such file or directory"}};
  for (const auto& c : cases) {
    Loader loader(f.file());
    const auto loaded = loader.load(c.name);
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error(), c.error) << c.name;
  }
  // An error of the AI system ends the table too.
  const std::vector<kickup::SurfaceParticle> surfaces{{road, "m"}};
  // "grit" itself loads, so the error can come only from the AI name.
  const std::vector<kickup::Kickup> materials{material("m", "grit", std::string("a/b"))};
  EXPECT_EQ(build_table(surfaces, materials, f.file()).error(), "invalid particle system name");
}

// The inputs make the unit changes visible: 90 degrees become pi / 2 radians, a gravity influence
// of 0.5 becomes 0.5 x 9.81 = 4.905, a life variance of 30 becomes 0.3, and a drag influence of
// 100 becomes 0.00003.
TEST(WheelDebrisTable, EmitterValuesBecomeTheSpec) {
  kickup::Emitter e;
  e.frame_weights = {0.25f, 0.25f, 0.5f};
  e.width_in_blocks = 0;
  e.height_in_blocks = 2;
  e.divergence = 90.0f;
  e.gravity_influence = 0.5f;
  e.drag_influence = 100.0f;
  e.scale_type = kickup::ScaleType::cubic_decelerate;
  e.scale_variance = 20.0f;
  e.life_variance = 30.0f;
  e.collision_detection = true;
  e.bounce = 0.3f;
  kickup::Birth b;
  b.rel_position = {0.1f, 0.2f, 0.3f};
  const EmitterSettings s = settings_of(e, b, 4);
  // Weights become running sums: 0.25, then 0.25 + 0.25, then 0.5 + 0.5.
  EXPECT_EQ(s.frame_weights, (std::vector<float>{0.25f, 0.5f, 1.0f}));
  // A width of 0 blocks counts as one column; the height of 2 passes through.
  EXPECT_EQ(s.templ.columns, 1u);
  EXPECT_EQ(s.templ.rows, 2u);
  EXPECT_FLOAT_EQ(s.divergence, 1.5707963f);
  EXPECT_FLOAT_EQ(s.templ.gravity, 4.905f);
  EXPECT_FLOAT_EQ(s.templ.drag, 0.00003f);
  EXPECT_EQ(s.templ.size_curve, static_cast<std::uint8_t>(particles::SizeCurve::cubic_ease_out));
  EXPECT_EQ(s.scale_variance, 0.0f);  // only the exponential curve spreads its scale
  EXPECT_FLOAT_EQ(s.life_variance, 0.3f);
  EXPECT_EQ(s.templ.bounces, 1u);
  EXPECT_EQ(s.templ.group, 4u);
  EXPECT_EQ(s.offset, (Vec3{0.1f, 0.2f, 0.3f}));
  const struct {
    kickup::ScaleType type;
    particles::SizeCurve curve;
  } curves[] = {{kickup::ScaleType::none, particles::SizeCurve::exponential},
                {kickup::ScaleType::linear, particles::SizeCurve::linear},
                {kickup::ScaleType::quadratic_accelerate, particles::SizeCurve::quadratic},
                {kickup::ScaleType::quadratic_decelerate, particles::SizeCurve::quadratic_ease_out},
                {kickup::ScaleType::cubic_accelerate, particles::SizeCurve::cubic},
                {kickup::ScaleType::cubic_decelerate, particles::SizeCurve::cubic_ease_out}};
  for (const auto& c : curves) {
    e.scale_type = c.type;
    EXPECT_EQ(settings_of(e, b, 0).templ.size_curve, static_cast<std::uint8_t>(c.curve)) << int(c.type);
  }
  e.scale_type = kickup::ScaleType::none;
  // The input variance is still 20; here it passes through undivided, unlike the life variance.
  EXPECT_EQ(settings_of(e, b, 0).scale_variance, 20.0f);
}

class WheelDebrisSample : public test::SampleDrive {};

TEST_F(WheelDebrisSample, LoadsOneSurfaceSystemAndTexture) {
  const auto loaded = load(root());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(install_line(loaded->table),
            "wheel_debris enabled=true surfaces=1 systems=1 textures=1 limit=12000 smoke=excluded "
            "fidelity=experimental");
  ASSERT_EQ(loaded->table.textures.size(), 1u);
  EXPECT_EQ(loaded->table.textures[0].name, "gravel.tga");
  EXPECT_FALSE(loaded->texture_bytes[0].empty());
  EXPECT_EQ(loaded->table.systems[0].size(), 1u);  // the smoke emitter is the tyre smoke's
}

// A debris model of one system with one emitter throwing 100 particles a second, on ROAD.
WheelDebris model() {
  WheelDebris d;
  EmitterSettings s;
  s.spawn_rate = 100.0f;
  s.life = 1.0f;
  s.base_speed = 2.0f;
  s.templ.columns = 1;
  // The kick below uses system 0; system 1, an equal copy, is there for the test that assigns an
  // AI system.
  d.systems = {{s}, {s}};
  Kick k;
  k.system = 0;
  k.static_ = 1.0f;
  k.low = 1.0f;
  k.medium = 1.0f;
  k.tyreslip = 1.0f;
  d.kicks[road] = k;
  return d;
}

// Together with model() these values give a rate of 1 at the default speed; the step tests count
// on that for their 1.6 particles a wheel.
Wheel rolling(float speed = 20.0f) {
  Wheel w;
  w.surface = wheel_ground::code_word(road);
  w.in_contact = true;
  w.car_speed = speed;
  w.extra = 1500.0f;
  return w;
}

Car car_of(const Wheel& w) { return {w, w, w, w}; }

TEST(WheelDebrisStep, RateFactorsBySpeedLoadSlipAndDistance) {
  const Kick k = model().kicks.at(road);
  // Three different levels show the interpolation: 0.2 is halfway from zero to static_, 0.5
  // halfway from static_ to low and 0.8 halfway from low to medium, while speed 40 stays at
  // medium.
  Kick ramp = k;
  ramp.static_ = 0.4f;
  ramp.low = 0.6f;
  ramp.medium = 1.0f;
  EXPECT_FLOAT_EQ(speed_level(ramp, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(speed_level(ramp, 2.0f), 0.2f);
  EXPECT_FLOAT_EQ(speed_level(ramp, 7.0f), 0.5f);
  EXPECT_FLOAT_EQ(speed_level(ramp, 12.5f), 0.8f);
  EXPECT_FLOAT_EQ(speed_level(ramp, 40.0f), 1.0f);
  EXPECT_FLOAT_EQ(load_factor(-5.0f), 0.0f);
  EXPECT_FLOAT_EQ(load_factor(500.0f), 0.5f);
  EXPECT_FLOAT_EQ(load_factor(2000.0f), 1.0f);
  EXPECT_FLOAT_EQ(load_factor(2750.0f), 1.5f);
  EXPECT_FLOAT_EQ(load_factor(9000.0f), 2.0f);

  // One step's owed particles per wheel: 100 a second x 0.016 s x the rate.
  const struct {
    const char* what;
    std::size_t car;
    Vec3 contact;
    float speed;
    float skid;
    // What is left after whole particles are taken off: rolling at rate 1 leaves 1.6 - 1 = 0.6. On
    // the other car the rear wheels get three quarters of the front's share, 0.24 against 0.32 at
    // 150. For a standing car the slipping front wheels fit a rate of skid - 1.7 and the rear ones
    // skid - 3.5: at 3.6 that is 1.9 x 1.6 = 3.04 in front and 0.1 x 1.6 = 0.16 behind.
    std::array<float, 4> owed;
  } cases[] = {
      {"player far away", 0, {1000.0f, 0.0f, 0.0f}, 20.0f, 0.0f, {0.6f, 0.6f, 0.6f, 0.6f}},
      {"other car beyond 400", 1, {400.5f, 0.0f, 0.0f}, 20.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
      {"other car at 150", 1, {0.0f, 0.0f, 150.0f}, 20.0f, 0.0f, {0.32f, 0.32f, 0.24f, 0.24f}},
      {"other car at 40", 1, {40.0f, 0.0f, 0.0f}, 20.0f, 0.0f, {0.8f, 0.8f, 0.6f, 0.6f}},
      {"standing, no slip", 0, {}, 0.0f, 1.7f, {0.0f, 0.0f, 0.0f, 0.0f}},
      {"standing, front slips", 0, {}, 0.0f, 3.5f, {2.88f - 2.0f, 2.88f - 2.0f, 0.0f, 0.0f}},
      {"standing, all slip", 0, {}, 0.0f, 3.6f, {3.04f - 3.0f, 3.04f - 3.0f, 0.16f, 0.16f}},
  };
  for (const auto& c : cases) {
    WheelDebris d = model();
    Wheel w = rolling(c.speed);
    w.contact = c.contact;
    w.skid_level = c.skid;
    // Car 0 is the player. For the cases of car 1 a default-constructed car fills slot 0, so that
    // the tested one counts as another car.
    std::vector<Car> cars(c.car + 1);
    cars[c.car] = car_of(w);
    d.step(cars, Vec3{});
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& acc = d.accumulators[c.car][i];
      // A wheel that owed nothing may have no accumulator, which counts as 0.
      EXPECT_NEAR(acc.empty() ? 0.0f : acc[0], c.owed[i], 1e-4f) << c.what << " wheel " << i;
    }
  }
}

TEST(WheelDebrisStep, OtherCarsUseTheAiSystemFromTheirFrontWheelsOnly) {
  WheelDebris d = model();
  d.kicks.at(road).ai_system = 1;
  // One setting against two lets the size of a wheel's accumulator list show which system it used.
  d.systems[1].push_back(d.systems[1][0]);  // two settings
  const std::vector<Car> cars{car_of(rolling()), car_of(rolling())};
  for (int i = 0; i < 10; ++i) d.step(cars, Vec3{});
  // Repeats the accumulator arithmetic in float, since adding 1.6 ten times need not land exactly
  // on 16 and one rounding could change the count. At rate 0.7 the exact sum is 11.2, so 11 are
  // thrown and the rest stays owed.
  const auto owed = [](float rate) {
    float acc = 0.0f;
    std::uint64_t n = 0;
    for (int i = 0; i < 10; ++i) {
      acc += rate * 100.0f * step_seconds;
      for (; acc >= 1.0f; acc -= 1.0f) ++n;
    }
    return n;
  };
  EXPECT_EQ(d.accumulators[0][2].size(), 1u);  // the player: `system`, every wheel
  EXPECT_EQ(d.accumulators[1][0].size(), 2u);
  EXPECT_EQ(d.accumulators[1][1].size(), 2u);
  EXPECT_TRUE(d.accumulators[1][2].empty());
  EXPECT_TRUE(d.accumulators[1][3].empty());
  // Player: 4 wheels x 1.6 x 10 = 64; the other car at 0 m: 2 wheels x 2 settings x 0.7 x 1.6 x 10.
  EXPECT_EQ(d.emitted, 4 * owed(1.0f) + 4 * owed(0.7f));
}

TEST(WheelDebrisStep, AFullStoreTakesNothingWhileAccumulatorsDrain) {
  WheelDebris d = model();
  particles::Particle old;
  // Long enough that no old particle expires during the step and makes room.
  old.lifetime = 100.0f;
  for (std::size_t i = 0; i < particle_limit; ++i) d.store.push(old);
  const std::vector<Car> cars{car_of(rolling())};
  d.step(cars, std::nullopt);
  EXPECT_EQ(d.store.size(), particle_limit);
  EXPECT_EQ(d.emitted, 0u);
  // The whole particle is still taken off the 1.6 owed; if the debt piled up instead, a burst
  // would follow once the store had room.
  EXPECT_NEAR(d.accumulators[0][0][0], 0.6f, 1e-5f);
  const std::uint32_t seed = d.seed;
  EXPECT_NE(seed, first_seed);  // the random values were used up
}

TEST(WheelDebrisStep, RandomSequence) {
  WheelDebris d;
  const float expected[] = {0.3294067f, 0.5817719f, 0.1200256f, 0.6822357f};
  // A default-constructed model starts from a fixed seed, so these first four values pin both the
  // seed and the generator.
  for (const float e : expected) EXPECT_NEAR(d.random(), e, 5e-7f);
}

TEST(WheelDebrisStep, LaunchInTheWheelFrameWithSidesByWheel) {
  WheelDebris d = model();
  EmitterSettings& s = d.systems[0][0];
  s.offset = {0.1f, 0.2f, 0.3f};
  s.inherit = 0.5f;
  s.spawn_rate = 1.0f / 0.016f;  // one particle a step
  Wheel w = rolling();
  w.contact = {5.0f, 1.0f, 7.0f};
  w.contact_velocity = {0.0f, 0.0f, 10.0f};
  // The two default wheels throw nothing, which leaves one particle from each front wheel.
  Car car{w, w, Wheel{}, Wheel{}};
  const std::vector<Car> cars{car};
  d.step(cars, std::nullopt);
  ASSERT_EQ(d.store.size(), 2u);
  const auto& ps = d.store.particles();
  // Up (0, 1, 0) and forward (0, 0, 1): the side is +x for the right wheel, -x for the left.
  EXPECT_NEAR(ps[0].position.x, 5.1f, 1e-5f);
  EXPECT_NEAR(ps[1].position.x, 4.9f, 1e-5f);
  for (const auto& p : ps) {
    // This is exactly contact plus offset, so a particle has not moved yet in the step that
    // creates it; one step at 2 m/s would add 0.032 to y.
    EXPECT_NEAR(p.position.y, 1.2f, 1e-5f);
    EXPECT_NEAR(p.position.z, 7.3f, 1e-5f);
    EXPECT_EQ(p.ground, 1.0f);
    // No divergence: straight up at 2 m/s times the speed factor 1, plus half the contact's.
    EXPECT_NEAR(p.velocity.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.velocity.y, 2.0f, 1e-5f);
    EXPECT_NEAR(p.velocity.z, 5.0f, 1e-5f);
    EXPECT_GE(p.lifetime, 0.02f);
  }
}

TEST(WheelDebrisStep, SavedStateReplaysAndResetKeepsTheCounters) {
  WheelDebris d = model();
  // Spread, gravity and bounces bring the random values and the particle motion into play, so
  // state left out of a save can show up in the replay.
  d.systems[0][0].divergence = 0.5f;
  d.systems[0][0].speed_variation = 1.0f;
  d.systems[0][0].life_variance = 0.5f;
  d.systems[0][0].templ.gravity = 9.81f;
  d.systems[0][0].templ.bounces = 1;
  d.systems[0][0].templ.restitution = 0.3f;
  // The input depends on t alone, so running the same range again feeds the same wheels and
  // viewer. The viewer moves 1 a step and the contact 0.3, so at t = 339 they are 0.7 x 339 =
  // 237.3 apart, short of the 400 beyond which the other car throws nothing.
  const auto run = [](WheelDebris& m, int from, int count) {
    for (int t = from; t < from + count; ++t) {
      Wheel w = rolling(static_cast<float>(t % 30));
      w.skid_level = static_cast<float>(t % 7);
      w.contact = {static_cast<float>(t) * 0.3f, 0.0f, 0.0f};
      const std::vector<Car> cars{car_of(w), car_of(w)};
      m.step(cars, Vec3{static_cast<float>(t), 0.0f, 0.0f});
    }
  };
  run(d, 0, 40);
  const Saved saved = d.save();
  run(d, 40, 300);
  const Saved first = d.save();
  d.restore(saved);
  run(d, 40, 300);
  EXPECT_EQ(d.save(), first);
  // Two empty stores would also compare equal; this rules that out.
  EXPECT_GT(first.store.size(), 0u);

  const Saved before = d.save();
  d.reset();
  EXPECT_EQ(d.store.size(), 0u);
  EXPECT_TRUE(d.accumulators.empty());
  // Reset clears what is in flight or owed, but the random sequence goes on from where it was.
  EXPECT_EQ(d.seed, before.seed);
  EXPECT_EQ(d.viewer, before.viewer);
  EXPECT_EQ(d.emitted, before.emitted);
}

TEST(WheelDebrisSystems, SimulateStepsOncePerWheelSampleAndEmptiesOnReset) {
  quor_engine::ecs::World world;
  world.insert_resource(model());
  wheel_ground::WheelGround ground;
  ground.cars = {car_of(rolling())};
  ground.generation = 1;
  world.insert_resource(ground);
  ASSERT_TRUE(simulate(world).has_value());
  ASSERT_TRUE(simulate(world).has_value());  // the same sample: nothing
  // The pointer is read again after the next simulate, so the test relies on the resource staying
  // where it is.
  const WheelDebris* d = world.resource<WheelDebris>();
  EXPECT_EQ(d->seen_generation, 1u);
  // A second step would have raised each wheel's 0.6 to 2.2 and brought the total to 4 + 8 = 12.
  EXPECT_EQ(d->emitted, 4u);
  world.resource_mut<wheel_ground::WheelGround>()->generation = 2;
  world.resource_mut<wheel_ground::WheelGround>()->reset = true;
  ASSERT_TRUE(simulate(world).has_value());
  EXPECT_EQ(d->emitted, 4u + 4u);  // the reset emptied the owed 0.6s: 4 x 1.6 more
  EXPECT_EQ(d->store.size(), 4u);
}

}  // namespace
}  // namespace quor_app::wheel_debris
