#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "quor_base/file.hpp"
#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/field_track.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/install/sample_track.hpp"
#include "quor_fixtures/track/progress_writer.hpp"
#include "quor_fixtures/vehicle/drivable_car.hpp"
#include "quor_tools/ai/ai_driver/ai_data.hpp"
#include "quor_tools/testing/ai_drivers.hpp"
#include "quor_tools/testing/deformation_record.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_tools::source_vehicle::multi {
namespace {

namespace qw = quor_world;
namespace fx = quor_fixtures;
namespace body = qw::body_record;

constexpr Controls full_throttle{1.0f, 0.0f, 0.0f, false};
constexpr Controls broken{std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, false};

// The sample installation with walls along the route's boundary, shared by every test.
class MultiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fx::TempDir();
    ASSERT_TRUE(fx::sample_install::write(root()).has_value());
    for (const auto& [path, bytes] : fx::sample_install::field_files(max_cars)) {
      dir_->write(std::filesystem::path("game") / path,
                  std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path root() { return dir_->path() / "game"; }

  // The shared installation copied into `dir` with the sample car made deformable; its game root.
  static std::filesystem::path deforming_game(const fx::TempDir& dir) {
    std::filesystem::copy(root(), dir.path() / "game", std::filesystem::copy_options::recursive);
    for (const auto& [path, bytes] : fx::sample_install::deforming_car_files()) {
      dir.write("game" / path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return dir.path() / "game";
  }

  static LoadRequest request(std::size_t cars) {
    LoadRequest r;
    r.game_root = root();
    for (std::size_t i = 0; i < cars; ++i) {
      r.cars.push_back({car::Car::default_car(), (i < 10 ? "slot_0" : "slot_") + std::to_string(i)});
    }
    const auto cd01 = fx::car_collision::cd01();
    r.body_contacts.assign(cd01.begin(), cd01.end());
    return r;
  }
  static MultiRuntime loaded(std::size_t cars, bool impacts = false) {
    LoadRequest r = request(cars);
    if (impacts) {
      // A slow hit holds the suspension scale down to the floor: here to nothing.
      r.impacts.emplace();
      r.impacts->enabled = true;
      r.impacts->parameters.slow_speed = 1000.0f;
    }
    auto rt = MultiRuntime::load_deforming_on(r);
    EXPECT_TRUE(rt.has_value()) << rt.error();
    return std::move(*rt);
  }

  static fx::TempDir* dir_;
};
fx::TempDir* MultiTest::dir_ = nullptr;

std::uint64_t fnv(std::uint64_t h, std::uint64_t value) {
  for (int b = 0; b < 8; ++b) {
    h ^= (value >> (8 * b)) & 0xFFu;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Car 1 put down beside car 0, overlapping it by a little.
void side_by_side(MultiRuntime& rt) {
  const Pose p = rt.runtime(0).pose();
  const auto placed = rt.place_at_rest(1, {p[3][0], p[3][1], p[3][2] + 1.2f}, {p[2][0], p[2][1], p[2][2]});
  EXPECT_TRUE(placed.has_value()) << placed.error();
}

// Every body record bit, the tick's contact count and every retirement after each of 200 ticks
// of four cars taking body impacts (a field large enough for the pool to share out), two of
// which start pressed together and one of which fails its stage at tick 50; and the cars' final
// images.
std::uint64_t digest_of_run(MultiRuntime rt) {
  side_by_side(rt);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (int t = 0; t < 200; ++t) {
    const std::array<Controls, 4> controls{full_throttle, t == 49 ? broken : full_throttle,
                                           Controls{0.6f, 0.0f, 0.2f, false}, Controls{0.4f, 0.0f, -0.2f, false}};
    const auto r = rt.tick(controls);
    EXPECT_TRUE(r.has_value()) << r.error();
    for (const auto& b : rt.world().groups.bodies) {
      for (const std::uint32_t w : b) h = fnv(h, w);
    }
    h = fnv(h, rt.total_contacts());
    for (std::size_t i = 0; i < rt.cars(); ++i) {
      if (const auto& retired = rt.retirement(i)) {
        h = fnv(h, i);
        h = fnv(h, retired->tick);
        for (const char ch : retired->message) h = fnv(h, static_cast<unsigned char>(ch));
      }
    }
  }
  for (std::size_t i = 0; i < rt.cars(); ++i) {
    for (const std::uint32_t w : rt.runtime(i).world().outer.image) h = fnv(h, w);
  }
  return h;
}

TEST(MultiPool, TheWheelContactPoolFollowsTheCarCount) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 64}, {2, 64}, {3, 72}, {10, 240}, {11, 256}, {20, 256}};
  for (const auto& [cars, pool] : cases) EXPECT_EQ(wheel_contact_pool(cars), pool) << cars;
}

TEST(MultiLoad, TheCarCountIsCheckedBeforeAnyFileIsRead) {
  // The game root does not exist: any read would name a file.
  for (const std::size_t cars : {std::size_t{0}, std::size_t{21}}) {
    LoadRequest r;
    r.game_root = "/nonexistent/quor/game";
    r.cars.assign(cars, Entry{});
    const auto rt = MultiRuntime::load_deforming_on(r);
    ASSERT_FALSE(rt.has_value());
    EXPECT_EQ(rt.error(), "unsupported shared-world car count") << cars;
  }
  LoadRequest r;
  r.game_root = "/nonexistent/quor/game";
  r.cars.assign(20, Entry{});
  const auto twenty = MultiRuntime::load_deforming_on(r);
  ASSERT_FALSE(twenty.has_value());
  EXPECT_NE(twenty.error(), "unsupported shared-world car count");
}

TEST_F(MultiTest, OneCarIsASharedWorldOfItsOwn) {
  const MultiRuntime rt = loaded(1);
  EXPECT_EQ(rt.cars(), 1u);
  EXPECT_EQ(rt.world().groups.bodies.size(), 1u);
  EXPECT_EQ(rt.world().groups.records.size(), 4 * wheel_contact_pool(1));
  EXPECT_EQ(rt.body_id(0), 1u);
}

TEST_F(MultiTest, ThreeCarsShareOneWorld) {
  const MultiRuntime rt = loaded(3);
  const auto& first = rt.runtime(0).world().shapes;
  const std::size_t n = rt.track_parts();
  EXPECT_EQ(n, first.size() - 1);
  ASSERT_EQ(rt.shapes().size(), first.size() + 2);
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(rt.shapes()[k].kind, first[k].kind);
    EXPECT_EQ(rt.shapes()[k].mask0, first[k].mask0);
  }
  for (std::size_t k = first.size(); k < rt.shapes().size(); ++k) {
    const auto& s = rt.shapes()[k];
    EXPECT_EQ((std::array<std::uint8_t, 4>{s.kind, s.group, s.mask0, s.mask1}), (std::array<std::uint8_t, 4>{0, 0, 1, 0}));
  }
  EXPECT_EQ(rt.body_id(1), n + 2);
  EXPECT_EQ(rt.body_id(2), n + 3);
  EXPECT_EQ(rt.world().groups.records.size(), 4 * wheel_contact_pool(3));
  // Each car stands on its own slot in the shared world, in car order.
  ASSERT_EQ(rt.world().groups.bodies.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto p = qw::word_record::get(rt.world().groups.bodies[i], body::published_pose)[3];
    EXPECT_EQ(p.x, rt.runtime(i).pose()[3][0]);
    EXPECT_EQ(p.z, rt.runtime(i).pose()[3][2]);
  }
  EXPECT_NE(rt.runtime(0).pose()[3], rt.runtime(1).pose()[3]);
}

TEST_F(MultiTest, TwentyCarsFillTheGridAndDrive) {
  MultiRuntime rt = loaded(max_cars);
  ASSERT_EQ(rt.cars(), max_cars);
  EXPECT_EQ(rt.world().groups.records.size(), 4 * 256u);
  EXPECT_EQ(rt.body_id(19), rt.track_parts() + 20);
  // Half throttle off the grid: the right-hand lane runs into the wall across it, so that the
  // shared contact list mixes wheel, wall and car contacts from tick to tick.
  const std::vector<Controls> go(max_cars, Controls{0.5f, 0.0f, 0.0f, false});
  for (int t = 0; t < 250; ++t) {
    const auto r = rt.tick(go);
    ASSERT_TRUE(r.has_value()) << t << ": " << r.error();
    if (t == 9) {
      for (std::size_t i = 0; i < max_cars; ++i) EXPECT_GT(rt.speed(i), 0.0f) << i;
    }
  }
  for (std::size_t i = 0; i < max_cars; ++i) {
    EXPECT_FALSE(rt.retirement(i).has_value()) << i;
    EXPECT_EQ(rt.runtime(i).ticks(), 250u);
  }
}

TEST_F(MultiTest, OneControlSetPerCar) {
  MultiRuntime rt = loaded(3);
  const std::array<Controls, 2> two{full_throttle, full_throttle};
  const auto r = rt.tick(two);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "one control set per car is required");
  EXPECT_EQ(rt.ticks(), 0u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rt.runtime(i).ticks(), 0u);
}

TEST_F(MultiTest, AFailedStageRetiresTheCarWhileTheOthersRaceOn) {
  MultiRuntime rt = loaded(3);
  const auto loaded_bodies = rt.world().groups.bodies;
  const Pose loaded_pose = rt.runtime(2).pose();
  const std::array<Controls, 3> go{full_throttle, full_throttle, full_throttle};
  for (int t = 0; t < 5; ++t) ASSERT_TRUE(rt.tick(go).has_value());
  const Pose before = rt.runtime(1).pose();
  const auto first_before = rt.runtime(0).pose();
  // The failing car's whole state as its last good tick left it: its tick works on the state
  // itself, and what the tick wrote is put back.
  const qw::vehicle_outer::State last_good = rt.runtime(1).world().outer;

  const std::array<Controls, 3> one_broken{full_throttle, broken, full_throttle};
  const auto r = rt.tick(one_broken);
  ASSERT_TRUE(r.has_value()) << r.error();
  const qw::vehicle_outer::State& kept = rt.runtime(1).world().outer;
  EXPECT_EQ(kept.image, last_good.image);
  EXPECT_EQ(kept.words, last_good.words);
  EXPECT_TRUE(std::equal(kept.record.prefix.begin(), kept.record.prefix.end(), last_good.record.prefix.begin()));
  EXPECT_EQ(kept.record.scratch, last_good.record.scratch);
  EXPECT_EQ(kept.record.equations, last_good.record.equations);
  ASSERT_TRUE(rt.retirement(1).has_value());
  EXPECT_EQ(rt.retirement(1)->message, "invalid driving controls");
  EXPECT_EQ(rt.retirement(1)->tick, 6u);
  EXPECT_EQ(rt.retired_this_tick(), (std::vector<std::size_t>{1}));
  EXPECT_FALSE(rt.retirement(0).has_value());
  EXPECT_FALSE(rt.retirement(2).has_value());
  EXPECT_EQ(rt.runtime(1).pose(), before);
  EXPECT_EQ(rt.runtime(1).velocity(), (Vec4{}));
  EXPECT_EQ(rt.runtime(1).angular_velocity(), (Vec4{}));

  // Skipped from now on, even with good controls; the others advance.
  for (int t = 0; t < 20; ++t) ASSERT_TRUE(rt.tick(go).has_value());
  EXPECT_EQ(rt.retirement(1)->tick, 6u);
  EXPECT_TRUE(rt.retired_this_tick().empty());
  EXPECT_EQ(rt.runtime(1).pose(), before);
  EXPECT_EQ(rt.speed(1), 0.0f);
  EXPECT_GT(rt.runtime(0).pose()[3][0], first_before[3][0]);
  EXPECT_GT(rt.speed(0), 0.0f);
  EXPECT_EQ(rt.ticks(), 26u);

  // Not re-placed while retired; a reset brings everything back.
  const auto placed = rt.place_at_rest(1, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error(), "no racing car to re-place");
  EXPECT_EQ(rt.runtime(1).pose(), before);
  ASSERT_TRUE(rt.reset().has_value());
  EXPECT_FALSE(rt.retirement(1).has_value());
  EXPECT_EQ(rt.ticks(), 0u);
  EXPECT_EQ(rt.runtime(0).ticks(), 0u);
  EXPECT_EQ(rt.world().groups.bodies, loaded_bodies);
  EXPECT_EQ(rt.runtime(2).pose(), loaded_pose);
  EXPECT_EQ(rt.speed(0), 0.0f);
  EXPECT_EQ(rt.total_contacts(), 0u);
  // And it races again from the grid.
  ASSERT_TRUE(rt.tick(go).has_value());
  EXPECT_FALSE(rt.retirement(1).has_value());
}

TEST_F(MultiTest, TheFirstLapTimeIsOneSinglePrecisionStep) {
  MultiRuntime rt = loaded(2);
  const std::array<Controls, 2> go{full_throttle, full_throttle};
  ASSERT_TRUE(rt.tick(go).has_value());
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(rt.runtime(i).lap_timing().has_value());
    EXPECT_EQ(rt.runtime(i).lap_timing()->time, 0.01600000075995922);
  }
}

std::uint32_t gear_of(const Runtime& car) {
  namespace si = quor_world::standard_image;
  return get(si::ConstView(car.world().outer.image), si::field::gear_index);
}

TEST_F(MultiTest, DriverAidsAndGearRequestsGoToTheirOwnCar) {
  MultiRuntime rt = loaded(2);
  // Steered as with a wheel: the keyboard's assisted steering is not built.
  assists::Assists manual;
  manual.manual_gearbox = true;
  manual.wheel_input = true;
  manual.traction = assists::Level{0};
  ASSERT_TRUE(rt.set_assists(1, manual).has_value());
  EXPECT_EQ(rt.runtime(1).assists(), manual);
  EXPECT_EQ(rt.runtime(0).assists(), assists::Assists{});

  // Past the field, and the car's own refusals, word for word.
  EXPECT_EQ(rt.set_assists(2, manual).error(), "no such car");
  EXPECT_EQ(rt.request_shift(2, assists::Shift::shift_up()).error(), "no such car");
  EXPECT_EQ(rt.request_shift(1, assists::Shift::to_gear(7)).error(), "gear request needs 1..6 or -1");
  EXPECT_EQ(rt.runtime(1).pending_shift().kind, 255u);

  // Off the grid, the manual car keeps its gear until it is asked for another one; the request
  // counts in the tick it was made for and for that car only.
  const std::array<Controls, 2> go{full_throttle, full_throttle};
  for (int t = 0; t < 20; ++t) ASSERT_TRUE(rt.tick(go).has_value());
  ASSERT_FALSE(rt.retirement(1).has_value()) << rt.retirement(1)->message;
  const std::uint32_t kept = gear_of(rt.runtime(1));
  const std::uint32_t other = gear_of(rt.runtime(0));
  ASSERT_TRUE(rt.request_shift(1, assists::Shift::to_gear(static_cast<std::int8_t>(kept + 1))).has_value());
  EXPECT_EQ(rt.runtime(0).pending_shift().kind, 255u);
  ASSERT_TRUE(rt.tick(go).has_value());
  EXPECT_EQ(gear_of(rt.runtime(1)), kept + 1);
  EXPECT_EQ(gear_of(rt.runtime(0)), other);
  EXPECT_FALSE(rt.retirement(1).has_value());
  for (int t = 0; t < 5; ++t) ASSERT_TRUE(rt.tick(go).has_value());
  EXPECT_EQ(gear_of(rt.runtime(1)), kept + 1);

  // The aids stay as they were set before the first tick, also through a reset.
  EXPECT_EQ(rt.set_assists(1, assists::Assists{}).error(), "driver aids change only before the first tick");
  ASSERT_TRUE(rt.reset().has_value());
  EXPECT_EQ(rt.runtime(1).assists(), manual);
  EXPECT_EQ(gear_of(rt.runtime(1)), kept);
}

TEST_F(MultiTest, EachCarKeepsTheLapEventsOfItsLastTick) {
  // A road run across pole's straight, ahead of the grid: its start gate, and its finish 60 m on.
  namespace px = fx::progress;
  px::Progress run;
  run.type = "point_to_point";
  run.total_distance = 60.0f;
  run.gates = {{0.0f, {10.0f, 0.0f, -40.0f}, {10.0f, 0.0f, -54.0f}},
               {60.0f, {70.0f, 0.0f, -40.0f}, {70.0f, 0.0f, -54.0f}}};
  run.points = {{0.0f, {10.0f, 0.0f, -47.0f}}, {60.0f, {70.0f, 0.0f, -47.0f}}};
  run.routes = {px::Route{"forwards", {{"start", 0}, {"finish", 1}}}};
  fx::TempDir dir;
  ASSERT_TRUE(fx::sample_install::write(dir.path()).has_value());
  for (const auto& [path, bytes] : fx::sample_install::field_files(2)) {
    dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  const auto progress = px::write(run);
  dir.write("tracks/europe/donington/route_0/progress_track.xml",
            std::string_view(reinterpret_cast<const char*>(progress.data()), progress.size()));
  LoadRequest r = request(2);
  r.game_root = dir.path();
  auto loaded_world = MultiRuntime::load_deforming_on(r);
  ASSERT_TRUE(loaded_world.has_value()) << loaded_world.error();
  MultiRuntime& rt = *loaded_world;

  // Pole drives through the gates; car 1 fails its controls in the third tick and stands.
  std::vector<std::pair<std::uint64_t, qw::lap_timing::Event>> seen;
  for (int t = 0; t < 350; ++t) {
    const std::array<Controls, 2> controls{full_throttle, t == 2 ? broken : full_throttle};
    ASSERT_TRUE(rt.tick(controls).has_value());
    for (const auto& event : rt.lap_events(0)) seen.emplace_back(rt.ticks(), event);
    if (t >= 2) {
      EXPECT_TRUE(rt.lap_events(1).empty()) << t;
    }
    for (const auto& event : rt.lap_events(0)) {
      if (const auto* start = std::get_if<qw::lap_timing::Start>(&event)) {
        EXPECT_EQ(rt.runtime(0).lap_timing()->lap_start, start->time);
      }
    }
  }
  ASSERT_TRUE(rt.retirement(1).has_value());
  // The start and the finish of the run, each once, in the tick it happened.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<qw::lap_timing::Start>(seen.front().second));
  EXPECT_TRUE(std::holds_alternative<qw::lap_timing::Completed>(seen.back().second));
  for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_LE(seen[k - 1].first, seen[k].first);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                          [](const auto& e) { return std::holds_alternative<qw::lap_timing::Start>(e.second); }),
            1);
  EXPECT_EQ(rt.runtime(0).lap_timing()->laps, 1u);
  EXPECT_EQ(rt.runtime(0).lap_timing()->last, std::get<qw::lap_timing::Completed>(seen.back().second));
  // A reset forgets them.
  ASSERT_TRUE(rt.reset().has_value());
  EXPECT_TRUE(rt.lap_events(0).empty());
}

TEST_F(MultiTest, QueriesOutsideTheFieldAndWithoutProps) {
  MultiRuntime rt = loaded(2);
  EXPECT_EQ(rt.obstruction(5), (Vec3{}));
  for (const std::size_t post : {0u, 1u, 1000u}) EXPECT_FALSE(rt.touched_post(post));
  const auto overlap = rt.overlaps_other_car(2);
  ASSERT_FALSE(overlap.has_value());
  EXPECT_EQ(overlap.error(), "no such car");
  const auto apart = rt.overlaps_other_car(0);
  ASSERT_TRUE(apart.has_value()) << apart.error();
  EXPECT_FALSE(*apart);
  EXPECT_EQ(rt.place_at_rest(2, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}).error(), "no racing car to re-place");
}

TEST_F(MultiTest, DynamicPropsAreEnabledOnceBeforeTheFirstTick) {
  MultiRuntime rt = loaded(2);
  const auto first = rt.enable_dynamic_props(root());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(rt.has_prop_world());
  const auto second = rt.enable_dynamic_props(root());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "dynamic props must be enabled once before the first tick");
}

TEST_F(MultiTest, CarsSideBySidePushEachOtherApart) {
  MultiRuntime rt = loaded(2);
  side_by_side(rt);
  EXPECT_EQ(rt.speed(1), 0.0f);
  const auto overlap = rt.overlaps_other_car(1);
  ASSERT_TRUE(overlap.has_value()) << overlap.error();
  EXPECT_TRUE(*overlap);
  const float z0 = rt.runtime(0).pose()[3][2];
  const float z1 = rt.runtime(1).pose()[3][2];

  const std::array<Controls, 2> idle{Controls{}, Controls{}};
  const auto r = rt.tick(idle);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Every contact of the tick is between the two cars, and each side sees the other car.
  const auto pairs = rt.contact_pairs();
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.size(), rt.total_contacts());
  for (const auto& pair : pairs) EXPECT_EQ(pair, (std::pair<std::size_t, std::size_t>{0, 1}));
  for (const std::size_t car : {0u, 1u}) {
    const auto impacts = rt.contact_impacts(car);
    ASSERT_EQ(impacts.size(), pairs.size());
    for (const auto& [impact, other] : impacts) {
      EXPECT_EQ(other, (Contacted{Contacted::Kind::car, 1 - car}));
      EXPECT_EQ(impact.second, car == 1);
    }
  }
  EXPECT_LT(rt.runtime(0).pose()[3][2], z0);
  EXPECT_GT(rt.runtime(1).pose()[3][2], z1);

  // The push of a nearly stopped car counts in the obstruction, that of a moving one not.
  ASSERT_EQ(rt.car_pairs().size(), 1u);
  const Vec3 push = rt.car_pairs()[0].push;
  EXPECT_LT(push[2], 0.0f);
  for (const std::size_t car : {0u, 1u}) {
    const float sign = car == 0 ? 1.0f : -1.0f;
    const bool counts = rt.speed(1 - car) < 2.0f && push[1] * sign < 0.1f;
    const Vec3 expected = counts ? Vec3{push[0] * sign, push[1] * sign, push[2] * sign} : Vec3{};
    EXPECT_EQ(rt.obstruction(car), expected) << car;
  }
}

// Each tick's world keeps, past the records its frame wrote, the pool of the world before it,
// whatever earlier ticks left there: two cars pressed together and pushed apart write many
// records and then fewer, so the records a tick copies from the last world must cover what a
// tick with more contacts wrote before it.
TEST_F(MultiTest, ThePoolPastATicksRecordsIsTheLastWorldsPool) {
  MultiRuntime rt = loaded(3);
  side_by_side(rt);
  const std::array<Controls, 3> go{Controls{}, Controls{}, Controls{0.6f, 0.0f, 0.0f, false}};
  std::vector<qw::contact_groups::ContactRecord> before;
  std::uint64_t most = 0;
  bool fewer = false;
  for (int t = 0; t < 60; ++t) {
    before = rt.world().groups.records;
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
    const auto& after = rt.world().groups.records;
    ASSERT_EQ(after.size(), before.size());
    const std::size_t total = rt.total_contacts();
    fewer = fewer || total < most;
    most = std::max<std::uint64_t>(most, total);
    for (std::size_t k = total; k < after.size(); ++k) ASSERT_EQ(after[k], before[k]) << "tick " << t << " record " << k;
  }
  EXPECT_TRUE(fewer);
}

// Each car's runtime keeps the world's count of the last tick's contact records with its body on a
// side, and its impacts: the two cars pressed together count every record of the tick between
// them and see each other, the car apart from them none; a reset clears them.
TEST_F(MultiTest, EachCarKeepsItsBodyContactsAndImpactsOfTheLastTick) {
  MultiRuntime rt = loaded(3);
  side_by_side(rt);
  for (std::size_t car = 0; car < 3; ++car) EXPECT_EQ(rt.runtime(car).body_contacts(), 0u) << car;
  ASSERT_TRUE(rt.tick(std::array<Controls, 3>{}).has_value());
  const std::size_t pairs = rt.contact_pairs().size();
  ASSERT_GT(pairs, 0u);
  for (const std::size_t car : {0u, 1u}) {
    const Runtime& runtime = rt.runtime(car);
    EXPECT_EQ(runtime.body_contacts(), pairs) << car;
    const auto impacts = runtime.contact_impacts();
    ASSERT_EQ(impacts.size(), pairs) << car;
    const auto shared = rt.contact_impacts(car);
    ASSERT_EQ(shared.size(), impacts.size());
    for (std::size_t k = 0; k < impacts.size(); ++k) {
      EXPECT_EQ(impacts[k].first.record, shared[k].first.record);
      EXPECT_EQ(impacts[k].second, (Contacted{Contacted::Kind::car, 1 - car}));
    }
  }
  EXPECT_EQ(rt.runtime(2).body_contacts(), 0u);
  EXPECT_TRUE(rt.runtime(2).contact_impacts().empty());
  ASSERT_TRUE(rt.reset().has_value());
  for (std::size_t car = 0; car < 3; ++car) {
    EXPECT_EQ(rt.runtime(car).body_contacts(), 0u) << car;
    EXPECT_TRUE(rt.runtime(car).contact_impacts().empty()) << car;
  }
}

TEST_F(MultiTest, ACarDrivingThroughTheResetWallCrossesIt) {
  MultiRuntime rt = loaded(2);
  // Straight on from pole until the wall round the far end of the oval.
  const std::array<Controls, 2> go{full_throttle, Controls{}};
  std::vector<ResetCrossing> crossings;
  for (int t = 0; t < 2000 && crossings.empty(); ++t) {
    const auto r = rt.tick(go);
    ASSERT_TRUE(r.has_value()) << r.error();
    crossings = rt.reset_crossings();
  }
  ASSERT_EQ(crossings.size(), 1u) << rt.runtime(0).pose()[3][0];
  EXPECT_EQ(crossings[0].car, 0u);
  EXPECT_EQ(crossings[0].kind, 1u);
  // The walls face the track: leaving it is crossing them backwards.
  EXPECT_TRUE(crossings[0].backwards);
  EXPECT_GT(rt.runtime(0).pose()[3][0], 100.0f);
  // Each tick lists its own crossings.
  ASSERT_TRUE(rt.tick(go).has_value());
  EXPECT_TRUE(rt.reset_crossings().empty());
}

TEST_F(MultiTest, BodyImpactsReachTheCarsInContact) {
  for (const bool on : {false, true}) {
    auto rt = std::optional<MultiRuntime>(loaded(2, on));
    side_by_side(*rt);
    const std::array<Controls, 2> idle{Controls{}, Controls{}};
    const auto ticked = rt->tick(idle);
    ASSERT_TRUE(ticked.has_value()) << ticked.error();
    ASSERT_FALSE(rt->contact_pairs().empty());
    for (std::size_t car = 0; car < 2; ++car) {
      const float scale = get(quor_world::standard_image::ConstView(rt->runtime(car).world().outer.image),
                              quor_world::standard_image::field::suspension_scale);
      EXPECT_EQ(scale == 0.0f, on) << on << " " << car << " " << scale;
    }
  }
}

TEST_F(MultiTest, ACarDrivingIntoTheWallTouchesTheTrack) {
  MultiRuntime rt = loaded(2);
  // Car 1 stands in the lane that the wall closes.
  const std::array<Controls, 2> go{Controls{}, full_throttle};
  bool touched = false;
  for (int t = 0; t < 400 && !touched; ++t) {
    const auto r = rt.tick(go);
    ASSERT_TRUE(r.has_value()) << r.error();
    for (const auto& [impact, other] : rt.contact_impacts(1)) touched = touched || other.kind == Contacted::Kind::track;
  }
  ASSERT_TRUE(touched);
  EXPECT_LT(rt.runtime(1).pose()[3][0], fx::sample_install::wall_x);
  // The wall holds the car back: an obstruction against its travel.
  EXPECT_LT(rt.obstruction(1)[0], 0.0f);
  EXPECT_TRUE(rt.contact_pairs().empty());
  EXPECT_TRUE(rt.contact_impacts(0).empty());
  EXPECT_EQ(rt.obstruction(0), (Vec3{}));
}

TEST_F(MultiTest, ACarLeaningOnTheWallKeepsItsWheelsAndBacksAwayOnTheBrake) {
  MultiRuntime rt = loaded(2);
  // Car 1 drives into the wall across its lane and keeps pushing against it for twenty seconds.
  const std::array<Controls, 2> push{Controls{}, Controls{0.3f, 0.0f, 0.0f, false}};
  for (int t = 0; t < 1500; ++t) ASSERT_TRUE(rt.tick(push).has_value());
  EXPECT_GT(rt.runtime(1).pose()[3][0], fx::sample_install::wall_x - 4.0f);
  EXPECT_EQ(rt.runtime(1).detached_wheels(), (std::array<bool, 4>{}));
  // Standing against the wall on the brake, the automatic gearbox takes reverse and the car backs away.
  const std::array<Controls, 2> brake{Controls{}, Controls{0.0f, 1.0f, 0.0f, false}};
  for (int t = 0; t < 200; ++t) ASSERT_TRUE(rt.tick(brake).has_value());
  EXPECT_TRUE(rt.runtime(1).vehicle_state().reverse_gear);
  EXPECT_LT(rt.runtime(1).pose()[3][0], fx::sample_install::wall_x - 10.0f);
}

TEST_F(MultiTest, AnAiCarStuckAgainstTheWallBacksOffAndDrivesRoundIt) {
  MultiRuntime rt = loaded(2);
  auto data = ai_driver::AiData::load_route(root(), route::Route::default_route(), car::Car::default_car(), std::nullopt);
  ASSERT_TRUE(data) << data.error();
  auto made = ai_driver::Parameters::make(*data, 1.0f, ai_driver::characteristics_of(nullptr));
  ASSERT_TRUE(made) << made.error();
  ai_driver::Parameters parameters = *made;
  test::fill_traffic(parameters);
  ai_driver::AiDriver driver = ai_driver::AiDriver::make(parameters, 77u);
  // Car 1 is driven into the wall across its lane, where the line runs on through the wall.
  const std::array<Controls, 2> go{Controls{}, Controls{0.5f, 0.0f, 0.0f, false}};
  for (int t = 0; t < 400; ++t) ASSERT_TRUE(rt.tick(go).has_value());
  ASSERT_GT(rt.runtime(1).pose()[3][0], fx::sample_install::wall_x - 4.0f);
  // Its driver takes over: stuck, it backs away for its whole collision time-out, each time a
  // little further to the side, until it clears the wall's end.
  float nearest = rt.runtime(1).pose()[3][0];
  float furthest_back = nearest;
  for (int t = 0; t < 4000 && rt.runtime(1).pose()[3][0] < fx::sample_install::wall_x + 20.0f; ++t) {
    const std::vector<ai_driver::Other> others{ai_driver::Other::of(0u, rt.runtime(0))};
    const ai_driver::View view = ai_driver::View::of(rt.runtime(1), rt.obstruction(1));
    const Controls c = driver.controls(*data, view, others, 0.016f);
    ASSERT_TRUE(rt.tick(std::array<Controls, 2>{Controls{}, c}).has_value());
    furthest_back = std::min(furthest_back, rt.runtime(1).pose()[3][0]);
  }
  EXPECT_LT(furthest_back, fx::sample_install::wall_x - 8.0f);
  EXPECT_GT(rt.runtime(1).pose()[3][0], fx::sample_install::wall_x + 20.0f);
  EXPECT_EQ(rt.runtime(1).detached_wheels(), (std::array<bool, 4>{}));
}

// The lattice nodes of a car's image that stand away from their rest positions.
std::size_t moved_nodes(std::span<const std::uint32_t> image) {
  namespace lr = qw::lattice_region;
  const auto region = image.subspan(lr::image_word, lr::words_in_region);
  std::size_t moved = 0;
  for (std::size_t k = 0; k < lr::max_nodes; ++k) {
    const qw::Vec4 at = get(region, lr::node_field(k, lr::node::position));
    const qw::Vec4 rest = get(region, lr::node_field(k, lr::node::rest));
    if (at.x != rest.x || at.y != rest.y || at.z != rest.z) ++moved;
  }
  return moved;
}

TEST_F(MultiTest, DeformingCarsInTheSharedWorld) {
  // The cars with a deformation source.
  const fx::TempDir dir;
  const auto game = deforming_game(dir);
  LoadRequest r = request(2);
  r.game_root = game;
  r.deformation = test::df01();
  auto rt = MultiRuntime::load_deforming_on(r);
  ASSERT_TRUE(rt.has_value()) << rt.error();
  const float start = rt->runtime(0).pose()[3][0];
  const std::array<Controls, 2> go{full_throttle, full_throttle};
  for (int t = 0; t < 20; ++t) {
    const auto ticked = rt->tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
  }
  // Cars apart deform in no frame; their counters say so.
  const auto counters = rt->runtime(0).deformation_counters();
  ASSERT_TRUE(counters.has_value());
  EXPECT_EQ(counters->deformed_frames, 0u);
  EXPECT_EQ(counters->deformation_total, 0u);
  EXPECT_FALSE(loaded(1).runtime(0).deformation_counters().has_value());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(rt->runtime(i).deformation_enabled());
    EXPECT_FALSE(rt->retirement(i).has_value());
    EXPECT_EQ(rt->runtime(i).ticks(), 20u);
  }
  EXPECT_GT(rt->runtime(0).pose()[3][0], start);

  // Bodies that meet deform inside the advance: both cars dent, each in its own image.
  side_by_side(*rt);
  for (int t = 0; t < 10; ++t) {
    const auto ticked = rt->tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const auto dented = rt->runtime(i).deformation_counters();
    ASSERT_TRUE(dented.has_value());
    EXPECT_GT(dented->deformed_frames, 0u) << i;
    EXPECT_GT(dented->deformation_total, 0u) << i;
    // The dent is the car's own: its lattice stands away from rest in its image, and the car
    // drives on through the ticks after it.
    EXPECT_GT(moved_nodes(rt->runtime(i).world().outer.image), 0u) << i;
    EXPECT_FALSE(rt->retirement(i).has_value()) << rt->retirement(i)->message;
  }
  // A reset starts both again from the loaded world, and they drive on from there as they did.
  const auto reset = rt->reset();
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_EQ(rt->ticks(), 0u);
  for (int t = 0; t < 20; ++t) {
    const auto again = rt->tick(go);
    ASSERT_TRUE(again.has_value()) << t << ": " << again.error();
  }
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(rt->retirement(i).has_value()) << rt->retirement(i)->message;
  }
  EXPECT_GT(rt->runtime(0).pose()[3][0], start);
}

TEST_F(MultiTest, CarsFailingAfterTheirDentAreRetiredWithTheBodiesTheyHadBefore) {
  // Two deforming cars put down side by side dent each other in their first tick; with body
  // impacts whose settings the damage refuses, both then fail after the advance, and each is put
  // back as it was before the tick: its lattice too, which only the dent's frames wrote.
  const fx::TempDir dir;
  const auto game = deforming_game(dir);
  const auto world = [&](float damage_multiplier) {
    LoadRequest r = request(2);
    r.game_root = game;
    r.deformation = test::df01();
    r.impacts.emplace();
    r.impacts->enabled = true;
    r.impacts->parameters.damage_multiplier = damage_multiplier;
    auto rt = MultiRuntime::load_deforming_on(r);
    EXPECT_TRUE(rt.has_value()) << rt.error();
    side_by_side(*rt);
    return std::move(*rt);
  };
  const std::array<Controls, 2> go{full_throttle, full_throttle};
  // The same tick with settings the damage takes: both cars dent in it.
  MultiRuntime dents = world(1.0f);
  std::array<std::size_t, 2> moved_before{};
  for (std::size_t i = 0; i < 2; ++i) moved_before[i] = moved_nodes(dents.runtime(i).world().outer.image);
  const auto ticked = dents.tick(go);
  ASSERT_TRUE(ticked.has_value()) << ticked.error();
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_FALSE(dents.retirement(i).has_value()) << dents.retirement(i)->message;
    EXPECT_GT(dents.runtime(i).deformation_counters()->deformed_frames, 0u) << i;
    EXPECT_GT(moved_nodes(dents.runtime(i).world().outer.image), moved_before[i]) << i;
  }

  MultiRuntime fails = world(-1.0f);
  const std::array<qw::vehicle_outer::State, 2> last_good{fails.runtime(0).world().outer,
                                                          fails.runtime(1).world().outer};
  const auto failed = fails.tick(go);
  ASSERT_TRUE(failed.has_value()) << failed.error();
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(fails.retirement(i).has_value()) << i;
    EXPECT_EQ(fails.retirement(i)->message, "unsupported body impact context") << i;
    const qw::vehicle_outer::State& kept = fails.runtime(i).world().outer;
    EXPECT_EQ(kept.image, last_good[i].image) << i;
    EXPECT_EQ(kept.words, last_good[i].words) << i;
    EXPECT_TRUE(std::equal(kept.record.prefix.begin(), kept.record.prefix.end(), last_good[i].record.prefix.begin()));
    EXPECT_EQ(kept.record.scratch, last_good[i].record.scratch) << i;
    EXPECT_EQ(kept.record.equations, last_good[i].record.equations) << i;
    EXPECT_EQ(fails.runtime(i).deformation_counters()->deformed_frames, 0u) << i;
  }
}

// The step record of a car, member for member, equals `other`'s.
void expect_same_record(const qw::vehicle_step::Record& kept, const qw::vehicle_step::Record& other, std::size_t car) {
  EXPECT_TRUE(std::equal(kept.prefix.begin(), kept.prefix.end(), other.prefix.begin())) << car;
  EXPECT_EQ(kept.driven_wheels, other.driven_wheels) << car;
  EXPECT_EQ(kept.wheel_grip_factors, other.wheel_grip_factors) << car;
  EXPECT_EQ(kept.scratch, other.scratch) << car;
  EXPECT_EQ(kept.equations, other.equations) << car;
  EXPECT_EQ(kept.lateral_slip, other.lateral_slip) << car;
  EXPECT_EQ(kept.lateral_limit, other.lateral_limit) << car;
}

// After a good tick the shared world copies only the image prefix's tick spans into the step
// record, and before a tick it keeps only the tick spans beyond the lattice for an undo: this
// holds only if a tick writes no other word of the image. Over long races of rigid cars
// taking body impacts and of deforming cars (pressed together, steered into each other and the
// walls at full throttle, braking to a stand and backing away, gear requests, a stage that fails,
// a restart from the grid), no good tick changes an image word outside the spans and every racing
// car's record prefix is its image's after each tick; the failing car is put back bit for bit.
TEST_F(MultiTest, AGoodTickWritesTheImageOnlyInItsTickSpans) {
  namespace si = qw::standard_image;
  // The words a tick may write: the prefix's tick spans, the deformation lattice and the spans
  // beyond it.
  std::vector<bool> in_span(si::image_words, false);
  const auto mark = [&](std::uint32_t begin, std::uint32_t end) {
    for (std::size_t w = begin / 4; w < end / 4; ++w) in_span[w] = true;
  };
  for (const auto& span : si::tick_prefix::spans) mark(span.begin, span.end);
  mark(si::lattice_base, si::lattice_base + si::lattice_nodes * si::lattice_stride);
  for (const auto& span : si::tick_upper::spans) mark(span.begin, span.end);
  const fx::TempDir dir;
  const auto game = deforming_game(dir);
  const auto race = [&](MultiRuntime rt, const char* name) {
    SCOPED_TRACE(name);
    constexpr std::size_t cars = 4;
    ASSERT_EQ(rt.cars(), cars);
    side_by_side(rt);
    std::array<bool, si::prefix_words> written{};
    std::size_t contacts = 0;
    std::array<std::uint32_t, cars> first_gear{};
    std::array<bool, cars> shifted{};  // whether a car's gear changed in a race from the grid
    std::vector<qw::vehicle_outer::State> before(cars);
    for (int t = 0; t < 700; ++t) {
      if (t == 450) {
        ASSERT_TRUE(rt.reset().has_value());
        side_by_side(rt);
      }
      for (std::size_t i = 0; i < cars; ++i) before[i] = rt.runtime(i).world().outer;
      if (t % 450 == 0) {
        for (std::size_t i = 0; i < cars; ++i) first_gear[i] = gear_of(rt.runtime(i));
      }
      if (t == 120) {
        ASSERT_TRUE(rt.request_shift(3, assists::Shift::shift_up()).has_value());
      }
      if (t == 200) {
        ASSERT_TRUE(rt.request_shift(2, assists::Shift::to_gear(2)).has_value());
      }
      // Full throttle into each other and the walls; then a stand on the brake, and backing away.
      const int phase = t % 450;
      const bool braking = phase >= 260 && phase < 330;
      std::array<Controls, cars> controls{};
      for (std::size_t i = 0; i < cars; ++i) {
        const float steer = (i % 2 == 0 ? 0.35f : -0.35f) * (phase < 150 ? 1.0f : -1.0f);
        controls[i] = braking ? Controls{0.0f, 1.0f, steer, false} : Controls{1.0f, 0.0f, steer, false};
      }
      const bool fails = t == 380;
      if (fails) controls[1] = broken;
      const auto ticked = rt.tick(controls);
      ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
      contacts += rt.total_contacts();
      for (std::size_t i = 0; i < cars; ++i) {
        const qw::vehicle_outer::State& now = rt.runtime(i).world().outer;
        if (fails && i == 1) {
          ASSERT_TRUE(rt.retirement(1).has_value());
          EXPECT_EQ(now.image, before[i].image) << t;
          EXPECT_EQ(now.words, before[i].words) << t;
          expect_same_record(now.record, before[i].record, i);
          continue;
        }
        if (rt.retirement(i)) continue;
        ASSERT_EQ(now.image.size(), si::image_words);
        EXPECT_TRUE(std::equal(now.record.prefix.begin(), now.record.prefix.end(), now.image.begin()))
            << "tick " << t << " car " << i;
        for (std::size_t w = 0; w < si::image_words; ++w) {
          if (now.image[w] == before[i].image[w]) continue;
          if (w < si::prefix_words) written[w] = true;
          EXPECT_TRUE(in_span[w]) << "tick " << t << " car " << i << " wrote byte " << 4 * w;
        }
        if (gear_of(rt.runtime(i)) != first_gear[i]) shifted[i] = true;
      }
    }
    // The races did what they were meant to: contacts, gear changes, and most of the spans.
    EXPECT_GT(contacts, 0u);
    EXPECT_GT(std::count(shifted.begin(), shifted.end(), true), 0);
    EXPECT_GT(std::count(written.begin(), written.end(), true), 350);
  };
  race(loaded(4, true), "rigid with body impacts");
  LoadRequest r = request(4);
  r.game_root = game;
  r.deformation = test::df01();
  r.impacts.emplace();
  r.impacts->enabled = true;
  auto deforming = MultiRuntime::load_deforming_on(r);
  ASSERT_TRUE(deforming.has_value()) << deforming.error();
  race(std::move(*deforming), "deforming with body impacts");
}

// The installation of the suite with the sample car's wheels set to come off at `level`.
std::filesystem::path with_wheel_level(const fx::TempDir& dir, const std::filesystem::path& from, const char* level) {
  std::filesystem::copy(from, dir.path() / "game", std::filesystem::copy_options::recursive);
  for (const auto& [path, bytes] : fx::sample_install::loose_wheel_car_files(level)) {
    dir.write("game" / path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return dir.path() / "game";
}

TEST_F(MultiTest, AWheelKnockedOffByTheConeRollsAwayInThePropWorld) {
  const fx::TempDir dir;
  LoadRequest r = request(2);
  r.game_root = with_wheel_level(dir, root(), "0.0001");
  auto loaded_world = MultiRuntime::load_deforming_on(r);
  ASSERT_TRUE(loaded_world.has_value()) << loaded_world.error();
  MultiRuntime& rt = *loaded_world;
  ASSERT_TRUE(rt.enable_dynamic_props(r.game_root).has_value());
  const std::size_t shapes = rt.shapes().size();
  // Car 1 bears right off the grid into the cone beside the start straight.
  const std::array<Controls, 2> go{Controls{}, Controls{1.0f, 0.0f, 0.3f, false}};
  bool cone = false;
  std::uint64_t off_at = 0;
  for (int t = 0; t < 300 && off_at == 0; ++t) {
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
    for (const auto& [impact, other] : rt.contact_impacts(1)) cone = cone || other.kind == Contacted::Kind::prop;
    if (!rt.prop_world()->loose.empty()) off_at = rt.ticks();
  }
  EXPECT_TRUE(cone);
  ASSERT_NE(off_at, 0u);
  // Every wheel that came off is a loose wheel of car 1, a body of the shared world behind the
  // cars, and is marked off the car; the car standing still lost nothing.
  const auto& loose = rt.prop_world()->loose;
  const auto detached = rt.runtime(1).detached_wheels();
  std::size_t off = 0;
  for (std::size_t k = 0; k < 4; ++k) off += detached[k] ? 1 : 0;
  EXPECT_EQ(loose.size(), off);
  for (const auto& wheel : loose) {
    EXPECT_EQ(wheel.car, 1u);
    ASSERT_LT(wheel.wheel, 4u);
    EXPECT_TRUE(detached[wheel.wheel]);
    EXPECT_FALSE(wheel.panel.has_value());
    EXPECT_GE(wheel.body, rt.cars());
    EXPECT_LT(wheel.body, rt.world().groups.bodies.size());
  }
  // Each loose wheel brings its own collider into the shape list, as does each piece of the cone,
  // which the hit breaks.
  EXPECT_EQ(rt.shapes().size(), shapes + loose.size() + rt.prop_world()->pieces.size());
  EXPECT_EQ(rt.runtime(0).detached_wheels(), (std::array<bool, 4>{}));
  // The race goes on with the wheel loose: it moves in the world, and no wheel comes off twice.
  const auto first = rt.prop_world()->wheel_poses(rt.world().groups.bodies);
  for (int t = 0; t < 30; ++t) {
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
  }
  const auto later = rt.prop_world()->wheel_poses(rt.world().groups.bodies);
  ASSERT_GE(later.size(), first.size());
  EXPECT_NE(std::get<3>(later[0]), std::get<3>(first[0]));
  for (const auto& [car, wheel, rest, pose] : later) {
    for (const float v : pose) EXPECT_TRUE(std::isfinite(v));
  }
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  for (const auto& wheel : rt.prop_world()->loose) seen.emplace_back(wheel.car, wheel.wheel);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_FALSE(rt.retirement(1).has_value());
  // A reset puts the wheels back on and takes the loose ones out of the world.
  ASSERT_TRUE(rt.reset().has_value());
  EXPECT_TRUE(rt.prop_world()->loose.empty());
  EXPECT_EQ(rt.world().groups.bodies.size(), rt.cars());
  EXPECT_EQ(rt.runtime(1).detached_wheels(), (std::array<bool, 4>{}));
}

TEST_F(MultiTest, AWheelKnockedOffADeformingCarBeforeItsFirstDentRollsAway) {
  // The deforming car (its strength box and lattice bounds) with wheels that come off at a touch.
  const fx::TempDir dir;
  deforming_game(dir);
  fx::binxml::Element description = fx::drivable_car::description();
  description.children.push_back({"PARTS", {{"m_wheel_detach_level", "0.0001"}}, std::nullopt, {}});
  const fx::binxml::Element box{"BOX", {{"size", "1.5 1.5 2.5"}}, std::nullopt, {}};
  description.children.push_back(
      {"FEMS", {}, std::nullopt, {fx::binxml::Element{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, {box}}}});
  const auto ned = fx::binxml::write(description);
  dir.write("game/cars/lac/lac.ned", std::string_view(reinterpret_cast<const char*>(ned.data()), ned.size()));
  LoadRequest r = request(2);
  r.game_root = dir.path() / "game";
  r.deformation = test::df01();
  auto loaded_world = MultiRuntime::load_deforming_on(r);
  ASSERT_TRUE(loaded_world.has_value()) << loaded_world.error();
  MultiRuntime& rt = *loaded_world;
  ASSERT_TRUE(rt.enable_dynamic_props(r.game_root).has_value());
  ASSERT_TRUE(rt.runtime(1).deformation_enabled());
  // Car 1 bears right off the grid into the cone, which knocks a wheel off.
  const std::array<Controls, 2> go{Controls{}, Controls{1.0f, 0.0f, 0.3f, false}};
  std::uint64_t off_at = 0;
  for (int t = 0; t < 300 && off_at == 0; ++t) {
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
    if (!rt.prop_world()->loose.empty()) off_at = rt.ticks();
  }
  ASSERT_NE(off_at, 0u);
  // The loose wheel leaves upright, with the inertia of a wheel, and rolls on with the race: its
  // contacts with the road are solved like any other body's.
  const auto& wheel = rt.prop_world()->loose.front();
  const auto inverse = get(rt.world().groups.bodies.at(wheel.body), body::world_inverse_inertia);
  for (std::size_t axis = 0; axis < 3; ++axis) EXPECT_GT(inverse[axis][axis], 0.0f) << axis;
  for (int t = 0; t < 60; ++t) {
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
  }
  for (const auto& [car, w, rest, pose] : rt.prop_world()->wheel_poses(rt.world().groups.bodies)) {
    for (const float v : pose) EXPECT_TRUE(std::isfinite(v));
  }
  EXPECT_FALSE(rt.retirement(1).has_value()) << rt.retirement(1)->message;
}

TEST_F(MultiTest, ABumperKnockedOffByTheConeLiesInThePropWorld) {
  const fx::TempDir dir;
  std::filesystem::copy(root(), dir.path() / "game", std::filesystem::copy_options::recursive);
  for (const auto& [path, bytes] : fx::sample_install::loose_bumper_car_files()) {
    dir.write("game" / path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  LoadRequest r = request(2);
  r.game_root = dir.path() / "game";
  auto loaded_world = MultiRuntime::load_deforming_on(r);
  ASSERT_TRUE(loaded_world.has_value()) << loaded_world.error();
  MultiRuntime& rt = *loaded_world;
  ASSERT_TRUE(rt.enable_dynamic_props(r.game_root).has_value());
  const std::array<Controls, 2> go{Controls{}, Controls{1.0f, 0.0f, 0.3f, false}};
  std::size_t panels = 0;
  for (int t = 0; t < 300 && panels == 0; ++t) {
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
    panels = rt.prop_world()->panel_poses(rt.world().groups.bodies).size();
  }
  ASSERT_GT(panels, 0u);
  std::vector<std::string> names;
  for (const auto& part : rt.prop_world()->loose) {
    ASSERT_TRUE(part.panel.has_value());
    EXPECT_EQ(part.car, 1u);
    EXPECT_EQ(part.wheel, dynamic_props::no_wheel);
    EXPECT_GE(part.body, rt.cars());
    names.push_back(*part.panel);
  }
  // The whole bumper comes off at once, as the runtime's own record says.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bumper_fl", "bumper_fm", "bumper_fr"}));
  auto detached = rt.runtime(1).loose_parts().detached;
  std::sort(detached.begin(), detached.end());
  EXPECT_EQ(detached, names);
  // The race goes on with the bumper on the road, car 1 standing still; the panels settle
  // without failing a tick and none comes off twice.
  const std::array<Controls, 2> still{Controls{}, Controls{0.0f, 1.0f, 0.0f, false}};
  for (int t = 0; t < 60; ++t) {
    const auto ticked = rt.tick(t < 30 ? go : still);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
  }
  EXPECT_EQ(rt.prop_world()->loose.size(), names.size());
  EXPECT_FALSE(rt.retirement(1).has_value());

  // Started again from the grid, the same race knocks the same bumper off: its panels are
  // launched from the pieces the first race kept (the two corners, of one size, share one), not
  // made again.
  std::vector<const dynamic_props::PieceSpec*> first;
  for (const auto& part : rt.prop_world()->loose) first.push_back(part.description.get());
  const std::size_t kept = rt.prop_world()->panel_pieces.size();
  EXPECT_EQ(kept, 2u);
  ASSERT_TRUE(rt.reset().has_value());
  panels = 0;
  for (int t = 0; t < 300 && panels == 0; ++t) {
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
    panels = rt.prop_world()->panel_poses(rt.world().groups.bodies).size();
  }
  ASSERT_EQ(panels, names.size());
  std::vector<const dynamic_props::PieceSpec*> again;
  for (const auto& part : rt.prop_world()->loose) again.push_back(part.description.get());
  EXPECT_EQ(again, first);
  EXPECT_EQ(rt.prop_world()->panel_pieces.size(), kept);
}

TEST_F(MultiTest, WithoutADetachLevelTheConeTakesNoWheelOff) {
  MultiRuntime rt = loaded(2);
  ASSERT_TRUE(rt.enable_dynamic_props(root()).has_value());
  const std::array<Controls, 2> go{Controls{}, Controls{1.0f, 0.0f, 0.3f, false}};
  bool cone = false;
  for (int t = 0; t < 300; ++t) {
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
    for (const auto& [impact, other] : rt.contact_impacts(1)) cone = cone || other.kind == Contacted::Kind::prop;
  }
  EXPECT_TRUE(cone);
  EXPECT_TRUE(rt.prop_world()->loose.empty());
  EXPECT_EQ(rt.runtime(1).detached_wheels(), (std::array<bool, 4>{}));
}

// A car alone drives as the only car of a shared world. Until its body meets anything, the world
// moves it bit for bit as the car's own one-car step did, body geometry or none: the digests of
// its state after 60, 100 and 150 ticks of mixed controls are those recorded from that step.
TEST_F(MultiTest, AFieldOfOneTicksAsTheCarAloneUntilItsBodyMeetsSomething) {
  const auto same = [](const Runtime& a, const Runtime& b) {
    return a.world().outer.image == b.world().outer.image && a.world().outer.head == b.world().outer.head &&
           a.world().outer.words == b.world().outer.words && a.ticks() == b.ticks();
  };
  // The car's image, body record, head words, tick count and lap time, after each tick.
  const auto digest = [](std::uint64_t h, const Runtime& car) {
    for (const std::uint32_t w : car.world().outer.image) h = fnv(h, w);
    for (const std::uint32_t w : car.world().outer.head) h = fnv(h, w);
    for (const std::uint32_t w : car.world().outer.words) h = fnv(h, w);
    h = fnv(h, car.ticks());
    return fnv(h, std::bit_cast<std::uint64_t>(car.lap_timing()->time));
  };
  const std::map<int, std::uint64_t> recorded{
      {59, 0xe92d707bc374d63bull}, {99, 0xb2e0e54ce71d8ae8ull}, {149, 0x2eeeba14aa30bcd1ull}};
  for (const bool geometry : {false, true}) {
    SCOPED_TRACE(geometry ? "with body geometry" : "without body geometry");
    const auto load = [&]() -> std::pair<Runtime, std::optional<body_geometry::BodyGeometry>> {
      auto car = Runtime::load(root(), route::Route::default_route(), car::Car::default_car(), "slot_00", first_identity);
      EXPECT_TRUE(car.has_value()) << car.error();
      EXPECT_TRUE(car->enable_lap_timing(root()).has_value());
      std::optional<body_geometry::BodyGeometry> body;
      if (geometry) {
        auto prepared = car->prepare_body_geometry(root(), fx::car_collision::cd01());
        EXPECT_TRUE(prepared.has_value()) << prepared.error();
        body = std::move(*prepared);
      }
      return {std::move(*car), std::move(body)};
    };
    auto [loaded, loaded_body] = load();
    auto [member, member_body] = load();
    MultiRuntime field = MultiRuntime::alone(std::move(member), std::move(member_body));
    EXPECT_EQ(field.cars(), 1u);
    EXPECT_EQ(field.has_body_geometry(), geometry);
    ASSERT_TRUE(same(loaded, field.runtime(0)));
    const float start = loaded.pose()[3][0];
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int t = 0; t < 150; ++t) {
      const Controls c{t < 100 ? 1.0f : 0.2f, t < 100 ? 0.0f : 0.5f, t < 60 ? 0.0f : 0.3f, false};
      ASSERT_TRUE(field.tick(std::array{c}).has_value()) << t;
      ASSERT_EQ(field.runtime(0).body_contacts(), 0u) << "the body met something at tick " << t;
      h = digest(h, field.runtime(0));
      if (const auto at = recorded.find(t); at != recorded.end()) {
        ASSERT_EQ(h, at->second) << "apart by tick " << t;
      }
    }
    EXPECT_FALSE(field.retirement(0));
    EXPECT_GT(field.runtime(0).pose()[3][0] - start, 10.0f) << "the car drove off its slot";
  }
}

// A car alone with body geometry meets the route's walls as a car of a race does: the world asks
// for its body's contacts, reports its impacts with the track and holds it back, and the car drives on.
TEST_F(MultiTest, ACarAloneMeetsTheWallAsACarOfARaceDoes) {
  auto car = Runtime::load(root(), route::Route::default_route(), car::Car::default_car(), "slot_01", first_identity);
  ASSERT_TRUE(car.has_value()) << car.error();
  auto body = car->prepare_body_geometry(root(), fx::car_collision::cd01());
  ASSERT_TRUE(body.has_value()) << body.error();
  MultiRuntime field = MultiRuntime::alone(std::move(*car), std::move(*body));
  const Controls into{1.0f, 0.0f, 0.3f, false};
  std::optional<int> met;
  for (int t = 0; t < 600 && !met; ++t) {
    ASSERT_TRUE(field.tick(std::array{into}).has_value()) << t;
    for (const auto& [impact, other] : field.contact_impacts(0)) {
      if (other.kind == Contacted::Kind::track) met = t;
    }
  }
  ASSERT_TRUE(met.has_value()) << "the car never met the wall";
  for (int t = 0; t < 30; ++t) ASSERT_TRUE(field.tick(std::array{into}).has_value()) << t;
  EXPECT_FALSE(field.retirement(0));
  EXPECT_EQ(field.runtime(0).ticks(), static_cast<std::uint64_t>(*met + 31));
}

TEST_F(MultiTest, ThePostsSeeEachCarsBoxAndHowFarItMoved) {
  auto car = Runtime::load(root(), route::Route::default_route(), car::Car::default_car(), "slot_00", first_identity);
  ASSERT_TRUE(car.has_value()) << car.error();
  const auto cd01 = fx::car_collision::cd01();
  const auto geometry = car->prepare_body_geometry(root(), cd01);
  ASSERT_TRUE(geometry.has_value()) << geometry.error();
  const auto before = car->world().outer.head;
  auto after = before;
  auto pose = qw::word_record::get(after, body::published_pose);
  pose[3].x += 0.5f;
  pose[3].z -= 0.25f;
  qw::word_record::set(after, body::published_pose, pose);
  const std::array<const body_geometry::BodyGeometry*, 2> geometries{&*geometry, &*geometry};
  const std::array<qw::body_record::Record, 2> from{before, after};
  const std::array<qw::body_record::Record, 2> to{after, after};
  const auto cars = post_cars(geometries, from, to);
  ASSERT_TRUE(cars.has_value()) << cars.error();
  ASSERT_EQ(cars->size(), 2u);
  const auto box = geometry->car_box(after);
  ASSERT_TRUE(box.has_value());
  for (const auto& c : *cars) {
    EXPECT_EQ(c.box.centre.x, box->centre.x);
    EXPECT_EQ(c.box.half_extents.y, box->half_extents.y);
  }
  EXPECT_FLOAT_EQ((*cars)[0].displacement.x, 0.5f);
  EXPECT_FLOAT_EQ((*cars)[0].displacement.z, -0.25f);
  EXPECT_EQ((*cars)[0].displacement.w, 0.0f);
  EXPECT_EQ((*cars)[1].displacement.x, 0.0f);
  const auto uneven = post_cars(geometries, std::span(from).first(1), to);
  ASSERT_FALSE(uneven.has_value());
  EXPECT_EQ(uneven.error(), "one body geometry and two body records per car are required");
}

TEST_F(MultiTest, ThePacingsPowerAndGripReachTheCar) {
  // Two identical fields but for car 1's power, paced before every tick.
  const auto distance = [](float power) {
    MultiRuntime rt = loaded(2);
    const float start = rt.runtime(1).pose()[3][0];
    const std::array<Controls, 2> go{full_throttle, full_throttle};
    for (int t = 0; t < 90; ++t) {
      rt.write_pacing(1, power, {1.0f, 1.0f, 1.0f, 1.0f});
      const auto ticked = rt.tick(go);
      EXPECT_TRUE(ticked.has_value()) << ticked.error();
    }
    return rt.runtime(1).pose()[3][0] - start;
  };
  const float slow = distance(0.1f);
  const float plain = distance(1.0f);
  EXPECT_GT(plain, slow + 1.0f);

  MultiRuntime rt = loaded(2);
  rt.write_pacing(1, 0.5f, {0.25f, 0.5f, 0.75f, 1.0f});
  const auto& outer = rt.runtime(1).world().outer;
  EXPECT_EQ(get(qw::standard_image::ConstView(outer.image), qw::standard_image::field::power_scale), 0.5f);
  EXPECT_EQ(outer.record.wheel_grip_factors[0], 0.25f);
  EXPECT_EQ(outer.record.wheel_grip_factors[3], 1.0f);
  EXPECT_TRUE(std::equal(outer.record.prefix.begin(), outer.record.prefix.end(), outer.image.begin()));
  // The other car keeps its own, and a car past the field is nobody.
  EXPECT_EQ(get(qw::standard_image::ConstView(rt.runtime(0).world().outer.image), qw::standard_image::field::power_scale),
            1.0f);
  EXPECT_FALSE(rt.runtime(0).world().outer.record.wheel_grip_factors[0].has_value());
  rt.write_pacing(7, 0.5f, {});
  // The field runtime the pacing writes through is the shared world itself.
  FieldRuntime& field = rt;
  EXPECT_EQ(field.cars(), 2u);
  EXPECT_EQ(&field.car(1), static_cast<const CarRuntime*>(&rt.runtime(1)));
}

// A contact between the bodies with ids `a` and `b`, pressed with `impulse`.
qw::contact_groups::ContactRecord hit_between(std::uint32_t a, std::uint32_t b, float impulse) {
  qw::contact_groups::ContactRecord r{};
  namespace cr = qw::contact_record;
  qw::word_record::set(r, cr::shape_a, a);
  qw::word_record::set(r, cr::shape_b, b);
  qw::word_record::set(r, cr::impulse, impulse);
  qw::word_record::set(r, cr::point, qw::Vec4{0, 0.5f, 0, 1});
  qw::word_record::set(r, cr::normal, qw::Vec4{0, 1, 0, 0});
  return r;
}

TEST_F(MultiTest, BodyEventsDamageTheCarFromItsOwnImpactsOnly) {
  const MultiRuntime rt = loaded(1);
  const auto base = rt.runtime(0).world().outer;
  qw::vehicle_world::ImpactSettings impacts;
  impacts.enabled = true;
  impacts.parameters.strong_impact = 2.5f;
  namespace si = qw::standard_image;
  const float mass = get(si::ConstView(base.image), si::field::mass);
  // A hit harder than the car's mass holds it at rest a while; the record of two other bodies,
  // and one with the car on both sides, are none of its impacts.
  const std::array<qw::contact_groups::ContactRecord, 3> records{hit_between(5, 6, 10 * mass), hit_between(1, 1, 10 * mass),
                                                                 hit_between(3, 1, 10 * mass)};
  auto state = base;
  ASSERT_TRUE(body_events(state, std::span(records).first(2), 1, {}, impacts, 0.016f).has_value());
  EXPECT_EQ(state.image, base.image);
  ASSERT_TRUE(body_events(state, records, 1, {}, impacts, 0.016f).has_value());
  EXPECT_EQ(get(si::ConstView(state.image), si::field::rest_hold_timer), 2.5f);
  EXPECT_TRUE(std::equal(state.record.prefix.begin(), state.record.prefix.end(), state.image.begin()));

  // Kept buffers that hold another call's impacts and image change nothing of the outcome.
  BodyEventBuffers kept;
  kept.image.assign(7, 0xDEADBEEFu);
  kept.impacts.resize(3);
  auto again = base;
  ASSERT_TRUE(body_events(again, std::span(records).first(2), 1, {}, impacts, 0.016f, kept).has_value());
  EXPECT_EQ(again.image, base.image);
  ASSERT_TRUE(body_events(again, records, 1, {}, impacts, 0.016f, kept).has_value());
  EXPECT_EQ(again.image, state.image);
  EXPECT_EQ(again.words, state.words);
  EXPECT_TRUE(std::equal(again.record.prefix.begin(), again.record.prefix.end(), again.image.begin()));
}

TEST_F(MultiTest, TheResetLineStepOfOneCar) {
  const MultiRuntime rt = loaded(1);
  auto lines = reset_line_crossing::ResetLines::read_route(root(), route::Route::default_route());
  ASSERT_TRUE(lines.has_value()) << lines.error();
  ASSERT_TRUE(lines->has_value());
  auto image = rt.runtime(0).world().outer.image;
  const auto at = [](float x, float y, float z) {
    return std::array<std::uint32_t, 3>{qw::bits(x), qw::bits(y), qw::bits(z)};
  };
  // Moving no more than sqrt(0.001) m keeps the last position.
  auto last = at(0, 0, 0);
  EXPECT_FALSE(reset_line_step(**lines, last, {0.01f, 0, 0.01f, 1}, image, 0).has_value());
  EXPECT_EQ(last, at(0, 0, 0));
  // Six metres in one tick: the position is taken, no line is tested.
  EXPECT_FALSE(reset_line_step(**lines, last, {6, 0, 0, 1}, image, 0).has_value());
  EXPECT_EQ(last, at(6, 0, 0));
  // From the pole straight on in 2 m steps through the wall round the far end of the oval: one
  // crossing, leaving the track (backwards), by the car named; and back again, forwards.
  const Pose pole = rt.runtime(0).pose();
  const float y = pole[3][1];
  const float z = pole[3][2];
  std::vector<ResetCrossing> out;
  last = at(pole[3][0], y, z);
  for (float x = pole[3][0] + 2; x <= pole[3][0] + 400; x += 2) {
    if (const auto c = reset_line_step(**lines, last, {x, y, z, 1}, image, 3)) out.push_back(*c);
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].car, 3u);
  EXPECT_EQ(out[0].kind, 1u);
  EXPECT_TRUE(out[0].backwards);
  out.clear();
  for (float x = pole[3][0] + 398; x >= pole[3][0]; x -= 2) {
    if (const auto c = reset_line_step(**lines, last, {x, y, z, 1}, image, 3)) out.push_back(*c);
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].backwards);
}

TEST_F(MultiTest, ACarAtRestOnTheBrakeBacksAwayInReverse) {
  // How a stuck AI car gets free: from standstill the brake pedal selects reverse and drives.
  MultiRuntime rt = loaded(1);
  const Pose start = rt.runtime(0).pose();
  const std::array<Controls, 1> back{Controls{0.0f, 1.0f, 0.0f, false}};
  for (int t = 0; t < 150; ++t) {
    const auto ticked = rt.tick(back);
    ASSERT_TRUE(ticked.has_value()) << ticked.error();
  }
  const Pose end = rt.runtime(0).pose();
  float along = 0.0f;
  for (std::size_t k = 0; k < 3; ++k) along += (end[3][k] - start[3][k]) * start[2][k];
  EXPECT_LT(along, -1.0f);
  // And the throttle takes it forward again.
  const std::array<Controls, 1> go{full_throttle};
  for (int t = 0; t < 400; ++t) ASSERT_TRUE(rt.tick(go).has_value());
  float later = 0.0f;
  for (std::size_t k = 0; k < 3; ++k) later += (rt.runtime(0).pose()[3][k] - end[3][k]) * start[2][k];
  EXPECT_GT(later, 1.0f);
}

// A world copied mid-race (as a flashback keeps one) races on exactly as the original, though
// the original works in the buffers its ticks kept and the copies start without them.
TEST_F(MultiTest, ACopyOfAWorldMidRaceTicksOnAsTheOriginal) {
  MultiRuntime rt = loaded(4, true);
  side_by_side(rt);
  const std::array<Controls, 4> controls{full_throttle, full_throttle, Controls{0.6f, 0.0f, 0.2f, false},
                                         Controls{0.4f, 0.0f, -0.2f, false}};
  for (int t = 0; t < 40; ++t) ASSERT_TRUE(rt.tick(controls).has_value());
  MultiRuntime copied = rt;
  MultiRuntime assigned = loaded(4, true);
  ASSERT_TRUE(assigned.tick(controls).has_value());
  assigned = rt;
  for (int t = 0; t < 40; ++t) {
    for (MultiRuntime* world : {&rt, &copied, &assigned}) {
      const auto r = world->tick(controls);
      ASSERT_TRUE(r.has_value()) << r.error();
    }
    for (const MultiRuntime* world : {&copied, &assigned}) {
      ASSERT_EQ(world->world().groups.bodies, rt.world().groups.bodies) << t;
      ASSERT_EQ(world->total_contacts(), rt.total_contacts()) << t;
    }
  }
  for (std::size_t i = 0; i < rt.cars(); ++i) {
    EXPECT_EQ(copied.runtime(i).world().outer.image, rt.runtime(i).world().outer.image) << i;
    EXPECT_EQ(assigned.runtime(i).world().outer.image, rt.runtime(i).world().outer.image) << i;
  }
}

// The world a tick on the pool leaves is the one the calling thread alone leaves, to the bit, the
// state the solver carries from island to island and from tick to tick included (the digest below
// reads the bodies only), while the cars drive apart, side by side, into each other and alone.
TEST_F(MultiTest, APooledTickCarriesTheSolversStateAsTheCallingThreadAlone) {
  MultiRuntime sequential = loaded(5, true);
  MultiRuntime pooled = loaded(5, true);
  sequential.set_parallel(false);
  pooled.set_parallel(true);
  side_by_side(sequential);
  side_by_side(pooled);
  for (int t = 0; t < 300; ++t) {
    const float steer = t < 150 ? 0.3f : -0.3f;
    const std::array<Controls, 5> controls{full_throttle, Controls{0.8f, 0.0f, steer, false},
                                           Controls{0.6f, 0.0f, 0.2f, false}, Controls{0.4f, 0.0f, -steer, false},
                                           Controls{t < 100 ? 0.0f : 1.0f, 0.0f, 0.0f, false}};
    for (MultiRuntime* world : {&sequential, &pooled}) {
      const auto r = world->tick(controls);
      ASSERT_TRUE(r.has_value()) << r.error();
    }
    const auto& a = pooled.world();
    const auto& b = sequential.world();
    ASSERT_EQ(a.groups.bodies, b.groups.bodies) << t;
    ASSERT_EQ(a.summaries, b.summaries) << t;
    ASSERT_EQ(a.manager.effective.size(), b.manager.effective.size());
    for (std::size_t i = 0; i < a.manager.effective.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a.manager.effective[i].inverse_mass),
                std::bit_cast<std::uint32_t>(b.manager.effective[i].inverse_mass)) << t << " " << i;
      for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(a.manager.effective[i].inverse_inertia.row[r][c]),
                    std::bit_cast<std::uint32_t>(b.manager.effective[i].inverse_inertia.row[r][c])) << t << " " << i;
        }
      }
    }
    ASSERT_EQ(a.manager.pairs.size(), b.manager.pairs.size());
    for (std::size_t i = 0; i < a.manager.pairs.size(); ++i) {
      for (std::size_t c = 0; c < 4; ++c) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.manager.pairs[i].linear[c]),
                  std::bit_cast<std::uint32_t>(b.manager.pairs[i].linear[c])) << t << " " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.manager.pairs[i].angular[c]),
                  std::bit_cast<std::uint32_t>(b.manager.pairs[i].angular[c])) << t << " " << i;
      }
    }
    ASSERT_EQ(a.manager.segments, b.manager.segments) << t;
    ASSERT_TRUE(a.manager.rows == b.manager.rows) << t;
    ASSERT_EQ(pooled.total_contacts(), sequential.total_contacts()) << t;
  }
  for (std::size_t i = 0; i < pooled.cars(); ++i) {
    EXPECT_EQ(pooled.runtime(i).world().outer.image, sequential.runtime(i).world().outer.image) << i;
  }
}

// The props' step works on a second prop world and the prop contacts in lists, both kept from tick
// to tick; a copy of the world keeps neither and makes its own. Copied as a car breaks the cone
// and loses a wheel, the copy races on as the original, props and all, to the bit.
TEST_F(MultiTest, ACopyOfAWorldWithPropsTicksOnAsTheOriginal) {
  const fx::TempDir dir;
  LoadRequest r = request(2);
  r.game_root = with_wheel_level(dir, root(), "0.0001");
  auto loaded_world = MultiRuntime::load_deforming_on(r);
  ASSERT_TRUE(loaded_world.has_value()) << loaded_world.error();
  MultiRuntime& rt = *loaded_world;
  ASSERT_TRUE(rt.enable_dynamic_props(r.game_root).has_value());
  const std::array<Controls, 2> go{Controls{}, Controls{1.0f, 0.0f, 0.3f, false}};
  std::optional<MultiRuntime> copied;
  int compared = 0;
  for (int t = 0; t < 300 && compared < 60; ++t) {
    const auto ticked = rt.tick(go);
    ASSERT_TRUE(ticked.has_value()) << t << ": " << ticked.error();
    if (copied) {
      const auto again = copied->tick(go);
      ASSERT_TRUE(again.has_value()) << t << ": " << again.error();
      const auto* a = rt.prop_world();
      const auto* b = copied->prop_world();
      ASSERT_EQ(copied->world().groups.bodies, rt.world().groups.bodies) << t;
      ASSERT_EQ(copied->total_contacts(), rt.total_contacts()) << t;
      ASSERT_EQ(b->pieces, a->pieces) << t;
      ASSERT_EQ(b->broken, a->broken) << t;
      ASSERT_EQ(b->events, a->events) << t;
      ASSERT_EQ(b->loose.size(), a->loose.size()) << t;
      ASSERT_EQ(b->held.size(), a->held.size()) << t;
      ASSERT_EQ(copied->shapes().size(), rt.shapes().size()) << t;
      ++compared;
    } else if (!rt.prop_world()->pieces.empty()) {
      // The cone broke in this tick: the world is copied before its pieces and the wheel fly.
      copied.emplace(rt);
    }
  }
  ASSERT_EQ(compared, 60);
  EXPECT_FALSE(rt.prop_world()->loose.empty());
}

// On the pool each car's stage works its hull, placement and track contacts out ahead for the
// solver's first call, which takes them when the body and room match. A world copied afresh before
// every tick keeps nothing from the last one, so its stages foresee nothing and every call works
// each car out anew: both must race alike, and as the same world on the calling thread alone, as
// the cars steer into each other and one of them retires (whatever QUOR_THREADS says, a world set
// parallel foresees, even when its stages then run one after another).
TEST_F(MultiTest, WhatTheStagesForeseeIsWhatTheCallWouldFind) {
  for (const bool parallel : {false, true}) {
    MultiRuntime remembering = loaded(4, true);
    side_by_side(remembering);
    remembering.set_parallel(parallel);
    MultiRuntime forgetting = remembering;
    std::uint64_t touching = 0;
    for (int t = 0; t < 120; ++t) {
      // Car 1 fails its stage at tick 50 and retires, which changes the room of the call.
      const std::array<Controls, 4> controls{full_throttle, t == 49 ? broken : Controls{0.8f, 0.0f, -0.4f, false},
                                             Controls{0.6f, 0.0f, 0.5f, false}, Controls{0.4f, 0.0f, -0.2f, false}};
      MultiRuntime fresh = forgetting;
      forgetting = std::move(fresh);
      const auto a = remembering.tick(controls);
      const auto b = forgetting.tick(controls);
      ASSERT_EQ(a.has_value(), b.has_value()) << t;
      ASSERT_EQ(remembering.world().groups.bodies, forgetting.world().groups.bodies) << parallel << " " << t;
      ASSERT_EQ(remembering.total_contacts(), forgetting.total_contacts()) << parallel << " " << t;
      touching += remembering.total_contacts();
    }
    EXPECT_GT(touching, 0u);
    for (std::size_t i = 0; i < remembering.cars(); ++i) {
      EXPECT_EQ(forgetting.runtime(i).world().outer.image, remembering.runtime(i).world().outer.image) << i;
    }
  }
}

// The digest of this process's run on the pool, for the determinism test to compare across
// thread counts.
TEST_F(MultiTest, ParallelRunDigest) {
  MultiRuntime rt = loaded(4, true);
  rt.set_parallel(true);
  std::printf("multi-digest=%016llx\n", static_cast<unsigned long long>(digest_of_run(std::move(rt))));
}

TEST_F(MultiTest, TheSameRunIsBitIdenticalWhateverTheThreads) {
  MultiRuntime sequential = loaded(4, true);
  sequential.set_parallel(false);
  const std::uint64_t expected = digest_of_run(std::move(sequential));
  char want[32];
  std::snprintf(want, sizeof want, "multi-digest=%016llx", static_cast<unsigned long long>(expected));
  for (const char* threads : {"1", "2", "8"}) {
    // The thread cap is read once per process, so each count runs in a process of its own.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string run = std::string("QUOR_THREADS=") + threads + " '" + self +
                            "' --gtest_filter=MultiTest.ParallelRunDigest 2>&1";
    FILE* pipe = popen(run.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ASSERT_EQ(pclose(pipe), 0) << out;
    EXPECT_NE(out.find(want), std::string::npos) << "QUOR_THREADS=" << threads << "\n" << out;
  }
}

}  // namespace
}  // namespace quor_tools::source_vehicle::multi
