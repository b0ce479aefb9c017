// The control law in a closed loop: AI drivers on the sample installation's oval, each steering
// a kinematic test car, lap after lap.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/ai/ai_driver/control_law.hpp"
#include "quor_tools/testing/ai_drivers.hpp"
#include "quor_tools/testing/kinematic_car.hpp"

namespace quor_tools::ai_driver {
namespace {

const AiData& sample_data() {
  static const AiData data = [] {
    quor_fixtures::TempDir dir;
    EXPECT_TRUE(quor_fixtures::sample_install::write(dir.path()));
    auto loaded = AiData::load_route(dir.path(), route::Route::default_route(), car::Car::default_car(), std::nullopt);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(*loaded) : AiData{};
  }();
  return data;
}

// The sample's driver at a difficulty, with the traffic values the sample leaves at 0 filled in
// so that the cars see, follow and pass each other.
Parameters driver_at(float difficulty) {
  auto made = Parameters::make(sample_data(), difficulty, characteristics_of(nullptr));
  EXPECT_TRUE(made) << made.error();
  Parameters p = *made;
  test::fill_traffic(p);
  return p;
}

struct Racer {
  AiDriver driver;
  test::KinematicCar car;
  float laps = 0.0f;  // along the line, in laps
  float last_arc = 0.0f;
};

// A car on the line at an arc, heading along it, at a speed.
test::KinematicCar car_at(const Line& line, float arc, float speed) {
  test::KinematicCar car;
  const LineSample at = line.at(arc);
  car.position = at.position;
  car.heading = std::atan2(at.direction[0], at.direction[2]);
  car.speed = speed;
  return car;
}

// Whether two car footprints overlap, by separating axes.
bool overlap(const test::KinematicCar& a, const test::KinematicCar& b) {
  const auto corners = [](const test::KinematicCar& c) {
    const auto f = c.forward();
    const auto r = c.right();
    std::array<Flat, 4> out{};
    const float ends[2] = {c.front, c.rear};
    for (std::size_t k = 0; k < 4; ++k) {
      const float along_f = ends[k / 2];
      const float side = k % 2 == 0 ? c.half_width : -c.half_width;
      out[k] = {c.position[0] + f[0] * along_f + r[0] * side, c.position[2] + f[2] * along_f + r[2] * side};
    }
    return out;
  };
  const auto ca = corners(a);
  const auto cb = corners(b);
  for (const auto& c : {a, b}) {
    for (const Flat axis : {Flat{c.forward()[0], c.forward()[2]}, Flat{c.right()[0], c.right()[2]}}) {
      float lo_a = 1e9f, hi_a = -1e9f, lo_b = 1e9f, hi_b = -1e9f;
      for (const Flat q : ca) {
        lo_a = std::fmin(lo_a, dot(q, axis));
        hi_a = std::fmax(hi_a, dot(q, axis));
      }
      for (const Flat q : cb) {
        lo_b = std::fmin(lo_b, dot(q, axis));
        hi_b = std::fmax(hi_b, dot(q, axis));
      }
      if (hi_a < lo_b || hi_b < lo_a) return false;
    }
  }
  return true;
}

struct Record {
  std::vector<source_vehicle::Controls> controls;
  std::vector<float> worst_excess;  // per car: the largest speed above a brake line's speed at it
  std::vector<float> worst_offset;  // per car: the largest |offset| beyond the track limits
  std::vector<float> laps;
  bool touched = false;
};

// Runs the field for a number of ticks: every driver decides on the same state, then every car
// moves, as the drive loop does.
Record run(std::vector<Racer>& field, std::size_t ticks) {
  const AiData& data = sample_data();
  const Line& line = data.line;
  Record record;
  record.worst_excess.assign(field.size(), -1e9f);
  record.worst_offset.assign(field.size(), -1e9f);
  std::vector<Other> everyone;
  for (std::size_t t = 0; t < ticks; ++t) {
    everyone.clear();
    for (std::size_t k = 0; k < field.size(); ++k) everyone.push_back(field[k].car.other(static_cast<std::uint32_t>(k)));
    std::vector<source_vehicle::Controls> decided;
    std::vector<float> line_speed;
    for (std::size_t k = 0; k < field.size(); ++k) {
      std::vector<Other> others;
      for (std::size_t j = 0; j < field.size(); ++j) {
        if (j != k) others.push_back(everyone[j]);
      }
      decided.push_back(field[k].driver.controls(data, field[k].car.view(), others, 0.016f));
      line_speed.push_back(field[k].driver.memory.line_speed);
      record.controls.push_back(decided.back());
    }
    for (std::size_t k = 0; k < field.size(); ++k) {
      Racer& r = field[k];
      const float before = line.project(r.car.position, std::nullopt).arc;
      r.car.step(decided[k], 0.016f);
      const LineProjection after = line.project(r.car.position, std::nullopt);
      float moved = after.arc - before;
      if (moved < -line.length() / 2.0f) moved += line.length();
      if (moved > line.length() / 2.0f) moved -= line.length();
      r.laps += moved / line.length();
      // Crossing a brake line: the speed there against the line's speed.
      for (const BrakeLine& brake_line : data.brake_lines) {
        float at = brake_line.first;
        if (at < before) at += line.length();
        if (at >= before && at < before + moved) {
          record.worst_excess[k] = std::fmax(record.worst_excess[k], r.car.speed - line_speed[k]);
        }
      }
      const Limits road = line.track_limits_at(after.arc);
      record.worst_offset[k] = std::fmax(record.worst_offset[k], std::fmax(after.offset - road[1], road[0] - after.offset));
    }
    for (std::size_t a = 0; a < field.size(); ++a) {
      for (std::size_t b = a + 1; b < field.size(); ++b) {
        if (overlap(field[a].car, field[b].car)) record.touched = true;
      }
    }
  }
  for (const Racer& r : field) record.laps.push_back(r.laps);
  return record;
}

std::vector<Racer> field_of(std::size_t cars) {
  const Line& line = sample_data().line;
  std::vector<Racer> field;
  for (std::size_t k = 0; k < cars; ++k) {
    // The slower drivers start ahead: the field closes up and meets in the corners.
    const float difficulty = 0.3f * static_cast<float>(k) / static_cast<float>(cars);
    Racer r{AiDriver::make(driver_at(1.0f - difficulty), 24302u + static_cast<std::uint32_t>(k)),
            car_at(line, 20.0f * static_cast<float>(k), 0.0f)};
    field.push_back(std::move(r));
  }
  return field;
}

TEST(AiControlLoop, OneCarLapsThreeTimesWithinTheLimitsAndTheBrakeLines) {
  auto field = field_of(1);
  const Record r = run(field, 8500);
  EXPECT_GE(r.laps[0], 3.0f);
  EXPECT_LE(r.worst_offset[0], 0.0f);
  EXPECT_LE(r.worst_excess[0], 2.0f);  // m/s: within 7 % of the slowest line's speed
}

TEST(AiControlLoop, FourCarsLapWithoutPassingThroughOneAnother) {
  auto field = field_of(4);
  const Record r = run(field, 6000);
  EXPECT_FALSE(r.touched);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_GE(r.laps[k], 2.0f) << k;
    EXPECT_LE(r.worst_offset[k], 0.0f) << k;
  }
}

TEST(AiControlLoop, TheSameSeedsReplayBitForBit) {
  auto first = field_of(4);
  auto second = field_of(4);
  const Record a = run(first, 1500);
  const Record b = run(second, 1500);
  ASSERT_EQ(a.controls.size(), b.controls.size());
  for (std::size_t k = 0; k < a.controls.size(); ++k) ASSERT_EQ(a.controls[k], b.controls[k]) << k;
  for (std::size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(first[k].driver, second[k].driver);
    EXPECT_EQ(first[k].car.position, second[k].car.position);
  }
}

}  // namespace
}  // namespace quor_tools::ai_driver
