#include "quor_tools/vehicle/source_vehicle/runtime.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/jpk_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/install/sample_track.hpp"
#include "quor_fixtures/track/progress_writer.hpp"
#include "quor_fixtures/render/car_parts.hpp"
#include "quor_fixtures/vehicle/car_model.hpp"
#include "quor_fixtures/vehicle/drivable_car.hpp"
#include "quor_tools/track/dynamic_props/bodies.hpp"
#include "quor_tools/vehicle/source_vehicle/impact_strength.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_tools::source_vehicle {
namespace {

namespace qw = quor_world;
namespace si = qw::standard_image;
namespace f = si::field;
namespace fx = quor_fixtures;

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// The drivable car on the sample route's ground: the least a load reads.
class Installation {
 public:
  Installation() {
    for (const auto& [path, bytes] : fx::sample_install::track_ground_files()) put(path, bytes);
    for (const auto& [path, bytes] : fx::drivable_car::car_files("lac")) put(path, bytes);
    raceload(fx::drivable_car::handling_damage(), std::nullopt, "standard.hdm");
  }

  void put(const std::filesystem::path& path, const Bytes& bytes) const {
    dir_.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void raceload(const std::string& hdm, std::optional<std::uint32_t> declared, const std::string& name) const {
    fx::jpk::Archive archive;
    archive.entries.push_back({name, text(hdm), {}, declared});
    put("raceload.jpk", fx::jpk::write(archive));
  }
  void tuning(const std::vector<fx::tuning::Fields>& rows) const { put("cars/lac/lac.csv", fx::tuning::write(rows)); }
  void description(const fx::binxml::Element& root) const { put("cars/lac/lac.ned", fx::binxml::write(root)); }

  std::expected<Runtime, std::string> load(std::string_view slot = "slot_00") const {
    return Runtime::load(dir_.path(), route::Route::default_route(), car::Car::default_car(), slot, single_car_identity);
  }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  fx::TempDir dir_;
};

// The car's high-detail scene as its loose parts: four tyres and rims and a bonnet.
Bytes loose_part_scene() {
  std::vector<fx::pssg::CarPart> parts;
  const struct {
    const char* corner;
    float x, z;
  } corners[] = {{"bl", 0.78f, -1.3f}, {"br", -0.78f, -1.3f}, {"fl", 0.8f, 1.3f}, {"fr", -0.8f, 1.3f}};
  for (const auto& c : corners) {
    parts.push_back({std::string("LOD0_tyre_") + c.corner, {{c.x - 0.12f, 0.0f, c.z - 0.3f}, {c.x + 0.12f, 0.6f, c.z + 0.3f}}});
    parts.push_back({std::string("LOD0_wheel_") + c.corner, {{c.x - 0.06f, 0.1f, c.z - 0.2f}, {c.x + 0.06f, 0.5f, c.z + 0.2f}}});
  }
  parts.push_back({"LOD0_bonnet", {{-0.7f, 0.8f, 0.8f}, {0.7f, 0.9f, 2.0f}}});
  return fx::pssg::car_parts_scene(parts);
}

// The whole sample installation with the route's boundary walls and the car's loose parts,
// shared by the tests that only read it.
class SampleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fx::TempDir();
    ASSERT_TRUE(fx::sample_install::write(root()).has_value());
    fx::collision_tree::Soup soup;
    // A wall across the start straight 30 m ahead of pole.
    soup.min = {29.0f, -1.0f, -61.0f};
    soup.max = {31.0f, 5.0f, -33.0f};
    soup.materials = {0x44414F52u};  // "ROAD"
    soup.points = {{wall_x, 0.0f, -60.0f}, {wall_x, 0.0f, -34.0f}, {wall_x, 4.0f, -47.0f}};
    soup.triangles = {{0, 1, 2}};
    const Bytes walls = fx::collision_tree::cqtc(fx::collision_tree::cqtc_soup(soup));
    dir_->write("game/tracks/europe/donington/route_0/boundarylines.cqtc",
                std::string_view(reinterpret_cast<const char*>(walls.data()), walls.size()));
    const Bytes scene = loose_part_scene();
    dir_->write("game/cars/lac/lac_highLOD.pssg", std::string_view(reinterpret_cast<const char*>(scene.data()), scene.size()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path root() { return dir_->path() / "game"; }
  static std::expected<Runtime, std::string> load() {
    return Runtime::load(root(), route::Route::default_route(), car::Car::default_car(), "slot_00",
                         single_car_identity);
  }
  static Runtime loaded() {
    auto rt = load();
    EXPECT_TRUE(rt.has_value()) << rt.error();
    return std::move(*rt);
  }
  // The body geometry of another car, for the calls that take one.
  static body_geometry::BodyGeometry geometry() {
    Runtime other = loaded();
    auto g = other.prepare_body_geometry(root(), fx::car_collision::cd01());
    EXPECT_TRUE(g.has_value()) << g.error();
    return std::move(*g);
  }

  static constexpr float wall_x = 30.0f;
  static fx::TempDir* dir_;
};
fx::TempDir* SampleTest::dir_ = nullptr;

constexpr Controls full_throttle{1.0f, 0.0f, 0.0f, false};

// The car ticked `ticks` times as a field of one (without body geometry), as it stands then.
Runtime ticked_alone(Runtime car, const Controls& controls, int ticks = 1) {
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(car), std::nullopt);
  for (int t = 0; t < ticks; ++t) EXPECT_TRUE(field.tick(std::array{controls}).has_value()) << t;
  EXPECT_FALSE(field.retirement(0));
  return field.runtime(0);
}

// --- Loading ---

TEST(RuntimeLoad, GridSlotNames) {
  const Installation install;
  EXPECT_TRUE(install.load("slot_01").has_value());
  // The bare prefix passes the name check and fails in the grid reader.
  const auto bare = install.load("slot_");
  ASSERT_FALSE(bare.has_value());
  EXPECT_NE(bare.error(), "invalid grid slot");
  for (const std::string slot : {"slot-01", "Slot_01", "slot_01 ", "slot_0123456789012345678901234567", "slo", ""}) {
    const auto r = install.load(slot);
    ASSERT_FALSE(r.has_value()) << slot;
    EXPECT_EQ(r.error(), "invalid grid slot") << slot;
  }
  // 32 bytes is the longest name checked; this one has no marker.
  const auto longest = install.load("slot_012345678901234567890123456");
  ASSERT_FALSE(longest.has_value());
  EXPECT_NE(longest.error(), "invalid grid slot");
}

TEST(RuntimeLoad, ACorruptGridNamesItsFile) {
  const Installation install;
  install.put("tracks/europe/donington/route_0/grids.pssg", text("PSSG not a package"));
  const auto r = install.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("tracks/europe/donington/route_0/grids.pssg: at 0x", 0), 0u) << r.error();
}

TEST(RuntimeLoad, ExactlyOneTuningRow) {
  const Installation install;
  install.tuning({fx::drivable_car::row(), fx::drivable_car::row()});
  auto r = install.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cars/lac/lac.csv: expected one car tuning row");
  // A table without rows is already the tuning reader's refusal.
  install.tuning({});
  r = install.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cars/lac/lac.csv: at 0x0: tuning table has no populated rows");
}

TEST(RuntimeLoad, TheHandlingDamageMustBeAnUnpackedStandardHdm) {
  const Installation install;
  const std::string hdm = fx::drivable_car::handling_damage();
  install.raceload(hdm, static_cast<std::uint32_t>(hdm.size() + 7), "standard.hdm");
  auto r = install.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "compressed HDM unsupported");
  // The name is matched byte for byte.
  install.raceload(hdm, std::nullopt, "Standard.hdm");
  r = install.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "missing Standard HDM");
}

TEST(RuntimeLoad, WheelWidths) {
  const Installation install;
  auto without = [](std::string_view name, std::optional<std::string> value) {
    fx::binxml::Element root = fx::drivable_car::description();
    auto& attributes = root.children.at(0).attributes;
    for (auto& [key, v] : attributes) {
      if (key == name && value) v = *value;
    }
    if (!value) std::erase_if(attributes, [&](const auto& a) { return a.first == name; });
    return root;
  };
  install.description(without("m_front_l_width", std::nullopt));
  auto r = install.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cars/lac/lac.ned: missing width");
  // A decimal comma is a number the parser refuses, not a missing width.
  install.description(without("m_rear_r_width", "0,24"));
  r = install.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "cars/lac/lac.ned: invalid float literal");
}

TEST(RuntimeLoad, TheFileBoundHoldsAtItsEdge) {
  const fx::TempDir dir;
  dir.write("exact.bin", std::string(64, 'x'));
  dir.write("over.bin", std::string(65, 'x'));
  const auto exact = read(dir.path(), "exact.bin", 64);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), 64u);
  EXPECT_EQ(read(dir.path(), "over.bin", 64).error(), "over.bin: source resource exceeds bound (larger than 64 bytes)");
  const auto missing = read(dir.path(), "cars/none/none.csv", 64);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("cars/none/none.csv: ", 0), 0u) << missing.error();
}

TEST(RuntimeLoad, ThePoseIsTheAlignedGridPose) {
  const Installation install;
  const auto rt = install.load();
  ASSERT_TRUE(rt.has_value()) << rt.error();
  const si::ConstView image(rt->world().outer.image);
  const Pose pose = rt->pose();
  const auto lanes = [](const qw::Vec4& v) { return Vec4{v.x, v.y, v.z, v.w}; };
  EXPECT_EQ(pose[0], lanes(get(image, f::lateral_axis)));
  EXPECT_EQ(pose[1], lanes(get(image, f::up_axis)));
  EXPECT_EQ(pose[2], lanes(get(image, f::forward_axis)));
  EXPECT_EQ(pose[3], lanes(get(image, f::position)));
  // Slot 0 faces +x along the start straight on the flat ground; the car's front stands at the
  // marker's front edge (x = 2.25), its centre line on the marker's.
  EXPECT_NEAR(pose[2][0], 1.0f, 1e-5f);
  EXPECT_NEAR(pose[1][1], 1.0f, 1e-5f);
  const float front = 2.2f + get(image, f::reference_shift).z;
  EXPECT_NEAR(pose[3][0], 2.25f - front, 1e-4f);
  EXPECT_NEAR(pose[3][2], fx::sample_install::start_straight_z + 3.0f, 1e-4f);
  float bottom = std::numeric_limits<float>::max();
  for (const auto& w : placement_wheels(rt->world().outer.image)) bottom = std::min(bottom, w.position[1] - w.radius);
  EXPECT_NEAR(pose[3][1] + bottom, 0.0f, 1e-4f);
  EXPECT_EQ(rt->ticks(), 0u);
  EXPECT_EQ(rt->velocity(), (Vec4{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST(RuntimeLoad, TheBodySurfaceMustBeInTheTable) {
  const Installation install;
  install.put("surface_materials.xml", fx::surface::write({{"ROAD", {}, std::nullopt, std::nullopt,
                                                            fx::drivable_car::tarmac_mechanics()}}));
  const auto r = install.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "surface table absent");
}

// --- The single-car world ---

TEST(RuntimeWorld, AttachmentAndOwnershipChecks) {
  const Installation install;
  const auto rt = install.load();
  ASSERT_TRUE(rt.has_value()) << rt.error();
  const qw::vehicle_world::State& world = rt->world();
  // An attached car is refused a second attachment.
  EXPECT_EQ(qw::vehicle_world::from_registered(world.outer, world_manager(4), 1).error().text(),
            "invalid registered single-car world attachment");
  qw::vehicle_outer::State fresh = world.outer;
  qw::word_record::set(fresh.head, qw::body_record::marker, 0u);
  EXPECT_TRUE(qw::vehicle_world::from_registered(fresh, world_manager(4), 1).has_value());
  EXPECT_TRUE(qw::vehicle_world::from_registered(fresh, world_manager(4), 4096).has_value());
  for (const std::uint32_t n : {0u, 4097u}) {
    EXPECT_EQ(qw::vehicle_world::from_registered(fresh, world_manager(4), n).error().text(),
              "invalid registered single-car world attachment")
        << n;
  }

  struct NoGround final : qw::wheel_cast::Service {
    qw::Result<qw::wheel_cast::Slot> cast(std::size_t, const qw::contact_ray::Segment&) override {
      qw::wheel_cast::Slot s;
      s.present = true;
      return s;
    }
  } cast;
  const qw::vehicle_controls::Input input;
  const auto step = [&](const qw::vehicle_world::State& s) {
    return qw::vehicle_world::calculate_owned(s, cast, input, {}, std::nullopt, nullptr, gravity, {}, nullptr, nullptr);
  };
  EXPECT_TRUE(step(world).has_value());
  auto five = world;
  five.pool.resize(5);
  EXPECT_EQ(step(five).error().text(), "inconsistent single-car physical world ownership");
  auto long_list = world;
  long_list.shapes.resize(5098, qw::vehicle_world::body_shape);
  EXPECT_EQ(step(long_list).error().text(), "inconsistent single-car physical world ownership");
  auto foreign = world;
  foreign.physical.groups.bodies[0][qw::body_record::sleep_timer.word()] ^= 1u;
  EXPECT_EQ(step(foreign).error().text(), "inconsistent single-car physical world ownership");
  // Body impacts are not taken together with the handling's collision queries.
  qw::vehicle_world::ImpactSettings impacts;
  impacts.enabled = true;
  const std::vector<qw::vehicle_handling::Query> queries;
  const auto with_queries = qw::vehicle_world::calculate_owned(world, cast, input, {}, std::span(queries), nullptr,
                                                               gravity, impacts, nullptr, nullptr);
  ASSERT_FALSE(with_queries.has_value());
  EXPECT_EQ(with_queries.error().text(), "unsupported body event pool or query ownership");

  // A body contact that both sides of claim for the car stops the tick after the advance.
  const qw::Vec4 centre = qw::word_record::get(world.outer.head, qw::body_record::published_pose)[3];
  qw::vehicle_world::Provider both([&](std::span<const qw::contact_groups::BodyRecord>, std::uint64_t,
                                       std::vector<qw::contact_groups::ContactRecord>& out) -> qw::Result<void> {
    qw::contact_record::Record r{};
    namespace cr = qw::contact_record;
    qw::word_record::set(r, cr::body_a, 1u);
    qw::word_record::set(r, cr::fixed, std::uint8_t{1});
    qw::word_record::set(r, cr::tag, std::uint8_t{1});
    qw::word_record::set(r, cr::shape_a, 1u);
    qw::word_record::set(r, cr::shape_b, 1u);
    qw::word_record::set(r, cr::depth, 0.001f);
    qw::word_record::set(r, cr::limit, 3.4028235e38f);
    qw::word_record::set(r, cr::point, qw::Vec4{centre.x, centre.y - 0.2f, centre.z, 1.0f});
    qw::word_record::set(r, cr::normal, qw::Vec4{0.0f, 1.0f, 0.0f, 0.0f});
    out.push_back(r);
    return {};
  });
  const auto claimed = qw::vehicle_world::calculate_owned(world, cast, input, {}, std::nullopt, &both, gravity, impacts,
                                                          nullptr, nullptr);
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error().text(), "unsupported body event registrations");
}

// --- Optional features ---

TEST_F(SampleTest, GeometryReservations) {
  for (const std::size_t n : {3u, 65u}) {
    Runtime rt = loaded();
    EXPECT_EQ(rt.reserve_geometry_pool(n).error(), "invalid initial geometry reservation") << n;
  }
  for (const std::size_t n : {4u, 5u, 64u}) {
    Runtime rt = loaded();
    ASSERT_TRUE(rt.reserve_geometry_pool(n).has_value()) << n;
    EXPECT_EQ(rt.world().pool.size(), n);
    EXPECT_GE(rt.world().physical.groups.records.size(), 4 * n);
    // A pool of four may be reserved again; a grown one no longer holds the four it needs.
    if (n == 4) {
      EXPECT_TRUE(rt.reserve_geometry_pool(n).has_value());
    } else {
      EXPECT_EQ(rt.reserve_geometry_pool(4).error(), "invalid initial geometry reservation") << n;
    }
  }
  Runtime ticked = ticked_alone(loaded(), full_throttle);
  EXPECT_EQ(ticked.reserve_geometry_pool(8).error(), "invalid initial geometry reservation");
}

TEST_F(SampleTest, BodyGeometryComesBeforeThePropsAndOnlyOnce) {
  Runtime rt = loaded();
  const std::size_t shapes = rt.world().shapes.size();
  EXPECT_EQ(rt.enable_dynamic_props(root()).error(), "dynamic props require prepared body geometry");
  const Bytes cd01 = fx::car_collision::cd01();
  auto geometry = rt.prepare_body_geometry(root(), cd01);
  ASSERT_TRUE(geometry.has_value()) << geometry.error();
  EXPECT_TRUE(rt.body_boundary_attached());
  // The loose parts come from the car's high-detail scene.
  ASSERT_NE(rt.wheel_nodes(), nullptr);
  EXPECT_GT(rt.wheel_nodes()->tyres[0].size()[1], 0.5f);
  EXPECT_EQ(rt.loose_parts().states.size(), 1u);
  EXPECT_TRUE(rt.loose_parts().states.contains("bonnet"));
  EXPECT_EQ(rt.world().pool.size(), 64u);
  // The boundary's and the props' body shapes after the car's and the wheel contact shapes.
  EXPECT_EQ(rt.world().shapes.size(), shapes + 2);
  EXPECT_EQ(rt.prepare_body_geometry(root(), cd01).error(),
            "body boundary already prepared or shape registration differs");
  ASSERT_TRUE(rt.enable_dynamic_props(root()).has_value());
  EXPECT_TRUE(rt.has_prop_world());
  EXPECT_EQ(rt.enable_dynamic_props(root()).error(), "dynamic props must be enabled once before the first tick");
}

TEST_F(SampleTest, NothingIsEnabledAfterTheFirstTick) {
  Runtime rt = ticked_alone(loaded(), full_throttle);
  EXPECT_EQ(rt.enable_lap_timing(root()).error(), "invalid source lap timing startup boundary");
  EXPECT_EQ(rt.enable_dynamic_props(root()).error(), "dynamic props must be enabled once before the first tick");
  body_geometry::BodyGeometry body = geometry();
  EXPECT_EQ(rt.enable_deformation(root(), body).error(), "invalid source deformation startup boundary");
  EXPECT_EQ(rt.register_deformation_callbacks({}, 1).error(), "invalid source deformation callback registration");
  EXPECT_EQ(rt.reserve_geometry_pool(4).error(), "invalid initial geometry reservation");
  EXPECT_EQ(rt.set_assists({}).error(), "driver aids change only before the first tick");
}

TEST_F(SampleTest, AResetKeepsAnEnabledFeatureEnabled) {
  Runtime car = loaded();
  ASSERT_TRUE(car.enable_lap_timing(root()).has_value());
  EXPECT_EQ(car.enable_lap_timing(root()).error(), "invalid source lap timing startup boundary");
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(car), std::nullopt);
  ASSERT_TRUE(field.tick(std::array{full_throttle}).has_value());
  ASSERT_TRUE(field.reset().has_value());
  Runtime rt = field.runtime(0);
  EXPECT_EQ(rt.ticks(), 0u);
  EXPECT_TRUE(rt.lap_timing().has_value());
  EXPECT_EQ(rt.enable_lap_timing(root()).error(), "invalid source lap timing startup boundary");
}

// --- The tick ---

TEST_F(SampleTest, InvalidControlsAreRefusedAndChangeNothing) {
  Runtime rt = loaded();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Controls c : {Controls{1.0000001f, 0.0f, 0.0f, false}, Controls{0.0f, -0.1f, 0.0f, false},
                           Controls{0.0f, 0.0f, 1.5f, false}, Controls{nan, 0.0f, 0.0f, false},
                           Controls{0.0f, nan, 0.0f, false}, Controls{0.0f, 0.0f, nan, false},
                           Controls{0.0f, 0.0f, -1.0000001f, false}}) {
    EXPECT_EQ(rt.staged_car(c).error(), "invalid driving controls");
  }
  EXPECT_EQ(rt.ticks(), 0u);
  // Ticked, the refusal retires the car where it stood, its state as it was.
  multi::MultiRuntime refused = multi::MultiRuntime::alone(loaded(), std::nullopt);
  ASSERT_TRUE(refused.tick(std::array{Controls{nan, 0.0f, 0.0f, false}}).has_value());
  ASSERT_TRUE(refused.retirement(0));
  EXPECT_EQ(refused.retirement(0)->message, "invalid driving controls");
  EXPECT_EQ(refused.runtime(0).world().outer.image, rt.world().outer.image);
  EXPECT_EQ(refused.runtime(0).pose(), rt.pose());
  // Negative zero is zero; full throttle and full lock are in range.
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(rt), std::nullopt);
  EXPECT_TRUE(field.tick(std::array{Controls{-0.0f, -0.0f, -0.0f, false}}).has_value());
  EXPECT_TRUE(field.tick(std::array{Controls{1.0f, 0.0f, -1.0f, true}}).has_value());
  EXPECT_FALSE(field.retirement(0));
  EXPECT_EQ(field.runtime(0).ticks(), 2u);
}

TEST_F(SampleTest, TheControlsAreStagedIntoTheCar) {
  Runtime rt = loaded();
  const auto staged = rt.staged_car({0.5f, 0.25f, -0.75f, true});
  ASSERT_TRUE(staged.has_value()) << staged.error();
  const si::ConstView image(staged->image);
  EXPECT_EQ(get(image, f::throttle_pedal), 0.5f);
  EXPECT_EQ(get(image, f::raw_throttle), 0.5f);
  EXPECT_EQ(get(image, f::brake_pedal), 0.25f);
  EXPECT_EQ(get(image, f::raw_brake), 0.25f);
  EXPECT_EQ(get(image, f::steering_input), -0.75f);
  EXPECT_EQ(get(image, f::hold_request), 1u);
  EXPECT_TRUE(std::equal(staged->record.prefix.begin(), staged->record.prefix.end(), staged->image.begin()));
  // Staging leaves the runtime's own car as it was.
  EXPECT_EQ(get(si::ConstView(rt.world().outer.image), f::throttle_pedal), 0.0f);
}

TEST_F(SampleTest, AGearRequestCountsOnlyInTheTickItWasMadeFor) {
  multi::MultiRuntime field = multi::MultiRuntime::alone(loaded(), std::nullopt);
  const Runtime& rt = field.runtime(0);
  ASSERT_TRUE(field.request_shift(0, assists::Shift::to_gear(2)).has_value());
  auto staged = rt.staged_car({});
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(get(si::ConstView(staged->image), f::select_gear_request), 2);
  ASSERT_TRUE(field.tick(std::array{Controls{}}).has_value());
  // Not used in tick 0 by anyone but tick 0: tick 1 sees no request.
  staged = rt.staged_car({});
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(get(si::ConstView(staged->image), f::select_gear_request), 0);
  EXPECT_EQ(get(si::ConstView(staged->image), f::shift_up_request), 0u);

  ASSERT_TRUE(field.request_shift(0, assists::Shift::shift_up()).has_value());
  staged = rt.staged_car({});
  EXPECT_EQ(get(si::ConstView(staged->image), f::shift_up_request), 0xFFFFFFFFu);
  EXPECT_EQ(get(si::ConstView(staged->image), f::shift_down_request), 0u);
  // A newer request replaces an older one.
  ASSERT_TRUE(field.request_shift(0, assists::Shift::shift_down()).has_value());
  staged = rt.staged_car({});
  EXPECT_EQ(get(si::ConstView(staged->image), f::shift_up_request), 0u);
  EXPECT_EQ(get(si::ConstView(staged->image), f::shift_down_request), 0xFFFFFFFFu);
}

TEST_F(SampleTest, ShiftRequestsAtTheirEdges) {
  Runtime rt = loaded();
  for (const std::int8_t gear : {0, 7, -2}) {
    EXPECT_EQ(rt.request_shift(assists::Shift::to_gear(gear)).error(), "gear request needs 1..6 or -1") << int(gear);
  }
  EXPECT_EQ(rt.pending_shift().kind, 255u);
  for (const std::int8_t gear : {1, 6, -1}) {
    ASSERT_TRUE(rt.request_shift(assists::Shift::to_gear(gear)).has_value()) << int(gear);
    EXPECT_EQ(rt.pending_shift().gear, gear);
  }
  // Reverse is written as the signed gear -1.
  const auto staged = rt.staged_car({});
  EXPECT_EQ(get(si::ConstView(staged->image), f::select_gear_request), -1);
}

TEST_F(SampleTest, TheFirstLapTimeIsOneTickOfTheSinglePrecisionStep) {
  Runtime car = loaded();
  ASSERT_TRUE(car.enable_lap_timing(root()).has_value());
  ASSERT_TRUE(car.lap_gate_count().has_value());
  EXPECT_EQ(*car.lap_gate_count(), 0u);
  EXPECT_EQ(*car.lap_required_gate_count(), 3u);
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(car), std::nullopt);
  const Runtime& rt = field.runtime(0);
  ASSERT_TRUE(field.tick(std::array{full_throttle}).has_value());
  EXPECT_EQ(rt.lap_timing()->time, 0.01600000075995922);
  ASSERT_TRUE(field.tick(std::array{full_throttle}).has_value());
  EXPECT_EQ(rt.lap_timing()->time, 2.0 * 0.01600000075995922);
}

TEST_F(SampleTest, TheCarDrivesAlongTheStraight) {
  multi::MultiRuntime field = multi::MultiRuntime::alone(loaded(), std::nullopt);
  const Runtime& rt = field.runtime(0);
  const Pose start = rt.pose();
  for (int t = 0; t < 600; ++t) ASSERT_TRUE(field.tick(std::array{full_throttle}).has_value()) << t;
  const Pose end = rt.pose();
  // Forward along +x, on its wheels, and still on the straight.
  EXPECT_GT(end[3][0] - start[3][0], 100.0f);
  EXPECT_NEAR(end[3][1], start[3][1], 0.1f);
  EXPECT_NEAR(end[3][2], start[3][2], 0.5f);
  EXPECT_GT(rt.velocity()[0], 10.0f);
  EXPECT_EQ(rt.detached_wheels(), (std::array<bool, 4>{}));
  EXPECT_TRUE(rt.ground_below(end[3][0], end[3][1], end[3][2]));
  // 0.4 m below the ground still finds it: the cast starts half a metre above the point.
  EXPECT_TRUE(rt.ground_below(end[3][0], -0.4f, end[3][2]));
  EXPECT_FALSE(rt.ground_below(end[3][0], -0.6f, end[3][2]));
  const auto surface = rt.track_surface_at({end[3][0], 0.0f, end[3][2]}, {0.0f, 1.0f, 0.0f});
  ASSERT_TRUE(surface.has_value());
  EXPECT_EQ(surface->name, "tarmac");
  EXPECT_FALSE(rt.track_surface_at({end[3][0], 5.0f, end[3][2]}, {0.0f, 1.0f, 0.0f}).has_value());
  EXPECT_FALSE(rt.ground_below(end[3][0], end[3][1] + 101.0f, end[3][2]));
  // A reset puts it back where it was loaded.
  ASSERT_TRUE(field.reset().has_value());
  EXPECT_EQ(rt.pose(), start);
  EXPECT_EQ(rt.ticks(), 0u);
}

TEST_F(SampleTest, WithBodyGeometryAndPropsTheCarDrivesOnItsWheelsUpToTheWall) {
  Runtime car = loaded();
  auto body = car.prepare_body_geometry(root(), fx::car_collision::cd01());
  ASSERT_TRUE(body.has_value()) << body.error();
  ASSERT_TRUE(car.enable_dynamic_props(root()).has_value());
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(car), std::move(*body));
  const Runtime& rt = field.runtime(0);
  const Pose start = rt.pose();
  float furthest = start[3][0];
  for (int t = 0; t < 600; ++t) {
    const auto r = field.tick(std::array{full_throttle});
    ASSERT_TRUE(r.has_value()) << t << ": " << r.error();
    ASSERT_FALSE(field.retirement(0)) << t << ": " << field.retirement(0)->message;
    furthest = std::max(furthest, rt.pose()[3][0]);
  }
  // On its wheels along the straight until its front meets the wall, which it does not pass.
  EXPECT_GT(furthest, wall_x - 5.0f);
  EXPECT_LT(furthest, wall_x);
  EXPECT_NEAR(rt.pose()[3][2], start[3][2], 0.5f);
  EXPECT_LT(rt.pose()[3][1], start[3][1] + 1.0f);
  // The same drive without the body's contacts goes through.
  const Runtime free = ticked_alone(loaded(), full_throttle, 600);
  EXPECT_GT(free.pose()[3][0], wall_x + 50.0f);
}

// The car alone driven into the wall: the ticks that meet it report the car's impacts with the
// track, pushing the car back from the wall; the ticks before it and a reset report none.
TEST_F(SampleTest, TheImpactsOfACarAloneAreItsBodysContactsOfTheTick) {
  Runtime car = loaded();
  auto body = car.prepare_body_geometry(root(), fx::car_collision::cd01());
  ASSERT_TRUE(body.has_value()) << body.error();
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(car), std::move(*body));
  const Runtime& rt = field.runtime(0);
  EXPECT_TRUE(rt.contact_impacts().empty());
  std::optional<int> first;
  float hardest = 0.0f;
  for (int t = 0; t < 600; ++t) {
    ASSERT_TRUE(field.tick(std::array{full_throttle}).has_value()) << t;
    ASSERT_FALSE(field.retirement(0)) << t;
    const auto impacts = rt.contact_impacts();
    for (const auto& [impact, other] : impacts) {
      if (!first) first = t;
      EXPECT_LT(impact.record, rt.body_contacts());
      if (other.kind != Contacted::Kind::track) continue;
      hardest = std::max(hardest, impact.strength);
      // The push on the car's own body points away from the wall, back down the straight.
      const float towards_car = impact.second ? -impact.normal.x : impact.normal.x;
      if (impact.strength > 0.0f && impact.point.y > 0.2f) {
        EXPECT_LT(towards_car, 0.0f) << t;
      }
    }
  }
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(*first, 10);  // the straight is driven first
  EXPECT_GT(hardest, 0.0f);
  ASSERT_TRUE(field.reset().has_value());
  EXPECT_TRUE(rt.contact_impacts().empty());
  // Without body geometry the tick has no body contacts.
  multi::MultiRuntime free = multi::MultiRuntime::alone(loaded(), std::nullopt);
  for (int t = 0; t < 100; ++t) {
    ASSERT_TRUE(free.tick(std::array{full_throttle}).has_value());
    EXPECT_TRUE(free.runtime(0).contact_impacts().empty());
  }
}

TEST_F(SampleTest, ADeformingBodyTakesItsOwnRoute) {
  // The car with a deformation source: strength settings in its description and a player
  // level-of-detail-1 model.
  const fx::TempDir dir;
  std::filesystem::copy(root(), dir.path() / "game", std::filesystem::copy_options::recursive);
  const auto game = dir.path() / "game";
  fx::binxml::Element description = fx::drivable_car::description();
  description.children.push_back(
      {"FEMS", {}, std::nullopt, {fx::binxml::Element{"GEOMETRY", {{"id", "strength_main"}}, std::nullopt, {}}}});
  const Bytes ned = fx::binxml::write(description);
  dir.write("game/cars/lac/lac.ned", std::string_view(reinterpret_cast<const char*>(ned.data()), ned.size()));
  auto rt = Runtime::load(game, route::Route::default_route(), car::Car::default_car(), "slot_00", single_car_identity);
  ASSERT_TRUE(rt.has_value()) << rt.error();
  auto body = rt->prepare_body_geometry(game, fx::car_collision::cd01());
  ASSERT_TRUE(body.has_value()) << body.error();
  // The deformation source reads the scene's level-of-detail-1 bounds, which this scene gets now.
  const Bytes model = fx::car_model::write(
      {fx::car_model::Bundle{"LOD1_", fx::car_model::identity, {fx::car_model::joint("door")}}});
  dir.write("game/cars/lac/lac_highLOD.pssg", std::string_view(reinterpret_cast<const char*>(model.data()), model.size()));
  const quor_world::registration_parameters::Blocks zeros{};
  EXPECT_EQ(rt->register_deformation_callbacks(zeros, 1).error(), "invalid source deformation callback registration");
  const auto enabled = rt->enable_deformation(game, *body);
  ASSERT_TRUE(enabled.has_value()) << enabled.error();
  EXPECT_TRUE(rt->deformation_enabled());
  EXPECT_EQ(rt->enable_deformation(game, *body).error(), "invalid source deformation startup boundary");
  // Before any dent the wheels stand upright on the body, and a wheel knocked off it leaves with
  // the body's own rotation: a rotation of zeros would give the loose wheel no inertia to turn.
  for (const WheelPose& w : rt->wheels()) {
    for (std::size_t r = 0; r < 4; ++r) {
      for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(w.extra_rotation[r][c], r == c ? 1.0f : 0.0f) << r << " " << c;
    }
  }
  const auto launch = rt->loose_wheel_launch(0);
  ASSERT_TRUE(launch.has_value()) << launch.error();
  const quor_world::Mat4 pose = quor_tools::dynamic_props::bodies::mat4(launch->pose);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(quor_world::dot(pose[axis], pose[axis]), 1.0f, 1e-4f) << axis;
  }
  ASSERT_TRUE(rt->register_deformation_callbacks(zeros, 1).has_value());
  EXPECT_EQ(rt->register_deformation_callbacks(zeros, 1).error(), "invalid source deformation callback registration");
  // Parameter blocks of zeros are no contact limits: the deforming tick refuses and changes nothing.
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(*rt), std::move(*body));
  const auto r = field.tick(std::array{full_throttle});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid static deformation contact limit");
  EXPECT_EQ(field.runtime(0).ticks(), 0u);
}

TEST_F(SampleTest, DriverAidsChangeBeforeTheFirstTickAndAfterAReset) {
  Runtime car = loaded();
  assists::Assists aids;
  aids.manual_gearbox = true;
  aids.wheel_input = true;
  ASSERT_TRUE(car.set_assists(aids).has_value());
  EXPECT_EQ(car.assists(), aids);
  EXPECT_EQ(get(si::ConstView(car.world().outer.image), f::automatic_gearbox), 0u);
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(car), std::nullopt);
  const Runtime& rt = field.runtime(0);
  ASSERT_TRUE(field.tick(std::array{Controls{}}).has_value());
  EXPECT_EQ(field.set_assists(0, {}).error(), "driver aids change only before the first tick");
  ASSERT_TRUE(field.reset().has_value());
  // The reset car keeps the aids set before the first tick.
  EXPECT_EQ(get(si::ConstView(rt.world().outer.image), f::automatic_gearbox), 0u);
  aids.response = std::numeric_limits<float>::infinity();
  EXPECT_EQ(field.set_assists(0, aids).error(), "driver aids change only before the first tick");
  EXPECT_TRUE(field.set_assists(0, {}).has_value());
}

TEST_F(SampleTest, APlacementIsAValueUntilCommitted) {
  Runtime rt = loaded();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(rt.placement({nan, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}).error(), "invalid reset placement target");
  EXPECT_EQ(rt.placement({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, nan}).error(), "invalid reset placement target");
  const Pose before = rt.pose();
  // A target below the ground descends from a metre above the ground.
  const auto placed = rt.placement({20.0f, -5.0f, 50.0f}, {-1.0f, 0.0f, 0.0f});
  ASSERT_TRUE(placed.has_value()) << placed.error();
  EXPECT_EQ(rt.pose(), before);
  ASSERT_TRUE(rt.request_shift(assists::Shift::shift_up()).has_value());
  rt.commit_placement(*placed);
  const Pose after = rt.pose();
  EXPECT_NEAR(after[3][0], 20.0f, 1e-4f);
  EXPECT_NEAR(after[3][2], 50.0f, 1e-4f);
  EXPECT_NEAR(after[3][1], before[3][1], 1e-4f);
  EXPECT_NEAR(after[2][0], -1.0f, 1e-5f);
  EXPECT_EQ(rt.pending_shift().kind, 255u);
  multi::MultiRuntime field = multi::MultiRuntime::alone(std::move(rt), std::nullopt);
  EXPECT_TRUE(field.tick(std::array{full_throttle}).has_value());
  EXPECT_FALSE(field.retirement(0));
}

}  // namespace
}  // namespace quor_tools::source_vehicle

namespace quor_tools::source_vehicle {
namespace {

// --- Loose wheels ---

TEST(RuntimeWheels, NothingComesOffWithoutAnImpactOrCollisionDamage) {
  const Installation install;
  const auto rt = install.load();
  ASSERT_TRUE(rt.has_value()) << rt.error();
  auto image = rt->world().outer.image;
  set(si::View(image), f::collision_damage_enabled, std::uint8_t{1});
  set(si::View(image), f::collision_damage_applies, std::uint8_t{1});
  loose_parts::Config config;
  config.wheel_detach_level = 0.0f;  // any hit is enough
  loose_parts::Parts parts = loose_parts::Parts::make({});
  const qw::Mat4 pose = qw::Mat4::identity();
  const WheelHit hit{{1.0f, 0.0f, 1.3f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 1000.0f};
  EXPECT_EQ(wheels_to_release(image, pose, 20.0f, {}, config, parts, false), (std::array<bool, 4>{}));
  set(si::View(image), f::collision_damage_applies, std::uint8_t{0});
  EXPECT_EQ(wheels_to_release(image, pose, 20.0f, std::span(&hit, 1), config, parts, false), (std::array<bool, 4>{}));
  set(si::View(image), f::collision_damage_applies, std::uint8_t{1});
  // Locked wheels stay on whatever the hits add up to.
  EXPECT_EQ(wheels_to_release(image, pose, 20.0f, std::span(&hit, 1), config, parts, true), (std::array<bool, 4>{}));
}

TEST(RuntimeWheels, AHitTakesAWheelOffWhenItPassesTheSpeedScaledThreshold) {
  const Installation install;
  const auto rt = install.load();
  ASSERT_TRUE(rt.has_value()) << rt.error();
  auto image = rt->world().outer.image;
  set(si::View(image), f::collision_damage_enabled, std::uint8_t{1});
  set(si::View(image), f::collision_damage_applies, std::uint8_t{1});
  set(si::View(image), f::reference_shift, qw::Vec4{});
  const qw::Mat4 pose = qw::Mat4::identity();
  // A hit on the front right corner (negative x is the car's right), 10 units hard.
  const WheelHit hit{{-1.0f, 0.0f, 1.3f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 10.0f};
  loose_parts::Config config;
  config.half_extent_x = 0.9f;
  struct Case {
    float level;
    float speed;
    std::array<bool, 4> off;
  };
  // The threshold is speed x level x 4: 8 at 20 m/s and level 0.1, passed by the hit; 40 at
  // level 0.5, not passed. Below 1 m/s it is that of 1 m/s: a car at rest loses a wheel to the
  // hard hit (10 against 4 at level 1) but not to the touch of a car or wall
  // it leans on (0.3). Without a level no hit takes a wheel off.
  const WheelHit touch{{-1.0f, 0.0f, 1.3f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 0.3f};
  struct HitCase {
    Case c;
    const WheelHit* hit;
  };
  const std::array<HitCase, 9> cases{{{{0.1f, 20.0f, {true, false, false, false}}, &hit},
                                      {{0.5f, 20.0f, {}}, &hit},
                                      {{1.0f, 0.0f, {true, false, false, false}}, &hit},
                                      {{1.0f, 0.05f, {true, false, false, false}}, &hit},
                                      {{1.0f, 0.0f, {}}, &touch},
                                      {{1.0f, 0.05f, {}}, &touch},
                                      {{0.1f, 0.5f, {}}, &touch},
                                      {{0.0f, 20.0f, {}}, &hit},
                                      {{0.1f, std::numeric_limits<float>::infinity(), {}}, &hit}}};
  for (const auto& [c, h] : cases) {
    config.wheel_detach_level = c.level;
    loose_parts::Parts parts = loose_parts::Parts::make({});
    EXPECT_EQ(wheels_to_release(image, pose, c.speed, std::span(h, 1), config, parts, false), c.off)
        << c.level << " " << c.speed << " " << h->strength;
  }
  // A wheel already off is not released again.
  config.wheel_detach_level = 0.1f;
  set(si::View(image), f::wheel_released[0], std::uint8_t{1});
  loose_parts::Parts parts = loose_parts::Parts::make({});
  EXPECT_EQ(wheels_to_release(image, pose, 20.0f, std::span(&hit, 1), config, parts, false), (std::array<bool, 4>{}));
}

TEST(RuntimeWheels, LightHitsOnManyTicksDoNotAddUpToALostWheel) {
  const Installation install;
  const auto rt = install.load();
  ASSERT_TRUE(rt.has_value()) << rt.error();
  auto image = rt->world().outer.image;
  set(si::View(image), f::collision_damage_enabled, std::uint8_t{1});
  set(si::View(image), f::collision_damage_applies, std::uint8_t{1});
  set(si::View(image), f::reference_shift, qw::Vec4{});
  const qw::Mat4 pose = qw::Mat4::identity();
  loose_parts::Config config;
  config.half_extent_x = 0.9f;
  config.wheel_detach_level = 0.1f;  // the threshold is 8 at 20 m/s
  loose_parts::Parts parts = loose_parts::Parts::make({});
  // Twenty touches of 1 on the front right corner, one a tick: their sum passes the threshold
  // long before the last, yet none of them alone comes near it.
  const WheelHit light{{-1.0f, 0.0f, 1.3f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 1.0f};
  for (int tick = 0; tick < 20; ++tick) {
    EXPECT_EQ(wheels_to_release(image, pose, 20.0f, std::span(&light, 1), config, parts, false), (std::array<bool, 4>{}))
        << tick;
  }
  EXPECT_GT(parts.sums[loose_parts::Zone::front_right_weight], 8.0f);
  // One hard hit of 10 in a tick does take the wheel off.
  const WheelHit hard{{-1.0f, 0.0f, 1.3f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, 10.0f};
  EXPECT_EQ(wheels_to_release(image, pose, 20.0f, std::span(&hard, 1), config, parts, false),
            (std::array<bool, 4>{true, false, false, false}));
}

TEST(RuntimeWheels, TheKickIsDrawnFromTheSeedOnlyWhenTheImageAsksForIt) {
  std::vector<std::uint32_t> image(si::image_words, 0u);
  const qw::Vec4 none = loose_wheel_kick(image, 1u);
  EXPECT_EQ((std::array<float, 3>{none.x, none.y, none.z}), (std::array<float, 3>{}));
  set(si::View(image), si::field::kick_speed, 1.25f);
  EXPECT_EQ(impact_strength(image), std::nullopt);  // no dent's record asks for the kick
  set(si::View(image), f::impact_record, std::int32_t{1});
  EXPECT_EQ(impact_strength(image), 1.25f);  // the impact the damage parts report sizes the kick
  // The kick's speed 1.25 holds the speed factor at 1 times the fourth draw's size.
  std::uint32_t s = 1u;
  std::array<float, 3> d{};
  for (float& v : d) {
    s = s * 1103515245u + 12345u;
    v = (static_cast<float>((s >> 16) & 255u) - 127.5f) * 0.0015686274f;
  }
  const std::uint32_t size = s * 12996205u + 12345u;
  const float scale = static_cast<float>((size >> 16) & 255u) * 0.003921569f * 5.0f + 2.5f;
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const qw::Vec4 kick = loose_wheel_kick(image, 1u);
  EXPECT_FLOAT_EQ(kick.x, std::fabs(d[0]) / length * scale);
  EXPECT_FLOAT_EQ(kick.y, d[1] / length * scale);
  EXPECT_FLOAT_EQ(kick.z, d[2] / length * scale);
  EXPECT_GE(kick.x, 0.0f);
  EXPECT_NEAR(std::sqrt(kick.x * kick.x + kick.y * kick.y + kick.z * kick.z), scale, 1e-4f);
  EXPECT_GE(scale, 2.5f);
  EXPECT_LE(scale, 7.5f);
  // The speed factor is held to 0.75..4.
  set(si::View(image), si::field::kick_speed, 100.0f);
  const qw::Vec4 strong = loose_wheel_kick(image, 1u);
  EXPECT_NEAR(std::sqrt(strong.x * strong.x + strong.y * strong.y + strong.z * strong.z), 4.0f * scale, 1e-3f);
  set(si::View(image), si::field::kick_speed, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(impact_strength(image), std::nullopt);
}

TEST(RuntimeWheels, AWheelIsMarkedDetachedOnlyOnceItsPropExists) {
  const Installation install;
  const auto rt = install.load();
  ASSERT_TRUE(rt.has_value()) << rt.error();
  qw::vehicle_outer::State car = rt->world().outer;
  std::vector<std::size_t> made;
  const WheelProp prop = [&](std::size_t wheel) -> std::expected<bool, std::string> {
    if (wheel == 2) return std::unexpected(std::string("no room for the loose wheel"));
    made.push_back(wheel);
    return true;
  };
  const auto released = release_wheels(car, {true, false, true, true}, prop);
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error(), "no room for the loose wheel");
  EXPECT_EQ(made, (std::vector<std::size_t>{0}));
  const si::ConstView image(car.image);
  EXPECT_EQ(get(image, f::wheel_released[0]), 1u);
  // The wheel whose prop failed, and the one after it, are still on the car.
  EXPECT_EQ(get(image, f::wheel_released[2]), 0u);
  EXPECT_EQ(get(image, f::wheel_released[3]), 0u);
  EXPECT_TRUE(std::equal(car.record.prefix.begin(), car.record.prefix.end(), car.image.begin()));
}

}  // namespace
}  // namespace quor_tools::source_vehicle
