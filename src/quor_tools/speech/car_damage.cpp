#include "quor_tools/speech/car_damage.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_tools::speech {
namespace {

namespace record = quor_world::state_record;

// Sums of squared displacements and cell counts of one set of cells.
struct Sum {
  float squares = 0.0f;
  std::uint32_t cells = 0;

  void add(float d2) noexcept {
    squares += d2;
    ++cells;
  }
  // The set's deformation in 0 to 1: the root mean square displacement scaled by 1.6666666. An
  // empty set and a NaN give 0.
  float value() const noexcept {
    if (cells == 0) return 0.0f;
    const float rms = std::sqrt(squares / static_cast<float>(cells));
    return std::min(1.0f, std::max(0.0f, rms * 1.6666666f));
  }
};

struct Grid {
  std::array<Sum, 4> regions;  // front, rear, right, left
  Sum all;
};

// One pass over the grid's cells. The counts come from the record; a grid of more cells than
// the record's grid range holds would read the words after it as cells, and reads as no grid.
Grid grid(record::Record r) noexcept {
  Grid out;
  const auto [nx, ny, nz] = record::read(r, record::grid_counts);
  const std::uint64_t cap = record::grid_capacity;
  if (nx == 0 || ny == 0 || nz == 0 || nx > cap || ny > cap || nz > cap) return out;
  if (std::uint64_t{nx} * ny * nz > cap) return out;
  const std::uint32_t front_from = nz / 3;
  const std::uint32_t rear_below = std::max(nz / 3, 1u);
  const std::uint32_t half = nx / 2;
  for (std::uint32_t k = 0; k < nz; ++k) {
    for (std::uint32_t j = 0; j < ny; ++j) {
      for (std::uint32_t i = 0; i < nx; ++i) {
        const std::size_t cell = i + std::size_t{nx} * (j + std::size_t{ny} * k);
        const auto a = record::cell_point(r, cell, record::cell_first_point);
        const auto b = record::cell_point(r, cell, record::cell_second_point);
        const float dx = a[0] - b[0];
        const float dy = a[1] - b[1];
        const float dz = a[2] - b[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (k >= front_from) out.regions[0].add(d2);
        if (k < rear_below) out.regions[1].add(d2);
        (i < half ? out.regions[2] : out.regions[3]).add(d2);
        out.all.add(d2);
      }
    }
  }
  return out;
}

}  // namespace

Car Car::read(std::span<const std::uint32_t> r) noexcept {
  Car car;
  const Grid g = grid(r);
  for (std::size_t k = 0; k < car.regions.size(); ++k) car.regions[k] = g.regions[k].value();
  car.mechanical = record::read(r, record::mechanical);
  car.wheels = record::read(r, record::wheel_damage);
  car.max_engine_speed = record::read_signed(r, record::max_engine_speed);
  car.engine_speed = record::read_signed(r, record::engine_speed);
  car.flag_2161 = record::read_signed(r, record::flag_2161);
  car.flag_2177 = record::read(r, record::flag_2177);
  return car;
}

Total Car::total() const noexcept {
  float sum = 0.0f;
  for (const float m : mechanical) sum += m;
  const float mean = sum / 6.0f;
  const float worst = *std::max_element(regions.begin(), regions.end());
  return {worst * 100.0f + mean * 100.0f, mean * 100.0f, mean, 1.0f / 6.0f};
}

AiTotal ai_total_percent(std::span<const std::uint32_t> r) noexcept {
  // A record that ends inside the mechanical words counts none of them.
  float b = 0.0f;
  if (r.size() >= record::mechanical.word_end()) {
    for (const float m : record::read(r, record::mechanical)) b += m;
  }
  const float g = 100.0f * grid(r).all.value();
  return {g + b / 6.0f * 100.0f, g, 100.0f};
}

std::optional<std::uint32_t> part_id(std::string_view name) noexcept {
  static constexpr std::pair<std::string_view, std::uint32_t> parts[] = {
      {"bonnet", 10},    {"boot", 11},      {"bumper_bl", 12}, {"bumper_br", 13},   {"bumper_bm", 14},
      {"bumper_fl", 15}, {"bumper_fr", 16}, {"bumper_fm", 17}, {"door_bl", 22},     {"door_br", 23},
      {"door_fl", 24},   {"door_fr", 25},   {"exhaust", 31},   {"exhaust_b", 34},   {"wing_bl", 84},
      {"wing_br", 85},   {"wing_fl", 86},   {"wing_fr", 87},   {"exhaust_bl", 101}, {"exhaust_br", 102}};
  for (const auto& [part, id] : parts) {
    if (part == name) return id;
  }
  return std::nullopt;
}

}  // namespace quor_tools::speech
