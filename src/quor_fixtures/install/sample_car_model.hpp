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

// The damage test car: the sample car's high-detail package (written over the sample's) whose
// lamp draws "lac_light_pod_fl" and "lac_light_glass_fl" carry the damage parts' names and which
// adds a front-left door panel "lac_door_fl" below the front-left window, and its shard points
// (over the sample's) with a spray of points across the windscreen.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> damage_test_car_files();

// The reflective car: the sample car's high-detail package (written over the sample's) whose
// paint runs the metallic paint effect and whose window glass the glass effect, each with the
// environment colour that makes the car reflections draw over them.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> reflective_car_files();

}  // namespace quor_fixtures::sample_install
