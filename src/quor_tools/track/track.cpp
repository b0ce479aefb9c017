/*
 * Builds a track's collision world from an archive and answers segment queries on it. Track::read
 * decodes each entry, packs it with chunk_of and indexes the chunks by the grid squares their
 * names give. Both queries pass that grid and a borrowed view of the chunks to the packed world.
 * The attach and update methods point this track at newly supplied lists instead of editing shared
 * ones, so copies made earlier keep what they had.
 */
#include "quor_tools/track/track.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/jpk.hpp"
#include "quor_tools/core/result.hpp"
#include "quor_world/track/grid_population.hpp"

namespace quor_tools::track {

namespace {

namespace qw = quor_world;

// Node entries name leaf lists by 15-bit offsets; lists beyond them are never reached.
constexpr std::uint32_t max_leaf_offset = 0x7FFF;

}  // namespace

// Fills codes and attributes in step with the triangles, so one index serves all three lists; a
// new per-triangle list must be filled in the same loop.
Chunk chunk_of(const quor_formats::collision::Chunk& tree) {
  Chunk c;
  c.shape.vertices.assign(tree.vertices.begin(), tree.vertices.end());
  c.shape.triangles.reserve(tree.triangles.size());
  c.codes.reserve(tree.triangles.size());
  c.attributes.reserve(tree.triangles.size());
  for (const auto& t : tree.triangles) {
    c.shape.triangles.push_back({t.a, t.b, t.c});
    c.codes.push_back(static_cast<std::uint8_t>(t.material));
    c.attributes.push_back(tree.materials[t.material]);  // the reader keeps material indices in range
  }
  c.shape.nodes = tree.nodes;
  for (const auto& [offset, list] : tree.leaves) {
    // Stopping here instead of skipping relies on the leaves coming in ascending offset order. The
    // limit also protects the 16-bit cast below, which would turn offset 0x10005 into 5.
    if (offset > max_leaf_offset) break;
    c.shape.leaves.emplace(static_cast<std::uint16_t>(offset), list);
  }
  c.shape.bounds = {tree.bounds_min[0], tree.bounds_min[1], tree.bounds_min[2],
                    tree.bounds_max[0], tree.bounds_max[1], tree.bounds_max[2]};
  c.materials = tree.materials;
  c.bounds_min = tree.bounds_min;
  c.bounds_max = tree.bounds_max;
  // Checked last because the report describes the finished shape and codes; a later change to
  // either would leave it out of date.
  c.report = qw::packed_contacts::check(c.mesh(), c.codes);
  return c;
}

std::expected<Track, std::string> Track::read(std::span<const std::uint8_t> archive) {
  // The size is tested before the archive is parsed, so an oversized one costs no work.
  if (archive.size() > max_archive_bytes) return fail("collision archive exceeds bound");
  const auto index = quor_formats::jpk::inspect(archive);
  if (!index) return fail(index.error().text());
  // Refusing an empty archive also means that bounds() below has at least one chunk to work from.
  if (index->entries.empty() || index->entries.size() > max_entries) {
    return fail("collision archive entry count unsupported");
  }

  auto chunks = std::make_shared<std::vector<Chunk>>();
  chunks->reserve(index->entries.size());
  std::vector<qw::grid_population::Entry> population;
  std::uint64_t triangles = 0;
  for (const auto& entry : index->entries) {
    // Payloads are read in place, so a stored range that differs from the declared size is a
    // compressed entry; that is refused before anything else about the entry is looked at.
    const std::uint64_t stored = entry.end >= entry.start ? entry.end - entry.start : 0;
    // A range that ends before it starts counts as 0 stored bytes instead of wrapping: 100 to 90
    // with a declared size of 50 is refused as 0 against 50.
    if (stored != entry.declared_size) return fail("compressed collision entry unsupported");
    if (auto invalid = quor_base::utf8::error(entry.name)) return fail(std::move(*invalid));
    const auto path = qw::grid_population::Path::from_name(entry.name);
    if (!path) return fail(path.error().text());
    // Ids count from 1, and the size is read before this entry's chunk is added: the first entry
    // gets id 1, which ChunkShapes maps back to chunk 0. Moving this below the push_back would
    // shift every id by one.
    population.push_back({static_cast<std::uint32_t>(chunks->size() + 1), *path});
    const auto tree = quor_formats::collision::read_vcqtc(archive.subspan(entry.start, stored));
    if (!tree) return fail(tree.error().text());
    triangles += tree->triangles.size();
    // The sum runs over the entries so far and is tested before this tree is packed; exactly
    // max_triangles still passes.
    if (triangles > max_triangles) return fail("collision triangle count exceeds bound");
    chunks->push_back(chunk_of(*tree));
  }

  Track track;
  track.chunks_ = std::move(chunks);
  track.triangles_ = triangles;
  // Needs chunks_ set above, since bounds() reads it. The grid is laid out over the ground, so
  // only x and z (0 and 2) are passed on.
  const auto [min, max] = track.bounds();
  auto grid = qw::grid_population::build({min[0], min[2], max[0], max[2]}, population);
  if (!grid) return fail(grid.error().text());
  track.population_ = std::make_shared<const qw::candidate_grid::Grid>(std::move(*grid));
  return track;
}

qw::Result<qw::packed_world::QueryResult> Track::query(const qw::Vec4& from, const qw::Vec4& to,
                                                       qw::rectangle_cull::Cache& cache) const {
  // A view that borrows the chunk list for this call only; the track keeps the list alive
  // meanwhile.
  const ChunkShapes shapes(*chunks_);
  return qw::packed_world::query_sequential(*population_, chunks_->size(), shapes, from, to, cache);
}

qw::Result<qw::packed_world::QueryResult> Track::query(const qw::Vec4& from, const qw::Vec4& to,
                                                       qw::rectangle_cull::Cache& cache,
                                                       qw::candidate_grid::Reuse& reuse) const {
  const ChunkShapes shapes(*chunks_);
  return qw::packed_world::query_sequential(*population_, chunks_->size(), shapes, from, to, cache, reuse);
}

std::pair<Point, Point> Track::bounds() const {
  // Starting inverted lets the first number replace both ends. The lowest value is written as
  // -largest because numeric_limits<float>::min() is the smallest positive normal float.
  constexpr float largest = std::numeric_limits<float>::max();
  Point min{largest, largest, largest};
  Point max{-largest, -largest, -largest};
  for (const Chunk& c : *chunks_) {
    for (std::size_t k = 0; k < 3; ++k) {
      // fmin and fmax prefer the number to a NaN.
      min[k] = std::fmin(min[k], c.bounds_min[k]);
      max[k] = std::fmax(max[k], c.bounds_max[k]);
    }
  }
  return {min, max};
}

void Track::attach_props(std::shared_ptr<const std::vector<entity_geometry::PropBox>> boxes) {
  // Reads the list before the next line moves the pointer away; boxes must not be null.
  prop_index_ = std::make_shared<const entity_geometry::BoxIndex>(entity_geometry::BoxIndex::make(*boxes));
  prop_boxes_ = std::move(boxes);
  // Made again from the new list, as the old value would go on handing the previous boxes to the
  // contact routines.
  route_props_.emplace(prop_boxes_);
}

void Track::update_props(std::vector<entity_geometry::PropBox> boxes) {
  auto list = std::make_shared<const std::vector<entity_geometry::PropBox>>(std::move(boxes));
  // Only the count is compared: 12 boxes replaced by 12 keep the index, 11 rebuild it. The caller
  // must therefore keep the order and extents of the boxes when the count is unchanged. Without an
  // earlier attach_props the index is built here.
  if (!prop_index_ || prop_index_->box_count != list->size()) {
    prop_index_ = std::make_shared<const entity_geometry::BoxIndex>(entity_geometry::BoxIndex::make(*list));
  }
  prop_boxes_ = std::move(list);
  route_props_.emplace(prop_boxes_);
}

void Track::attach_boundary(cqtc_geometry::Geometry geometry) {
  // Checked before the geometry is moved into shared ownership on the next line.
  boundary_check_ = geometry.checked();
  boundary_ = std::make_shared<const cqtc_geometry::Geometry>(std::move(geometry));
}

}  // namespace quor_tools::track
