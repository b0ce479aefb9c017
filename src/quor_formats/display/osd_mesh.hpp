#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd_attributes.hpp"
#include "quor_formats/display/osd_elements.hpp"
#include "quor_formats/display/osd_ids.hpp"

// The small meshes of display scenes and fonts (dial faces, needles, panels, glyph outlines),
// read from a package's render data sources with 16-bit triangle lists.
namespace quor_formats::osd {

struct Mesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;          // empty or one per position
  std::vector<std::array<float, 2>> uvs;              // empty or one per position
  std::vector<std::array<std::uint8_t, 4>> colours;   // A, R, G, B as stored; empty or one per position
  std::vector<std::array<float, 3>> uvws;             // the first three-component "ST" stream
  std::vector<std::uint16_t> indices;                 // triangle list, each below the position count

  bool operator==(const Mesh&) const = default;
};

// Every render data source of the tree by id; a later source with the same id replaces an
// earlier one.
[[nodiscard]] Result<std::map<std::string, Mesh>> sources(const pssg::Tree& tree);
// The same with the tree's elements already resolved.
[[nodiscard]] Result<std::map<std::string, Mesh>> sources(const pssg::Tree& tree, const Elements& elements);
// The same meshes for a reader that only looks them up: each id once, with the mesh its last
// source gave; the ids are kept by `texts` (views into the tree where they are valid UTF-8 as
// stored).
struct MeshTable {
  std::vector<Mesh> meshes;
  IdTable by_id;  // index into `meshes`
};
[[nodiscard]] Result<MeshTable> source_table(const Elements& elements, Texts& texts);

}  // namespace quor_formats::osd
