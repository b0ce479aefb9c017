#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

// The sample car's drawn model ("lac"): the high-detail scene package with its body, four
// wheels ("x_wheel_fl" .. "x_wheel_br"), a tyre tread with tangents and a head-lamp pod; its
// livery 0 and general bank; the low-detail package with an LOD2_ bundle and its general bank.
namespace quor_fixtures::sample_install {

// The files, relative to the installation folder.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> car_model_files();

}  // namespace quor_fixtures::sample_install
