/*
 * Turns a route's reset-line mesh and the surface-material records into a grid that tells which
 * triangle a moving point crosses first. Loading runs from read_route through reset_records to
 * make, which checks the mesh, pairs each triangle with its material's record and lists it in grid
 * cells. first_hit then visits the cells around a segment and keeps the nearest intersection.
 * Building and querying both go through column and row; if the two mapped a coordinate
 * differently, crossings would be missed.
 */
#include "quor_tools/race/reset_line_crossing.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_tools/core/result.hpp"
#include "quor_base/file.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_world/body/joint.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_tools::reset_line_crossing {

namespace {

namespace fs = std::filesystem;

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The match is case-sensitive, so "Reset" gives 0; an absent attribute equals none of the strings
// and also gives 0.
std::uint8_t kind_of(std::optional<std::string_view> type) {
  if (type == "reset" || type == "unrecoverable" || type == "warning") return 1;
  if (type == "finalboundary") return 2;
  return 0;
}


}  // namespace

Records reset_records(const quor_formats::binxml::Document& document) {
  Records records;
  for (const auto& material : document.elements) {
    if (material.name != "MATERIAL") continue;
    const auto name = material.attribute("name");
    if (!name || name->size() != 4) continue;
    const quor_formats::binxml::Element* reset = nullptr;
    for (const std::size_t child : material.children) {
      if (child < document.elements.size() && document.elements[child].name == "RESET") {
        reset = &document.elements[child];
        break;
      }
    }
    if (reset == nullptr) continue;
    Reset record;
    record.kind = kind_of(reset->attribute("type"));
    if (const auto delay = reset->attribute("delay")) {
      // Text that does not parse leaves the default delay: "abc" keeps 2.0, while " 3.5 " is
      // trimmed and gives 3.5.
      if (const auto value = quor_base::parse::f32(quor_base::unicode::trim(*delay))) record.delay = *value;
    }
    // The four characters as the little-endian word the material is keyed by.
    const quor_formats::Bytes code(reinterpret_cast<const std::uint8_t*>(name->data()), name->size());
    // The size check above guarantees the four bytes this load needs; "RSET" becomes the key
    // 0x54455352.
    records[quor_base::must(quor_formats::load_u32_le(code, 0))] = record;
  }
  return records;
}

// Coordinates outside the mesh land in the border cells. With origin -50 and cell size 16, x = 50
// gives floor(6.25) = 6, and x = -80 gives -2, clamped to 0. The cast saturates because a plain
// conversion of an out-of-range float is undefined.
std::uint32_t ResetLines::column(float x) const noexcept {
  const float cell = std::floor((x - origin_[0]) / cell_);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(quor_base::saturating_cast<std::int64_t>(cell), 0,
                                                              std::int64_t{columns_} - 1));
}

std::uint32_t ResetLines::row(float z) const noexcept {
  const float cell = std::floor((z - origin_[1]) / cell_);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(quor_base::saturating_cast<std::int64_t>(cell), 0,
                                                              std::int64_t{rows_} - 1));
}

std::expected<ResetLines, std::string> ResetLines::make(const quor_formats::cqtc::Chunk& tree, const Records& records) {
  constexpr std::string_view invalid = "invalid reset-line mesh";
  if (tree.triangles.size() > max_triangles) return fail(std::string(invalid));
  // The extents below are taken over all vertices, even ones no triangle uses, so a single NaN or
  // infinity could spoil the grid.
  for (const auto& v : tree.vertices) {
    if (!quor_world::finite(v[0]) || !quor_world::finite(v[1]) || !quor_world::finite(v[2])) {
      return fail(std::string(invalid));
    }
  }
  ResetLines lines;
  lines.vertices_ = tree.vertices;
  for (const auto& t : tree.triangles) {
    if (t.a >= tree.vertices.size() || t.b >= tree.vertices.size() || t.c >= tree.vertices.size()) {
      return fail(std::string(invalid));
    }
    lines.triangles_.push_back({t.a, t.b, t.c});
    // resets_ stays parallel to triangles_: a triangle whose material index is out of range or has
    // no record still gets an empty entry.
    std::optional<Reset> reset;
    if (t.material < tree.materials.size()) {
      if (const auto found = records.find(tree.materials[t.material]); found != records.end()) reset = found->second;
    }
    lines.resets_.push_back(reset);
  }

  // Without triangles the defaults stand, origin (0, 0) and a single cell, so first_hit still has
  // a cell to index.
  if (!lines.triangles_.empty()) {
    float min_x = lines.vertices_[0][0], max_x = min_x, min_z = lines.vertices_[0][2], max_z = min_z;
    for (const auto& v : lines.vertices_) {
      min_x = std::min(min_x, v[0]);
      max_x = std::max(max_x, v[0]);
      min_z = std::min(min_z, v[2]);
      max_z = std::max(max_z, v[2]);
    }
    lines.origin_ = {min_x, min_z};
    const float extent_x = max_x - min_x;
    const float extent_z = max_z - min_z;
    // The longer side is split in 512, but a cell is at least 16 wide: an extent of 20000 gives
    // 39.0625, one of 100 gives 16.
    lines.cell_ = std::max(std::max(extent_x, extent_z) / 512.0f, min_cell_size);
    const auto side = [&lines](float extent) {
      // The added cell holds the far edge itself: 100 / 16 = 6.25 floors to 6, and columns 0 to 6
      // make 7.
      const auto cells = quor_base::saturating_cast<std::uint32_t>(std::floor(extent / lines.cell_));
      return std::min(cells, max_grid_side - 1) + 1;
    };
    lines.columns_ = side(extent_x);
    lines.rows_ = side(extent_z);
  }

  // Each triangle's cell rectangle, counted first so that nothing is allocated for a mesh whose
  // lists would be too large.
  struct Range {
    std::uint32_t c0, c1, r0, r1;
  };
  std::vector<Range> ranges;
  ranges.reserve(lines.triangles_.size());
  std::uint64_t entries = 0;
  for (const auto& t : lines.triangles_) {
    const Point& a = lines.vertices_[t[0]];
    const Point& b = lines.vertices_[t[1]];
    const Point& c = lines.vertices_[t[2]];
    const Range r{lines.column(std::min({a[0], b[0], c[0]})), lines.column(std::max({a[0], b[0], c[0]})),
                  lines.row(std::min({a[2], b[2], c[2]})), lines.row(std::max({a[2], b[2], c[2]}))};
    // Summed in 64 bits and checked per triangle. On a 513 by 513 grid a triangle spanning
    // everything costs 263,169 entries, so 63 of them fit and the 64th is refused.
    entries += std::uint64_t{r.c1 - r.c0 + 1} * (r.r1 - r.r0 + 1);
    if (entries > max_grid_entries) return fail(std::string(invalid));
    ranges.push_back(r);
  }
  // Counting first lets each cell list reserve its exact size once, so the fill below does not
  // reallocate.
  std::vector<std::uint32_t> counts(std::size_t{lines.columns_} * lines.rows_, 0);
  for (const Range& r : ranges) {
    for (std::uint32_t row = r.r0; row <= r.r1; ++row) {
      for (std::uint32_t col = r.c0; col <= r.c1; ++col) ++counts[std::size_t{row} * lines.columns_ + col];
    }
  }
  lines.cells_.resize(counts.size());
  for (std::size_t cell = 0; cell < counts.size(); ++cell) lines.cells_[cell].reserve(counts[cell]);
  for (std::uint32_t i = 0; i < ranges.size(); ++i) {
    const Range& r = ranges[i];
    for (std::uint32_t row = r.r0; row <= r.r1; ++row) {
      for (std::uint32_t col = r.c0; col <= r.c1; ++col) lines.cells_[std::size_t{row} * lines.columns_ + col].push_back(i);
    }
  }
  return lines;
}

// Uses the Möller–Trumbore method: u and v place the hit inside the triangle, and the third value
// places it along the segment. The sign of det is not tested, so triangles are hit from either
// side.
std::optional<Hit> ResetLines::first_hit(const Point& from, const Point& to) const {
  const Point d = sub(to, from);
  std::optional<Hit> best;
  // The whole bounding rectangle of the segment is visited, not just the cells it passes through;
  // a long diagonal move costs extra tests.
  const std::uint32_t c0 = column(std::min(from[0], to[0]));
  const std::uint32_t c1 = column(std::max(from[0], to[0]));
  const std::uint32_t r0 = row(std::min(from[2], to[2]));
  const std::uint32_t r1 = row(std::max(from[2], to[2]));
  for (std::uint32_t r = r0; r <= r1; ++r) {
    for (std::uint32_t c = c0; c <= c1; ++c) {
      // A triangle listed in several visited cells is simply tested again.
      for (const std::uint32_t i : cells_[std::size_t{r} * columns_ + c]) {
        const auto& t = triangles_[i];
        const Point& q0 = vertices_[t[0]];
        const Point e1 = sub(vertices_[t[1]], q0);
        const Point e2 = sub(vertices_[t[2]], q0);
        const Point p = cross(d, e2);
        const float det = dot(e1, p);
        if (std::fabs(det) < 1e-12f) continue;  // the segment runs in the triangle's plane
        const float inv = 1.0f / det;
        const Point s = sub(from, q0);
        const float u = inv * dot(s, p);
        // Written as a negated range so that a NaN is rejected too. The bounds are inclusive, so a
        // point on an edge counts.
        if (!(u >= 0.0f && u <= 1.0f)) continue;
        const Point q = cross(s, e1);
        const float v = inv * dot(d, q);
        if (v < 0.0f || u + v > 1.0f) continue;
        const float hit = inv * dot(e2, q);
        // Both ends count: moving from x = 5 to 10 against a wall at 10 gives 1 and hits, while
        // stopping at 9.9 gives about 1.02.
        if (!(hit >= 0.0f && hit <= 1.0f)) continue;
        // On a tie the triangle found first stays, which also makes retesting one from another
        // cell harmless.
        if (best && !(hit < best->t)) continue;
        const Point n = cross(e1, e2);
        // The lower bound keeps the division off zero when dot(n, n) underflows. The direction
        // depends on corner order alone, not on which way the segment runs.
        const float length = std::max(quor_world::joint::refined_length(dot(n, n)), 1.1754944e-38f);
        best = Hit{i, hit, {n[0] / length, n[1] / length, n[2] / length}};
      }
    }
  }
  return best;
}

std::expected<std::optional<ResetLines>, std::string> ResetLines::read_route(const fs::path& game_root,
                                                                              const route::Route& route) {
  const std::string relative = route.file("resetlines.cqtc");
  constexpr std::string_view too_large = "reset-line source exceeds bound";
  // Only a file that is not there means the route has no reset lines; anything else in its
  // place (a folder, a FIFO, a device, a file that cannot be read) is refused with its reason.
  auto lines = quor_base::file::read(game_root / relative, max_reset_source_bytes);
  // Decided before the materials file is opened, so a route without reset lines loads even where
  // surface_materials.xml is absent.
  if (!lines && lines.error().not_found()) return std::optional<ResetLines>{};
  if (!lines) return fail(quor_base::file::refusal(relative, lines.error(), too_large));
  constexpr std::string_view materials_file = "surface_materials.xml";
  QUOR_TRY(const auto materials, game_file::read(game_root, materials_file, max_materials_source_bytes, too_large));
  const auto document = quor_formats::binxml::read(materials);
  if (!document) return game_file::named(materials_file, document.error());
  const Records records = reset_records(*document);
  const auto tree = quor_formats::cqtc::read(*lines);
  if (!tree) return game_file::named(relative, tree.error());
  QUOR_TRY(auto made, make(*tree, records));
  return std::optional<ResetLines>(std::move(made));
}

}  // namespace quor_tools::reset_line_crossing
