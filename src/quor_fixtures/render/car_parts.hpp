#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// A car's high-detail scene as its rigid parts: one body mesh whose vertices are the parts'
// points in order, each part a joint of the level-of-detail bundle drawing its own vertex range.
namespace quor_fixtures::pssg {

struct CarPart {
  std::string node{};  // the joint's id, "LOD0_bonnet" and the like
  std::vector<std::array<float, 3>> points{};  // at least one
  Matrix transform = identity;
};

// The package element, for tests that still adjust it, and its bytes.
Element car_parts_package(const std::vector<CarPart>& parts, const std::string& bundle = "LOD0_");
std::vector<std::uint8_t> car_parts_scene(const std::vector<CarPart>& parts, const std::string& bundle = "LOD0_");

}  // namespace quor_fixtures::pssg
