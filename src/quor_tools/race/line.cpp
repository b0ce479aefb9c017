/*
 * Builds a driving line from the gates and links of an AI track and answers questions about
 * positions on it. make() walks the links once to fix the gate order and fills parallel arrays
 * indexed by slot; the queries only read them. Queries by distance go through segment(), which
 * finds the two slots around an arc and the fraction between them. Queries by position search the
 * segments directly, and project() then calls at() to measure the sideways offset. An open chain
 * has one segment fewer than slots, while a loop has one more that leads from the last slot back
 * to slot 0.
 */
#include "quor_tools/race/line.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/file.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_tools/core/result.hpp"

namespace quor_tools::ai_driver {
namespace {

// Floors that keep degenerate segments finite.
constexpr float min_length = 0.000001f;
// For squared lengths, where min_length serves plain ones.
constexpr float min_square = 0.000000001f;

float horizontal(const Vec3& a, const Vec3& b) {
  const float dx = b[0] - a[0];
  const float dz = b[2] - a[2];
  return std::sqrt(dx * dx + dz * dz);
}

// Moves in all three axes, so a normal with a vertical part also changes the height of the point.
Vec3 along(const Vec3& origin, const Vec3& direction, float amount) {
  return {origin[0] + amount * direction[0], origin[1] + amount * direction[1], origin[2] + amount * direction[2]};
}

Vec3 lerp(const Vec3& a, const Vec3& b, float u) {
  return {a[0] + u * (b[0] - a[0]), a[1] + u * (b[1] - a[1]), a[2] + u * (b[2] - a[2])};
}

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Horizontal cross product of (x, z) pairs.
float cross(float ax, float az, float bx, float bz) { return ax * bz - az * bx; }
// Zero counts as either side, so a point exactly on a dividing line is accepted from both.
bool same_side(float a, float b) { return (a >= 0.0f && b >= 0.0f) || (a <= 0.0f && b <= 0.0f); }

struct Flat {
  float x = 0.0f;
  float z = 0.0f;
};

// Distance from q to the segment e0 -> e1.
float segment_distance(Flat q, Flat e0, Flat e1) {
  const float dx = e1.x - e0.x;
  const float dz = e1.z - e0.z;
  // With coinciding ends dx and dz are 0, so t becomes 0 and the result is the distance to e0.
  const float s = std::max(dx * dx + dz * dz, min_square);
  const float t = std::clamp(((q.x - e0.x) * dx + (q.z - e0.z) * dz) / s, 0.0f, 1.0f);
  const float ox = q.x - (e0.x + t * dx);
  const float oz = q.z - (e0.z + t * dz);
  return std::sqrt(ox * ox + oz * oz);
}

// Whether q lies on the side of the edge e0 -> e1 where `inner` lies.
bool inside_of(Flat q, Flat e0, Flat e1, Flat inner) {
  // Only the signs of the two cross products matter, so the edge needs no normalising. An edge
  // without length gives zeros and accepts every q.
  const float ex = e1.x - e0.x;
  const float ez = e1.z - e0.z;
  return same_side(cross(ex, ez, q.x - e0.x, q.z - e0.z), cross(ex, ez, inner.x - e0.x, inner.z - e0.z));
}

}  // namespace

std::expected<Line, std::string> Line::make(const quor_formats::ai::Track& track) {
  const std::size_t n = track.gates.size();
  const std::size_t m = track.links.size();
  bool open = false;
  // Three gates with two links are a chain, three with three a loop. A lone gate without links is
  // refused, which gives every open line at least two slots; segment() relies on that when it
  // computes n - 2.
  if (n == m + 1 && n > 1) {
    open = true;
  } else if (n != m || n == 0) {
    return fail("AI links do not form one loop or one chain");
  }

  // The first link in file order leaving each gate; links naming no gate lead nowhere.
  std::vector<std::optional<std::size_t>> first_from(n);
  std::vector<bool> targeted(n, false);
  for (std::size_t l = 0; l < m; ++l) {
    const auto& link = track.links[l];
    // A second link out of the same gate is ignored. With links 0 to 1 and 0 to 2, the walk goes
    // to gate 1 and stops there for want of a way out.
    if (link.from < n && !first_from[link.from]) first_from[link.from] = l;
    if (link.to < n) targeted[link.to] = true;
  }

  std::size_t current = 0;
  if (open) {
    // The head is the one gate that no link leads to. Links 0 to 1 and 2 to 1 leave both gates 0
    // and 2 untargeted, so the start would be ambiguous and the chain is refused.
    const auto head = std::ranges::find(targeted, false);
    if (head == targeted.end() || std::find(head + 1, targeted.end(), false) != targeted.end()) {
      return fail("AI link chain has no single head");
    }
    current = static_cast<std::size_t>(head - targeted.begin());
  } else {
    // Slot 0 of a loop is the target of the first link in the file, not gate 0: links 0-1, 1-2,
    // 2-0 give the order 1, 2, 0.
    current = track.links[0].to;
    if (current >= n) return fail("AI link chain broken");
  }

  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<bool> ordered(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    // Checked before the gate is added, so order never holds a gate twice and n successful steps
    // mean that all gates were visited.
    if (ordered[current]) return fail("AI links revisit a gate");
    ordered[current] = true;
    order.push_back(current);
    // The last gate of a chain needs no outgoing link. On a loop the link of the last gate is
    // followed as well, so that current can be compared with the first gate below.
    if (!open || order.size() < n) {
      const auto link = first_from[current];
      if (!link) return fail("AI link chain broken");
      current = track.links[*link].to;
      if (current >= n) return fail("AI link chain broken");
    }
  }
  if (!open && current != order[0]) return fail("AI links do not close");

  Line line;
  line.open_ = open;
  line.slot_of_gate_.assign(n, 0);
  line.points_.reserve(n);
  line.normals_.reserve(n);
  line.racing_limits_.reserve(n);
  line.track_limits_.reserve(n);
  line.edges_.reserve(n);
  line.distances_.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto& g = track.gates[order[k]];
    // The inverse of order: it maps a gate's index in the file to its slot on the line.
    line.slot_of_gate_[order[k]] = k;
    line.points_.push_back(along(g.position, g.normal, g.racing_line));
    line.normals_.push_back(g.normal);
    // Limits are stored relative to the racing line point, not the gate. With the racing line at 2
    // and a left limit of -3, the stored value is -5.
    line.racing_limits_.push_back({g.left_racing_limit - g.racing_line, g.right_racing_limit - g.racing_line});
    line.track_limits_.push_back({g.left_track_limit - g.racing_line, g.right_track_limit - g.racing_line});
    // Edges are measured from the gate's own position, so they take the limits without that shift.
    line.edges_.push_back({along(g.position, g.normal, g.left_track_limit),
                           along(g.position, g.normal, g.right_track_limit)});
    // A running sum that ignores height: points at (0, 0), (3, 4) and (3, 10) give 0, 5 and 11.
    line.distances_.push_back(k == 0 ? 0.0f : line.distances_[k - 1] + horizontal(line.points_[k - 1], line.points_[k]));
  }
  line.length_ = line.distances_[n - 1];
  if (!open) {
    // The closing segment has no entry in distances_; its length exists only as the difference
    // between length_ and the last entry.
    line.length_ += horizontal(line.points_[n - 1], line.points_[0]);
    // Every arc on a loop is taken modulo its length.
    if (line.length_ == 0.0f) return fail("AI loop has zero length");
  }
  return line;
}

// Reading and parsing errors name the file by its path below game_root. Errors from make() are
// returned as they are, without the file.
std::expected<Line, std::string> Line::load_route(const std::filesystem::path& game_root, const route::Route& route) {
  const std::string relative = route.file("ai_track.xml");
  const auto bytes = quor_base::file::read(game_root / relative, max_track_bytes);
  if (!bytes) return std::unexpected(relative + ": " + bytes.error().message());
  const auto document = quor_formats::binxml::read(*bytes);
  if (!document) return game_file::named(relative, document.error());
  const auto track = quor_formats::ai::track_named(*document, route.subroute() == 1 ? "reverse" : "default", "optimal");
  if (!track) return game_file::named(relative, track.error());
  return make(*track);
}

std::size_t Line::segment_end(std::size_t start) const noexcept {
  // The wrap to 0 serves the closing segment of a loop. Callers on a chain stop at slot n - 2, so
  // they do not reach it.
  return start + 1 < points_.size() ? start + 1 : 0;
}

float Line::end_distance(std::size_t start) const noexcept {
  // The closing segment must end at the full length; taking the distance of slot 0 would give it a
  // negative span.
  return start + 1 < distances_.size() ? distances_[start + 1] : length_;
}

Line::Segment Line::segment(float x) const {
  const std::size_t n = points_.size();
  if (!open_) {
    // fmod keeps the sign of x, so a negative remainder is lifted by one length: -5 on a loop of
    // 1000 becomes 995.
    x = std::fmod(x, length_);
    if (x < 0.0f) x += std::fabs(length_);
  }
  // The number of slots at or before x; distances never decrease.
  const std::size_t count = static_cast<std::size_t>(
      std::ranges::partition_point(distances_, [x](float d) { return d <= x; }) - distances_.begin());
  // A distance exactly on a slot belongs to the segment that starts there. The count is 0 for a
  // negative distance on a chain, which then uses segment 0 with a negative t.
  std::size_t i = count == 0 ? 0 : count - 1;
  // Keeps the end of a chain on its last real segment. With slots at 0, 10 and 20, distance 25
  // gives segment 1 and t = 1.5, which lets at() extrapolate.
  if (open_) i = std::min(i, n - 2);
  const float start = distances_[i];
  return {i, segment_end(i), (x - start) / std::max(end_distance(i) - start, min_length)};
}

LineSample Line::at(float distance) const {
  const Segment s = segment(distance);
  const float c = std::clamp(s.t, 0.0f, 1.0f);
  const Vec3& p = points_[s.i];
  const Vec3& q = points_[s.j];
  LineSample out;
  // Only the position of a chain may run past its ends. The normal and the racing limits use the
  // clamped fraction and keep the values of the end slot.
  out.position = lerp(p, q, open_ ? s.t : c);
  const float dx = q[0] - p[0];
  const float dz = q[2] - p[2];
  const float h = std::max(std::sqrt(dx * dx + dz * dz), min_length);
  // Coinciding points give a zero direction, because the floor prevents a division by zero.
  out.direction = {dx / h, 0.0f, dz / h};
  const float nx = normals_[s.i][0] + c * (normals_[s.j][0] - normals_[s.i][0]);
  const float nz = normals_[s.i][2] + c * (normals_[s.j][2] - normals_[s.i][2]);
  // Blending two unit normals shortens the result, so it is scaled back to length 1: halfway round
  // a right angle each component becomes about 0.707.
  const float nl = std::max(std::sqrt(nx * nx + nz * nz), min_length);
  out.normal = {nx / nl, 0.0f, nz / nl};
  for (std::size_t k = 0; k < 2; ++k) {
    out.racing_limits[k] = racing_limits_[s.i][k] + c * (racing_limits_[s.j][k] - racing_limits_[s.i][k]);
  }
  out.slot = s.i;
  return out;
}

Limits Line::track_limits_at(float distance) const {
  const Segment s = segment(distance);
  // Clamped on chains too, so beyond the ends the limits stay those of the first or last slot.
  const float t = std::clamp(s.t, 0.0f, 1.0f);
  Limits out{};
  for (std::size_t k = 0; k < 2; ++k) {
    out[k] = track_limits_[s.i][k] + t * (track_limits_[s.j][k] - track_limits_[s.i][k]);
  }
  return out;
}

CurvePoint Line::curve(float distance) const {
  const std::size_t n = points_.size();
  const Segment s = segment(distance);
  const float t = open_ ? s.t : std::clamp(s.t, 0.0f, 1.0f);
  // Two points give nothing to smooth, and beyond the ends of a chain the straight extrapolation
  // applies. The negated test also sends a NaN fraction this way.
  if (n <= 2 || !(t >= 0.0f && t <= 1.0f)) {
    const LineSample plain = at(distance);
    return {plain.position, plain.normal};
  }
  // At the ends of a chain the missing neighbour is replaced by the end point itself, and the
  // mirroring below turns it into a point one spacing further out.
  const std::size_t p = open_ ? (s.i == 0 ? 0 : s.i - 1) : (s.i + n - 1) % n;
  const std::size_t q = open_ ? std::min(s.j + 1, n - 1) : (s.j + 1) % n;
  const Vec3& a = points_[p];
  const Vec3& b = points_[s.i];
  const Vec3& c = points_[s.j];
  const Vec3& d = points_[q];
  // Neighbours mirrored through the segment's ends, so the curve keeps to the segment's span
  // however unevenly the points lie.
  const Vec3 u = minus(a, c);
  const float su = dot(u, u);
  // Puts the ghost on the line through a and c so that, measured along that line, b lies midway
  // between ghost and c. For points at 0, 10 and 12 the factor is 1/3 and the ghost lands at 8, as
  // far before b as c is after it. If a and c coincide there is no direction, and c itself is
  // used.
  const Vec3 ghost_a = su <= 0.0f ? c : along(c, u, 2.0f * dot(minus(b, c), u) / su);
  const Vec3 w = minus(d, b);
  const float sw = dot(w, w);
  const Vec3 ghost_d = sw <= 0.0f ? b : along(b, w, 2.0f * dot(minus(c, b), w) / sw);

  const float t2 = t * t;
  const float t3 = t2 * t;
  // Catmull-Rom weights. They add up to 1 and give b at t = 0 and c at t = 1, so the curve passes
  // through the points of the line; at t = 0.5 they are -1/16, 9/16, 9/16 and -1/16.
  const float ka = 0.5f * (-t3 + 2.0f * t2 - t);
  const float kb = 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f);
  const float kc = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
  const float kd = 0.5f * (t3 - t2);
  CurvePoint out;
  for (std::size_t k = 0; k < 3; ++k) {
    out.position[k] = ghost_a[k] * ka + b[k] * kb + c[k] * kc + ghost_d[k] * kd;
  }
  // Derivatives of the four weights by t, which give the tangent. They must change together with
  // the weights above.
  const float ta = -1.5f * t2 + 2.0f * t - 0.5f;
  const float tb = 4.5f * t2 - 5.0f * t;
  const float tc = -4.5f * t2 + 4.0f * t + 0.5f;
  const float td = 1.5f * t2 - t;
  const float tx = ghost_a[0] * ta + b[0] * tb + c[0] * tc + ghost_d[0] * td;
  const float tz = ghost_a[2] * ta + b[2] * tb + c[2] * tc + ghost_d[2] * td;
  const float square = tx * tx + tz * tz;
  if (square != 0.0f) {
    const float length = std::sqrt(square);
    // The tangent (tx, tz) turned by a right angle: travel along +x gives a normal along +z. It
    // follows the direction of travel, not the normals of the gates.
    out.normal = {-tz / length, 0.0f, tx / length};
  } else {
    out.normal = at(distance).normal;
  }
  return out;
}

LineProjection Line::project(const Vec3& position, std::optional<std::size_t> hint) const {
  const std::size_t n = points_.size();
  bool found = false;
  float best = 0.0f;
  LineProjection out;
  const auto consider = [&](std::size_t a) {
    const Vec3& p = points_[a];
    const Vec3& q = points_[segment_end(a)];
    const float dx = q[0] - p[0];
    const float dz = q[2] - p[2];
    const float s = std::max(dx * dx + dz * dz, min_square);
    const float t = std::clamp(((position[0] - p[0]) * dx + (position[2] - p[2]) * dz) / s, 0.0f, 1.0f);
    const float ox = position[0] - (p[0] + t * dx);
    const float oz = position[2] - (p[2] + t * dz);
    const float distance = ox * ox + oz * oz;
    // Squared distances are enough for comparing. The strict comparison keeps the earlier segment
    // on a tie, so a position right at a shared point reports the segment that ends there.
    if (!found || distance < best) {
      found = true;
      best = distance;
      out.slot = a;
      out.arc = distances_[a] + std::sqrt(s) * t;
    }
  };
  if (!hint) {
    const std::size_t segments = open_ ? n - 1 : n;
    for (std::size_t a = 0; a < segments; ++a) consider(a);
  } else if (open_) {
    const std::size_t h = *hint;
    const std::size_t first = h >= 2 ? h - 2 : 0;
    // Segments h - 2 to h + 5, cut to the chain: among ten slots, hint 7 searches 5 to 8. A hint
    // far past the end searches nothing and leaves slot 0 and arc 0.
    const std::size_t last = h < n ? std::min(h + 6, n - 1) : n - 1;
    for (std::size_t a = first; a < last; ++a) consider(a);
  } else {
    // (h - 2 + k) mod n for k = 0 .. 7, kept non-negative.
    const std::size_t h = *hint % n;
    // On a loop of fewer than eight slots some segments are visited twice, which changes nothing
    // because an equal distance does not replace the best one.
    for (std::size_t k = 0; k < 8; ++k) consider((h + 2 * n - 2 + k) % n);
  }
  const LineSample sample = at(out.arc);
  // Measured along the blended normal at the arc that was found, so the sign follows the normals
  // of the gates.
  out.offset = (position[0] - sample.position[0]) * sample.normal[0] +
               (position[2] - sample.position[2]) * sample.normal[2];
  return out;
}

float Line::arc(const Vec3& position) const { return project(position, std::nullopt).arc; }

ResetTarget Line::reset_target(const Vec3& position) const {
  // Searches the whole line without a hint, so the target does not depend on where the car was
  // before.
  const LineSample sample = at(arc(position));
  return {sample.position, sample.direction};
}

bool Line::on_track(std::span<const Vec3> points, std::optional<std::size_t> hint) const {
  Vec3 sum{};
  for (const Vec3& p : points) {
    for (std::size_t k = 0; k < 3; ++k) sum[k] += p[k];
  }
  // At least 1, so that an empty span does not divide zero by zero; the final comparison then
  // yields false.
  const float count = static_cast<float>(std::max<std::size_t>(points.size(), 1));
  const Vec3 centroid{sum[0] / count, sum[1] / count, sum[2] / count};
  const std::size_t k = project(centroid, hint).slot;
  const std::size_t next = (k + 1) % edges_.size();
  const Vec3& l0 = edges_[k][0];
  const Vec3& l1 = edges_[next][0];
  const Vec3& r0 = edges_[k][1];
  const Vec3& r1 = edges_[next][1];
  // Each function grows towards the inside of the track, and its value at the middle of the edge
  // marks the boundary. For travel along +x with edges at z = -6 and 6 over 10 units, they are 10z
  // and -10z with both boundaries at -60: z = 5.9 is inside, z = 6 is not. The signs need the
  // right edge to lie towards +z for travel along +x.
  const auto left = [&](float x, float z) { return (l0[2] - l1[2]) * x + (l1[0] - l0[0]) * z; };
  const auto right = [&](float x, float z) { return (r1[2] - r0[2]) * x + (r0[0] - r1[0]) * z; };
  const float left_mid = left(0.5f * (l0[0] + l1[0]), 0.5f * (l0[2] + l1[2]));
  const float right_mid = right(0.5f * (r0[0] + r1[0]), 0.5f * (r0[2] + r1[2]));
  std::size_t inside = 0;
  for (const Vec3& p : points) {
    if (left(p[0], p[2]) > left_mid && right(p[0], p[2]) > right_mid) ++inside;
  }
  // A strict majority: two of four points are not enough.
  return 2 * inside > points.size();
}

std::optional<LineLocation> Line::locate_in_window(std::size_t start, bool first_match, float x, float z) const {
  const std::size_t n = points_.size();
  const std::size_t window = std::min<std::size_t>(n, 32);
  const Flat q{x, z};
  std::optional<std::size_t> taken;
  float taken_distance = 0.0f;
  for (std::size_t k = 0; k < window; ++k) {
    std::size_t a = 0;
    if (open_) {
      // Segments (start + k - 1, start + k) that lie inside the chain.
      if (start >= n || start + k == 0 || start + k > n - 1) continue;
      a = start + k - 1;
    } else {
      // Adding n before subtracting 1 keeps the unsigned value from wrapping: start 0 begins at
      // the closing segment n - 1.
      a = (start % n + n - 1 + k) % n;
    }
    const std::size_t b = segment_end(a);
    const Flat pa{points_[a][0], points_[a][2]};
    const Flat pb{points_[b][0], points_[b][2]};
    const Flat na{normals_[a][0], normals_[a][2]};
    const Flat nb{normals_[b][0], normals_[b][2]};
    // The dividing lines run through each end point along its normal. The position must be on the
    // inner side of both, however far sideways it lies.
    const bool encloses = same_side(cross(na.x, na.z, q.x - pa.x, q.z - pa.z), cross(na.x, na.z, pb.x - pa.x, pb.z - pa.z)) &&
                          same_side(cross(nb.x, nb.z, q.x - pb.x, q.z - pb.z), cross(nb.x, nb.z, pa.x - pb.x, pa.z - pb.z));
    if (!encloses) continue;
    if (first_match) {
      taken = a;
      break;
    }
    const auto corner = [](Flat p, Flat normal, float offset) { return Flat{p.x + normal.x * offset, p.z + normal.z * offset}; };
    // The stored limits are relative to the line point, so they are applied from pa and pb
    // directly.
    const Flat la = corner(pa, na, track_limits_[a][0]);
    const Flat ra = corner(pa, na, track_limits_[a][1]);
    const Flat lb = corner(pb, nb, track_limits_[b][0]);
    const Flat rb = corner(pb, nb, track_limits_[b][1]);
    // The inner side of each corridor edge is the side the other edge lies on.
    const Flat left_mid{0.5f * (la.x + lb.x), 0.5f * (la.z + lb.z)};
    const Flat right_mid{0.5f * (ra.x + rb.x), 0.5f * (ra.z + rb.z)};
    const float distance = inside_of(q, la, lb, right_mid) && inside_of(q, ra, rb, left_mid)
                               ? 0.0f
                               : std::min(segment_distance(q, la, lb), segment_distance(q, ra, rb));
    // Here a tie goes to the later segment, unlike in project(): a position on the plane between
    // two segments, inside both corridors, gets the one that starts there.
    if (!taken || distance <= taken_distance) {
      taken = a;
      taken_distance = distance;
    }
  }
  if (!taken) return std::nullopt;

  const std::size_t a = *taken;
  const Vec3& pa = points_[a];
  const Vec3& pb = points_[segment_end(a)];
  const float dx = pb[0] - pa[0];
  const float dz = pb[2] - pa[2];
  const float l = std::max(std::sqrt(dx * dx + dz * dz), min_length);
  float mx = dz / l;
  float mz = -dx / l;
  // Either perpendicular would fit the segment; the one agreeing with the normal of the start slot
  // is chosen, so the offset has the same sign as the limits.
  if (mx * normals_[a][0] + mz * normals_[a][2] < 0.0f) {
    mx = -mx;
    mz = -mz;
  }
  const float qx = x - pa[0];
  const float qz = z - pa[2];
  const float t = std::clamp((qx * (dx / l) + qz * (dz / l)) / l, 0.0f, 1.0f);
  // The fraction is scaled by the stored arc distances, so the closing segment runs up to length_:
  // 0.6 of the way from 990 to 1000 gives 996. The offset is taken from the straight segment and
  // is not clamped.
  return LineLocation{distances_[a] + t * (end_distance(a) - distances_[a]), qx * mx + qz * mz};
}

}  // namespace quor_tools::ai_driver
