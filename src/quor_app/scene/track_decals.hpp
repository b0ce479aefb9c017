#pragma once

#include <array>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/mesh.hpp"

// Decals of a track package: draws whose shader instance belongs to the decal shader group,
// with their opacity in the first byte of the packed vertex colour.
namespace quor_app::track_decals {

// The ids of the shader instances of the group "#decal.fx" (exactly), or the first unreadable
// group or id (the reader's error text, or the UTF-8 error's).
[[nodiscard]] std::expected<std::set<std::string>, std::string> materials(const quor_formats::pssg::Tree& tree);

// White, with alpha the first stored byte over 255, one per packed colour.
std::vector<std::array<float, 4>> colours(std::span<const quor_formats::mesh::Byte4> packed);

}  // namespace quor_app::track_decals
