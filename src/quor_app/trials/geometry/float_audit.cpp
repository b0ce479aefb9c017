/*
 * Checks whether placed objects, route and track vertices and grass rest on something, and writes
 * the findings as a tab-separated report. run first gathers the drawn triangles of non-object
 * parts into Drawn, then measures each object placement against both the collision track and those
 * triangles. held spreads support from instances that rest on a surface to those touching them,
 * and what remains unsupported is reported. Grass vertices are measured in the same way, with
 * their distance to the gate line. The report is built in memory and saved near the end, so an
 * earlier failure returns without writing it.
 */
#include "quor_app/trials/geometry/float_audit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_app/package/read.hpp"
#include "quor_app/scene/object_materials.hpp"
#include "quor_app/trials/geometry/cpu_mesh.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/scene/ground_cover.hpp"
#include "quor_formats/track/progress.hpp"
#include "quor_tools/track/track.hpp"

namespace quor_app::float_audit {
namespace {

namespace fs = std::filesystem;
using quor_base::text::fixed;
using Cell = std::pair<std::int32_t, std::int32_t>;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::int32_t cell_of(float v) {
  // Flooring keeps cells equally wide across zero: scaled values -0.3 and 0.3 land in cells -1 and
  // 0, where a plain cast would put both in 0.
  const float c = std::floor(v * cell_scale);
  // Coordinates past the cell range (or NaN) share the outermost cells.
  if (!(c >= -2147483520.0f)) return std::numeric_limits<std::int32_t>::min();
  // 2147483520 is the largest float below 2^31. Beyond it the cast to int32 would be undefined, so
  // the value is pinned first; the negated comparison above also catches NaN.
  if (!(c <= 2147483520.0f)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(c);
}

P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P3 add_scaled(const P3& a, const P3& d, float s) { return {a[0] + d[0] * s, a[1] + d[1] * s, a[2] + d[2] * s}; }

// The closest point of triangle abc to p, by the region p projects into.
P3 closest_on_triangle(const P3& p, const P3& a, const P3& b, const P3& c) {
  // The d values are projections of p, seen from each corner, onto the edges ab and ac. Corners
  // and edges are tried in turn, and the face is what remains.
  const P3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return a;
  const P3 bp = sub(p, b);
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  // d1 - d3 equals the squared length of ab, so the quotient is the fraction along that edge. For
  // a=(0,0,0), b=(2,0,0), c=(0,0,2) and p=(1,5,-1), d1=2, d3=-2 and vc=-8, which gives half of ab:
  // (1,0,0).
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return add_scaled(a, ab, d1 / (d1 - d3));
  const P3 cp = sub(p, c);
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return add_scaled(a, ac, d2 / (d2 - d6));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
    return add_scaled(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  // p projects inside the face here. va, vb and vc are the unscaled weights of a, b and c, and
  // dividing by their sum makes them add up to one.
  const float denom = 1.0f / (va + vb + vc);
  const float v = vb * denom, w = vc * denom;
  return add_scaled(add_scaled(a, ab, v), ac, w);
}

bool inside_grown(const P3& p, const P3& lo, const P3& hi) {
  for (std::size_t c = 0; c < 3; ++c) {
    // Written as a negated "inside" so that a NaN coordinate counts as outside.
    if (!(p[c] >= lo[c] - touch && p[c] <= hi[c] + touch)) return false;
  }
  return true;
}

// C's box grown by the tolerance overlaps P's on every axis.
bool near_boxes(const Instance& c, const Instance& p) {
  for (std::size_t k = 0; k < 3; ++k) {
    if (!(c.min[k] - touch <= p.max[k] && p.min[k] - touch <= c.max[k])) return false;
  }
  return true;
}

// The gap kept of two candidates: the smaller magnitude, sign kept, the earlier on a tie.
void keep_smallest(std::optional<float>& kept, float candidate) {
  // The comparison is strict: with -0.3 kept, 0.1 replaces it, and a later -0.1 changes nothing.
  if (!kept || std::fabs(candidate) < std::fabs(*kept)) kept = candidate;
}

bool is_file(const fs::path& path) {
  // With the error_code overload, a failed lookup reads as "no file" and throws no filesystem
  // error.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The first field must not be empty, because the tab is added only once there is text before it.
// Later fields may be empty and still keep their column, as the untextured rows need.
std::string tab_line(std::initializer_list<std::string> fields) {
  std::string out;
  for (const std::string& f : fields) {
    if (!out.empty()) out += '\t';
    out += f;
  }
  return out + "\n";
}

// vertices counts only those that found ground beneath them; raised is the part of these whose gap
// lies between raised_low and raised_high.
struct ClassCount {
  std::uint64_t vertices = 0;
  std::uint64_t raised = 0;
};

}  // namespace

// Vertices that no index names are left out, since they would otherwise stretch an instance's box
// and disturb its bottom samples. Survivors keep their order: with indices 4, 1, 3 the vertices 1,
// 3, 4 become 0, 1, 2 and the triangle becomes (2, 0, 1).
std::optional<Referenced> referenced(const quor_engine::render::mesh::Mesh& mesh) {
  const auto positions = cpu_mesh::positions(mesh);
  if (!positions) return std::nullopt;
  std::vector<std::uint32_t> indices;
  if (auto listed = cpu_mesh::indices(mesh)) {
    indices = std::move(*listed);
  } else {
    // Without an index list, each three consecutive vertices form a triangle.
    for (std::uint32_t i = 0; i < positions->size(); ++i) indices.push_back(i);
  }
  constexpr std::uint32_t dropped = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> renumbered(positions->size(), dropped);
  for (const std::uint32_t i : indices) {
    // Zero only marks the vertex as used here; the loop below replaces it with the real new
    // number. Indices past the vertices are ignored.
    if (i < positions->size()) renumbered[i] = 0;
  }
  Referenced out;
  for (std::size_t i = 0; i < renumbered.size(); ++i) {
    if (renumbered[i] == dropped) continue;
    renumbered[i] = static_cast<std::uint32_t>(out.positions.size());
    out.positions.push_back((*positions)[i]);
  }
  // An incomplete group at the end is left out, and a triangle with an index past the vertices is
  // dropped whole, so the stored triangles index only out.positions.
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    Triangle t{};
    bool whole = true;
    for (std::size_t c = 0; c < 3; ++c) {
      const std::uint32_t index = indices[i + c];
      if (index >= renumbered.size()) {
        whole = false;
        break;
      }
      t[c] = renumbered[index];
    }
    if (whole) out.triangles.push_back(t);
  }
  return out;
}

void Drawn::add(const std::array<P3, 3>& t) {
  // The number is the triangle's position in the vector, so both paths below must append it
  // exactly once, even when no cell refers to it.
  const auto number = static_cast<std::uint32_t>(triangles.size());
  const float min_x = std::min({t[0][0], t[1][0], t[2][0]});
  const float max_x = std::max({t[0][0], t[1][0], t[2][0]});
  const float min_z = std::min({t[0][2], t[1][2], t[2][2]});
  const float max_z = std::max({t[0][2], t[1][2], t[2][2]});
  // A triangle with a coordinate past the floats is under no point: it takes no cell.
  if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_z) || !std::isfinite(max_z)) {
    triangles.push_back(t);
    return;
  }
  // The triangle is listed in each cell its x/z box covers, which lets below() look in the single
  // cell of its point.
  const std::int32_t x0 = cell_of(min_x), x1 = cell_of(max_x), z0 = cell_of(min_z), z1 = cell_of(max_z);
  // The counters are 64 bits wide because x1 or z1 can be the largest int32, where a 32-bit
  // counter would overflow on its last step.
  for (std::int64_t cx = x0; cx <= x1; ++cx) {
    for (std::int64_t cz = z0; cz <= z1; ++cz) {
      cells[{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)}].push_back(number);
    }
  }
  triangles.push_back(t);
}

// Finds the highest drawn surface over or under p's x/z position, within look_below beneath p and
// look_above over it. None means that no triangle qualified.
std::optional<float> Drawn::below(const P3& p) const {
  const auto cell = cells.find({cell_of(p[0]), cell_of(p[2])});
  if (cell == cells.end()) return std::nullopt;
  std::optional<float> best;
  for (const std::uint32_t number : cell->second) {
    const auto& [a, b, c] = triangles[number];
    // den is twice the signed area of the triangle seen from above. Vertical or nearly vertical
    // triangles come out near zero and are skipped, as dividing by it would give useless weights.
    const float den = (b[0] - a[0]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[0] - a[0]);
    if (!(std::fabs(den) >= flat_limit)) continue;
    const float u = ((p[0] - a[0]) * (c[2] - a[2]) - (p[2] - a[2]) * (c[0] - a[0])) / den;
    if (!(u >= 0.0f)) continue;
    const float v = ((p[2] - a[2]) * (b[0] - a[0]) - (p[0] - a[0]) * (b[2] - a[2])) / den;
    if (!(v >= 0.0f) || !(u + v <= 1.0f)) continue;
    // u and v are the weights of b and c. For a=(0,1,0), b=(2,1,0), c=(0,3,2) and a point at
    // x=0.5, z=0.5, den is 4, both weights are 0.25 and the height is 1.5.
    const float height = a[1] + u * (b[1] - a[1]) + v * (c[1] - a[1]);
    if (!(height >= p[1] - look_below && height <= p[1] + look_above)) continue;
    if (!best || height > *best) best = height;
  }
  return best;
}

// Casts a vertical segment through p against the collision track. Finding nothing is a success
// with an empty optional; only a failed query is an error.
Result<std::optional<float>> ground(const quor_tools::track::Track& track, const P3& p,
                                    quor_world::rectangle_cull::Cache& cache) {
  const float top = p[1] + look_above;
  const float bottom = p[1] - look_below;
  const auto hit = track.query({p[0], top, p[2], 1.0f}, {p[0], bottom, p[2], 1.0f}, cache);
  if (!hit) return fail(hit.error().text());
  if (!hit->found) return std::optional<float>();
  // The fraction runs from the top end to the bottom: with top 12 and bottom 8, a fraction of 0.25
  // means height 11.
  return std::optional<float>(top + (bottom - top) * hit->fraction);
}

// Tests the vertices of a against the triangles of b, so the answer depends on the order of the
// arguments and held asks both ways round. b's triangles must index b.world.
bool touches(const Instance& a, const Instance& b) {
  std::vector<P3> kept;
  for (const P3& p : a.world) {
    if (inside_grown(p, b.min, b.max)) kept.push_back(p);
  }
  // No vertex of a near b's box settles it without visiting a triangle.
  if (kept.empty() || !b.triangles) return false;
  for (const Triangle& t : *b.triangles) {
    const P3& p0 = b.world[t[0]];
    const P3& p1 = b.world[t[1]];
    const P3& p2 = b.world[t[2]];
    bool overlaps = true;
    for (std::size_t k = 0; k < 3 && overlaps; ++k) {
      const float lo = std::min({p0[k], p1[k], p2[k]});
      const float hi = std::max({p0[k], p1[k], p2[k]});
      // Triangles clear of a's grown box are passed over before the costlier closest-point test.
      overlaps = lo <= a.max[k] + touch && hi >= a.min[k] - touch;
    }
    if (!overlaps) continue;
    for (const P3& p : kept) {
      const P3 d = sub(closest_on_triangle(p, p0, p1, p2), p);
      // Squared distances are compared, which needs no square root.
      if (dot(d, d) <= touch * touch) return true;
    }
  }
  return false;
}

// Starts from instances resting on the collision ground or a drawn surface, then floods outward:
// whatever touches a held instance is held too. The result is parallel to instances.
std::vector<bool> held(const std::vector<Instance>& instances, Search search) {
  std::vector<bool> flags(instances.size(), false);
  std::vector<std::uint32_t> work;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const Instance& in = instances[i];
    const float height = in.max[1] - in.min[1];
    // The gap must be small or negative, and the box must still rise above the surface. With a gap
    // of -0.5, a height of 2 passes, while a height of 0.3 lies wholly beneath and does not.
    const bool on_ground = in.ground_gap && *in.ground_gap <= touch && height > -*in.ground_gap;
    const bool on_drawn = in.drawn_gap && *in.drawn_gap <= touch && height > -*in.drawn_gap;
    if (on_ground || on_drawn) {
      flags[i] = true;
      work.push_back(static_cast<std::uint32_t>(i));
    }
  }
  // An instance with a coordinate past the floats takes no cell (an empty range).
  const auto range = [](const Instance& in) {
    for (std::size_t k = 0; k < 3; ++k) {
      if (!std::isfinite(in.min[k]) || !std::isfinite(in.max[k])) return std::array<std::int32_t, 4>{0, -1, 0, -1};
    }
    // Growing both boxes by touch means that two finite boxes which pass near_boxes share at least
    // one cell, so the cell search misses no such pair that the scan would find.
    return std::array<std::int32_t, 4>{cell_of(in.min[0] - touch), cell_of(in.max[0] + touch),
                                       cell_of(in.min[2] - touch), cell_of(in.max[2] + touch)};
  };
  std::map<Cell, std::vector<std::uint32_t>> cells;
  if (search == Search::cells) {
    for (std::size_t i = 0; i < instances.size(); ++i) {
      const auto r = range(instances[i]);
      for (std::int64_t cx = r[0]; cx <= r[1]; ++cx) {
        for (std::int64_t cz = r[2]; cz <= r[3]; ++cz) {
          cells[{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)}].push_back(static_cast<std::uint32_t>(i));
        }
      }
    }
  }
  // Each candidate is visited at most once per taken instance: the stamp says which one saw it last.
  std::vector<std::uint64_t> seen(instances.size(), 0);
  std::uint64_t round = 0;
  const auto visit = [&](std::uint32_t p, std::uint32_t c) {
    // An instance spanning several cells turns up several times in one round; the stamp spares it
    // repeated triangle tests.
    if (seen[c] == round) return;
    seen[c] = round;
    // This also skips p itself, which was flagged before it entered the work list.
    if (flags[c] || !near_boxes(instances[c], instances[p])) return;
    if (touches(instances[c], instances[p]) || touches(instances[p], instances[c])) {
      // Flagging together with queueing lets an instance enter the work list only once, so the
      // flood ends.
      flags[c] = true;
      work.push_back(c);
    }
  };
  while (!work.empty()) {
    const std::uint32_t p = work.back();
    work.pop_back();
    // Rounds begin at 1, so the initial stamp of 0 never looks like a visit.
    ++round;
    if (search == Search::scan) {
      for (std::size_t c = 0; c < instances.size(); ++c) visit(p, static_cast<std::uint32_t>(c));
      continue;
    }
    const auto r = range(instances[p]);
    for (std::int64_t cx = r[0]; cx <= r[1]; ++cx) {
      for (std::int64_t cz = r[2]; cz <= r[3]; ++cz) {
        const auto cell = cells.find({static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)});
        if (cell == cells.end()) continue;
        for (const std::uint32_t c : cell->second) visit(p, c);
      }
    }
  }
  return flags;
}

// Joins the midpoints of the progress gates into a line. A route without the file gives an empty
// line, not an error, while a file that cannot be read or parsed is a failure.
Result<std::vector<P3>> gate_line(const fs::path& game_root, const quor_tools::route::Route& route) {
  const fs::path path = game_root / route.file("progress_track.xml");
  std::vector<P3> line;
  if (!is_file(path)) return line;
  QUOR_TRY(const auto bytes, read(path));
  QUOR_TRY(const auto document, reader(quor_formats::binxml::read(bytes)));
  QUOR_TRY(const auto progress, reader(quor_formats::progress::read(document)));
  for (const auto& gate : progress.gates) {
    line.push_back({(gate.left[0] + gate.right[0]) * 0.5f, (gate.left[1] + gate.right[1]) * 0.5f,
                    (gate.left[2] + gate.right[2]) * 0.5f});
  }
  // Repeating the first point closes the loop, so the stretch from last gate to first is measured
  // as well.
  if (progress.kind == quor_formats::progress::Kind::circuit && !line.empty()) line.push_back(line.front());
  return line;
}

// Takes the largest of the four level distances, or default_reach when the file is absent.
// Starting from zero means negative distances give a reach of 0.
Result<float> draw_distance(const fs::path& game_root, const quor_tools::route::Route& route) {
  const fs::path path = game_root / route.track_file("ground_cover.xml");
  if (!is_file(path)) return default_reach;
  QUOR_TRY(const auto bytes, read(path));
  QUOR_TRY(const auto document, reader(quor_formats::binxml::read(bytes)));
  QUOR_TRY(const auto d, reader(quor_formats::ground_cover::read_distances(document)));
  float reach = 0.0f;
  for (const float v : {d.lod0, d.lod1, d.lod2, d.lod3}) {
    if (v > reach) reach = v;  // NaN compares false and is ignored
  }
  return reach;
}

float distance_to_line(std::span<const P3> line, const P3& p) {
  // Infinity keeps grass from counting as within a finite reach when there is no line to measure
  // from.
  if (line.empty()) return inf;
  const auto length = [](const P3& v) { return std::sqrt(dot(v, v)); };
  if (line.size() == 1) return length(sub(line[0], p));
  float best = inf;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const P3& a = line[i];
    const P3 ab = sub(line[i + 1], a);
    // The clamp keeps the nearest point on the segment: from (0,0,0) to (4,0,0), the point (6,0,0)
    // gives 24/16, held to 1, and a distance of 2. The lower bound on the divisor covers repeated
    // points, where t becomes 0.
    const float t = std::clamp(dot(sub(p, a), ab) / std::max(dot(ab, ab), 1e-6f), 0.0f, 1.0f);
    best = std::min(best, length(sub(add_scaled(a, ab, t), p)));
  }
  return best;
}

Result<> run(const fs::path& game_root, const quor_tools::route::Route& route, std::span<const Part> parts,
             const std::map<std::string, std::string>& materials, const std::set<std::string>& textures,
             const fs::path& output, Search search) {
  QUOR_TRY(const auto archive, read(game_root / route.file("track.jpk")));
  QUOR_TRY(const auto track, quor_tools::track::Track::read(archive));
  quor_world::rectangle_cull::Cache cache;
  std::string report = "kind\tpart\tmaterial\tdrawn_gap\tx\ty\tz\tgap\tsize\n";

  QUOR_TRY(const auto objects, read(game_root / route.track_file("objects.pssg")));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(objects)));
  QUOR_TRY(const auto light_shafts, object_materials::light_shaft_materials(tree));

  // Must be complete before the instances are measured, because below() sees only what has been
  // added.
  Drawn drawn;
  for (const Part& part : parts) {
    // Objects are left out so that none is found resting on its own triangles.
    if (part.shader.starts_with("objects/") || part.transforms.empty()) continue;
    const auto positions = cpu_mesh::positions(part.mesh);
    const auto indices = cpu_mesh::indices(part.mesh);
    if (!positions || !indices) continue;
    for (const Matrix4& m : part.transforms) {
      for (std::size_t i = 0; i + 2 < indices->size(); i += 3) {
        const std::uint32_t a = (*indices)[i], b = (*indices)[i + 1], c = (*indices)[i + 2];
        if (a >= positions->size() || b >= positions->size() || c >= positions->size()) continue;
        drawn.add({cpu_mesh::place(m, (*positions)[a]), cpu_mesh::place(m, (*positions)[b]),
                   cpu_mesh::place(m, (*positions)[c])});
      }
    }
  }

  std::map<std::string, std::uint64_t> untextured;
  std::map<std::string, ClassCount> classes;
  std::vector<Instance> instances;
  for (const Part& part : parts) {
    const auto texture = materials.find(part.shader);
    // Counted per part ahead of the skips below, so dynamic pieces and light shafts are included.
    if (texture == materials.end() || !textures.contains(texture->second)) ++untextured[part.shader];
    const bool route_class = part.shader.starts_with("route/");
    const bool object = part.shader.starts_with("objects/");
    if (part.name.starts_with("dynamic/piece/") || light_shafts.contains(part.shader)) continue;
    auto compact = referenced(part.mesh);
    if (!compact || compact->positions.empty() || part.transforms.empty()) continue;
    // Every placement of the part shares this one list. That works because world is filled in the
    // order of compact->positions, which the triangles index.
    const auto triangles = std::make_shared<const std::vector<Triangle>>(std::move(compact->triangles));
    for (const Matrix4& m : part.transforms) {
      std::vector<P3> world;
      world.reserve(compact->positions.size());
      for (const P3& p : compact->positions) world.push_back(cpu_mesh::place(m, p));
      if (!object) {
        ClassCount& count = classes[route_class ? "route" : "track"];
        for (const P3& p : world) {
          QUOR_TRY(const auto height, ground(track, p, cache));
          // A vertex with no ground in range is left out of the class totals altogether.
          if (!height) continue;
          ++count.vertices;
          const float gap = p[1] - *height;
          if (gap > raised_low && gap < raised_high) {
            ++count.raised;
            // Raised track vertices are only counted; route vertices also get a row each.
            if (route_class) {
              report += tab_line({"route_vertex", part.name, part.shader, "1", fixed(p[0], 2), fixed(p[1], 3),
                                  fixed(p[2], 2), fixed(gap, 3), "0"});
            }
          }
        }
        continue;
      }
      Instance in;
      in.min = {inf, inf, inf};
      in.max = {-inf, -inf, -inf};
      for (const P3& p : world) {
        for (std::size_t c = 0; c < 3; ++c) {
          in.min[c] = std::min(in.min[c], p[c]);
          in.max[c] = std::max(in.max[c], p[c]);
        }
      }
      // These point into world, which must stay unchanged until the centre has been summed; it is
      // moved into the instance only after that.
      std::vector<const P3*> bottom;
      for (const P3& p : world) {
        if (p[1] <= in.min[1] + bottom_band) bottom.push_back(&p);
      }
      // Rounded up so that at most most_samples vertices are queried: if that were 10, 25 bottom
      // vertices would give a step of 3 and 9 samples.
      const std::size_t step = (bottom.size() + most_samples - 1) / most_samples;
      for (std::size_t s = 0; s < bottom.size(); s += std::max<std::size_t>(step, 1)) {
        const P3& p = *bottom[s];
        QUOR_TRY(const auto height, ground(track, p, cache));
        if (height) keep_smallest(in.ground_gap, p[1] - *height);
        if (const auto surface = drawn.below(p)) keep_smallest(in.drawn_gap, p[1] - *surface);
      }
      P3 sum{};
      // The centre averages all the bottom vertices, not just the samples, so it marks the foot of
      // the object and not the middle of its box.
      for (const P3* p : bottom) {
        for (std::size_t c = 0; c < 3; ++c) sum[c] += (*p)[c];
      }
      const auto n = static_cast<float>(bottom.size());
      in.centre = {sum[0] / n, sum[1] / n, sum[2] / n};
      in.world = std::move(world);
      in.part = part.name;
      in.material = part.shader;
      in.triangles = triangles;
      instances.push_back(std::move(in));
    }
  }

  const std::vector<bool> flags = held(instances, search);
  std::uint64_t held_count = 0, floating = 0, sunk = 0, no_ground = 0;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (flags[i]) {
      ++held_count;
      continue;
    }
    const Instance& in = instances[i];
    std::string kind;
    // Only unheld instances get here. One whose gap is within touch failed held's height test, so
    // it lies wholly beneath the ground: a gap of -2 with a height of 1.5 is sunk.
    if (!in.ground_gap) {
      kind = "no_ground";
      ++no_ground;
    } else if (*in.ground_gap > touch) {
      kind = "floating";
      ++floating;
    } else {
      kind = "sunk";
      ++sunk;
    }
    const float size = std::max({in.max[0] - in.min[0], in.max[1] - in.min[1], in.max[2] - in.min[2]});
    // A missing gap is passed on as NaN, since 0 would read as exact contact.
    report += tab_line({kind, in.part, in.material, fixed(in.drawn_gap.value_or(nan), 3), fixed(in.centre[0], 2),
                        fixed(in.centre[1], 3), fixed(in.centre[2], 2), fixed(in.ground_gap.value_or(nan), 3),
                        fixed(size, 1)});
  }
  for (const auto& [key, count] : untextured) {
    report += tab_line({"untextured", "-", key, std::to_string(count), "", "", "", "", ""});
  }

  std::uint64_t grass_vertices = 0, grass_raised = 0, grass_in_reach = 0;
  const fs::path grass = game_root / route.track_file("grass.grs");
  // Without a grass file the three totals stay zero and no grass row is added.
  if (is_file(grass)) {
    QUOR_TRY(const auto bytes, read(grass));
    QUOR_TRY(const auto patches, reader(quor_formats::ground_cover::read_patches(bytes)));
    QUOR_TRY(const auto line, gate_line(game_root, route));
    QUOR_TRY(const float reach, draw_distance(game_root, route));
    const auto highest = [](std::optional<float> a, std::optional<float> b) -> std::optional<float> {
      if (a && b) return std::max(*a, *b);
      return a ? a : b;
    };
    for (std::size_t number = 0; number < patches.size(); ++number) {
      std::uint64_t raised = 0, in_reach = 0;
      float largest = -inf, nearest = inf;
      P3 sum{};
      // The patch reader keeps no cover weights: every vertex of a patch is covered.
      for (const P3& p : patches[number].positions) {
        ++grass_vertices;
        QUOR_TRY(const auto collision, ground(track, p, cache));
        auto surface = highest(collision, drawn.below(p));
        // Nothing in range: look once more from grass_second_look higher. The gap below is still
        // measured from p, so a surface found above p gives a negative gap and is not raised.
        if (!surface) {
          const P3 up{p[0], p[1] + grass_second_look, p[2]};
          QUOR_TRY(const auto again, ground(track, up, cache));
          surface = highest(again, drawn.below(up));
        }
        // A vertex with no surface after both looks gets an infinite gap, so it counts as raised
        // and makes the patch's largest gap infinite.
        const float gap = surface ? p[1] - *surface : inf;
        if (!(gap > grass_raise)) continue;
        ++raised;
        largest = std::max(largest, gap);
        const float distance = distance_to_line(line, p);
        nearest = std::min(nearest, distance);
        if (distance < reach) ++in_reach;
        for (std::size_t c = 0; c < 3; ++c) sum[c] += p[c];
      }
      grass_raised += raised;
      grass_in_reach += in_reach;
      // A patch with nothing raised gets no row, which also keeps the averages below from dividing
      // by zero.
      if (raised == 0) continue;
      const auto n = static_cast<float>(raised);
      // The position is the mean of the raised vertices only. The raised count stands in the size
      // column, followed by the nearest distance to the line and the count in reach.
      report += tab_line({"grass_patch", std::to_string(number), "grass.grs", "-", fixed(sum[0] / n, 2),
                          fixed(sum[1] / n, 2), fixed(sum[2] / n, 2), fixed(largest, 3), std::to_string(raised),
                          fixed(nearest, 1), std::to_string(in_reach)});
    }
  }

  // The report is whole or not written: a failed run leaves an earlier one as it was.
  QUOR_TRY(quor_base::save::file(output, report));
  // Checking first gives zeros for a class that had no vertices, without inserting it into the
  // map.
  const auto counts = [&](const char* name) { return classes.contains(name) ? classes[name] : ClassCount{}; };
  const ClassCount route_count = counts("route");
  const ClassCount track_count = counts("track");
  // Reached only after the save has succeeded, so the summary line is not emitted for a report
  // that failed to save.
  quor_base::trace::line(
      "float_audit route=" + route.path() + " instances=" + std::to_string(instances.size()) +
      " held=" + std::to_string(held_count) + " floating=" + std::to_string(floating) + " sunk=" +
      std::to_string(sunk) + " no_ground=" + std::to_string(no_ground) + " route_vertices=" +
      std::to_string(route_count.vertices) + " route_raised=" + std::to_string(route_count.raised) +
      " track_vertices=" + std::to_string(track_count.vertices) + " track_raised=" +
      std::to_string(track_count.raised) + " grass_vertices=" + std::to_string(grass_vertices) + " grass_raised=" +
      std::to_string(grass_raised) + " grass_raised_in_reach=" + std::to_string(grass_in_reach) +
      " untextured_materials=" + std::to_string(untextured.size()) + " touch=0.05");
  return {};
}

}  // namespace quor_app::float_audit
