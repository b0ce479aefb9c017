/*
 * Checks the damage parts from the shard file up to the pose on screen, mostly without a running
 * program. A small writer builds shard files byte by byte, and stub readings of one standing car
 * take the place of a runtime. The tick tests feed those readings to tick with a rising counter,
 * since a repeated counter does nothing and a lower one throws the car state away. They then look
 * at the angles, bodies and trace text left in DamageParts. The file layout test alone works on
 * disk, with a sample install in a temporary folder.
 */
#include "quor_app/cars/damage_parts.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "quor_app/cars/damage_present.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::damage_parts {
namespace {

constexpr Matrix4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// ---- A small ".ppts" writer ---------------------------------------------------------------------

struct Entry {
  std::string name;  // at most 32 bytes
  std::vector<std::array<float, 6>> points;
  std::optional<std::uint32_t> count;   // overrides the point count
  std::optional<std::uint32_t> offset;  // overrides the block offset

  Entry(std::string n, std::vector<std::array<float, 6>> p, std::optional<std::uint32_t> c = {},
        std::optional<std::uint32_t> o = {})
      : name(std::move(n)), points(std::move(p)), count(c), offset(o) {}
};

// Writes the low byte first, so 65 becomes the bytes 65, 0, 0, 0. The vector must already reach to
// at + 4, as nothing is grown here.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Lays out the whole entry table first and appends the points behind it. With one entry the table
// ends at 4 + 40 = 44, so its points start at byte 44, and each point adds 24 bytes. A given count
// changes only the number in the header, not the records written.
std::vector<std::uint8_t> ppts(const std::vector<Entry>& entries, std::optional<std::uint32_t> count = {}) {
  std::vector<std::uint8_t> b(4 + 40 * entries.size());
  put_u32(b, 0, count.value_or(static_cast<std::uint32_t>(entries.size())));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The table starts out as zeros, so a name shorter than 32 bytes ends in a zero byte and one
    // of exactly 32 has none.
    std::memcpy(b.data() + 4 + 40 * i, e.name.data(), std::min<std::size_t>(e.name.size(), 32));
    // Must be read before this entry's points are appended, because the current size is where they
    // will begin.
    const auto offset = static_cast<std::uint32_t>(b.size());
    put_u32(b, 4 + 40 * i + 32, e.count.value_or(static_cast<std::uint32_t>(e.points.size())));
    put_u32(b, 4 + 40 * i + 36, e.offset.value_or(offset));
    for (const auto& p : e.points) {
      for (float f : p) {
        const auto u = std::bit_cast<std::uint32_t>(f);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
      }
    }
  }
  return b;
}

TEST(DamagePartsPpts, ReadsEntriesKeysAndBounds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string long_name(32, 'q');  // no zero byte: the whole 32 bytes; no "_": empty key
  std::vector<std::uint8_t> big = ppts({Entry{"lac_window_f_0", std::vector<std::array<float, 6>>(4096)}});
  // The full file is 44 + 4096 * 24 = 98348 bytes and its points end on the last one. Taking one
  // byte off shows that the bounds check is exact.
  std::vector<std::uint8_t> short_by_one = big;
  short_by_one.pop_back();

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::expected<ShardPoints, std::string> want;
  };
  std::vector<std::uint8_t> zero(4, 0);
  // The writer puts out only the count here, and the resize brings the file to 2704 bytes, room
  // for 65 records. Length is then no reason to refuse it, which leaves the limit of 64 entries.
  std::vector<std::uint8_t> many = ppts(std::vector<Entry>{}, 65);
  many.resize(4 + 40 * 65 + 100);
  ShardPoints four_k{{"window_f", std::vector<ShardPoint>(4096)}};
  // A record's name fills bytes 4 to 35, its count 36 to 39 and its offset 40 to 43, so a cut at
  // 30 falls inside the name and a cut at 40 leaves out the offset. The offset 0xFFFFFFF0 plus one
  // point of 24 bytes would wrap to 8 in 32 bits and seem to lie inside the file. A dropped point
  // takes only itself away: "side" keeps its key with an empty list.
  const std::vector<Case> cases = {
      {"four zero bytes", zero, ShardPoints{}},
      {"three bytes", {0, 0, 0}, std::unexpected("truncated ppts")},
      {"65 entries, long enough", many, std::unexpected("too many ppts entries")},
      {"a name cut short", [] { auto b = ppts({Entry{"lac_window_f_0", {}}}); b.resize(30); return b; }(),
       std::unexpected("truncated ppts name")},
      {"a count cut short", [] { auto b = ppts({Entry{"lac_window_f_0", {}}}); b.resize(40); return b; }(),
       std::unexpected("truncated ppts")},
      {"keys", ppts({Entry{"lac_window_fl_0", {{1, 2, 3, 4, 5, 6}}}, Entry{"window", {{7, 7, 7, 7, 7, 7}}},
                     Entry{"lac_window", {}}, Entry{long_name, {}}}),
       ShardPoints{{"window_fl", {{{1, 2, 3}, {4, 5, 6}}}}, {"", {{{7, 7, 7}, {7, 7, 7}}}}}},
      {"4096 points to the end", big, four_k},
      {"one byte short", short_by_one, std::unexpected("ppts points outside file")},
      {"4097 points", ppts({Entry{"a_b_c", {}, 4097, 4}}), std::unexpected("ppts points outside file")},
      {"an offset near 2^32", ppts({Entry{"a_b_c", {}, 1, 0xFFFFFFF0u}}), std::unexpected("ppts points outside file")},
      {"a NaN point dropped alone",
       ppts({Entry{"x_glass_0", {{1, 1, 1, 1, 1, 1}, {1, nan, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}},
             Entry{"x_side_0", {{0, 0, 0, 0, 0, std::numeric_limits<float>::infinity()}}}}),
       ShardPoints{{"glass", {{{1, 1, 1}, {1, 1, 1}}, {{2, 2, 2}, {2, 2, 2}}}}, {"side", {}}}},
      {"two entries of one key in order",
       ppts({Entry{"lac_window_b_0", {{1, 0, 0, 0, 0, 0}}}, Entry{"lac_window_b_1", {{2, 0, 0, 0, 0, 0}}}}),
       ShardPoints{{"window_b", {{{1, 0, 0}, {}}, {{2, 0, 0}, {}}}}}},
  };
  // Compares the whole result, so a failing case must also give the exact error text.
  for (const Case& c : cases) EXPECT_EQ(read_ppts(c.bytes), c.want) << c.what;

  EXPECT_EQ(ppts_key("lac_window_fl_0"), "window_fl");
  EXPECT_EQ(ppts_key("window"), "");
  EXPECT_EQ(ppts_key("lac_window"), "");
  // 65 entries of a file long enough to hold their records still fail on the count.
  EXPECT_EQ(read_ppts(ppts(std::vector<Entry>(65, Entry{"a_b_c", {}}))).error(), "too many ppts entries");
}

// ---- Hinges and matrices ---------------------------------------------------------------------------

TEST(DamagePartsHinge, RowsOfTheTable) {
  // Minimum, centre and maximum differ on every axis (-1, 0, 1 in x; 0, 0.5, 1 in y; 0, 1, 2 in
  // z), so each pivot below tells which face of the box it was taken from.
  const Box box{{-1, 0, 0}, {1, 1, 2}};
  struct Row {
    const char* name;
    Vec3 pivot;
    Vec3 axis;
    float limit;
  };
  const std::vector<Row> rows = {
      {"boot", {0, 1, 2}, {1, 0, 0}, 30.0f * 0.017453292f},
      {"bonnet", {0, 1, 0}, {-1, 0, 0}, 0.5f},
      {"door_fl", {1, 0.5f, 2}, {0, -1, 0}, 0.4f},
      {"door_bl", {1, 0.5f, 2}, {0, -1, 0}, 0.4f},
      {"door_fr", {-1, 0.5f, 2}, {0, 1, 0}, 0.4f},
      {"wing_fl", {0, 0.5f, 0}, {0, 1, 0}, 0.15f},
      {"wing_br", {0, 0.5f, 0}, {0, -1, 0}, 0.15f},
      {"bumper_fl", {-1, 1, 1}, {0, 0, -1}, 0.3f},
      {"bumper_br", {1, 1, 1}, {0, 0, 1}, 0.3f},
      {"bumper_bm", {1, 1, 1}, {0, 0, 1}, 0.4f},
      {"exhaust_bl", {0, 1, 2}, {1, 0, 0}, 2.0f * 0.66f},
  };
  for (const Row& r : rows) {
    // The 30 degrees show up only in the boot's limit, about 0.524 radians, and the reference of 2
    // only in the exhaust's, 2 * 0.66 = 1.32.
    const std::optional<Hinge> h = hinge(r.name, box, 30.0f, 2.0f);
    ASSERT_TRUE(h) << r.name;
    EXPECT_EQ(h->pivot, r.pivot) << r.name;
    EXPECT_EQ(h->axis, r.axis) << r.name;
    EXPECT_FLOAT_EQ(h->limit, r.limit) << r.name;
    // The swing is a unit vector at right angles to the axis, pointing the way the centre moves.
    EXPECT_NEAR(length(h->swing), 1.0f, 1e-6f) << r.name;
    EXPECT_NEAR(dot(h->swing, h->axis), 0.0f, 1e-6f) << r.name;
  }
  // door_fl: centre (0, 0.5, 1) - pivot (1, 0.5, 2) = (-1, 0, -1); (0,-1,0) x that = (1, 0, -1)/sqrt2.
  const Hinge door = *hinge("door_fl", box, 0, 0);
  EXPECT_NEAR(door.swing.x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(door.swing.z, -std::sqrt(0.5f), 1e-6f);
  // A flat box puts the centre on the hinge line: no direction to swing in.
  EXPECT_EQ(hinge("wing_fl", Box{{-1, 0, 0}, {1, 1, 0}}, 0, 0)->swing, (Vec3{0, 0, 0}));
  // The mirrors begin with "wing_" and "bumper_fm" with "bumper_", so the start of a name is not
  // enough to earn a hinge; neither is "door" without its ending.
  for (const char* none : {"bumper_fm", "wing_mirror_l", "wing_mirror_r", "window_fl", "door"}) {
    EXPECT_FALSE(hinge(none, box, 30, 2)) << none;
  }
}

// Column-major order puts the translation in elements 12 to 14.
Matrix4 translated(Vec3 t) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t.x, t.y, t.z, 1}; }

TEST(DamagePartsMatrix, PartAndWheelByBothRules) {
  Debris d;
  d.base = translated({1, 0, 0});
  d.centre = {1, 0, 0};
  d.position = {1, 5, 0};
  d.orientation = Quat::from_axis_angle({0, 1, 0}, 3.14159265f / 2);
  // The body: turned a quarter about its centre and lifted 5; base point (0,0,0) -> (1,0,0) -> ...
  Part part;
  EXPECT_FALSE(part.world());
  part.debris = d;
  const Matrix4 own = *part.world();
  // A point at the base's origin is the centre: it stays at the position.
  EXPECT_NEAR(own[12], 1.0f, 1e-6f);
  EXPECT_NEAR(own[13], 5.0f, 1e-6f);
  EXPECT_NEAR(own[0], 0.0f, 1e-6f);   // x axis turned onto -z
  EXPECT_NEAR(own[2], -1.0f, 1e-6f);
  // Carried by the shared world: current * rest^-1 * base.
  part.physics = Physics{translated({0, 0, 1}), translated({3, 0, 1})};
  const Matrix4 carried = *part.world();
  EXPECT_NEAR(carried[12], 4.0f, 1e-6f);
  EXPECT_NEAR(carried[0], 1.0f, 1e-6f);

  LostWheel wheel;
  EXPECT_FALSE(wheel.matrix());
  wheel.debris = d;
  wheel.detached = translated({0, 2, 0});
  // With a debris body alone, the wheel's detached matrix plays no part.
  EXPECT_EQ(*wheel.matrix(), own);
  // Now the detached matrix is the one that is moved: its height of 2 stays and the shared world
  // adds 7 in z. The x of 1 from the debris base does not appear.
  wheel.physics = Physics{identity, translated({0, 0, 7})};
  const Matrix4 w = *wheel.matrix();
  EXPECT_NEAR(w[13], 2.0f, 1e-6f);
  EXPECT_NEAR(w[14], 7.0f, 1e-6f);
}

// ---- Install ---------------------------------------------------------------------------------------

TEST(DamagePartsBuild, WarnsAndTraces) {
  quor_tools::loose_parts::Config config;
  config.overall_scale = 4.0f;
  config.half_extent_x = 0.9f;
  const std::vector<std::uint8_t> shards = ppts({Entry{"lac_window_f_0", {{0, 0, 0, 0, 0, 1}}}});
  {
    std::ostringstream trace, warnings;
    // The first model is complete, yet one missing configuration makes the whole build return
    // none.
    const std::vector<ModelSource> models = {ModelSource{"lac", config, shards},
                                             ModelSource{"other", std::unexpected("no such file"), shards}};
    EXPECT_FALSE(build(models, std::vector<std::size_t>{0, 1}, std::nullopt, false, trace, warnings));
    EXPECT_EQ(warnings.str(), "Visual damage parts unavailable; driving continues: no such file\n");
  }
  std::ostringstream trace, warnings;
  // Two bytes cannot hold the four-byte count. Only this model loses its shards, which shows as
  // shard_windows=0 in its trace line.
  const std::vector<ModelSource> models = {ModelSource{"lac", config, shards},
                                           ModelSource{"zed", config, std::vector<std::uint8_t>{1, 0}}};
  const std::optional<DamageParts> dp = build(models, std::vector<std::size_t>{0, 1, 1}, std::nullopt, true, trace,
                                              warnings);
  ASSERT_TRUE(dp);
  EXPECT_EQ(warnings.str(), "Glass shard points unavailable: cars/zed/zed.ppts: truncated ppts\n");
  EXPECT_EQ(trace.str(),
            "drive_damage_parts enabled=true scalar=4 crack_cos=0.9998477 smash_cos=0.9993908 smash_light=0.1 "
            "front=0 rear=0 half_width=0.9 roof=0 shard_windows=1 policy=recovered-zones-authored-motion\n"
            "drive_damage_parts enabled=true car=zed scalar=4 crack_cos=0.9998477 smash_cos=0.9993908 "
            "smash_light=0.1 front=0 rear=0 half_width=0.9 roof=0 shard_windows=0 "
            "policy=recovered-zones-authored-motion\n");
  // The number in the texture path is the model's index, not the car's: cars 1 and 2 both use
  // model 1.
  EXPECT_EQ(dp->models[1].glass_texture, "car1/zed_glass_dm.tga");
  EXPECT_EQ(dp->models[0].light_texture, "car0/lac_lights_dm.tga");
  EXPECT_EQ(dp->car_models, (std::vector<std::size_t>{0, 1, 1}));
  EXPECT_TRUE(dp->zones);
  EXPECT_FALSE(dp->last_tick);
}

TEST(DamagePartsBuild, CameraOverride) {
  EXPECT_FALSE(camera_override("1,2,3"));
  EXPECT_FALSE(camera_override("-1,2,3,4"));
  // The piece "x" is dropped before the count is checked, so five pieces leave the four that are
  // needed.
  EXPECT_EQ(camera_override("0,1,x,2,3"), (std::array<float, 4>{0, 1, 2, 3}));
}

// ---- The tick on a stub runtime -------------------------------------------------------------------

Ground flat(float height) {
  // The height is captured by value, because the returned function outlives this call.
  return [height](Vec3) { return std::optional<float>(height); };
}

Reading car_at_rest() {
  Reading r;
  r.pose = translated({0, 0.5f, 0});
  r.mass = 1200.0f;
  r.ground = flat(0.0f);
  for (std::size_t w = 0; w < 4; ++w) {
    // Even wheels stand at x 0.8 and the first two at z 1.3, so wheel 2 is at (0.8, 0.3, -1.3).
    // The height of 0.3 returns as the resting height of a lost wheel in the trace test.
    r.wheel_centres[w] = {w % 2 == 0 ? 0.8f : -0.8f, 0.3f, w < 2 ? 1.3f : -1.3f};
    r.wheel_matrices[w] = translated(r.wheel_centres[w]);
  }
  return r;
}

// One car on one model with boxes for door_fl and bonnet only. A test that needs another part to
// swing has to add its box, as the bad limit test does for the boot.
DamageParts with_layout() {
  DamageParts dp;
  ModelDamage model;
  model.config.boot_max_angle = 40.0f;
  model.layout = Layout{{{"door_fl", Box{{0.7f, 0.1f, 0.0f}, {0.8f, 1.0f, 1.0f}}},
                         {"bonnet", Box{{-0.7f, 0.6f, 0.8f}, {0.7f, 0.7f, 2.0f}}}},
                        {},
                        {}};
  dp.models.push_back(model);
  dp.car_models = {0};
  return dp;
}

TEST(DamagePartsTick, CounterRepeatAndRewind) {
  DamageParts dp = with_layout();
  std::ostringstream trace;
  TickInput in;
  in.readings = {car_at_rest()};
  in.readings[0].parts = {{"door_fl", State::loose}};
  in.tick = 5;
  tick(dp, in, trace);
  ASSERT_EQ(dp.cars.size(), 1u);
  const float angle = dp.cars[0].parts["door_fl"].angle;
  EXPECT_GT(angle, 0.0f);
  tick(dp, in, trace);  // the same counter: handled already
  EXPECT_EQ(dp.cars[0].parts["door_fl"].angle, angle);
  EXPECT_FALSE(dp.rewound);
  // A counter that falls from 5 to 3 is a rewind. The readings are emptied as well, so no car
  // state is built up again in the same call and the cleared list can be seen.
  in.tick = 3;
  in.readings.clear();
  tick(dp, in, trace);
  EXPECT_TRUE(dp.cars.empty());
  EXPECT_TRUE(dp.rewound);
  EXPECT_EQ(dp.last_tick, 3u);
  // A held drive and tick 0 only record the counter.
  in.readings = {car_at_rest()};
  in.tick = 4;
  in.hold = true;
  tick(dp, in, trace);
  EXPECT_TRUE(dp.cars.empty());
  EXPECT_EQ(dp.last_tick, 4u);
}

TEST(DamagePartsTick, LooseDoorSettlesAtHalfItsLimitAndBounces) {
  DamageParts dp = with_layout();
  std::ostringstream trace;
  TickInput in;
  in.readings = {car_at_rest()};
  in.readings[0].parts = {{"door_fl", State::loose}};
  bool bounced = false;
  for (std::uint64_t t = 1; t <= 300; ++t) {
    in.tick = t;
    // A copy, since tick changes the part in place and the check below needs the speed from before
    // the step. No car state exists ahead of the first tick, so a default part stands in.
    const Part before = dp.cars.empty() ? Part{} : dp.cars[0].parts["door_fl"];
    tick(dp, in, trace);
    const Part& after = dp.cars[0].parts["door_fl"];
    if (after.angle == 0.4f || after.angle == 0.0f) {
      // At a stop the speed is turned back at 0.3 of what it was after the spring step.
      const float omega = before.angular_velocity +
                          (-30.0f * (before.angle - 0.2f) - 2.5f * before.angular_velocity) * dt;
      EXPECT_NEAR(after.angular_velocity, -0.3f * omega, 1e-5f);
      bounced = true;
    }
  }
  EXPECT_TRUE(bounced);
  EXPECT_NEAR(dp.cars[0].parts["door_fl"].angle, 0.2f, 1e-3f);
  // Swinging writes no trace line, even when the door hits a stop.
  EXPECT_EQ(trace.str(), "");
}

TEST(DamagePartsTick, ABadLimitNeverSwings) {
  for (const float limit : {-0.4f, std::numeric_limits<float>::quiet_NaN()}) {
    DamageParts dp = with_layout();
    dp.models[0].config.boot_max_angle = limit;
    // The shared layout has no boot box, and without one the boot would stay shut whatever its
    // limit.
    dp.models[0].layout->hinge_bounds["boot"] = Box{{-0.7f, 0.5f, -2}, {0.7f, 0.7f, -1}};
    std::ostringstream trace;
    TickInput in;
    in.readings = {car_at_rest()};
    in.readings[0].parts = {{"boot", State::loose}};
    for (std::uint64_t t = 1; t <= 50; ++t) {
      in.tick = t;
      tick(dp, in, trace);
    }
    // An angle that had turned into NaN would fail here too, since NaN equals nothing.
    EXPECT_EQ(dp.cars[0].parts["boot"].angle, 0.0f);
    EXPECT_EQ(dp.cars[0].parts["boot"].state, State::loose);
  }
}

// A run that draws nothing spawns no parts to lay the car out from: the sample car's own files give
// its bonnet the hinge it has on screen, where the car's model offset places it, so that the loose
// bonnet swings open; laid out from no parts at all it stays shut.
TEST(DamagePartsFileLayout, TheSampleCarsFilesGiveItsLooseBonnetAHinge) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  const auto car = quor_tools::car::Car::default_car();
  const auto laid = file_layout(dir.path(), car, "LOD0_", identity);
  ASSERT_TRUE(laid) << laid.error();
  const auto bonnet = laid->hinge_bounds.find("bonnet");
  ASSERT_NE(bonnet, laid->hinge_bounds.end());
  EXPECT_LT(bonnet->second.min.z, bonnet->second.max.z);
  EXPECT_LT(bonnet->second.min.x, bonnet->second.max.x);
  // Lifting the model offset by 0.25 must move the box by just that in y and leave z alone, which
  // shows that the offset is applied to the placed part.
  const auto raised = file_layout(dir.path(), car, "LOD0_", translated({0, 0.25f, 0}));
  ASSERT_TRUE(raised) << raised.error();
  EXPECT_FLOAT_EQ(raised->hinge_bounds.at("bonnet").min.y, bonnet->second.min.y + 0.25f);
  EXPECT_FLOAT_EQ(raised->hinge_bounds.at("bonnet").max.z, bonnet->second.max.z);
  // The name makes a car, but the sample install has no files for it, so the result must be an
  // error and not an empty layout.
  EXPECT_FALSE(file_layout(dir.path(), *quor_tools::car::Car::make("nocar"), "LOD0_", identity));

  for (const bool files : {true, false}) {
    DamageParts dp;
    ModelDamage model;
    // Both runs have a layout; the second one is empty. That sets a missing box apart from a
    // missing layout.
    model.layout = files ? *laid : Layout{};
    dp.models.push_back(model);
    dp.car_models = {0};
    std::ostringstream trace;
    TickInput in;
    in.readings = {car_at_rest()};
    in.readings[0].parts = {{"bonnet", State::loose}};
    for (std::uint64_t t = 1; t <= 30; ++t) {
      in.tick = t;
      tick(dp, in, trace);
    }
    if (files) {
      EXPECT_GT(dp.cars[0].parts["bonnet"].angle, 0.0f);
    } else {
      EXPECT_EQ(dp.cars[0].parts["bonnet"].angle, 0.0f);
    }
  }
}

TEST(DamagePartsTick, DetachedOutsideTheBoundsKeepsItsState) {
  DamageParts dp = with_layout();
  std::ostringstream trace;
  TickInput in;
  in.readings = {car_at_rest()};
  in.readings[0].parts = {{"wing_mirror_l", State::detached}};
  in.tick = 1;
  tick(dp, in, trace);
  // Looking up a name that is not in the map adds an attached part, so this holds whether tick
  // kept no record or left one unchanged.
  EXPECT_EQ(dp.cars[0].parts["wing_mirror_l"].state, State::attached);
  EXPECT_FALSE(dp.cars[0].parts["wing_mirror_l"].debris);
}

TEST(DamagePartsTick, ADroppedWheelBouncesAndRests) {
  Debris d;
  d.kind = Debris::Kind::point;
  d.position = d.centre = {0, 1, 0};
  d.clearance = 0.3f;
  // Starts with a ground height that does not match the query. Resting at 0.3 instead of 1.3 shows
  // that step asks for the ground again.
  d.ground = 1.0f;
  const Ground ground = flat(0.0f);
  float before = 0.0f;
  bool bounced = false;
  for (int i = 0; i < 400 && !d.at_rest; ++i) {
    // The falling speed after this tick's pull and before any bounce, which step itself does not
    // expose.
    before = d.velocity.y - 0.15696001f;
    d.step(ground);
    if (before < 0.0f && d.velocity.y > 0.0f) {
      EXPECT_EQ(d.position.y, 0.3f);
      // A bounce keeps a quarter of the landing speed, so landing at 4 leaves at 1. Rebounds under
      // 0.3 end the motion, which means any landing slower than 1.2.
      EXPECT_NEAR(d.velocity.y, -0.25f * before, 1e-6f);
      bounced = true;
    }
  }
  EXPECT_TRUE(bounced);
  ASSERT_TRUE(d.at_rest);
  EXPECT_EQ(d.position.y, 0.3f);
  EXPECT_LT(std::abs(0.25f * before), 0.3f);  // it stopped on the first bounce slower than 0.3
  const Vec3 rest = d.position;
  d.step(ground);
  EXPECT_EQ(d.position, rest);
}

TEST(DamagePartsTick, TraceLines) {
  DamageParts dp = with_layout();
  dp.zones = true;
  std::ostringstream trace;
  TickInput in;
  in.readings = {car_at_rest()};
  Reading& r = in.readings[0];
  // Differs from the drive's counter of 1 below, so the lines show that they print the runtime's
  // count.
  r.runtime_tick = 17;
  r.detached_wheels = 0b0100;
  r.impact_strength = 1.5f;
  r.zones[2] = 0.5f;
  // The event writes the part's line, with 12.34 cut to one decimal, while the parts map below
  // sets the state that takes the bonnet off.
  r.events = {PartEvent{"bonnet", State::detached, 12.34f, 10.0f}};
  r.parts = {{"bonnet", State::detached}};
  in.tick = 1;
  tick(dp, in, trace);
  EXPECT_EQ(trace.str(),
            "drive_wheel_detached car=0 tick=17 wheel=2 impact_strength=Some(1.5)\n"
            "drive_damage_zones car=0 tick=17 mass=1200 zones=[0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
            "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]\n"
            "drive_damage_part car=0 tick=17 part=bonnet state=Detached zone=12.3 threshold=10.0\n");
  // The bonnet comes to rest in time, with its line.
  r.events.clear();
  std::string rest;
  for (std::uint64_t t = 2; t < 3000 && rest.empty(); ++t) {
    in.tick = t;
    std::ostringstream more;
    tick(dp, in, more);
    rest = more.str();
  }
  ASSERT_TRUE(dp.cars[0].parts["bonnet"].debris->at_rest);
  EXPECT_TRUE(rest.starts_with("drive_damage_part_rest car=0 tick=17 part=bonnet face=")) << rest;
  EXPECT_NE(rest.find(" low="), std::string::npos);
  EXPECT_NE(rest.find(" touching="), std::string::npos);
  // The wheel's kick threw it clear of the car, and it rests on the ground at its clearance.
  EXPECT_TRUE(dp.cars[0].wheels[2].debris->at_rest);
  EXPECT_NEAR(dp.cars[0].wheels[2].debris->position.y, 0.3f, 1e-6f);
}

// ---- Determinism and restore ----------------------------------------------------------------------

struct Outcome {
  // Two matrices per tick from tick 21 on, the wheel's and then the bonnet's, so 600 ticks give
  // 1160 and the wheels sit at the even places.
  std::vector<Matrix4> matrices;
  std::string lines;
};

// Drives one fixed script: speed 10 until tick 49, a dead stop from 50, and a wheel and the bonnet
// off at tick 20. The reading lives across the loop, so what tick 20 sets stays set. The value
// calls throw if a lost part has no body.
Outcome run(std::uint64_t ticks, const std::optional<std::pair<std::uint64_t, Saved>>& restore_at = {},
        Saved* save_at_100 = nullptr) {
  DamageParts dp = with_layout();
  std::ostringstream trace;
  TickInput in;
  in.readings = {car_at_rest()};
  Outcome out;
  for (std::uint64_t t = 1; t <= ticks; ++t) {
    Reading& r = in.readings[0];
    r.runtime_tick = t;
    r.velocity = {0, 0, t < 50 ? 10.0f : 0.0f};
    if (t == 20) {
      r.detached_wheels = 1;
      r.impact_strength = 2.0f;
      r.parts = {{"bonnet", State::detached}};
    }
    // The restore has to come before the tick: the snapshot's last tick is 100, so 101 is the next
    // one in order.
    if (restore_at && t == restore_at->first) dp.restore(restore_at->second);
    in.tick = t;
    tick(dp, in, trace);
    if (save_at_100 && t == 100) *save_at_100 = dp.save();
    if (t >= 21) {
      out.matrices.push_back(dp.cars[0].wheels[0].matrix().value());
      out.matrices.push_back(dp.cars[0].parts["bonnet"].world().value());
    }
  }
  out.lines = trace.str();
  return out;
}

TEST(DamagePartsTick, RunsRepeatBitForBitAndRestoreReplaysThem) {
  Saved at100;
  const Outcome a = run(600, std::nullopt, &at100);
  const Outcome b = run(600);
  // Compared exactly and not within a tolerance, because a small difference would grow over the
  // ticks of a rewound drive.
  EXPECT_EQ(a.matrices, b.matrices);
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_NE(a.lines.find("drive_wheel_detached car=0 tick=20 wheel=0"), std::string::npos);
  // The wheel and the bonnet both moved after coming off.
  EXPECT_NE(a.matrices.front(), a.matrices[a.matrices.size() - 2]);

  // Restoring tick 100's snapshot at tick 101 gives the same ticks after it.
  DamageParts dp = with_layout();
  // Gives restore an existing car to replace.
  dp.cars = {CarDamage{}};
  dp.restore(at100);
  EXPECT_TRUE(dp.rewound);
  EXPECT_EQ(dp.last_tick, 100u);
  const Outcome c = run(600, std::make_pair(std::uint64_t{101}, at100));
  EXPECT_EQ(c.matrices, a.matrices);
}

// ---- Lost wheels on screen ------------------------------------------------------------------------

TEST(DamagePartsLostWheels, FollowFlagAndFraction) {
  DamageParts dp;
  // Mixes only the translation and takes the turn from the current pose, which is enough for the
  // unturned matrices here.
  const Blend blend = [](const Matrix4& p, const Matrix4& c, float f) {
    Matrix4 m = c;
    for (std::size_t i = 12; i < 15; ++i) m[i] = p[i] + (c[i] - p[i]) * f;
    return m;
  };
  WheelPart rim{0, 2, translated({0, 0.1f, 0}), true};
  EXPECT_FALSE(lost_wheel_pose(dp, rim, 0.5f, blend));  // no cars yet
  dp.cars.resize(1);
  EXPECT_FALSE(lost_wheel_pose(dp, rim, 0.5f, blend));  // wheel 2 is on the car
  Debris d;
  d.base = translated({1, 0, 0});
  d.centre = {1, 0, 0};
  d.position = {5, 0, 0};
  dp.cars[0].wheels[2].debris = d;
  // The body puts the wheel at (5, 0, 0) and the part's rest matrix adds 0.1 in y. With no
  // previous pose a fraction of 0 has nothing to go back to.
  EXPECT_EQ(lost_wheel_pose(dp, rim, 0.0f, blend), translated({5, 0.1f, 0}));  // no previous pose: current
  dp.cars[0].wheels[2].previous_world = translated({3, 0, 0});
  // Now a fraction of 0 gives the previous pose, x 3, with the same rest offset on top.
  EXPECT_EQ(lost_wheel_pose(dp, rim, 0.0f, blend), translated({3, 0.1f, 0}));
  WheelPart stays = rim;
  stays.follows = false;
  EXPECT_FALSE(lost_wheel_pose(dp, stays, 0.0f, blend));
  WheelPart other_car = rim;
  // Only car 0 exists, so a car number past the list gives no pose instead of reading beyond it.
  other_car.car = 1;
  EXPECT_FALSE(lost_wheel_pose(dp, other_car, 0.0f, blend));
  WheelPart no_wheel = rim;
  no_wheel.wheel.reset();
  EXPECT_FALSE(lost_wheel_pose(dp, no_wheel, 0.0f, blend));
}


TEST(DamagePartsLostWheels, WhichPartsGoWithTheWheel) {
  struct Case {
    const char* name;
    bool follows;
  };
  // Only the piece after the last "_" counts, and it must match as a whole: "x_disc_br" ends in
  // "br" and "x_wheel_fl_hubcap" in "hubcap", so both go with the wheel.
  for (const Case& c : {Case{"x_wheel_fl", true}, Case{"x_tyre_fl_wall", true}, Case{"x_disc_br", true},
                        Case{"opponent1 x_wheel_fl_hub", false}, Case{"x_wheel_bl_disc", false}, Case{"hub", false},
                        Case{"x_wheel_fl_hubcap", true}}) {
    EXPECT_EQ(follows_lost_wheel(c.name), c.follows) << c.name;
  }
}

}  // namespace
}  // namespace quor_app::damage_parts
