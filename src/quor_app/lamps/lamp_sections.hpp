#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"

// Which pieces of a car's level-of-detail bundle are its lamps: the draws hanging from a lamp
// joint ("x0_light_pod_fl" and the like), each proved to be skinned wholly to that joint.
namespace quor_app::lamp_sections {

// The lamp's function, fixed by its joint's name.
enum class Role : std::uint8_t { Head, Tail, Brake, Reverse, Combi };

// One admitted lamp draw.
struct Section {
  std::string bundle;  // "LOD0_" .. "LOD7_"
  std::string draw;    // the draw node's id
  std::string shader;  // the draw's shader reference, without "#"
  std::string name;    // the exact joint name, e.g. "x0_light_pod_fl"
  std::size_t node = 0;      // the joint node's index in the tree
  std::uint32_t joint = 0;   // its "jointID", at most 65535
  std::uint16_t lamp = 0;    // 107..166
  Role role = Role::Head;
  std::uint8_t slot = 0;     // 0..11
  std::uint8_t level = 0;    // the bundle's digit

  bool operator==(const Section&) const = default;
};

// The sections, or why the car's lamps cannot be told apart.
using Sections = std::expected<std::vector<Section>, std::string>;

// One entry of the lamp name table.
struct Lamp {
  std::string name;  // without the level prefix, e.g. "light_2_glass_fr"
  std::uint16_t lamp = 0;
  Role role = Role::Head;
  std::uint8_t slot = 0;
};

// The 60 lamp names in table order: front lamps 107..118, then rear lamps 119..166.
std::vector<Lamp> table();

// The lamp sections of `bundle` ("LOD0_" .. "LOD7_"), in draw order; `draws` are those that the
// draw reader gave for the same bundle, over `sources`.
[[nodiscard]] Sections read(const quor_formats::pssg::Tree& tree, std::span<const quor_formats::mesh::Mesh> sources,
                            std::span<const quor_formats::scene::Draw> draws, std::string_view bundle);

}  // namespace quor_app::lamp_sections
