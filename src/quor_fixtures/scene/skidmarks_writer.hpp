#pragma once

#include <string>
#include <utility>
#include <vector>

// Skid-mark profiles (text XML): the root "SKIDMARKS" with one "SURFACE" per attribute list.
namespace quor_fixtures::skidmarks {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string write(const Pairs& root, const std::vector<Pairs>& surfaces);

}  // namespace quor_fixtures::skidmarks
