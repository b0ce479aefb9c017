#pragma once

#include <cstddef>
#include <expected>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/field_track.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

// The benchmarks' full field: the sample installation with `cars` grid slots, and the shared
// world of that many sample cars on them, with the sample's contact directions. Rigid, the
// request names no deformation, so the bodies keep their shapes; deforming, the car is the sample
// car made deformable and the request takes the sample's private deformation parameters, as the
// demo passes them with --deformation, so every car's body deforms.
namespace quor_bench {

enum class Bodies { rigid, deforming };

inline std::expected<quor_tools::source_vehicle::multi::MultiRuntime, std::string> field_world(
    const quor_fixtures::TempDir& dir, std::size_t cars, Bodies bodies = Bodies::rigid) {
  namespace fx = quor_fixtures;
  if (!fx::sample_install::write(dir.path())) return std::unexpected(std::string("the sample installation could not be written"));
  for (const auto& [path, bytes] : fx::sample_install::field_files(static_cast<std::uint32_t>(cars))) {
    dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // The field's car scene holds the loose parts alone; a deforming car's also holds the bundle
  // its deformation rebuilds from.
  if (bodies == Bodies::deforming) {
    for (const auto& [path, bytes] : fx::sample_install::deforming_car_files()) {
      dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
  quor_tools::source_vehicle::multi::LoadRequest request;
  request.game_root = dir.path();
  for (std::size_t i = 0; i < cars; ++i) {
    request.cars.push_back({quor_tools::car::Car::default_car(),
                            std::string("slot_") + static_cast<char>('0' + i / 10) + static_cast<char>('0' + i % 10)});
  }
  const auto cd01 = fx::car_collision::cd01();
  request.body_contacts.assign(cd01.begin(), cd01.end());
  if (bodies == Bodies::deforming) {
    std::ifstream file(dir.path() / fx::sample_install::deformation_file, std::ios::binary);
    std::vector<std::uint8_t> df01{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) return std::unexpected(std::string("the sample's deformation parameters could not be read"));
    if (df01.empty()) return std::unexpected(std::string("the sample's deformation parameters are missing"));
    request.deformation = std::move(df01);
  }
  return quor_tools::source_vehicle::multi::MultiRuntime::load_deforming_on(request);
}

}  // namespace quor_bench
