/*
 * Times ray casts against a generated track, then cube contact queries against single chunks of
 * it. The track is built on first use and shared by both benchmarks, outside their timed loops.
 * Cube placement depends on the ray query: each hit gives the ground height and the id of the
 * chunk that the contact query later reads directly, without going through the grid. Shape ids
 * count from one throughout, so an id is always one more than the chunk's index.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "quor_fixtures/collision/collision_shapes.hpp"
#include "quor_fixtures/collision/packed_shapes.hpp"
#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/track/grid_population.hpp"
#include "quor_world/collision/packed_contacts.hpp"
#include "quor_world/track/packed_world.hpp"

// Segment queries and packed contact queries per second on a generated track: 32 × 32 chunks of
// 16 × 16 cells (524,288 triangles over 512 × 512 units) of gently rolling ground, placed in the
// candidate grid by their chunk names.
namespace {

using namespace quor_world;

// Materials and codes run parallel to the shape's triangles, one entry each: 16 × 16 cells of two
// triangles make 512.
struct Chunk {
  packed_query::Shape shape;
  std::vector<std::uint32_t> materials;
  std::vector<std::uint8_t> codes;
  packed_contacts::PackedMeshReport report;
};

class Track final : public packed_world::ShapeSource {
 public:
  std::vector<Chunk> chunks;
  candidate_grid::Grid grid;

  std::size_t size() const override { return chunks.size(); }
  packed_world::ShapeView shape(std::uint32_t id) const override {
    // Id 1 is chunks[0]; an id of 0 would wrap and index far out of range, so callers pass only
    // ids the grid gave out.
    const Chunk& c = chunks[id - 1];
    return {packed_query::Mesh::of(c.shape), c.materials};
  }
};

constexpr unsigned side = 32;
constexpr float chunk_size = 16.0f;

const Track& track() {
  static const Track t = [] {
    Track out;
    std::vector<grid_population::Entry> entries;
    for (unsigned z = 0; z < side; ++z) {
      for (unsigned x = 0; x < side; ++x) {
        const auto s = quor_fixtures::packed_shapes::terrain(static_cast<float>(x) * chunk_size,
                                                             static_cast<float>(z) * chunk_size, chunk_size, 16, 2,
                                                             2.0f);
        Chunk c;
        c.shape.vertices = s.vertices;
        c.shape.triangles = s.triangles;
        c.shape.nodes = s.nodes;
        for (const auto& [id, list] : s.leaves) c.shape.leaves[id] = list;
        c.shape.bounds = s.bounds;
        // One material fills a whole chunk and changes along the diagonals: chunk x = 3, z = 5
        // gets 8 % 7 = 1.
        c.materials.assign(c.shape.triangles.size(), (x + z) % 7);
        c.codes.assign(c.shape.triangles.size(), 0);
        // The check needs the finished shape and codes, and must come before the chunk is moved
        // into the list.
        c.report = packed_contacts::check(packed_query::Mesh::of(c.shape), c.codes);
        out.chunks.push_back(std::move(c));
        const auto path =
            grid_population::Path::from_name(quor_fixtures::packed_shapes::chunk_name(5, x, z)).value();
        // Taken after the push, so the size is already this chunk's one-based id: the first chunk
        // is entered as 1.
        entries.push_back({static_cast<std::uint32_t>(out.chunks.size()), path});
      }
    }
    out.grid = grid_population::build({0.0f, 0.0f, side * chunk_size, side * chunk_size}, entries).value();
    return out;
  }();
  return t;
}

// Scattered points over the track, the same on every run.
std::vector<std::pair<float, float>> spots(std::size_t count) {
  std::vector<std::pair<float, float>> out;
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits over 2^24 give a value in [0, 1), and a float holds 24 bits exactly.
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (std::size_t i = 0; i < count; ++i) {
    // Keeps points one unit inside the 512-unit track, between 1 and 511.
    const float x = 1.0f + next() * (side * chunk_size - 2.0f);
    const float z = 1.0f + next() * (side * chunk_size - 2.0f);
    out.emplace_back(x, z);
  }
  return out;
}

void segment_queries(benchmark::State& state) {
  const Track& t = track();
  const auto points = spots(4096);
  rectangle_cull::Cache cache;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto [x, z] = points[i++ % points.size()];
    // A suspension-length ray from just above the ground.
    auto hit = packed_world::query_sequential(t.grid, t.size(), t, {x, 3.0f, z, 1.0f}, {x, -3.0f, z, 1.0f}, cache);
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(segment_queries);

struct Placed {
  Pose pose;
  std::uint32_t chunk = 0;
  packed_contacts::Known known;
};

collision_mesh::Mesh cube_mesh() {
  const auto box = quor_fixtures::collision_shapes::box_mesh(0.5f, 0.5f, 0.5f);
  std::vector<Vec4> points;
  for (const auto& p : box.points) points.push_back({p[0], p[1], p[2], p[3]});
  auto built = collision_mesh::build(points, box.triangles, 0);
  // Read before the move below, because the order in which call arguments are evaluated is not
  // fixed.
  const auto length = static_cast<std::uint32_t>(built->buffer().size());
  return std::move(*collision_mesh::Mesh::initialize_shape(std::move(*built), {length, 0.0f, 0, 0}, 0));
}

packed_contacts::PackedContactControls contact_controls() {
  packed_contacts::PackedContactControls c;
  c.max_contacts = 16;
  c.triangle_budget = 4096;
  const auto dirs = quor_fixtures::collision_shapes::contact_directions();
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    c.directions.directions[i] = {dirs[i][0], dirs[i][1], dirs[i][2], dirs[i][3]};
  }
  return c;
}

// Cubes sunk 0.05 into the ground at scattered places, each with the chunk under it.
std::vector<Placed> placed_cubes(const collision_mesh::Mesh& cube, const packed_contacts::PackedContactControls& c) {
  const Track& t = track();
  std::vector<Placed> out;
  rectangle_cull::Cache cache;
  for (const auto& [x, z] : spots(512)) {
    const auto hit = packed_world::query_sequential(t.grid, t.size(), t, {x, 3.0f, z, 1.0f}, {x, -3.0f, z, 1.0f}, cache);
    // Spots where the ray finds no ground are dropped, so fewer than 512 cubes may come back.
    if (!hit || !hit->found) continue;
    Placed p;
    p.pose = Pose::identity();
    // The ray falls 6 units from y = 3, so a hit at fraction 0.5 is ground at 0; the centre goes
    // to 0.45 and the half-unit cube reaches down to -0.05.
    p.pose[3] = {x, 3.0f - 6.0f * hit->fraction + 0.45f, z, 1.0f};
    p.chunk = hit->shape;
    const auto bounds = convex_distance::Hull::of_mesh(cube).world_bounds(p.pose, c.margin + c.directions.radius);
    // These facts hold only for this pose, this chunk and these controls; the timed call must be
    // given the same three.
    p.known = {t.chunks[p.chunk - 1].report, {bounds->first, bounds->second},
               static_cast<std::uint8_t>(packed_contacts::directions_valid(c.directions) ? 1 : 0)};
    out.push_back(p);
  }
  return out;
}

void packed_contact_queries(benchmark::State& state) {
  const Track& t = track();
  const collision_mesh::Mesh cube = cube_mesh();
  const auto hull = convex_distance::Hull::of_mesh(cube);
  const auto controls = contact_controls();
  const auto cubes = placed_cubes(cube, controls);
  // With 0 the query gets a null pointer in place of the prepared facts, with 1 it gets them; the
  // gap between the two runs is what preparing saves.
  const bool prepared = state.range(0) != 0;
  std::size_t i = 0;
  for (auto _ : state) {
    const Placed& p = cubes[i++ % cubes.size()];
    const Chunk& chunk = t.chunks[p.chunk - 1];
    auto contacts = packed_contacts::calculate_known(hull, p.pose, packed_query::Mesh::of(chunk.shape), chunk.codes,
                                                     controls, prepared ? &p.known : nullptr);
    benchmark::DoNotOptimize(contacts);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(packed_contact_queries)->ArgName("known")->Arg(0)->Arg(1);

}  // namespace
