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
#include "quor_formats/display/osd_arena.hpp"
#include "quor_formats/display/osd_attributes.hpp"
#include "quor_formats/display/osd_elements.hpp"
#include "quor_formats/display/osd_ids.hpp"

// The small meshes of display scenes and fonts (dial faces, needles, panels, glyph outlines),
// read from a package's render data sources with 16-bit triangle lists.
namespace quor_formats::osd {

// A mesh as lists of its own, for code that builds one (a text's outline, a map ribbon); a read
// mesh views its scene's arena instead (`Mesh`).
struct MeshLists {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::array<std::uint8_t, 4>> colours;
  std::vector<std::array<float, 3>> uvws;
  std::vector<std::uint16_t> indices;
};

// The streams view an arena that the mesh shares (`storage`): copies share it too, and a mesh
// keeps it alive after the scene it came from is gone.
struct Mesh {
  Run<std::array<float, 3>> positions;
  Run<std::array<float, 3>> normals;          // empty or one per position
  Run<std::array<float, 2>> uvs;              // empty or one per position
  Run<std::array<std::uint8_t, 4>> colours;   // A, R, G, B as stored; empty or one per position
  Run<std::array<float, 3>> uvws;             // the first three-component "ST" stream
  Run<std::uint16_t> indices;                 // triangle list, each below the position count
  Storage storage;

  // A mesh holding a copy of `lists` in an arena of its own.
  static Mesh copy_of(const MeshLists& lists);

  // The same streams, wherever they are kept.
  bool operator==(const Mesh& other) const {
    return positions == other.positions && normals == other.normals && uvs == other.uvs && colours == other.colours &&
           uvws == other.uvws && indices == other.indices;
  }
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
// Their streams are kept by `arena`, which the meshes share (`stored_bytes` sizes it).
[[nodiscard]] Result<MeshTable> source_table(const Elements& elements, Texts& texts, const std::shared_ptr<Arena>& arena);
// About the bytes the tree's meshes keep in their arena: their data blocks' and index lists'
// bytes, with room for aligning each stream.
std::size_t stored_bytes(const Elements& elements);

}  // namespace quor_formats::osd
