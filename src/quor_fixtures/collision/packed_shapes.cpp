/*
 * Generates a rolling height field as a triangle grid with a quadtree over its cells, and names
 * tiles by their quadtree path. The grid writes two triangles per cell in row order, and the tree
 * builder relies on exactly that order to compute triangle indices instead of searching for them.
 * Indices are 16 bits wide, which limits `quads` to 181.
 */
#include "quor_fixtures/collision/packed_shapes.hpp"

#include <algorithm>
#include <cmath>

namespace quor_fixtures::packed_shapes {

namespace {

// Splits the grid recursively until a block is at most leaf_quads wide. `quads` should be
// leaf_quads times a power of two, since halving an odd block would leave out its last row and
// column.
struct Builder {
  Shape& shape;
  unsigned quads;
  unsigned leaf_quads;

  // Fills node `at` for the cells [cx, cx + n) × [cz, cz + n).
  void fill(std::size_t at, unsigned cx, unsigned cz, unsigned n) {
    if (n <= leaf_quads) {
      const auto id = static_cast<std::uint16_t>(shape.leaves.size());
      std::vector<std::uint16_t> list;
      for (unsigned z = cz; z < cz + n; ++z) {
        for (unsigned x = cx; x < cx + n; ++x) {
          // Matches the order in which terrain adds triangles: with 4 quads, the cell at x 1, z 2
          // is number 9 and owns triangles 18 and 19.
          const unsigned cell = z * quads + x;
          list.push_back(static_cast<std::uint16_t>(2 * cell));
          list.push_back(static_cast<std::uint16_t>(2 * cell + 1));
        }
      }
      shape.leaves.emplace_back(id, std::move(list));
      // The top bit tells a leaf id from a child index, so both must stay below 0x8000.
      shape.nodes[at] = static_cast<std::uint16_t>(0x8000u | id);
      return;
    }
    // An inner node stores only its first child's index, so all four slots are reserved together
    // before recursion appends more nodes. Nodes are addressed by index because the resize may
    // move the array.
    const std::size_t first = shape.nodes.size();
    shape.nodes[at] = static_cast<std::uint16_t>(first);
    shape.nodes.resize(first + 4, 0xFFFF);
    const unsigned h = n / 2;
    // Children run through the upper z half first, low x before high x, then the lower half.
    fill(first + 0, cx, cz + h, h);
    fill(first + 1, cx + h, cz + h, h);
    fill(first + 2, cx, cz, h);
    fill(first + 3, cx + h, cz, h);
  }
};

}  // namespace

Shape terrain(float x0, float z0, float size, unsigned quads, unsigned leaf_quads, float amplitude) {
  Shape shape;
  const unsigned side = quads + 1;
  const float step = size / static_cast<float>(quads);
  float low = 0.0f;
  float high = 0.0f;
  for (unsigned z = 0; z < side; ++z) {
    for (unsigned x = 0; x < side; ++x) {
      // The last column takes the far edge directly, so that rounding in `step` cannot move it off
      // the bounds set below.
      const float wx = x == quads ? x0 + size : x0 + step * static_cast<float>(x);
      const float wz = z == quads ? z0 + size : z0 + step * static_cast<float>(z);
      const float y = amplitude * std::sin(wx / 8.0f) * std::cos(wz / 8.0f);
      low = std::min(low, y);
      high = std::max(high, y);
      shape.vertices.push_back({wx, y, wz});
    }
  }
  for (unsigned z = 0; z < quads; ++z) {
    for (unsigned x = 0; x < quads; ++x) {
      const auto v = [&](unsigned dx, unsigned dz) { return static_cast<std::uint16_t>((z + dz) * side + x + dx); };
      // (B − A) × (C − A) points up for A, then +z, then +x.
      shape.triangles.push_back({v(0, 0), v(0, 1), v(1, 0)});
      shape.triangles.push_back({v(1, 0), v(0, 1), v(1, 1)});
    }
  }
  shape.nodes.assign(1, 0xFFFF);
  Builder{shape, quads, leaf_quads}.fill(0, 0, 0, quads);
  // The half-unit margin gives even flat terrain some height: amplitude 0 spans -0.5 to 0.5.
  shape.bounds = {x0, low - 0.5f, z0, x0 + size, high + 0.5f, z0 + size};
  return shape;
}

std::string chunk_name(unsigned depth, unsigned x, unsigned z) {
  std::string name = "qt_";
  // Goes from the highest bit down, one x and z digit pair per level: depth 2 with x 2 and z 1
  // gives "qt_10_01.vcqtc". Bits above `depth` are ignored, so both coordinates should be below 2
  // to the power of `depth`.
  for (unsigned level = depth; level-- > 0;) {
    if (name.size() > 3) name += '_';
    name += ((x >> level) & 1u) != 0 ? '1' : '0';
    name += ((z >> level) & 1u) != 0 ? '1' : '0';
  }
  return name + ".vcqtc";
}

}  // namespace quor_fixtures::packed_shapes
