#include "quor_tools/speech/car_damage.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "quor_tools/testing/state_records.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_tools::speech {
namespace {

namespace layout = quor_world::state_record;
using test::StateRecord;

// Two cells along x and two layers along z: layer 0 moved 0.3 in both cells, layer 1 moved 0.6
// in the cell of x = 0 only.
StateRecord two_layers() { return test::two_layer_grid(); }

TEST(SpeechCarDamage, RegionsOfTheDeformationGrid) {
  const Car car = Car::read(two_layers().words);
  // nz = 2: the front is every layer from nz/3 = 0 on, the rear the one layer below max(0, 1).
  EXPECT_NEAR(car.regions[0], 0.6123724f, 1e-6f);  // front: rms of 0.3, 0.3, 0.6, 0 x 1.6666666
  EXPECT_NEAR(car.regions[1], 0.5f, 1e-6f);        // rear: rms 0.3
  EXPECT_NEAR(car.regions[2], 0.7905694f, 1e-6f);  // right (x below 1): 0.3 and 0.6
  EXPECT_NEAR(car.regions[3], 0.3535534f, 1e-6f);  // left: 0.3 and 0

  // nz = 3: the front is layers 1 and 2, the rear layer 0.
  StateRecord three;
  three.grid(1, 1, 3);
  three.cell(0, 0.3f);
  three.cell(1, 0.6f);
  three.cell(2, 0.6f);
  const Car deeper = Car::read(three.words);
  EXPECT_NEAR(deeper.regions[0], 1.0f, 1e-6f);  // rms 0.6, clamped
  EXPECT_NEAR(deeper.regions[1], 0.5f, 1e-6f);
  EXPECT_EQ(deeper.regions[2], 0.0f);                 // nx/2 = 0: no cell lies to the right
  EXPECT_NEAR(deeper.regions[3], 0.8660254f, 1e-6f);  // every cell
}

TEST(SpeechCarDamage, GridsThatCannotBeReadGiveNoDamage) {
  StateRecord empty;
  empty.grid(0, 4, 4);
  EXPECT_EQ(Car::read(empty.words).regions, (std::array<float, 4>{}));

  // More cells than the record's grid range holds.
  StateRecord huge = two_layers();
  huge.grid(406, 1, 1);
  EXPECT_EQ(Car::read(huge.words).regions, (std::array<float, 4>{}));
  huge.grid(0xFFFF'FFFFu, 0xFFFF'FFFFu, 0xFFFF'FFFFu);
  EXPECT_EQ(Car::read(huge.words).regions, (std::array<float, 4>{}));
  huge.grid(405, 1, 1);  // exactly full
  EXPECT_GT(Car::read(huge.words).regions[0], 0.0f);

  // NaN positions read as no damage.
  StateRecord nan = two_layers();
  nan.put(layout::grid_cells.word() + layout::cell_second_point[2], std::bit_cast<float>(0x7fc0'0000u));
  EXPECT_EQ(Car::read(nan.words).regions[1], 0.0f);

  // A record that ends inside the grid: the words past its end read 0, so the cells there have
  // both points at the origin.
  StateRecord r = two_layers();
  const std::size_t keep = layout::grid_cells.word() + layout::grid_cell_words * 2;  // cells 0 and 1 only
  const std::uint32_t nx = r.words[layout::grid_counts[0]];
  r.words.resize(keep);
  EXPECT_EQ(Car::read(r.words).regions, (std::array<float, 4>{}));  // the counts lie past the end too
  EXPECT_EQ(nx, 2u);
  EXPECT_EQ(Car::read({}).mechanical, (std::array<float, 6>{}));
}

TEST(SpeechCarDamage, MechanicalValuesAndTotals) {
  StateRecord r = two_layers();
  const float mechanical[6] = {0.1f, 0.0f, 0.2f, 0.3f, 0.0f, 0.0f};
  for (std::size_t k = 0; k < 6; ++k) r.put(layout::mechanical[k], mechanical[k]);
  for (std::size_t k = 0; k < 4; ++k) r.put(layout::wheel_damage[k], 0.25f * static_cast<float>(k));
  r.words[layout::max_engine_speed] = 0xFFFF'FFFFu;
  r.words[layout::engine_speed] = 3;
  r.words[layout::flag_2161] = 0x8000'0000u;
  r.words[layout::flag_2177] = 0x0000'0102u;
  const Car car = Car::read(r.words);
  EXPECT_EQ(car.mechanical, (std::array<float, 6>{0.1f, 0.0f, 0.2f, 0.3f, 0.0f, 0.0f}));
  EXPECT_EQ(car.wheels, (std::array<float, 4>{0.0f, 0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(car.max_engine_speed, -1);
  EXPECT_EQ(car.engine_speed, 3);
  EXPECT_EQ(car.flag_2161, INT32_MIN);
  EXPECT_EQ(car.flag_2177, 2u);  // the low byte

  const Total total = car.total();
  EXPECT_NEAR(total.mechanical_mean, 0.1f, 1e-7f);
  EXPECT_NEAR(total.mechanical_percent, 10.0f, 1e-5f);
  EXPECT_NEAR(total.damage_percent, 79.05694f + 10.0f, 1e-4f);  // the worst region is the right
  EXPECT_EQ(total.weight, 1.0f / 6.0f);

  const AiTotal ai = ai_total_percent(r.words);
  EXPECT_NEAR(ai.body, 61.23724f, 1e-4f);  // over all cells
  EXPECT_NEAR(ai.percent, 61.23724f + 10.0f, 1e-4f);
  EXPECT_EQ(ai.hundred, 100.0f);
  // A record that ends inside the mechanical words counts none of them.
  r.words.resize(layout::mechanical[5]);
  EXPECT_NEAR(ai_total_percent(r.words).percent, 61.23724f, 1e-4f);
}

TEST(SpeechCarDamage, PartNumbers) {
  const std::pair<std::string_view, std::uint32_t> parts[] = {
      {"bonnet", 10},    {"boot", 11},      {"bumper_bl", 12}, {"bumper_br", 13},   {"bumper_bm", 14},
      {"bumper_fl", 15}, {"bumper_fr", 16}, {"bumper_fm", 17}, {"door_bl", 22},     {"door_br", 23},
      {"door_fl", 24},   {"door_fr", 25},   {"exhaust", 31},   {"exhaust_b", 34},   {"wing_bl", 84},
      {"wing_br", 85},   {"wing_fl", 86},   {"wing_fr", 87},   {"exhaust_bl", 101}, {"exhaust_br", 102}};
  for (const auto& [name, id] : parts) EXPECT_EQ(part_id(name), id) << name;
  for (const std::string_view other : {"", "Bonnet", "wing_mirror_l", "door_f", "bonnet "}) {
    EXPECT_EQ(part_id(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace quor_tools::speech
