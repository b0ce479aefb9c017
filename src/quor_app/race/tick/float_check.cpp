/*
 * Every sixtieth run it measures the shown prop pieces where they are drawn and writes their gaps
 * to a report file. The system built at the end owns the run counter and supplies a function that
 * gathers a FloatWorld from the running drive; float_check calls that function only when a report
 * is due. It then passes each shown piece's mesh and transform to measure and hands the records to
 * float_report, which compares them with the track, the physics bodies and one another. The
 * gathered FloatWorld points into the drive's own data, so it has to be used up within the same
 * run.
 */
#include "quor_app/race/tick/float_check.hpp"

#include <compare>
#include <limits>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::dynamic_props {

namespace {

using quor_engine::math::Vec3;
namespace engine_mesh = quor_engine::render::mesh;

// Marks a gap that could not be measured and is printed as "NaN", so it can't be mistaken for a
// gap of zero.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float reach = 0.05f;      // how far around and above a piece another may lie on it
constexpr float above = 1.0f;       // the ground is looked for from this above the lowest vertex
constexpr float below = 30.0f;      // down to this below it

// A total order over floats: negative zero sorts before positive zero and a NaN has a fixed place,
// where a plain < would call them unordered or equal.
bool before(float a, float b) noexcept { return std::strong_order(a, b) < 0; }

// Repeated indices are kept, so a corner shared by several triangles is measured more than once;
// that costs time but can't change a minimum or maximum.
std::vector<std::uint32_t> drawn_vertices(const engine_mesh::Mesh& mesh, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  const auto take = [&](const auto& indices) {
    for (const auto i : indices) {
      if (i < count) out.push_back(i);
    }
  };
  if (const auto* u16 = std::get_if<std::vector<std::uint16_t>>(&mesh.indices)) {
    take(*u16);
  } else if (const auto* u32 = std::get_if<std::vector<std::uint32_t>>(&mesh.indices)) {
    take(*u32);
  } else {
    // A mesh with neither kind of index list draws its vertices in sequence, so all of them count.
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(i);
  }
  return out;
}

std::string gap(float value, int decimals) { return quor_base::text::fixed(value, decimals); }

}  // namespace

std::optional<FloatRecord> measure(const PropPiece& piece, const engine_mesh::Mesh& mesh,
                                   const quor_engine::transform::Transform& transform) {
  const auto* position = mesh.get(engine_mesh::attribute::position);
  // The format is checked before the positions are read as three floats.
  if (position == nullptr || position->format != quor_engine::gpu::VertexFormat::f32x3) return std::nullopt;
  const std::vector<Vec3> positions = mesh.positions();
  const auto placed = transform.affine();
  std::optional<FloatRecord> record;
  for (const std::uint32_t i : drawn_vertices(mesh, static_cast<std::uint32_t>(positions.size()))) {
    const Vec3 p = placed.transform_point(positions[i]);
    // The first drawn vertex seeds the lowest point and both bounds, so no artificial starting
    // value can leak into them; with no drawn vertex the record stays empty.
    if (!record) {
      record = FloatRecord{piece, p, p, p};
      continue;
    }
    // The comparison is strict, so of several equally low vertices the first one drawn is kept.
    if (before(p.y, record->lowest.y)) record->lowest = p;
    record->min = {std::min(record->min.x, p.x), std::min(record->min.y, p.y), std::min(record->min.z, p.z)};
    record->max = {std::max(record->max.x, p.x), std::max(record->max.y, p.y), std::max(record->max.z, p.z)};
  }
  return record;
}

std::string float_report(std::uint64_t tick, std::span<const FloatRecord> records, const FloatWorld& world) {
  std::string out(float_header);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const FloatRecord& r = records[k];
    const auto [x, y, z] = r.lowest;

    // Above the track collision, looked for from a metre above down to thirty below.
    float drawn = nan;
    const float top = y + above;
    const float bottom = y - below;
    if (world.ground) {
      // The hit fraction runs from top to bottom and is turned back into a height. With y = 0.25
      // the segment goes from 1.25 to -29.75; ground at 0 is hit at 1.25 / 31, which gives height
      // 0 and a gap of 0.25. With y = 31 the segment ends at 1, misses that ground and leaves NaN.
      if (const auto t = world.ground({x, top, z}, {x, bottom, z})) drawn = y - (top + (bottom - top) * *t);
    }

    // Above the highest top among the other pieces under it.
    float piece_gap = nan;
    for (std::size_t o = 0; o < records.size(); ++o) {
      if (o == k) continue;
      const FloatRecord& other = records[o];
      // Only the lowest vertex is tested against the other piece's box, widened by reach. The top
      // may be up to reach higher, so slightly sunken pieces still count: y = 1.23 over a top of
      // 1.25 passes, as 1.25 <= 1.28, and gives -0.02. Because the whole condition is negated, a
      // NaN bound skips the piece.
      if (!(other.min.x - reach <= x && x <= other.max.x + reach && other.min.z - reach <= z &&
            z <= other.max.z + reach && other.max.y <= y + reach)) {
        continue;
      }
      const float g = y - other.max.y;
      // The smallest gap belongs to the highest top; NaN here means that no piece has matched yet.
      if (std::isnan(piece_gap) || before(g, piece_gap)) piece_gap = g;
    }

    // The hull as the prop world sees it.
    float hull = nan;
    bool asleep = false;
    // Two lookups in a row: the piece's indices give its body key, and that key gives the road
    // depth. If either misses, the hull gap stays NaN and asleep stays false, so a "false" beside
    // a NaN says nothing about sleep.
    if (const auto body = world.live.find({r.piece.breakable, r.piece.piece}); body != world.live.end()) {
      if (const auto depth = world.depths.find(body->second); depth != world.depths.end()) {
        // Depth counts downwards into the road and the gap upwards, hence the sign change: a depth
        // of -0.125 is reported as 0.125.
        hull = -depth->second.depth;
        asleep = depth->second.resting;
      }
    }

    // The scene's pieces come from the same catalogue: names outside it stay empty.
    std::string_view name;
    std::string_view anchor;
    if (world.catalog != nullptr && r.piece.breakable < world.catalog->breakables.size()) {
      const auto& breakable = world.catalog->breakables[r.piece.breakable];
      name = breakable.name;
      if (r.piece.piece < breakable.pieces.size()) anchor = breakable.pieces[r.piece.piece].anchor;
    }

    // The fields must stay in the order of float_header, which names the columns. Gaps get three
    // decimals, positions two.
    out += std::to_string(tick) + "\t" + std::to_string(r.piece.breakable) + "\t" + std::to_string(r.piece.piece) +
           "\t" + std::string(name) + "\t" + std::string(anchor) + "\t" + gap(drawn, 3) + "\t" + gap(hull, 3) + "\t" +
           gap(piece_gap, 3) + "\t" + (asleep ? "true" : "false") + "\t" + gap(x, 2) + "\t" + gap(y, 2) + "\t" +
           gap(z, 2) + "\n";
  }
  return out;
}

void float_check(quor_engine::ecs::World& world, std::uint64_t& runs, const std::optional<std::string>& path,
                 const std::function<std::optional<FloatWorld>(const quor_engine::ecs::World&)>& world_of) {
  // Counted before any early return, so runs without a path still advance the period and the tick
  // column shows the count of all runs.
  ++runs;
  if (!path || runs % float_period != 0) return;
  // Asked for only once a report is due, since gathering it walks all the live pieces and their
  // road depths.
  const std::optional<FloatWorld> props = world_of(world);
  if (!props) return;

  using quor_engine::transform::Transform;
  using quor_engine::render::view::Visibility;
  // Without mesh assets no piece can be measured, and the report is still written with its header
  // alone.
  const auto* meshes = world.resource<quor_engine::assets::Assets<engine_mesh::Mesh>>();
  std::vector<FloatRecord> records;
  for (const auto e : world.query<const PropPiece, const Transform, const Visibility, const engine_mesh::Mesh3d>()
                          .entities()) {
    // Only the entity's own value is looked at, so Visibility::inherited counts as shown.
    if (*world.get<Visibility>(e) == Visibility::hidden) continue;
    const engine_mesh::Mesh* mesh = meshes != nullptr ? meshes->get(world.get<engine_mesh::Mesh3d>(e)->mesh) : nullptr;
    if (mesh == nullptr) continue;
    if (auto record = measure(*world.get<PropPiece>(e), *mesh, *world.get<Transform>(e))) {
      records.push_back(*record);
    }
  }
  // A failed save is not the drive's concern: the next measurement writes the file again.
  (void)quor_base::save::file(*path, float_report(runs, records, *props));
}

quor_engine::SystemFn float_check_system() {
  // The counter lives in the closure and carries over from frame to frame, which is why the lambda
  // is mutable.
  return [runs = std::uint64_t{0}](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    float_check(world, runs, settings::diagnostics().float_check,
                [](const quor_engine::ecs::World& w) -> std::optional<FloatWorld> {
                  const auto* driving = w.resource<Driving>();
                  if (driving == nullptr) return std::nullopt;
                  const quor_tools::dynamic_props::PropWorld* props = driving->prop_world();
                  if (props == nullptr) return std::nullopt;
                  // The props live in the drive's shared world, alone or in a race.
                  const auto& bodies = driving->world->world().groups.bodies;
                  // The player's car is the shared world's first: its track collision either way.
                  const quor_tools::track::Track& track = driving->car().track();
                  FloatWorld out;
                  out.catalog = props->catalog.get();
                  // emplace keeps the first entry if a key comes twice.
                  for (const auto& piece : props->pieces) out.live.emplace(std::make_pair(piece.breakable, piece.piece), piece.body);
                  for (const auto& depth : props->road_depths(track, bodies)) out.depths.emplace(depth.body, depth);
                  // The track is captured by reference, so this function must not outlive the
                  // drive. The cache is kept in the closure and shared by all the queries of one
                  // report.
                  out.ground = [&track, cache = quor_world::rectangle_cull::Cache{}](const Vec3& from,
                                                                                   const Vec3& to) mutable
                      -> std::optional<float> {
                    const auto hit = track.query({from.x, from.y, from.z, 1.0f}, {to.x, to.y, to.z, 1.0f}, cache);
                    // An empty result and a result without a hit both become "no ground", which
                    // the report shows as NaN.
                    if (!hit || !hit->found) return std::nullopt;
                    return hit->fraction;
                  };
                  return out;
                });
    return {};
  };
}

}  // namespace quor_app::dynamic_props
