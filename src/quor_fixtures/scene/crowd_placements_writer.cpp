/*
 * Lays out the standing crowd file in two steps: the sizes of all sections are summed first to fix
 * every offset, then the sections are written in that same order. Both steps walk one shared group
 * order, so a change to a section's size or place must be made in both.
 */
#include "quor_fixtures/scene/crowd_placements_writer.hpp"

#include <cmath>

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::crowd_placements {

namespace {

// A moving group's count is taken as declared, not checked against its bytes.
std::uint32_t count_of(const Group& g) { return g.moving ? g.count : static_cast<std::uint32_t>(g.standing.size()); }

std::uint32_t body_size(const Group& g) {
  // A standing record is seven four-byte fields: two of orientation, three of position, the value
  // and the cell, so 28 bytes.
  return g.moving ? static_cast<std::uint32_t>(g.body.size()) : 28 * static_cast<std::uint32_t>(g.standing.size());
}

}  // namespace

std::vector<std::uint8_t> write(const File& file) {
  // Two passes put moving groups first and keep the given order within each kind.
  std::vector<const Group*> order;
  for (const Group& g : file.groups) {
    if (g.moving) order.push_back(&g);
  }
  const auto moving = static_cast<std::uint32_t>(order.size());
  for (const Group& g : file.groups) {
    if (!g.moving) order.push_back(&g);
  }
  const auto cells = static_cast<std::uint32_t>(file.cells.size());
  const auto groups = static_cast<std::uint32_t>(order.size());
  std::uint32_t total = 0;
  for (const Group* g : order) total += count_of(*g);

  // The header is 48 bytes, a cell 40, the group block 24 and a descriptor 16. With 100 cells and
  // three groups the block starts at 4048, the descriptors at 4072 and the bodies at 4120.
  const std::uint32_t block = 48 + 40 * cells;
  const std::uint32_t descriptors = block + 24;
  const std::uint32_t bodies = descriptors + 16 * groups;
  std::uint32_t names = bodies;
  for (const Group* g : order) names += body_size(*g);

  ByteWriter out;
  // 12 and 36 are the offsets, within this header, of the origin and of the cell count.
  out.u32_le(12).u32_le(36).u32_le(block);
  out.f32_le(file.origin[0]).f32_le(file.origin[1]).f32_le(file.square_size[0]).f32_le(file.square_size[1]);
  out.u32_le(file.columns).u32_le(file.rows).u32_le(cells).u32_le(48).u32_le(cells);
  for (std::uint32_t k = 0; k < cells; ++k) {
    const Cell& c = file.cells[k];
    out.u32_le(k).u32_le(c.slot).u32_le(c.total).u32_le(c.moving);
    for (const float b : c.bounds) out.f32_le(b);
  }
  out.u32_le(groups).u32_le(file.total.value_or(total)).u32_le(descriptors).u32_le(moving);
  // The standing descriptors follow the moving ones, so their offset skips 16 bytes for each of
  // those.
  out.u32_le(descriptors + 16 * moving).u32_le(groups - moving);
  std::uint32_t body = bodies;
  for (const Group* g : order) {
    out.u32_le(names).u32_le(count_of(*g)).u32_le(body).u32_le(count_of(*g));
    body += body_size(*g);
    // The extra byte is the zero that ends each name below.
    names += static_cast<std::uint32_t>(g->name.size()) + 1;
  }
  for (const Group* g : order) {
    // Both parts are written for each group while `body_size` counts one, so a moving group must
    // leave `standing` empty and a standing group `body`.
    out.raw(g->body);
    for (const Standing& s : g->standing) {
      out.f32_le(s.orientation[0]).f32_le(s.orientation[1]);
      out.f32_le(s.position[0]).f32_le(s.position[1]).f32_le(s.position[2]).f32_le(s.value).u32_le(s.cell);
    }
  }
  for (const Group* g : order) out.text(g->name).u8(0);
  return std::move(out).take();
}

std::uint32_t slot(const File& file, float x, float z) {
  // Needs a place at or beyond the origin, as a negative square has no unsigned value. With origin
  // 0, squares of 10 and ten columns, (25, 37) is column 2, row 3, so slot 32.
  const double column = std::floor((double{x} - double{file.origin[0]}) / double{file.square_size[0]});
  const double row = std::floor((double{z} - double{file.origin[1]}) / double{file.square_size[1]});
  return static_cast<std::uint32_t>(row) * file.columns + static_cast<std::uint32_t>(column);
}

}  // namespace quor_fixtures::crowd_placements
