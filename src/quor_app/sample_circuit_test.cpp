// The sample route is one course: its AI line, lap gates, grid, reset walls and boundary walls
// agree, so that a car driven along the line from the grid crosses every gate of a lap and
// touches no wall.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_app/race/tick/field.hpp"
#include "quor_app/race/start/grid_slot.hpp"
#include "quor_app/settings/private.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/install/sample_track.hpp"
#include "quor_formats/collision/cqtc.hpp"
#include "quor_formats/track/grid.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/reset_line_crossing.hpp"
#include "quor_tools/vehicle/loose/loose_wheel.hpp"

namespace {

namespace fs = std::filesystem;
using quor_tools::ai_driver::Vec3;
using quor_tools::reset_line_crossing::ResetLines;

struct Sample {
  quor_fixtures::TempDir dir;
  fs::path root = dir.path() / "sample";
  quor_tools::route::Route route = quor_tools::route::Route::default_route();

  Sample() { EXPECT_TRUE(quor_fixtures::sample_install::write(root)); }
};

// Whether the horizontal segments a-b and c-d cross.
bool crosses(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const auto side = [](const Vec3& p, const Vec3& q, const Vec3& r) {
    return (q[0] - p[0]) * (r[2] - p[2]) - (q[2] - p[2]) * (r[0] - p[0]);
  };
  return side(a, b, c) * side(a, b, d) < 0.0f && side(c, d, a) * side(c, d, b) < 0.0f;
}

Vec3 lifted(const Vec3& p) { return {p[0], 1.0f, p[2]}; }

TEST(SampleCircuit, TheLineFromTheGridCrossesEveryGateOfALapInsideTheWalls) {
  const Sample sample;
  const auto line = quor_tools::ai_driver::Line::load_route(sample.root, sample.route);
  ASSERT_TRUE(line) << line.error();
  const auto progress = quor_tools::lap_progress::load_route(sample.root, sample.route);
  ASSERT_TRUE(progress) << progress.error();
  const auto& gates = progress->progress.gates;
  ASSERT_EQ(gates.size(), 32u);
  const auto resets = ResetLines::read_route(sample.root, sample.route);
  ASSERT_TRUE(resets && resets->has_value());
  const auto boundary_file = quor_base::file::read(sample.root / sample.route.file("boundarylines.cqtc"), 1 << 20);
  ASSERT_TRUE(boundary_file);
  const auto boundary_tree = quor_formats::cqtc::read(*boundary_file);
  ASSERT_TRUE(boundary_tree);
  const auto boundary = ResetLines::make(*boundary_tree, {});
  ASSERT_TRUE(boundary) << boundary.error();

  // Every slot of the grid stands on the road, facing along the line, with room between the cars.
  float grid_arc = 0.0f;
  std::vector<Vec3> slots;
  for (std::uint32_t k = 0; k < quor_fixtures::sample_install::grid_slots; ++k) {
    const std::string slot = quor_app::slot_name(k);
    std::optional<std::expected<quor_formats::grid::Matrix, std::string>> pose;
    quor_app::test::printed([&] { pose = quor_app::grid_slot(sample.root, sample.route, slot); });
    ASSERT_TRUE(*pose) << slot << ": " << pose->error();
    const Vec3 at{(**pose)[12], 0.0f, (**pose)[14]};
    const auto on = line->project(at, std::nullopt);
    EXPECT_LT(std::fabs(on.offset), 6.0f) << slot;
    const auto along = line->at(on.arc);
    EXPECT_GT((**pose)[8] * along.direction[0] + (**pose)[10] * along.direction[2], 0.99f) << slot;
    if (k == 0) grid_arc = on.arc;
    for (const Vec3& other : slots) {
      EXPECT_GE(std::hypot(at[0] - other[0], at[2] - other[2]), 4.0f) << slot;
    }
    slots.push_back(at);
  }
  EXPECT_EQ(slots.size(), 20u);  // a full field: the player and 19 opponents

  // From pole round to pole, one metre at a time.
  std::vector<std::size_t> crossed;
  for (float s = 0.0f; s < line->length(); s += 1.0f) {
    const Vec3 a = line->at(grid_arc + s).position;
    const Vec3 b = line->at(grid_arc + s + 1.0f).position;
    EXPECT_FALSE((*resets)->first_hit(lifted(a), lifted(b))) << "a reset wall at " << s;
    EXPECT_FALSE(boundary->first_hit(lifted(a), lifted(b))) << "a boundary wall at " << s;
    for (std::size_t g = 0; g < gates.size(); ++g) {
      if (crosses(a, b, gates[g].left, gates[g].right)) crossed.push_back(g);
    }
  }
  // Each gate once, in order round the lap; the grid stands a few gates before the start.
  ASSERT_EQ(crossed.size(), gates.size());
  for (std::size_t k = 0; k < crossed.size(); ++k) EXPECT_EQ(crossed[k], (crossed[0] + k) % gates.size());
  EXPECT_GT(crossed[0], gates.size() / 2);

  // The boundary walls stand either side of the road: straight out from the line they are met.
  const auto mid = line->at(grid_arc + 100.0f);
  for (const float side : {-1.0f, 1.0f}) {
    const Vec3 out{mid.position[0] + side * 20.0f * mid.normal[0], 0.0f, mid.position[2] + side * 20.0f * mid.normal[2]};
    EXPECT_TRUE(boundary->first_hit(lifted(mid.position), lifted(out))) << side;
  }
}

TEST(SampleCircuit, ARaceOfSeveralCarsFindsItsBodyContactsAndLooseWheels) {
  const Sample sample;
  // The contact directions come as a private file; derivation would need the supported
  // executable, which the sample does not pretend to have.
  const auto file = quor_app::settings::Private::file(sample.root / quor_fixtures::sample_install::body_contacts_file);
  std::optional<std::expected<std::vector<std::uint8_t>, std::string>> record;
  const auto lines = quor_app::test::printed([&] { record = file.bytes(sample.root, "CD01"); });
  ASSERT_TRUE(*record) << record->error();
  EXPECT_EQ((*record)->size(), 712u);
  EXPECT_EQ(std::string((*record)->begin(), (*record)->begin() + 4), "CD01");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("drive_private_parameters kind=CD01 source=file sha256=", 0), 0u);
  std::optional<std::expected<std::vector<std::uint8_t>, std::string>> derived;
  quor_app::test::printed([&] { derived = quor_app::settings::Private::derive().bytes(sample.root, "CD01"); });
  EXPECT_FALSE(*derived);

  // Every wheel of the car's full model has its rim and tyre, which its loose wheels measure.
  const auto wheels = quor_tools::loose_wheel::WheelNodes::read(sample.root / "cars/lac", "lac");
  ASSERT_TRUE(wheels) << wheels.error();
}

}  // namespace
